#ifndef FIXEDTEXT_H
#define FIXEDTEXT_H

#include <QByteArray>
#include <QString>

#include <cstddef>

// Texts in fixed-width fields: the headset's 16-byte texts (its answer to 0xB1 and the device
// record that keeps them), the records' port-name fields. A NUL ends a text early; a text that
// fills its field has none, so a field is never read past its end. Every such field of the
// program is read and written here.

// The field's bytes up to its first NUL or its end (size bytes; none for a size of 0 or less).
QByteArray fixed_bytes(const char *field, int size);
// The same bytes as UTF-8 text.
QString fixed_text(const char *field, int size);
// Stores text NUL-terminated and zero-padded in a field of size bytes: a longer text keeps its
// first size - 1 bytes.
void fixed_store(char *field, int size, const QByteArray &text);

template <std::size_t N> QByteArray fixed_bytes(const char (&field)[N])
{
    return fixed_bytes(field, int(N));
}

template <std::size_t N> QString fixed_text(const char (&field)[N])
{
    return fixed_text(field, int(N));
}

template <std::size_t N> void fixed_store(char (&field)[N], const QByteArray &text)
{
    fixed_store(field, int(N), text);
}

#endif // FIXEDTEXT_H
