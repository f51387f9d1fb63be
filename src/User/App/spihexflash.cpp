#include "App/spihexflash.h"

#include "App/rtxcrc.h"
#include "Utilities/loghandler.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace {
// A line of the file is read into this many bytes: at most 99 characters and the NUL.
constexpr int LINE_BUFFER = 100;
} // namespace

void SpihexFlashWriter::reset()
{
    _failure = Failure::NONE;
    _regionCount = 0;
    _regionOpen = false;
    for (FlashRegion &r : _regions)
        r = FlashRegion();
    _crcState = RTX_CRC32_INIT;
    _frameLen = 0;
    _frameAddress = 0;
    _frameOpen = false;
    _upper = 0;
    _runLength = 0;
    _nextOffset = 0;
    _newSegment = false;
    _forceNewRegion = false;
    _segmentStart = 0;
    _regionEnd = 0;
}

bool SpihexFlashWriter::run(const QString &path, int mode)
{
    reset();
    _mode = mode;

    if (!QFile::exists(path)) {
        KLOG_TAG_IN("program_firmware") << "spihex file not exists!";
        _failure = Failure::FILE_MISSING;
        return false;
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
            _failure = Failure::READ_ERROR;
            return false;
        }
        if (_progress)
            _progress(file.pos(), size);

        hex_record_t record;
        if (!spihex_data_parse(line, &record)) {
            KLOG_TAG_IN("program_firmware") << "spihex_data_parse err";
            _failure = Failure::PARSE_ERROR;
            return false;
        }
        if (record.type == HEX_TYPE_END_OF_FILE) {
            if (!flush_last_frame())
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
        _upper = quint16(record.data[0] << 8 | record.data[1]);
        _runLength = 0;
        _newSegment = true;
        // The segment's tail goes out as a full frame, padded with erased-flash bytes.
        if (_frameOpen && _frameLen > 0) {
            std::memset(_frame + _frameLen, 0xFF, size_t(FRAME_DATA_MAX - _frameLen));
            _frameLen = FRAME_DATA_MAX;
            return flush_full_frame();
        }
        return true;
    case HEX_TYPE_DATA:
        return handle_data(record);
    default:
        // Segment addresses and start addresses say nothing about the flash content.
        return true;
    }
}

bool SpihexFlashWriter::handle_data(const hex_record_t &record)
{
    const int n = record.count;
    const quint16 a = record.address;
    // A record without data bytes programs nothing and moves nothing.
    if (n == 0)
        return true;

    if (_runLength == 0) {
        _runLength = n;
    } else if (a != _nextOffset && _frameOpen && _frameLen > 0) {
        // A gap: erased-flash bytes keep the following data at its own address.
        const int gap = quint16(a - _nextOffset);
        const int pad = std::min(gap, FRAME_DATA_MAX - _frameLen);
        std::memset(_frame + _frameLen, 0xFF, size_t(pad));
        _frameLen += pad;
        if (_frameLen == FRAME_DATA_MAX) {
            if (!flush_full_frame())
                return false;
            _forceNewRegion = true;
        }
    }
    // From the record's own length: the last record of a block is often shorter than the rest.
    _nextOffset = quint16(a + n);

    if (!_frameOpen && !open_frame(quint32(_upper) << 16 | a))
        return false;

    if (_frameLen + n > FRAME_DATA_MAX) {
        _failure = Failure::FRAME_OVERFLOW;
        return false;
    }
    std::memcpy(_frame + _frameLen, record.data, size_t(n));
    _frameLen += n;
    if (_frameLen == FRAME_DATA_MAX)
        return flush_full_frame();
    return true;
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
        if (_regionCount == MAX_REGIONS) {
            _failure = Failure::TOO_MANY_REGIONS;
            return false;
        }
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

bool SpihexFlashWriter::flush_last_frame()
{
    if (!_frameOpen || _frameLen == 0)
        return true;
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
            _failure = Failure::SINK_REFUSED;
            _frameOpen = false;
            return false;
        }
        _crcState = rtx_crc32_fold(_crcState, _frame, _frameLen);
    }
    _frameOpen = false;
    _frameLen = 0;
    return true;
}

bool SpihexFlashWriter::check_file(const QString &path)
{
    if (!run(path, MODE_SCAN)) {
        if (_failure == Failure::TOO_MANY_REGIONS)
            KLOG_TAG << "spihex file needs more than" << MAX_REGIONS << "flash regions";
        else if (_failure == Failure::FRAME_OVERFLOW)
            KLOG_TAG << "spihex record overflows its program frame";
        return false;
    }
    for (int i = 0; i < _regionCount; ++i) {
        const FlashRegion &a = _regions[i];
        if (a.end <= a.start) {
            KLOG_TAG << "spihex region passes the end of the address space :"
                     << qPrintable(QStringLiteral("0x%1").arg(a.start, 8, 16, QLatin1Char('0')));
            return false;
        }
        for (int j = 0; j < i; ++j) {
            const FlashRegion &b = _regions[j];
            if (a.start < b.end && b.start < a.end) {
                KLOG_TAG << "spihex frames overlap :"
                         << qPrintable(QStringLiteral("0x%1").arg(std::max(a.start, b.start), 8, 16,
                                                                  QLatin1Char('0')));
                return false;
            }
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
