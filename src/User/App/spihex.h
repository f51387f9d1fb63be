#ifndef SPIHEX_H
#define SPIHEX_H

#include <QtGlobal>

// One line of a .spihex file (an Intel HEX record) after parsing.
struct hex_record_t
{
    quint8 start = 0;     // the start character ':'
    quint8 count = 0;     // number of data bytes, 0 to 32
    quint16 address = 0;  // load offset of the first data byte
    quint8 type = 0;      // record type, 0 to 5
    quint8 data[32] = {}; // only the first count bytes are meaningful
    quint8 checksum = 0;  // the record's checksum byte
};

// Record types of the file format; flash programming acts on DATA, END_OF_FILE and
// EXT_LINEAR_ADDR and skips the others.
enum : quint8
{
    HEX_TYPE_DATA = 0,
    HEX_TYPE_END_OF_FILE = 1,
    HEX_TYPE_EXT_SEGMENT_ADDR = 2,
    HEX_TYPE_START_SEGMENT_ADDR = 3,
    HEX_TYPE_EXT_LINEAR_ADDR = 4,
    HEX_TYPE_START_LINEAR_ADDR = 5,
};

// Parses one zero-terminated line as read from the file (at most 99 characters, its line feed
// included when present) into record. True when the line is a valid record; false otherwise,
// with one tagged log line naming the first check that failed. The line is not changed.
// The format is strict on purpose: a record line must end in a single line feed right behind its
// checksum (so CR LF files are refused), only an empty record may stand without one, and every
// field must be hex digits. The reader refuses a line holding a NUL or longer than its buffer
// before the parser sees it: the parser cannot tell such a line from a shorter one.
bool spihex_data_parse(const char *line, hex_record_t *record);

#endif // SPIHEX_H
