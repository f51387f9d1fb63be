// The flash loader's confirm unpacker (UpgradeDev::unpack_rtx_frame) on arbitrary received bytes,
// checked against a plain model of its rules with a bitwise CRC-16/XMODEM: the first 0x46 with a
// length of at most 255 is judged, a longer length skips that 0x46 and its two length bytes,
// anything incomplete is "not yet". When a frame is accepted, the confirm record must hold
// exactly the frame's bytes. The record buffer is exactly as large as the longest confirm, so
// ASan sees any write past it.
#include "App/upgradedev.h"
#include "fuzzsupport.h"

#include <cstring>
#include <memory>

namespace {

// The unpacker is a protected class function of the worker; the fuzzer reaches it as a
// subclass would, without making an object.
struct RtxLink : UpgradeDev
{
    using UpgradeDev::unpack_rtx_frame;
};

constexpr int kRecordSize = 3 + 255 + 2;

quint16 crc16_xmodem_bitwise(const uint8_t *data, int length)
{
    quint16 crc = 0;
    for (int i = 0; i < length; ++i) {
        crc ^= quint16(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

// -1: not accepted; otherwise the index of the accepted frame's start byte.
int model(const uint8_t *b, int n)
{
    int i = 0;
    while (i < n) {
        if (b[i] != 0x46) {
            ++i;
            continue;
        }
        if (i + 2 >= n)
            return -1;
        const int length = b[i + 1] | b[i + 2] << 8;
        if (length > 255) {
            i += 3;
            continue;
        }
        if (i + 3 + length + 2 > n)
            return -1;
        const quint16 received = quint16(b[i + 3 + length] | b[i + 4 + length] << 8);
        return crc16_xmodem_bitwise(b + i + 3, length) == received ? i : -1;
    }
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_init_quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    const int n = int(size);
    // Exactly the input's bytes on the heap: a read past them is an ASan report.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(bytes.get(), data, size);
    std::unique_ptr<uint8_t[]> record(new uint8_t[kRecordSize]);
    std::memset(record.get(), 0xA5, kRecordSize);

    const bool accepted = RtxLink::unpack_rtx_frame(bytes.get(), n, record.get());
    const int at = model(bytes.get(), n);
    FUZZ_CHECK(accepted == (at >= 0));
    if (accepted) {
        const int length = bytes[at + 1] | bytes[at + 2] << 8;
        FUZZ_CHECK(std::memcmp(record.get(), bytes.get() + at, size_t(3 + length + 2)) == 0);
    }
    return 0;
}
