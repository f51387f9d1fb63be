/*
 * Loads the service rows, from the server or else from the local file, and hands them out as CSV,
 * JSON Lines or a table. An unreachable server falls back to the local file, while a malformed
 * address, an unreadable file or a failed CSV write ends with status 2. The output object is made
 * after those steps, so a failed run prints nothing on the result stream. CSV and JSON follow
 * ServiceEntry::field_names() by index, but the table names its columns itself and needs its own
 * edit when a field is added.
 */
#include "stationrecords.h"

#include "Module/servicerecord.h"
#include "Module/servicestore.h"
#include "stationoutput.h"

#include <QFile>

namespace {

// One CSV field: quoted when it holds a comma, a quote or a line break; quotes doubled.
QString csv_field(const QString &value)
{
    if (!value.contains(QLatin1Char(',')) && !value.contains(QLatin1Char('"')) &&
        !value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')))
        return value;
    QString quoted = value;
    // Inner quotes are doubled before the outer pair goes on, or that pair would be doubled too.
    // The field a,"b" becomes "a,""b""".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool write_csv(const QString &path, const QList<ServiceEntry> &rows)
{
    const QStringList names = ServiceEntry::field_names();
    QString text = names.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    for (const ServiceEntry &row : rows) {
        QStringList fields;
        for (int i = 0; i < names.size(); ++i)
            fields.append(csv_field(row.text(i)));
        text += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = text.toUtf8();
    // A short write counts as a failure as well as an error result.
    return file.write(bytes) == bytes.size();
}

JsonLine json_of(const ServiceEntry &row)
{
    JsonLine line;
    const QStringList names = ServiceEntry::field_names();
    for (int i = 0; i < names.size(); ++i) {
        // The key's bytes need a named holder, as add() gets only a pointer into them.
        const QByteArray key = names.at(i).toLatin1();
        // Seconds come from the number itself, so they appear unquoted with one decimal; text(i)
        // would make them a JSON string.
        if (i == ServiceEntry::SECONDS_FIELD)
            line.add(key.constData(), row.seconds);
        else if (names.at(i) == QLatin1String("error") || names.at(i) == QLatin1String("target"))
            line.add_text_or_null(key.constData(), row.text(i));
        else
            line.add(key.constData(), row.text(i));
    }
    return line;
}

QString table_of(const QList<ServiceEntry> &rows)
{
    QList<QStringList> cells;
    for (const ServiceEntry &r : rows) {
        const QString dash = QStringLiteral("-");
        // Cells pair with the titles below by position alone, so a column has to be added or moved
        // in both lists.
        cells.append({r.start, QString::number(r.seconds, 'f', 1), r.port, r.type, r.job,
                      r.target.isEmpty() ? dash : r.target,
                      r.mcuBefore + QStringLiteral(" -> ") + r.mcuAfter,
                      r.rtxBefore + QStringLiteral(" -> ") + r.rtxAfter, r.result, r.stage,
                      r.error.isEmpty() ? dash : r.error});
    }
    return text_table({QStringLiteral("START (UTC)"), QStringLiteral("SECONDS"),
                       QStringLiteral("PORT"), QStringLiteral("TYPE"), QStringLiteral("JOB"),
                       QStringLiteral("TARGET"), QStringLiteral("MCU"), QStringLiteral("RTX"),
                       QStringLiteral("RESULT"), QStringLiteral("STAGE"), QStringLiteral("ERROR")},
                      cells);
}

} // namespace

int station_records(const StationOptions &options)
{
    QList<ServiceEntry> rows;
    QString error;
    const QString urlText = ServiceRecord::server_url();
    bool fromServer = false;
    if (!urlText.isEmpty()) {
        // This folder's queued rows go first, so that the server's list holds them.
        ServiceRecord::get_instance();
        // Has to stay ahead of read_server(), or the list read back could lack the rows still
        // queued here.
        ServiceRecord::destroy_instance();
        RecordsUrl url;
        // A malformed address is a set-up error and ends the command, with no fallback to the
        // local rows.
        if (!RecordsUrl::parse(urlText, &url, &error)) {
            StationOutput::error_line(QStringLiteral("K2918_RECORDS_URL: ") + error);
            return 2;
        }
        fromServer = ServiceStore::read_server(url, options.since, &rows, &error);
        if (!fromServer) {
            StationOutput::error_line(
                QStringLiteral("records server %1 not reached (%2); showing this folder's rows")
                    .arg(RecordsUrl::masked(urlText), error));
            // Drops anything the failed read left behind, so that server rows do not mix with
            // local ones.
            rows.clear();
        }
    }
    // Reached both without a server address and after a failed server read; the local file is not
    // touched when the server answered.
    if (!fromServer &&
        !ServiceStore::read_local(ServiceRecord::local_path(), options.since, &rows, &error)) {
        StationOutput::error_line(
            QStringLiteral("cannot read %1: %2").arg(ServiceRecord::local_path(), error));
        return 2;
    }
    // Done ahead of the format choice: with JSON also asked for, the file is written and the rows
    // are printed too.
    if (!options.csvFile.isEmpty() && !write_csv(options.csvFile, rows)) {
        StationOutput::error_line(QStringLiteral("cannot write %1").arg(options.csvFile));
        return 2;
    }
    StationOutput out(options.json);
    if (options.json) {
        // No rows means no output at all in JSON mode; the table form prints a sentence instead.
        for (const ServiceEntry &row : qAsConst(rows))
            out.json(json_of(row));
    } else if (options.csvFile.isEmpty()) {
        out.raw(rows.isEmpty() ? QStringLiteral("no service records\n") : table_of(rows));
    } else {
        out.raw(
            QStringLiteral("%1 record(s) written to %2\n").arg(rows.size()).arg(options.csvFile));
    }
    return 0;
}
