#ifndef EMU_FLASHMEMORY_H
#define EMU_FLASHMEMORY_H

#include <QByteArray>
#include <QHash>
#include <QtGlobal>

namespace emu {

// The radio's serial flash, byte-exact: untouched bytes hold the old firmware (0x00), an erase
// sets 0xFF and marks the bytes programmable, a program consumes that mark. Programming a byte
// that was not erased since its last program is refused, as the flash loader refuses it.
class FlashMemory
{
public:
    static constexpr quint32 kSize = 0x01000000; // 16 MiB address space
    static constexpr quint32 kPage = 0x1000;

    bool erase(quint32 addr, quint32 len);
    bool program(quint32 addr, const QByteArray &data); // false: out of range or not erased
    QByteArray read(quint32 addr, int len) const;
    quint32 crc32(quint32 addr, quint32 len) const;
    // Sets bytes as they are, erased or not: flash that changed outside the flash loader (a
    // damaged cell, another firmware written at the factory). false: out of range.
    bool overwrite(quint32 addr, const QByteArray &data);
    bool in_range(quint32 addr, quint32 len) const;
    void clear() { _pages.clear(); }

private:
    struct Page
    {
        QByteArray data;   // content
        QByteArray erased; // 1 where the byte is erased and not yet programmed
    };
    Page &page(quint32 index);
    QHash<quint32, Page> _pages;
};

} // namespace emu

#endif // EMU_FLASHMEMORY_H
