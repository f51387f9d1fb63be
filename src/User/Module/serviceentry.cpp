#include "Module/serviceentry.h"

namespace {

// The text columns, in column order (seconds is the third column and a number).
struct TextField
{
    const char *name;
    QString ServiceEntry::*member;
};

const TextField kFields[] = {
    {"uid", &ServiceEntry::uid},
    {"start", &ServiceEntry::start},
    {"seconds", nullptr},
    {"port", &ServiceEntry::port},
    {"type", &ServiceEntry::type},
    {"role_before", &ServiceEntry::roleBefore},
    {"hw", &ServiceEntry::hw},
    {"mcu_before", &ServiceEntry::mcuBefore},
    {"rtx_before", &ServiceEntry::rtxBefore},
    {"job", &ServiceEntry::job},
    {"target", &ServiceEntry::target},
    {"target_mcu", &ServiceEntry::targetMcu},
    {"target_rtx", &ServiceEntry::targetRtx},
    {"mcu_after", &ServiceEntry::mcuAfter},
    {"rtx_after", &ServiceEntry::rtxAfter},
    {"result", &ServiceEntry::result},
    {"stage", &ServiceEntry::stage},
    {"error", &ServiceEntry::error},
    {"headset", &ServiceEntry::headset},
    {"build", &ServiceEntry::build},
    {"station", &ServiceEntry::station},
};
constexpr int kFieldCount = int(sizeof(kFields) / sizeof(kFields[0]));

} // namespace

QStringList ServiceEntry::field_names()
{
    QStringList names;
    for (const TextField &field : kFields)
        names.append(QString::fromLatin1(field.name));
    return names;
}

QString ServiceEntry::text(int field) const
{
    if (field < 0 || field >= kFieldCount)
        return QString();
    // Keeps one decimal, so 12.34 seconds become "12.3".
    if (field == SECONDS_FIELD)
        return QString::number(seconds, 'f', 1);
    return this->*kFields[field].member;
}

bool ServiceEntry::set_text(int field, const QString &value)
{
    if (field < 0 || field >= kFieldCount)
        return false;
    // Text that is not a number stores 0 and still returns true: only the index decides the
    // result.
    if (field == SECONDS_FIELD)
        seconds = value.toDouble();
    else
        this->*kFields[field].member = value;
    return true;
}
