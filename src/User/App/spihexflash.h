#ifndef SPIHEXFLASH_H
#define SPIHEXFLASH_H

#include "App/flashregion.h"
#include "App/spihex.h"

#include <QString>
#include <QVector>

#include <functional>

// Turns a spihex file into the radio flash loader's program frames, one run at a time.
//
// A run reads the file line by line (never the whole image: at most one frame is buffered) and
// packs the data records into frames of up to 2048 bytes. In scan mode it only works out the
// flash regions the file covers (for the sector erase); in program mode it also hands every
// frame to the frame sink and keeps, per region, the CRC-32 of the bytes sent, which the flash
// loader's own CRC over [start, end) must match.
//
// Usage by the upgrade worker:
//     SpihexFlashWriter writer;
//     writer.set_progress_callback([&](qint64 pos, qint64 size) { emit ...(75 + 20 * pos / size);
//     }); writer.set_frame_sink([&](quint32 addr, quint16 words, const quint8 *data, int len) {
//         // build the 0x11 frame (L = 7 + len), send it, wait for confirm 0x12 byte 7 == 1
//         return ok;
//     });
//     bool ok = writer.run(spihexPath, SpihexFlashWriter::MODE_PROGRAM);
//     for (int i = 0; i < writer.region_count(); ++i) writer.region(i) ...
//
// Failures are logged with the function name "program_firmware" as the upgrade worker's would
// be: "spihex file not exists!", "SpihexFile.readLine err", "spihex_data_parse err". A record
// that overflows its frame, a file needing more regions than the table holds, or a frame the
// sink refuses ends the run with false and no log line of its own (check_file logs the first
// two before anything is sent; the caller logs its step's failure).
//
// Region rules beyond the plain packing: the next expected offset is the last record's offset
// plus its own length, so a short record followed by a gap is padded correctly; a frame that
// does not start exactly at the current region's end always starts a new region, so no region
// ever contains bytes that were not programmed.
class SpihexFlashWriter
{
public:
    enum : int
    {
        MODE_SCAN = 0,
        MODE_PROGRAM = 1
    };
    static constexpr int MAX_REGIONS = 10;
    static constexpr int FRAME_DATA_MAX = 2048; // data bytes of a full program frame
    static constexpr quint32 SECTOR_SIZE = 0x1000;

    // Why the last run ended; NONE after a successful run.
    enum class Failure
    {
        NONE,
        FILE_MISSING,     // "spihex file not exists!"
        READ_ERROR,       // "SpihexFile.readLine err": unreadable, or no end-of-file record
        PARSE_ERROR,      // "spihex_data_parse err"
        FRAME_OVERFLOW,   // a data record does not fit the frame it falls into
        TOO_MANY_REGIONS, // the file needs more than MAX_REGIONS regions
        SINK_REFUSED,     // program mode: the frame sink returned false (or none was set)
    };

    // Called once per line read, with the file position after the line and the file size.
    using ProgressCallback = std::function<void(qint64 position, qint64 size)>;
    // Program mode: called for every frame flushed. wordCount is dataLen / 2 (1024 for a full
    // frame); data holds dataLen bytes, padding included. Return false to abort the run.
    using FrameSink =
        std::function<bool(quint32 address, quint16 wordCount, const quint8 *data, int dataLen)>;

    SpihexFlashWriter() = default;

    void set_progress_callback(ProgressCallback callback) { _progress = std::move(callback); }
    void set_frame_sink(FrameSink sink) { _sink = std::move(sink); }

    // One run over the file at path (mode MODE_SCAN or MODE_PROGRAM). Clears and refills the
    // region table. True when the end-of-file record was reached without error.
    bool run(const QString &path, int mode);

    Failure failure() const { return _failure; }
    int region_count() const { return _regionCount; }
    FlashRegion region(int index) const { return _regions[index]; }
    const FlashRegion *regions() const { return _regions; }

    // Pre-flight of an upgrade, before anything is sent to the headset: a scan run, which must
    // succeed, plus a refusal (one log line each) of a file that needs more than MAX_REGIONS
    // regions, of a record that overflows its frame, and of a file whose frames overlap one
    // another (the same flash programmed twice could never pass the verification). On success
    // the writer holds the scan's region table.
    bool check_file(const QString &path);

    // Sector-erase addresses for a region: its start, then +0x1000 each step, until every 4 KiB
    // sector the region touches is covered (the addresses are not rounded to a sector boundary;
    // the flash loader erases the sector an address falls in). Empty for an empty region.
    static QVector<quint32> erase_addresses(const FlashRegion &region);

private:
    void reset();
    bool handle_record(const hex_record_t &record);
    bool handle_data(const hex_record_t &record);
    bool open_frame(quint32 address);
    bool flush_full_frame();
    bool flush_last_frame();
    bool flush(int wordCount);
    void close_region();

    ProgressCallback _progress;
    FrameSink _sink;
    int _mode = MODE_SCAN;
    Failure _failure = Failure::NONE;

    FlashRegion _regions[MAX_REGIONS];
    int _regionCount = 0;
    bool _regionOpen = false;
    quint32 _crcState = 0xFFFFFFFFu;

    // the one buffered frame
    quint8 _frame[FRAME_DATA_MAX] = {};
    int _frameLen = 0;
    quint32 _frameAddress = 0;
    bool _frameOpen = false;

    // state of the running packing
    quint16 _upper = 0;           // upper 16 address bits from the last extended linear address
    int _runLength = 0;           // 0 until the first data record of a segment
    quint16 _nextOffset = 0;      // offset at which the next data record is expected
    bool _newSegment = false;     // set by an extended linear address until a frame opens
    bool _forceNewRegion = false; // a gap flushed the frame: the next frame starts a region
    quint32 _segmentStart = 0;
    quint32 _regionEnd = 0;
};

#endif // SPIHEXFLASH_H
