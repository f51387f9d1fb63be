#include "App/spihex.h"

#include "Utilities/loghandler.h"

#include <cstring>

namespace {

// Value of one hexadecimal digit (either case), or -1 for any other character.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads the byte written as two digits at text[0..1]; false when either is not a hex digit.
bool hex_byte(const char *text, quint8 *value)
{
    const int hi = hex_digit(text[0]);
    if (hi < 0)
        return false;
    const int lo = hex_digit(text[1]);
    if (lo < 0)
        return false;
    *value = quint8(hi * 16 + lo);
    return true;
}

// The one report for a field that holds something other than hex digits: the column tells
// where in the line the bad character pair starts.
void log_not_hex(int column)
{
    KLOG_TAG_IN("spihex_data_parse") << "hex digit err at :" << column;
}

bool spihex_fields_parse(const char *line, hex_record_t *record);

} // namespace

bool spihex_data_parse(const char *line, hex_record_t *record)
{
    if (line == nullptr || record == nullptr || line[0] != ':') {
        KLOG_TAG << "file err";
        return false;
    }
    record->start = quint8(line[0]);

    // hex_byte stops at the first non-digit, so a line cut short (its NUL) is never read past.
    if (!hex_byte(line + 1, &record->count)) {
        log_not_hex(1);
        return false;
    }
    const int count = record->count;
    const int len = int(strlen(line));

    // A record and its line feed, or an empty record standing alone at the end of the file.
    const bool withLineFeed = (len == 2 * count + 12) && count <= 32;
    const bool bareEmpty = (count == 0) && (len == 11);
    if (!withLineFeed && !bareEmpty) {
        KLOG_TAG << "str len err : " << len << " record len : " << count;
        return false;
    }
    // The length alone does not make a line: the character behind the checksum must end it.
    if (withLineFeed && line[len - 1] != '\n') {
        KLOG_TAG << "line end err : " << int(quint8(line[len - 1]));
        return false;
    }

    return spihex_fields_parse(line, record);
}

namespace {

// The fields behind the count of a line whose length was checked: address, type, data and
// checksum, each two hex digits, and the checksum over them all.
bool spihex_fields_parse(const char *line, hex_record_t *record)
{
    const int count = record->count;
    quint8 addrHi = 0;
    quint8 addrLo = 0;
    if (!hex_byte(line + 3, &addrHi)) {
        log_not_hex(3);
        return false;
    }
    if (!hex_byte(line + 5, &addrLo)) {
        log_not_hex(5);
        return false;
    }
    record->address = quint16(addrHi << 8 | addrLo);
    if (!hex_byte(line + 7, &record->type)) {
        log_not_hex(7);
        return false;
    }
    if (record->type > HEX_TYPE_START_LINEAR_ADDR) {
        KLOG_TAG_IN("spihex_data_parse") << "p_hex_record_t->type err";
        return false;
    }
    quint8 sum = quint8(count + addrHi + addrLo + record->type);
    for (int i = 0; i <= count; ++i) {
        // The count data bytes, then the checksum.
        quint8 *field = i < count ? &record->data[i] : &record->checksum;
        const int column = 9 + 2 * i;
        if (!hex_byte(line + column, field)) {
            log_not_hex(column);
            return false;
        }
        sum = quint8(sum + *field);
    }
    if (sum != 0) {
        KLOG_TAG_IN("spihex_data_parse") << "check sum err";
        return false;
    }
    return true;
}

} // namespace
