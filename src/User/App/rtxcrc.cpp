#include "App/rtxcrc.h"

#include <zlib.h>

namespace {

// Table of the MSB-first CRC-16 with polynomial 0x1021, built once at compile time.
struct Crc16Table
{
    quint16 entry[256];
    constexpr Crc16Table() : entry()
    {
        for (int i = 0; i < 256; ++i) {
            quint16 crc = quint16(i << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
            entry[i] = crc;
        }
    }
};

constexpr Crc16Table kCrc16Table;

} // namespace

quint16 rtx_crc16_xmodem(const quint8 *data, int length)
{
    quint16 crc = 0;
    for (int i = 0; i < length; ++i)
        crc = quint16((crc << 8) ^ kCrc16Table.entry[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

quint32 rtx_crc32_fold(quint32 state, const quint8 *data, int length)
{
    // zlib takes and returns the finished (complemented) value; our state is the raw register.
    if (length <= 0)
        return state;
    const quint32 finished = ~state;
    return ~quint32(crc32(uLong(finished), data, uInt(length)));
}

quint32 rtx_crc32(const quint8 *data, int length)
{
    return ~rtx_crc32_fold(RTX_CRC32_INIT, data, length);
}
