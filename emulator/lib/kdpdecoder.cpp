/*
 * Turns a byte stream into checked frames with a small state machine, and builds frames of the
 * same layout. The caller feeds bytes one at a time and reads the command and payload once Frame
 * comes back; they hold until a later frame's header overwrites them.
 */
#include "kdpdecoder.h"

#include <QtEndian>

namespace emu {

void KdpDecoder::reset()
{
    _state = 0;
    _payload.clear();
}

int KdpDecoder::unpack_byte(quint8 b)
{
    switch (_state) {
    case 0:
        if (b == _rxSync)
            _state = 1;
        return Consumed;
    case 1:
        if (b == 0xDD) {
            _state = 2;
            return SyncSeen;
        }
        // A repeated sync byte keeps this state, so with the default sync BB BB DD still opens a
        // frame.
        if (b != _rxSync)
            _state = 0;
        return Consumed;
    case 2:
        _cmd = b;
        _xor = _rxSync ^ 0xDD ^ b;
        _state = 3;
        return Consumed;
    case 3:
        _length = b;
        _xor ^= b;
        _state = 4;
        return Consumed;
    case 4:
        _length = quint16(_length | (b << 8));
        _xor ^= b;
        _payload.clear();
        if (_length == 0xFFFF) {
            // no sender may use this length: drop the frame and hunt for the next one
            _state = 0;
            return Consumed;
        }
        // An empty payload goes straight to the check byte, as state 5 would take one byte too
        // many.
        _state = _length > 0 ? 5 : 6;
        return Consumed;
    case 5:
        _xor ^= b;
        _payload.append(char(b));
        if (_payload.size() == _length)
            _state = 6;
        return Consumed;
    case 6:
        _state = 0;
        return b == _xor ? Frame : BadFrame;
    default:
        _state = 0;
        return Consumed;
    }
}

QByteArray KdpDecoder::pack(quint8 sync, quint8 cmd, const QByteArray &payload, bool badChecksum)
{
    QByteArray f;
    f.append(char(sync));
    f.append(char(0xDD));
    f.append(char(cmd));
    char length[2];
    qToLittleEndian<quint16>(quint16(payload.size()), length);
    f.append(length, 2);
    f.append(payload);
    quint8 x = 0;
    for (char c : f)
        x ^= quint8(c);
    // XOR with a non-zero constant can never give the right check byte.
    f.append(char(badChecksum ? quint8(x ^ 0x5A) : x));
    return f;
}

} // namespace emu
