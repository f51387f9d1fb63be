/*
 * Keeps a 16 MiB flash sparsely: a page comes into being when a write first touches it, and
 * reading an absent page yields 0x00 without creating it. Each byte has a content and an erased
 * mark; erase sets the mark, program needs and consumes it, and overwrite ignores it but clears
 * it. The calls that take an address check the range first, so a refused one leaves the content
 * unchanged.
 */
#include "flashmemory.h"

#include <zlib.h>

namespace emu {

bool FlashMemory::in_range(quint32 addr, quint32 len) const
{
    // The subtraction cannot wrap, while addr + len could: addr 0xFFFFF0 leaves 0x10 bytes, so len
    // 0x20 is refused.
    return addr < kSize && len <= kSize - addr;
}

FlashMemory::Page &FlashMemory::page(quint32 index)
{
    auto it = _pages.find(index);
    if (it == _pages.end()) {
        Page p;
        p.data = QByteArray(int(kPage), char(0x00));
        p.erased = QByteArray(int(kPage), char(0));
        it = _pages.insert(index, p);
    }
    return it.value();
}

bool FlashMemory::erase(quint32 addr, quint32 len)
{
    if (!in_range(addr, len))
        return false;
    for (quint32 a = addr; a < addr + len; ++a) {
        Page &p = page(a / kPage);
        p.data[int(a % kPage)] = char(0xFF);
        p.erased[int(a % kPage)] = 1;
    }
    return true;
}

bool FlashMemory::program(quint32 addr, const QByteArray &data)
{
    const quint32 len = quint32(data.size());
    if (!in_range(addr, len))
        return false;
    // The whole range is checked before the first byte changes, so one unerased byte refuses the
    // write without leaving half of it behind.
    for (quint32 a = addr; a < addr + len; ++a) {
        auto it = _pages.constFind(a / kPage);
        if (it == _pages.constEnd() || it->erased[int(a % kPage)] != 1)
            return false;
    }
    for (quint32 i = 0; i < len; ++i) {
        Page &p = page((addr + i) / kPage);
        p.data[int((addr + i) % kPage)] = data[int(i)];
        p.erased[int((addr + i) % kPage)] = 0;
    }
    return true;
}

bool FlashMemory::overwrite(quint32 addr, const QByteArray &data)
{
    if (!in_range(addr, quint32(data.size())))
        return false;
    for (int i = 0; i < data.size(); ++i) {
        Page &p = page((addr + quint32(i)) / kPage);
        p.data[int((addr + quint32(i)) % kPage)] = data[i];
        p.erased[int((addr + quint32(i)) % kPage)] = 0;
    }
    return true;
}

QByteArray FlashMemory::read(quint32 addr, int len) const
{
    QByteArray out;
    if (len <= 0 || !in_range(addr, quint32(len)))
        return out;
    out.reserve(len);
    for (quint32 a = addr; a < addr + quint32(len); ++a) {
        auto it = _pages.constFind(a / kPage);
        out.append(it == _pages.constEnd() ? char(0x00) : it->data[int(a % kPage)]);
    }
    return out;
}

quint32 FlashMemory::crc32(quint32 addr, quint32 len) const
{
    // A range outside the flash reads as no bytes, and the CRC of those is 0.
    const QByteArray bytes = read(addr, int(len));
    uLong crc = ::crc32(0L, Z_NULL, 0);
    crc = ::crc32(crc, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
    return quint32(crc);
}

} // namespace emu
