#include "App/spihexflash.h"

#include "App/rtxcrc.h"
#include "Utilities/loghandler.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace {
// A line of the file is read into this many bytes: at most 99 characters and the NUL.
constexpr int LINE_BUFFER = 100;

// Hex text of an address for a log line.
QString hex32(quint64 value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

// Why a line as read (got bytes, its line feed included when present) cannot be a record
// whatever its text says, or nullptr. A line without its line feed is whole only at the end of
// the file; anywhere else the reader had to cut it.
const char *line_shape_fault(const char *line, int got, bool atEnd)
{
    if (int(strnlen(line, size_t(got))) != got)
        return "a NUL character inside the line";
    if (line[got - 1] != '\n' && !atEnd)
        return "longer than the 98 characters a line may have";
    return nullptr;
}

} // namespace

void SpihexFlashWriter::reset()
{
    _failure = Failure::NONE;
    _refusal.clear();
    _lineNumber = 0;
    _regionCount = 0;
    _regionOpen = false;
    for (FlashRegion &r : _regions)
        r = FlashRegion();
    _crcState = RTX_CRC32_INIT;
    _frameLen = 0;
    _frameAddress = 0;
    _frameOpen = false;
    _upper = 0;
    _newSegment = false;
    _forceNewRegion = false;
    _tailOnly = false;
    _segmentStart = 0;
    _regionEnd = 0;
    _touchedSectors.clear();
}

bool SpihexFlashWriter::refuse(Failure failure, const QString &why)
{
    _failure = failure;
    _refusal = why;
    return false;
}

bool SpihexFlashWriter::run(const QString &path, int mode)
{
    reset();
    _mode = mode;

    if (!QFile::exists(path)) {
        KLOG_TAG_IN("program_firmware") << "spihex file not exists!";
        return refuse(Failure::FILE_MISSING, QStringLiteral("file missing"));
    }
    // Binary mode: line ends reach the parser unchanged, so CR LF lines are refused there.
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    const qint64 size = opened ? file.size() : 0;

    char line[LINE_BUFFER];
    for (;;) {
        const qint64 got = opened ? file.readLine(line, sizeof line) : -1;
        if (got <= 0) {
            // Also the end of a file that has no end-of-file record.
            KLOG_TAG_IN("program_firmware") << "SpihexFile.readLine err";
            return refuse(Failure::READ_ERROR,
                          QStringLiteral("unreadable, or no end-of-file record"));
        }
        ++_lineNumber;
        if (_progress)
            _progress(file.pos(), size);

        // The parser sees the line up to its first NUL and does not know whether the reader
        // had to cut it: either would let the rest of the line be read as a record of its own.
        const char *shape = line_shape_fault(line, int(got), file.atEnd());
        hex_record_t record;
        if (shape != nullptr || !spihex_data_parse(line, &record)) {
            KLOG_TAG_IN("program_firmware") << "spihex_data_parse err";
            QString why = QStringLiteral("line %1 is no valid record").arg(_lineNumber);
            if (shape != nullptr)
                why += QStringLiteral(": ") + QLatin1String(shape);
            return refuse(Failure::PARSE_ERROR, why);
        }
        if (record.type == HEX_TYPE_END_OF_FILE) {
            if (_frameOpen && !flush_partial_frame())
                return false;
            close_region();
            return true;
        }
        if (!handle_record(record))
            return false;
    }
}

bool SpihexFlashWriter::handle_record(const hex_record_t &record)
{
    switch (record.type) {
    case HEX_TYPE_EXT_LINEAR_ADDR:
        // Any other length would leave the upper address bits undefined.
        if (record.count != 2)
            return refuse(Failure::BAD_ADDRESS,
                          QStringLiteral("line %1: extended linear address record of %2 bytes, "
                                         "not 2")
                              .arg(_lineNumber)
                              .arg(record.count));
        _upper = quint16(record.data[0] << 8 | record.data[1]);
        // The segment's tail goes out as it is: padding it out to a full frame would reach into
        // flash the file never defines.
        if (_frameOpen && !send_segment_tail())
            return false;
        _newSegment = true;
        return true;
    case HEX_TYPE_EXT_SEGMENT_ADDR:
        // Segment addressing (base × 16, offsets wrapping inside 64 KiB) is not what the radio's
        // flash takes; only the harmless base 0 is accepted and skipped.
        if (record.count != 2)
            return refuse(Failure::BAD_ADDRESS,
                          QStringLiteral("line %1: extended segment address record of %2 bytes, "
                                         "not 2")
                              .arg(_lineNumber)
                              .arg(record.count));
        if (record.data[0] != 0 || record.data[1] != 0)
            return refuse(Failure::BAD_ADDRESS,
                          QStringLiteral("line %1: extended segment address record with a "
                                         "non-zero base")
                              .arg(_lineNumber));
        return true;
    case HEX_TYPE_DATA:
        return handle_data(record);
    default:
        // Start addresses say nothing about the flash content.
        return true;
    }
}

