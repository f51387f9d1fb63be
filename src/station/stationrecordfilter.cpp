#include "stationrecordfilter.h"

#include <QDate>

namespace {

bool is_day(const QString &text)
{
    return text.size() == 10 && QDate::fromString(text, Qt::ISODate).isValid();
}

} // namespace

const QStringList &RecordFilter::names()
{
    static const QStringList kNames = {QStringLiteral("since"),  QStringLiteral("until"),
                                       QStringLiteral("port"),   QStringLiteral("job"),
                                       QStringLiteral("result"), QStringLiteral("station")};
    return kNames;
}

bool RecordFilter::set(const QString &name, const QString &value, QString *error)
{
    QString *fields[] = {&since, &until, &port, &job, &result, &station};
    const int index = names().indexOf(name);
    if (index < 0) {
        *error = QStringLiteral("unknown filter ") + name;
        return false;
    }
    if (index <= 1 && !value.isEmpty() && !is_day(value)) {
        *error = name + QStringLiteral(" takes a date YYYY-MM-DD, not ") + value;
        return false;
    }
    *fields[index] = value;
    return true;
}

bool RecordFilter::matches(const ServiceEntry &row) const
{
    // The start is ISO 8601 in UTC: its first ten characters are its day, which compares as
    // text.
    const QString day = row.start.left(10);
    if (!since.isEmpty() && day < since)
        return false;
    if (!until.isEmpty() && day > until)
        return false;
    const auto same = [](const QString &wanted, const QString &value) {
        return wanted.isEmpty() || wanted == value;
    };
    return same(port, row.port) && same(job, row.job) && same(result, row.result) &&
           same(station, row.station);
}

QList<ServiceEntry> RecordFilter::applied(const QList<ServiceEntry> &rows) const
{
    QList<ServiceEntry> kept;
    for (const ServiceEntry &row : rows) {
        if (matches(row))
            kept.append(row);
    }
    return kept;
}
