#ifndef FRAMECODEC_H
#define FRAMECODEC_H

#include <QtGlobal>

// Builds and finds KDP frames: sync 1 (0xAA or 0xBB by direction), 0xDD, command, 16-bit
// little-endian payload length, payload, XOR of every preceding byte. One codec per session.
class FrameCodec
{
public:
    static constexpr int MAX_PAYLOAD = 65534;         // 65535 is never sent
    static constexpr int MAX_FRAME = MAX_PAYLOAD + 6; // 65540
    static constexpr quint8 SYNC_TOOL = 0xBB;         // first sync byte the tool sends
    static constexpr quint8 SYNC_HEADSET = 0xAA;      // first sync byte the headset sends
    static constexpr quint8 SYNC_2 = 0xDD;

    // Results of unpack_byte().
    enum UnpackResult : int
    {
        UNPACK_FRAME_BEGUN = 0,
        UNPACK_CONSUMED = 1,
        UNPACK_FRAME = 2,
        UNPACK_BAD_FRAME = 3,
    };

    FrameCodec();

    // switchProcTag true: send 0xBB frames, accept 0xAA frames; false the other way round.
    void init(bool switchProcTag);

    // Writes the whole frame into out (length + 6 bytes) and returns its size, or -1 (length
    // 65535, no out, or no payload for a non-zero length) without writing anything.
    int pack(quint8 command, const char *payload, quint16 length, char *out) const;

    // Consumes one received byte; see UnpackResult. On UNPACK_FRAME the command, the payload
    // (payloadOut holds MAX_PAYLOAD bytes) and its length are delivered.
    int unpack_byte(quint8 byte, quint8 *commandOut, char *payloadOut, quint16 *lengthOut);

    quint8 tx_sync1() const { return _txSync1; }
    quint8 rx_sync1() const { return _rxSync1; }

private:
    // The length's high byte: the payload follows, or the checksum, or (too long) nothing.
    void take_length_high(quint8 byte);
    // The checksum byte ends the frame: the frame handed out, or UNPACK_BAD_FRAME.
    int finish_frame(quint8 checksum, quint8 *commandOut, char *payloadOut, quint16 *lengthOut);

    enum State : int
    {
        STATE_HUNTING = 0,
        STATE_SYNC1 = 1,
        STATE_HEADER = 2,
        STATE_LENGTH_LOW = 3,
        STATE_LENGTH_HIGH = 4,
        STATE_PAYLOAD = 5,
        STATE_CHECKSUM = 6,
    };

    quint8 _txSync1 = SYNC_TOOL;
    quint8 _txSync2 = SYNC_2;
    quint8 _rxSync1 = SYNC_HEADSET;
    quint8 _rxSync2 = SYNC_2;
    int _state = STATE_HUNTING;
    quint16 _position = 0;
    quint8 _checksum = 0;
    quint8 _command = 0;
    quint16 _lengthLow = 0;
    quint16 _length = 0;
    // Part of the object so that decoding never allocates.
    char _payload[MAX_PAYLOAD];
};

#endif // FRAMECODEC_H
