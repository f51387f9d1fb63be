#ifndef FLASHREGION_H
#define FLASHREGION_H

#include <QtGlobal>

// One contiguous range of radio flash covered by a spihex file.
struct FlashRegion
{
    quint32 start = 0; // flash address of the region's first frame
    quint32 end = 0;   // address just past the region's last programmed byte
    quint32 crc = 0;   // CRC-32 of the bytes sent into the region (0 after a scan)
};

#endif // FLASHREGION_H
