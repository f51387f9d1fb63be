#include "transport/fixedtext.h"

#include <QtGlobal>

#include <cstring>

QByteArray fixed_bytes(const char *field, int size)
{
    // Never a null array: an empty field is an empty text, as a record stores it.
    const int n = (field && size > 0) ? int(qstrnlen(field, size_t(size))) : 0;
    return QByteArray(field ? field : "", n);
}

QString fixed_text(const char *field, int size)
{
    return QString::fromUtf8(fixed_bytes(field, size));
}

void fixed_store(char *field, int size, const QByteArray &text)
{
    if (!field || size <= 0)
        return;
    std::memset(field, 0, size_t(size));
    std::memcpy(field, text.constData(), size_t(qMin(text.size(), size - 1)));
}
