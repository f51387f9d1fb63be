#include "transport/framecodec.h"

#include <QtEndian>

#include <cstring>

FrameCodec::FrameCodec()
{
    init(true);
}

void FrameCodec::init(bool switchProcTag)
{
    _txSync1 = switchProcTag ? SYNC_TOOL : SYNC_HEADSET;
    _rxSync1 = switchProcTag ? SYNC_HEADSET : SYNC_TOOL;
    _txSync2 = SYNC_2;
    _rxSync2 = SYNC_2;
    _state = STATE_HUNTING;
    _position = 0;
    _checksum = 0;
}

int FrameCodec::pack(quint8 command, const char *payload, quint16 length, char *out) const
{
    if (length > MAX_PAYLOAD || !out || (length != 0 && !payload))
        return -1;
    auto *o = reinterpret_cast<quint8 *>(out);
    o[0] = _txSync1;
    o[1] = _txSync2;
    o[2] = command;
    qToLittleEndian<quint16>(length, o + 3);
    if (length)
        memcpy(o + 5, payload, length);
    quint8 sum = 0;
    // Command 1 without payload gives BB DD 01 00 00 when sending as the tool; their XOR is 67,
    // and the size is 6.
    for (int i = 0; i < 5 + length; ++i)
        sum ^= o[i];
    o[5 + length] = sum;
    return length + 6;
}

int FrameCodec::unpack_byte(quint8 byte, quint8 *commandOut, char *payloadOut, quint16 *lengthOut)
{
    if (!commandOut || !payloadOut || !lengthOut)
        return UNPACK_BAD_FRAME;
    if (_state < STATE_HUNTING || _state > STATE_CHECKSUM) {
        _state = STATE_HUNTING;
        _position = 0;
        return UNPACK_CONSUMED;
    }

    switch (_state) {
    case STATE_HUNTING:
        if (byte == _rxSync1)
            _state = STATE_SYNC1;
        return UNPACK_CONSUMED;
    case STATE_SYNC1:
        if (byte == _rxSync2) {
            _state = STATE_HEADER;
            return UNPACK_FRAME_BEGUN;
        }
        // A repeated sync byte keeps the pair open: AA AA DD begins at the last AA.
        if (byte != _rxSync1)
            _state = STATE_HUNTING;
        return UNPACK_CONSUMED;
    case STATE_HEADER:
        _command = byte;
        _checksum = quint8(_rxSync1 ^ _rxSync2 ^ byte);
        _state = STATE_LENGTH_LOW;
        return UNPACK_CONSUMED;
    case STATE_LENGTH_LOW:
        _lengthLow = byte;
        _checksum ^= byte;
        _state = STATE_LENGTH_HIGH;
        return UNPACK_CONSUMED;
    case STATE_LENGTH_HIGH:
        take_length_high(byte);
        return UNPACK_CONSUMED;
    case STATE_PAYLOAD:
        _checksum ^= byte;
        _payload[_position] = char(byte);
        ++_position;
        if (_position == _length) {
            _position = 0;
            _state = STATE_CHECKSUM;
        }
        return UNPACK_CONSUMED;
    case STATE_CHECKSUM:
    default:
        return finish_frame(byte, commandOut, payloadOut, lengthOut);
    }
}

void FrameCodec::take_length_high(quint8 byte)
{
    _length = quint16(byte * 256 + _lengthLow);
    _checksum ^= byte;
    _position = 0;
    if (_length > MAX_PAYLOAD) {
        // 65535 is never sent and the payload store cannot hold it: drop the frame.
        _state = STATE_HUNTING;
        return;
    }
    _state = _length > 0 ? STATE_PAYLOAD : STATE_CHECKSUM;
}

int FrameCodec::finish_frame(quint8 checksum, quint8 *commandOut, char *payloadOut,
                             quint16 *lengthOut)
{
    _state = STATE_HUNTING;
    if (checksum != _checksum)
        return UNPACK_BAD_FRAME;
    *commandOut = _command;
    *lengthOut = _length;
    // Only the frame's own bytes are copied; the rest of payloadOut is left as it was.
    memcpy(payloadOut, _payload, _length);
    return UNPACK_FRAME;
}