bool SpihexFlashWriter::handle_data(const hex_record_t &record)
{
    const int n = record.count;
    // A record without data bytes programs nothing and moves nothing.
    if (n == 0)
        return true;
    // The full 32-bit address: an offset that wrapped past 0xFFFF is not the next byte.
    const quint64 address = (quint64(_upper) << 16) + record.address;
    if (address + quint64(n) > (quint64(1) << 32))
        return refuse(Failure::BAD_ADDRESS,
                      QStringLiteral("line %1: data past the end of the 32-bit address space")
                          .arg(_lineNumber));
    _touchedSectors.insert(quint32(address / SECTOR_SIZE));
    _touchedSectors.insert(quint32((address + quint64(n) - 1) / SECTOR_SIZE));

    if (_frameOpen) {
        const quint64 frameEnd = quint64(_frameAddress) + quint64(_frameLen);
        const quint64 frameLimit = quint64(_frameAddress) + FRAME_DATA_MAX;
        if (_tailOnly && address != frameEnd) {
            // The byte kept back at an address record: nothing continues it, so it goes out now.
            if (!flush_partial_frame())
                return false;
        } else if (_tailOnly) {
            // The new segment's data goes on in the frame of the byte kept back: that frame
            // stands for the segment's first one.
            _newSegment = false;
            _segmentStart = quint32(address);
        } else if (address > frameEnd && address < frameLimit) {
            // A gap inside the frame: erased-flash bytes keep the record at its own address.
            const int pad = int(address - frameEnd);
            std::memset(_frame + _frameLen, 0xFF, size_t(pad));
            _frameLen += pad;
        } else if (address != frameEnd && !close_frame_at_gap()) {
            return false;
        }
    }

    _tailOnly = false;

    // A record that does not fit the space left in the frame goes on in the next one.
    int done = 0;
    while (done < n) {
        if (!_frameOpen && !open_frame(quint32(address + quint64(done))))
            return false;
        const int take = std::min(n - done, FRAME_DATA_MAX - _frameLen);
        std::memcpy(_frame + _frameLen, record.data + done, size_t(take));
        _frameLen += take;
        done += take;
        if (_frameLen == FRAME_DATA_MAX && !flush_full_frame())
            return false;
    }
    return true;
}

bool SpihexFlashWriter::send_segment_tail()
{
    if (_frameLen % 2 == 0)
        return flush_partial_frame();
    // An odd tail would need a padding byte right where the next segment's data may go on (a
    // block at an odd address that crosses 64 KiB). Its whole words go out now; its last byte is
    // kept back as a frame of its own, which the next record either continues or sends padded.
    const quint8 last = _frame[_frameLen - 1];
    const quint32 lastAddress = _frameAddress + quint32(_frameLen) - 1;
    if (_frameLen > 1) {
        --_frameLen;
        if (!flush_partial_frame() || !open_frame(lastAddress))
            return false;
        _frame[0] = last;
        _frameLen = 1;
    }
    _tailOnly = true;
    return true;
}

bool SpihexFlashWriter::close_frame_at_gap()
{
    // The next record lies outside the open frame. Padding the frame out to its full size is
    // harmless while the padding stays in the sector the frame's data ends in (that sector is
    // erased for the data anyway); beyond it, it would make the erase wipe a sector the file
    // may not touch, so the frame then goes out with its data alone.
    const quint64 lastData = quint64(_frameAddress) + quint64(_frameLen) - 1;
    const quint64 lastPadded = quint64(_frameAddress) + FRAME_DATA_MAX - 1;
    bool ok;
    if (lastPadded / SECTOR_SIZE == lastData / SECTOR_SIZE && lastPadded < (quint64(1) << 32)) {
        std::memset(_frame + _frameLen, 0xFF, size_t(FRAME_DATA_MAX - _frameLen));
        _frameLen = FRAME_DATA_MAX;
        ok = flush_full_frame();
    } else {
        ok = flush_partial_frame();
    }
    _forceNewRegion = true;
    return ok;
}

