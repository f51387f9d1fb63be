#ifndef EMU_RTXCODEC_H
#define EMU_RTXCODEC_H

#include <QByteArray>
#include <QtGlobal>

namespace emu {

// The radio flash loader's frame: 0x46, LE16 payload length, payload, CRC-16/XMODEM LE.
class RtxCodec
{
public:
    static quint16 crc16(const QByteArray &data);
    static QByteArray pack(const QByteArray &payload, bool badCrc = false);
};

} // namespace emu

#endif // EMU_RTXCODEC_H
