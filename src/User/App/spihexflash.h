#ifndef SPIHEXFLASH_H
#define SPIHEXFLASH_H

#include "App/flashregion.h"
#include "App/spihex.h"

#include <QSet>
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
// Usage by the upgrade worker: check_file() once before anything is sent, then run() in scan
// mode for the erase and in program mode, with a frame sink that sends each frame (0x11,
// L = 7 + data bytes) and waits for its confirm; the region table is read after each run.
//
// Packing: every data byte goes to the 32-bit address its record names, (upper << 16) + offset.
// A record that continues the open frame is appended; one that starts further on inside the
// frame is preceded by erased-flash bytes (0xFF); one that fits the frame only in part is split
// across two frames. The open frame is sent with its data alone (padded to whole 16-bit words
// with one 0xFF) at an extended linear address record, at the end of the file, and when the
// next record lies outside it; in the last case it is padded out to 2048 bytes instead when the
// padding stays inside the 4 KiB sector the frame's data already ends in. At an address record
// the odd last byte of a tail is kept back rather than padded, so data that goes on behind the
// record never lies under a padding byte. Files laid out in whole 2 KiB frames are packed
// exactly as the flash loader has always received them.
//
// Regions: a frame that does not start exactly at the current region's end starts a new region,
// and so does the first frame of a segment that does not lie exactly 64 KiB after the previous
// segment's first frame, so no region ever contains bytes that were not programmed.
//
// Failures are logged with the function name "program_firmware" as the upgrade worker's would
// be: "spihex file not exists!", "SpihexFile.readLine err", "spihex_data_parse err". Every other
// refusal (an address record the writer cannot honour, too many regions, a frame the sink
// refuses) ends the run with false and no log line of its own; refusal() says why in words, and
// the caller writes the one log line.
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

    // Why the last run (or check) ended; NONE after a success.
    enum class Failure
    {
        NONE,
        FILE_MISSING,     // "spihex file not exists!"
        READ_ERROR,       // "SpihexFile.readLine err": unreadable, or no end-of-file record
        PARSE_ERROR,      // "spihex_data_parse err"
        BAD_ADDRESS,      // an address record the writer cannot honour, or data past 4 GiB
        TOO_MANY_REGIONS, // the file needs more than MAX_REGIONS regions
        SINK_REFUSED,     // program mode: the frame sink returned false (or none was set)
        NO_DATA,          // check_file: the file programs nothing at all
        UNSAFE_LAYOUT,    // check_file: overlapping frames, or flash erased that no record writes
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
    // Why the last run or check failed, in words for a log line (empty after a success).
    const QString &refusal() const { return _refusal; }
    int region_count() const { return _regionCount; }
    FlashRegion region(int index) const { return _regions[index]; }
    const FlashRegion *regions() const { return _regions; }

    // Pre-flight of an upgrade, before anything is sent to the headset: a scan run, which must
    // succeed and find data to program, and a refusal of any layout that could not end in a
    // correct flash: frames that overlap one another (the same flash programmed twice never
    // passes the verification), a region past the end of the address space, and a sector
    // erase that would wipe a 4 KiB sector no record of the file writes. Logs nothing itself
    // (beyond the run's own lines); refusal() says why. On success the writer holds the scan's
    // region table.
    bool check_file(const QString &path);

    // Sector-erase addresses for a region: its start, then +0x1000 each step, until every 4 KiB
    // sector the region touches is covered (the addresses are not rounded to a sector boundary;
    // the flash loader erases the sector an address falls in). Empty for an empty region.
    static QVector<quint32> erase_addresses(const FlashRegion &region);

private:
    void reset();
    bool refuse(Failure failure, const QString &why);
    bool handle_record(const hex_record_t &record);
    bool handle_data(const hex_record_t &record);
    bool send_segment_tail();
    bool close_frame_at_gap();
    bool open_frame(quint32 address);
    bool flush_full_frame();
    bool flush_partial_frame();
    bool flush(int wordCount);
    void close_region();

    ProgressCallback _progress;
    FrameSink _sink;
    int _mode = MODE_SCAN;
    Failure _failure = Failure::NONE;
    QString _refusal;
    int _lineNumber = 0;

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
    bool _newSegment = false;     // set by an extended linear address until a frame opens
    bool _forceNewRegion = false; // a record outside the frame closed it: the next starts a region
    bool _tailOnly = false;       // the open frame holds a segment tail's odd last byte only
    quint32 _segmentStart = 0;
    quint32 _regionEnd = 0;
    // 4 KiB sectors that some data record writes (sector numbers, address / SECTOR_SIZE)
    QSet<quint32> _touchedSectors;
};

#endif // SPIHEXFLASH_H
