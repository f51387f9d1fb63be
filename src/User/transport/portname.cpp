#include "transport/portname.h"
#include "transport/fixedtext.h"

#include <QByteArray>

#include <cstring>

bool port_name_fits(const QString &port)
{
    return port.toUtf8().size() <= PORT_NAME_MAX;
}

bool port_name_store(char (&field)[PORT_NAME_FIELD], const QString &port)
{
    // Clearing first also supplies the terminator: a 255-byte name leaves the last byte zero.
    std::memset(field, 0, sizeof(field));
    const QByteArray name = port.toUtf8();
    if (name.size() > PORT_NAME_MAX)
        return false;
    std::memcpy(field, name.constData(), size_t(name.size()));
    return true;
}

QString port_name_load(const char (&field)[PORT_NAME_FIELD])
{
    return fixed_text(field);
}
