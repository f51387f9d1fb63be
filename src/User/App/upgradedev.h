#ifndef UPGRADEDEV_H
#define UPGRADEDEV_H

#include "App/flashregion.h"
#include "App/upgradedev_files.h"
#include "Module/jobtrail.h"
#include "Module/serviceentry.h"
#include "Utilities/sleepwhile.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

class FirmwareTrust;
class UartSession;

// What a card asks its upgrade worker to write.
struct UpgradeRequest
{
    int role = 0; // 0 master, 1 slave: selects the firmware folder
    QString currentMcuVersion;
    QString currentRtxVersion;
    QString hardwareVersion;
    QString targetMcuVersion;
    QString targetRtxVersion;
};

// Upgrades one headset on a thread of its own: the MCU application, then the RTX radio.
// The thread has no event loop: every wait polls the session's FIFO and processes the thread's
// events itself, and every wait and pause gives up as soon as the destructor asks it to stop.
class UpgradeDev : public QThread
{
    Q_OBJECT
public:
    enum : int
    {
        UPG_MCU = 0x01,
        UPG_RTX = 0x02
    };
    enum : quint8
    {
        TARGET_MCU = 0x34,
        TARGET_RTX = 0x36
    };
    static constexpr int MAX_REGIONS = 10;
    // The radio's boot code speaks this line speed until the baud change.
    static constexpr qint32 BOOT_BAUD = 19200;
    // A raw handshake byte must come within this many polls of about 1 ms each (and as many
    // milliseconds); the pre-loader's check byte too, counted from the moment its image was
    // handed to the port, so the whole image must cross the line inside this wait.
    static constexpr int RAW_ACK_POLLS = 3000;
    // What the pre-flight leaves of that wait for the radio to take the last byte and answer.
    static constexpr int PRELOADER_MARGIN_MS = 500;
    // The size fields of the pre-loader and flash-loader headers are 16 bits wide.
    static constexpr qint64 LOADER_SIZE_MAX = 0xFFFF;

    explicit UpgradeDev(const QString &port, QObject *parent = nullptr);
    ~UpgradeDev() override;

    int Start(const UpgradeRequest &request);
    // Checks the radio against the request's role's firmware without writing it: the radio
    // sequence up to the flash loader's checks, then the region CRCs of the spihex file asked
    // and compared (upgradedev_verify.cpp). 0 when the thread took it, -1 while a job runs.
    int start_verify(const UpgradeRequest &request);
    // The stage the running (or last) upgrade is in, as the fault matrix names it.
    QString stage() const { return _trail.stage(); }
    // The log line that ended the last job that did not succeed (read after its result).
    QString end_line() const { return _trail.end_line(); }
    // Asks a running job to stop: every wait gives up at its next poll and nothing more is
    // written to the headset. Callable from any thread; the owner then waits for the thread.
    void request_stop() { _stopRequested = true; }
    // Called on the worker's thread with the run's report before the service record takes it,
    // so that whoever drives the worker adds what it knows (the headset before, its clock).
    // Set while no job runs.
    using ReportHook = std::function<void(JobReport &)>;
    void set_report_hook(ReportHook hook) { _reportHook = std::move(hook); }
    // The report of the last run, as the record took it (read after its result).
    JobReport last_report() const;
    // The pre-flight of request on the calling thread, as a run makes it, and nothing sent: the
    // files it took (with their SHA-256 when a trusted key is in force) and, when it refused,
    // the log line that said why. For a worker that is not running.
    bool dry_run(const UpgradeRequest &request, UpgradeFiles *files, QString *refusal);
    // What a request writes: UPG_MCU and UPG_RTX for the parts whose versions differ.
    static int need_flags(const UpgradeRequest &request);

signals:
    void signal_upg_progress(int value);
    void signal_upg_finished(bool Ok);

protected:
    void run() override;

    // Takes the paths of the files the request needs from the catalogue, once, with their
    // identity; every step uses these paths.
    void take_files();
    // Before the first byte goes out: every file the request needs exists and is usable, and
    // can end in a correct headset. One log line naming the file and the reason otherwise.
    bool preflight();
    // Its two halves: the MCU image, and the radio's three files.
    bool preflight_mcu();
    bool preflight_radio();
    // Then, with a trusted key installed, every file the request uses is listed under its own
    // path with its content's SHA-256 in the signed catalogue; one log line and the reason as
    // the job's error otherwise.
    bool preflight_trust(const FirmwareTrust &trust);
    // True when the file is still the one the pre-flight checked; one log line otherwise.
    bool file_unchanged(const UpgradeFile &file);
    // With a signature in force: true when the bytes streamed from the file (their SHA-256) are
    // the content the trust check passed; one log line otherwise. True without a signature.
    bool sent_as_checked(const UpgradeFile &file, const QByteArray &sentSha256);
    // Reads the whole file for sending; false (one log line) when it is not the checked one.
    bool read_taken_file(const UpgradeFile &file, QByteArray &image);
    // Largest pre-loader whose image crosses the line at the boot speed (10 bits a byte) inside
    // its check wait with the margin left.
    static qint64 preloader_size_limit();

