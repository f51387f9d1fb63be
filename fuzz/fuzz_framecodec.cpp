// The KDP decoder, fed byte by byte as a session feeds it.
//
// Every frame it delivers must be the frame that ends at the byte just consumed: packed again
// by a codec of the other direction it gives exactly the last length + 6 input bytes. A frame
// of the input's own making (its tail bytes used as command and payload) sent after whatever
// came before, once the decoder is back to hunting, must be delivered unchanged.
#include "fuzzsupport.h"
#include "transport/framecodec.h"

#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_init_quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool switchProcTag = data[0] & 1;
    ++data;
    --size;

    // Exactly MAX_PAYLOAD bytes on the heap, so that ASan sees any write past it.
    static std::unique_ptr<char[]> payload(new char[FrameCodec::MAX_PAYLOAD]);
    static std::unique_ptr<char[]> repacked(new char[FrameCodec::MAX_FRAME]);
    static std::unique_ptr<FrameCodec> decoder(new FrameCodec);
    static std::unique_ptr<FrameCodec> peer(new FrameCodec);
    decoder->init(switchProcTag);
    peer->init(!switchProcTag);
    FUZZ_CHECK(peer->tx_sync1() == decoder->rx_sync1());

    quint8 command = 0;
    quint16 length = 0;
    bool inFrame = false;
    size_t begunAt = 0;
    for (size_t i = 0; i < size; ++i) {
        const int rc = decoder->unpack_byte(data[i], &command, payload.get(), &length);
        FUZZ_CHECK(rc >= FrameCodec::UNPACK_FRAME_BEGUN && rc <= FrameCodec::UNPACK_BAD_FRAME);
        if (rc == FrameCodec::UNPACK_FRAME_BEGUN) {
            inFrame = true;
            begunAt = i;
        } else if (rc != FrameCodec::UNPACK_CONSUMED) {
            inFrame = false;
        }
        if (rc != FrameCodec::UNPACK_FRAME)
            continue;
        FUZZ_CHECK(length <= FrameCodec::MAX_PAYLOAD);
        FUZZ_CHECK(size_t(length) + 6 <= i + 1);
        const int n = peer->pack(command, payload.get(), length, repacked.get());
        FUZZ_CHECK(n == length + 6);
        FUZZ_CHECK(std::memcmp(repacked.get(), data + i + 1 - size_t(n), size_t(n)) == 0);
    }

    if (inFrame) {
        // Complete the header with zero bytes (a short length), then finish the payload and the
        // checksum with bytes that cannot begin a frame. Long payloads are not walked to their
        // end: that only slows the fuzzer down.
        size_t seen = size - begunAt - 1;
        quint8 header[3] = {0, 0, 0};
        for (size_t k = 0; k < seen && k < 3; ++k)
            header[k] = data[begunAt + 1 + k];
        for (; seen < 3; ++seen)
            decoder->unpack_byte(0x00, &command, payload.get(), &length);
        const int announced = header[1] | header[2] << 8;
        if (announced == 0xFFFF)
            inFrame = false; // dropped at once: the decoder hunts again
        else if (announced > 4096)
            return 0;
    }
    const quint8 filler = quint8(decoder->rx_sync1() ^ 0x5A);
    for (int i = 0; inFrame; ++i) {
        FUZZ_CHECK(i < FrameCodec::MAX_FRAME);
        const int rc = decoder->unpack_byte(filler, &command, payload.get(), &length);
        if (rc == FrameCodec::UNPACK_FRAME || rc == FrameCodec::UNPACK_BAD_FRAME)
            inFrame = false;
    }
    // ends a lone sync byte left at the end of the input
    decoder->unpack_byte(filler, &command, payload.get(), &length);
    const size_t tail = size < 300 ? size : 300;
    const quint8 wantCommand = tail ? data[size - 1] : 0xB1;
    const quint16 wantLength = quint16(tail ? tail - 1 : 0);
    std::vector<char> body(data + size - tail, data + size);
    const int n = peer->pack(wantCommand, body.data(), wantLength, repacked.get());
    FUZZ_CHECK(n == wantLength + 6);
    int delivered = 0;
    for (int i = 0; i < n; ++i) {
        const int rc =
            decoder->unpack_byte(quint8(repacked[size_t(i)]), &command, payload.get(), &length);
        if (rc == FrameCodec::UNPACK_FRAME) {
            ++delivered;
            FUZZ_CHECK(i == n - 1);
            FUZZ_CHECK(command == wantCommand && length == wantLength);
            FUZZ_CHECK(wantLength == 0 || std::memcmp(payload.get(), body.data(), wantLength) == 0);
        }
    }
    FUZZ_CHECK(delivered == 1);
    return 0;
}
