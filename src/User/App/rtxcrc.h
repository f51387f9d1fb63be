#ifndef RTXCRC_H
#define RTXCRC_H

#include <QtGlobal>

// CRCs of the radio's flash loader.
//
// CRC-16/XMODEM guards every frame of the flash loader's link: polynomial 0x1021, initial
// value 0, no reflection, no final XOR (check value 0x31C3 for "123456789").
quint16 rtx_crc16_xmodem(const quint8 *data, int length);

// CRC-32 as zlib computes it (reflected polynomial 0xEDB88320). The flash loader checks each
// programmed region with it, so the host keeps a running state across frames:
//   state = RTX_CRC32_INIT; state = rtx_crc32_fold(state, ...)...; crc = ~state;
constexpr quint32 RTX_CRC32_INIT = 0xFFFFFFFFu;
// Folds length bytes into a running (uncomplemented) state and returns the new state.
quint32 rtx_crc32_fold(quint32 state, const quint8 *data, int length);
// The finished CRC-32 of one buffer (check value 0xCBF43926 for "123456789").
quint32 rtx_crc32(const quint8 *data, int length);

#endif // RTXCRC_H
