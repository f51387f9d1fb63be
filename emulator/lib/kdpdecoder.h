#ifndef EMU_KDPDECODER_H
#define EMU_KDPDECODER_H

#include <QByteArray>
#include <QtGlobal>

namespace emu {

// Byte-wise decoder of the frames the tool sends (BB DD cmd lenLo lenHi payload xor), and the
// packer of the headset's answers (AA DD ...).
class KdpDecoder
{
public:
    enum Result
    {
        SyncSeen = 0,
        Consumed = 1,
        Frame = 2,
        BadFrame = 3
    };

    explicit KdpDecoder(quint8 rxSync = 0xBB) : _rxSync(rxSync) {}
    int unpack_byte(quint8 b);
    bool hunting() const { return _state == 0; }
    void reset();
    quint8 command() const { return _cmd; }
    QByteArray payload() const { return _payload; }

    static QByteArray pack(quint8 sync, quint8 cmd, const QByteArray &payload,
                           bool badChecksum = false);

private:
    quint8 _rxSync;
    int _state = 0;
    quint8 _cmd = 0;
    quint8 _xor = 0;
    quint16 _length = 0;
    QByteArray _payload;
};

} // namespace emu

#endif // EMU_KDPDECODER_H
