/*
 * Frames a payload with its length and a CRC worked out bit by bit, the high bit first; the CRC
 * covers the payload alone.
 */
#include "rtxcodec.h"

#include <QtEndian>

namespace emu {

quint16 RtxCodec::crc16(const QByteArray &data)
{
    quint16 crc = 0;
    for (char c : data) {
        crc ^= quint16(quint8(c)) << 8;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

QByteArray RtxCodec::pack(const QByteArray &payload, bool badCrc)
{
    QByteArray f;
    char le[2];
    f.append(char(0x46));
    qToLittleEndian<quint16>(quint16(payload.size()), le);
    f.append(le, 2);
    f.append(payload);
    quint16 crc = crc16(payload);
    // Flipping fixed bits makes sure that the sent CRC differs from the right one.
    if (badCrc)
        crc ^= 0x5A5A;
    qToLittleEndian<quint16>(crc, le);
    f.append(le, 2);
    return f;
}

} // namespace emu