bool SpihexFlashWriter::open_frame(quint32 address)
{
    // A region is only ever continued by a frame that starts exactly at its end, so every byte
    // of [start, end) is programmed and the flash loader's CRC can match ours.
    bool newRegion = !_regionOpen || _forceNewRegion || address != _regionEnd;
    if (_newSegment) {
        // A segment continues the region only when it lies exactly 64 KiB after the last one.
        if (address - _segmentStart != 0x10000u)
            newRegion = true;
        _segmentStart = address;
    }
    _newSegment = false;
    _forceNewRegion = false;

    if (newRegion) {
        close_region();
        if (_regionCount == MAX_REGIONS)
            return refuse(Failure::TOO_MANY_REGIONS,
                          QStringLiteral("needs more than %1 flash regions").arg(MAX_REGIONS));
        _regions[_regionCount].start = address;
        _regions[_regionCount].end = address;
        _regions[_regionCount].crc = 0;
        ++_regionCount;
        _regionOpen = true;
        _regionEnd = address;
    }
    _frameAddress = address;
    _frameLen = 0;
    _frameOpen = true;
    return true;
}

void SpihexFlashWriter::close_region()
{
    if (!_regionOpen)
        return;
    FlashRegion &r = _regions[_regionCount - 1];
    r.end = _regionEnd;
    r.crc = (_mode == MODE_PROGRAM) ? ~_crcState : 0;
    _crcState = RTX_CRC32_INIT;
    _regionOpen = false;
}

bool SpihexFlashWriter::flush_full_frame()
{
    if (!flush(FRAME_DATA_MAX / 2))
        return false;
    _regionEnd = _frameAddress + FRAME_DATA_MAX;
    return true;
}

bool SpihexFlashWriter::flush_partial_frame()
{
    // The flash loader takes whole 16-bit words.
    if (_frameLen % 2 != 0)
        _frame[_frameLen++] = 0xFF;
    const quint32 end = _frameAddress + quint32(_frameLen);
    if (!flush(_frameLen / 2))
        return false;
    _regionEnd = end;
    return true;
}

bool SpihexFlashWriter::flush(int wordCount)
{
    if (_mode == MODE_PROGRAM) {
        if (!_sink || !_sink(_frameAddress, quint16(wordCount), _frame, _frameLen)) {
            _frameOpen = false;
            return refuse(Failure::SINK_REFUSED, QStringLiteral("a program frame was refused"));
        }
        _crcState = rtx_crc32_fold(_crcState, _frame, _frameLen);
    }
    _frameOpen = false;
    _frameLen = 0;
    _tailOnly = false;
    return true;
}

bool SpihexFlashWriter::check_file(const QString &path)
{
    if (!run(path, MODE_SCAN))
        return false;
    if (_regionCount == 0)
        return refuse(Failure::NO_DATA, QStringLiteral("no data to program"));
    for (int i = 0; i < _regionCount; ++i) {
        const FlashRegion &a = _regions[i];
        if (a.end <= a.start)
            return refuse(Failure::UNSAFE_LAYOUT,
                          QStringLiteral("region at %1 passes the end of the address space")
                              .arg(hex32(a.start)));
        for (int j = 0; j < i; ++j) {
            const FlashRegion &b = _regions[j];
            if (a.start < b.end && b.start < a.end)
                return refuse(
                    Failure::UNSAFE_LAYOUT,
                    QStringLiteral("frames overlap at %1").arg(hex32(std::max(a.start, b.start))));
        }
        // The one padding byte that makes a frame of odd length whole words can fall into the
        // next sector when the frame starts at an odd address.
        for (quint32 sector : erase_addresses(a)) {
            if (!_touchedSectors.contains(sector / SECTOR_SIZE))
                return refuse(Failure::UNSAFE_LAYOUT,
                              QStringLiteral("the erase would wipe the sector at %1, which no "
                                             "record writes")
                                  .arg(hex32(quint64(sector / SECTOR_SIZE) * SECTOR_SIZE)));
        }
    }
    return true;
}

QVector<quint32> SpihexFlashWriter::erase_addresses(const FlashRegion &region)
{
    QVector<quint32> addresses;
    if (region.end <= region.start)
        return addresses;
    // Every sector from the one holding the start to the one holding the last byte; a region
    // that starts inside a sector touches one sector more than its length alone suggests.
    const quint32 firstSector = region.start / SECTOR_SIZE;
    const quint32 lastSector = (region.end - 1) / SECTOR_SIZE;
    for (quint32 k = 0; k <= lastSector - firstSector; ++k)
        addresses.append(region.start + k * SECTOR_SIZE);
    return addresses;
}