    // ---- the two sequences as tables of steps ----
    // One step: the stage the trail names while it runs, the step itself, the progress emitted
    // once it succeeded, and the line the sequence logs when it failed (nullptr: the step said
    // why itself). A step that emits progress of its own rises from the value of the row before
    // it to its row's value. quiet: the session's hex dump is off while it runs, it would slow
    // the transfer down.
    struct Step
    {
        Stage stage;
        bool (UpgradeDev::*run)();
        int progress;
        const char *failure;
        bool quiet;
    };
    enum class Sequence
    {
        Mcu,   // the MCU application: values are hundredths of its share of the bar
        Radio, // the radio firmware: values are the bar's own
        Verify // the radio checked without writing: values are the bar's own
    };
    static const Step MCU_STEPS[];
    static const Step RADIO_STEPS[];
    static const Step VERIFY_STEPS[];
    // The rows of a sequence, first to last.
    struct Steps
    {
        const Step *first;
        const Step *last; // one past the last row
    };
    static Steps steps_of(Sequence sequence);
    // The progress a stage's step rises through while it runs: from the row before's value to
    // its own, as the table holds them.
    struct Span
    {
        int from;
        int to;
    };
    static Span step_span(Stage stage);
    // Runs the rows in order on the open session: names each one's stage and emits its progress
    // when it succeeded. The row that failed, nullptr when every step succeeded.
    const Step *run_steps(Sequence sequence);

    // ---- MCU application upgrade ----
    int mcu_burn();
    // Its steps: the first request, the restart into the boot code with the port released, the
    // second request, the file information, the blocks, the end.
    bool mcu_first_request();
    bool mcu_restart();
    bool mcu_second_request();
    bool mcu_file_info();
    bool mcu_blocks();
    bool mcu_end();
    int send_upgrade_request(quint8 target, UartSession *session);
    int send_file_info(qint64 size, UartSession *session);
    int send_data_block(const char *payload, int length, UartSession *session);
    int send_upgrade_end(UartSession *session);
    int send_image_blocks(const QString &path, UartSession *session);
    // Writes one KDP command and waits for the answer with the same command byte, at most
    // timeoutMs from the write. 0 answered, -1 otherwise.
    int exchange(quint8 cmd, const char *payload, int length, int timeoutMs, UartSession *session);

    // ---- RTX sequence ----
    int DeviceUpgradeRtxFirmware();
    bool enter_bootmode();
    bool download_preloader();
    bool change_baudrate(qint32 baud);
    // The change to the speed the flash loader speaks.
    bool change_to_loader_baud();
    bool download_flashloader();
    bool check_flash_loader();
    // Writes all bytes raw, continuing after short writes.
    bool write_raw_all(const char *data, int size);
    // Waits for a raw chunk holding ack anywhere (at most 3000 polls).
    bool wait_raw_ack(quint8 ack);

    // ---- RTX flash programming ----
    bool program_firmware(int mode);
    // After a run over the spihex file: still the file that was checked (see the .cpp).
    bool spihex_still_checked(int mode);
    // The programming run of the spihex file (after the scan and the erase).
    bool program_spihex();
    bool upgrade_rtx_erase_sectors();
    bool verify_firmware_flash();
    // Asks the flash loader for the CRC-32 of one region; false without a fitting confirm.
    bool region_crc(const FlashRegion &region, quint32 *crc);

    // ---- radio check without writing (upgradedev_verify.cpp) ----
    // The regions of the taken spihex file with the CRCs a programming would give them,
    // computed before anything is sent; false (one log line) for a file that cannot be read.
    bool file_region_crcs();
    // The verify's last step: every region's CRC asked and compared with the file's.
    bool ask_region_crcs();
    // What a verify adds to its report: its kind, the regions, and "differs" as its result.
    void complete_verify_report(JobReport &report) const;

    // ---- RTX frame link (frame: start byte, 16-bit LE length, payload, room for the CRC) ----
    bool send_rtx_frame(quint8 *frame);
    static bool unpack_rtx_frame(const quint8 *bytes, int count, quint8 *confirm);
    bool wait_rtx_cfm(quint8 confirmId, int pollLimit, quint8 *confirm);
    // Sends the frame and waits for the confirm (poll limit 5000).
    bool rtx_request(quint8 *frame, quint8 confirmId, quint8 *confirm);
    // The wait half of rtx_request, for a frame sent earlier.
    bool rtx_confirm(quint8 confirmId, quint8 *confirm);

    // Hands the run's row to the service record (on the worker thread, before the result).
    void record_outcome(bool result, const QDateTime &startUtc, qint64 elapsedMs);

    // ---- cooperative stop: raised by the destructor, checked by every wait ----
    bool stop_requested() const { return _stopRequested.load(); }
    // Sleeps ms in short steps; false as soon as a stop is requested. While a session is open
    // its bytes must keep flowing: SleepEvents::Process runs the thread's events meanwhile. A
    // pause with the port released (the headset restarting) passes SleepEvents::Quiet.
    bool pause_ms(int ms, SleepEvents events);

    const QString _port;
    int _needFlags = 0;
    int _partCount = 1;
    bool _running = false;
    QMutex _mutex; // guards _running and _request
    UartSession *_pSession = nullptr;
    UpgradeRequest _request;
    UpgradeFiles _files; // taken by the pre-flight of the current run
    FlashRegion _regions[MAX_REGIONS];
    int _regionCount = 0;
    quint32 _crc = 0xFFFFFFFF;
    bool _verify = false;       // the run checks the radio, it writes nothing
    QList<RegionCheck> _checks; // a verify's regions, as far as they were asked
    QString _differsLine;       // the log line of the first region that differs
    std::atomic<bool> _stopRequested{false};
    JobTrail _trail;
    ReportHook _reportHook;
    mutable QMutex _reportMutex;
    JobReport _lastReport;
};

// Size of a received confirm record: start byte, 16-bit length, up to 255 payload bytes, CRC.
constexpr int RTX_CONFIRM_SIZE = 3 + 255 + 2;
// Largest frame sent: a program frame of 2048 data bytes (L = 2055) with its header and CRC.
constexpr int RTX_FRAME_MAX = 3 + 2055 + 2;

#endif // UPGRADEDEV_H
