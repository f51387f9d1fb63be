#include "App/upgradedev.h"

#include "Module/communication.h"
#include "Module/servicerecord.h"
#include "Utilities/loghandler.h"
#include "Utilities/sleepwhile.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <iterator>

// The MCU application: request, restart into the boot code, request again, file information,
// blocks (40 to 98 as they go), end.
const UpgradeDev::Step UpgradeDev::MCU_STEPS[] = {
    {Stage::McuFirstRequest, &UpgradeDev::mcu_first_request, 10, nullptr, false},
    {Stage::McuFirstRequest, &UpgradeDev::mcu_restart, 20, nullptr, false},
    {Stage::McuSecondRequest, &UpgradeDev::mcu_second_request, 30, nullptr, false},
    {Stage::McuFileInfo, &UpgradeDev::mcu_file_info, 40, nullptr, false},
    {Stage::McuBlocks, &UpgradeDev::mcu_blocks, 98, nullptr, true},
    {Stage::McuEnd, &UpgradeDev::mcu_end, 100, nullptr, false},
};

// The radio firmware: boot mode, pre-loader at the boot speed, baud change, flash loader and its
// checks, then the spihex file's scan with the erase (65 to 75), its programming (75 to 95) and
// the regions' CRCs.
const UpgradeDev::Step UpgradeDev::RADIO_STEPS[] = {
    {Stage::RadioBootMode, &UpgradeDev::enter_bootmode, 51, "enter_bootmode failed", false},
    {Stage::RadioPreLoader, &UpgradeDev::download_preloader, 55, "download_preloader failed",
     false},
    {Stage::RadioBaudChange, &UpgradeDev::change_to_loader_baud, 58, "change_baudrate failed",
     false},
    {Stage::RadioFlashLoader, &UpgradeDev::download_flashloader, 60, "download_flashloader failed",
     false},
    {Stage::RadioChecks, &UpgradeDev::check_flash_loader, 65, "check_flash_loader failed", false},
    {Stage::RadioErase, &UpgradeDev::upgrade_rtx_erase_sectors, 75,
     "upgrade_rtx_erase_sectors failed", true},
    {Stage::RadioProgram, &UpgradeDev::program_spihex, 95, "program_firmware failed", true},
    {Stage::RadioVerify, &UpgradeDev::verify_firmware_flash, 100, "verify_firmware_flash failed",
     false},
};

// The radio checked without writing: the same sequence up to the flash loader's checks, then the
// region CRCs of the spihex file asked; no erase, no program frame.
const UpgradeDev::Step UpgradeDev::VERIFY_STEPS[] = {
    {Stage::RadioBootMode, &UpgradeDev::enter_bootmode, 20, "enter_bootmode failed", false},
    {Stage::RadioPreLoader, &UpgradeDev::download_preloader, 40, "download_preloader failed",
     false},
    {Stage::RadioBaudChange, &UpgradeDev::change_to_loader_baud, 50, "change_baudrate failed",
     false},
    {Stage::RadioFlashLoader, &UpgradeDev::download_flashloader, 60, "download_flashloader failed",
     false},
    {Stage::RadioChecks, &UpgradeDev::check_flash_loader, 70, "check_flash_loader failed", false},
    {Stage::RadioVerify, &UpgradeDev::ask_region_crcs, 100, "ask_region_crcs failed", false},
};

UpgradeDev::UpgradeDev(const QString &port, QObject *parent) : QThread(parent), _port(port) {}

UpgradeDev::~UpgradeDev()
{
    // Never terminate(): a thread killed inside a FIFO read would leave the buffer lock taken
    // for every other headset. Every wait of the worker checks the stop flag instead.
    _stopRequested = true;
    wait();
    // The steps close their sessions as they unwind; this only catches one left behind.
    if (_pSession) {
        Communication::get_instance()->del_session(_pSession);
        _pSession = nullptr;
    }
}

int UpgradeDev::Start(const UpgradeRequest &request)
{
    QMutexLocker locker(&_mutex);
    if (_running) {
        KLOG_TAG << "Already Started";
        return 0;
    }
    const int flags = need_flags(request);
    if (flags == 0) {
        KLOG_TAG << "There is no need to Upg";
        return -1;
    }
    // run() clears the flag just before it emits its result: the previous run's thread may
    // still be finishing, and start() on a running thread would do nothing.
    wait();
    _stopRequested = false;
    _verify = false;
    _needFlags = flags;
    _request = request;
    start();
    _running = true;
    return 0;
}

void UpgradeDev::run()
{
    _trail.begin();
    const QDateTime startUtc = QDateTime::currentDateTimeUtc();
    QElapsedTimer clock;
    clock.start();
    _partCount = (_needFlags & UPG_RTX) ? 2 : 1;
    bool result = false;
    _trail.set_stage(Stage::Preflight);
    if (preflight()) {
        if (_verify) {
            result = file_region_crcs() && DeviceUpgradeRtxFirmware() != -1;
        } else if (_needFlags & UPG_MCU) {
            result = (mcu_burn() != -1);
            if (result && (_needFlags & UPG_RTX)) {
                // Time for the headset to start the new MCU application.
                result = pause_ms(5000, SleepEvents::Quiet) && DeviceUpgradeRtxFirmware() != -1;
            }
        } else if (_needFlags & UPG_RTX) {
            result = (DeviceUpgradeRtxFirmware() != -1);
        }
    }
    // The row is in the file before anyone can show the outcome.
    record_outcome(result, startUtc, clock.elapsed());
    _trail.end();
    {
        QMutexLocker locker(&_mutex);
        _running = false;
    }
    emit signal_upg_finished(result);
}

void UpgradeDev::record_outcome(bool result, const QDateTime &startUtc, qint64 elapsedMs)
{
    JobReport report;
    report.port = _port;
    report.job = JobKind::Switch;
    report.target = role_of(_request.role);
    report.hw = _request.hardwareVersion;
    report.mcuWritten = _request.targetMcuVersion;
    report.rtxWritten = _request.targetRtxVersion;
    report.startUtc = startUtc;
    report.elapsedMs = elapsedMs;
    report.result = result             ? JobResult::Ok
                    : stop_requested() ? JobResult::Stopped
                                       : JobResult::Failed;
    report.stage = _trail.stage_id();
    report.error = result             ? JobError::None
                   : stop_requested() ? JobError::Stopped
                                      : _trail.failure(_port);
    if (!result)
        report.endLine = _trail.end_line();
    report.headset = result ? HeadsetLeft::Unchanged : headset_left_after(report.stage);
    report.recordUid = ServiceRecord::new_uid();
    if (_verify)
        complete_verify_report(report);
    if (_reportHook)
        _reportHook(report);
    ServiceRecord::get_instance()->record_job(report);
    QMutexLocker locker(&_reportMutex);
    _lastReport = report;
}

JobReport UpgradeDev::last_report() const
{
    QMutexLocker locker(&_reportMutex);
    return _lastReport;
}

UpgradeDev::Steps UpgradeDev::steps_of(Sequence sequence)
{
    if (sequence == Sequence::Mcu)
        return {std::begin(MCU_STEPS), std::end(MCU_STEPS)};
    if (sequence == Sequence::Verify)
        return {std::begin(VERIFY_STEPS), std::end(VERIFY_STEPS)};
    return {std::begin(RADIO_STEPS), std::end(RADIO_STEPS)};
}

UpgradeDev::Span UpgradeDev::step_span(Stage stage)
{
    for (Sequence sequence : {Sequence::Mcu, Sequence::Radio}) {
        const Steps steps = steps_of(sequence);
        for (const Step *step = steps.first; step != steps.last; ++step) {
            if (step->stage == stage)
                return {step == steps.first ? 0 : (step - 1)->progress, step->progress};
        }
    }
    return {0, 0};
}

const UpgradeDev::Step *UpgradeDev::run_steps(Sequence sequence)
{
    Communication *com = Communication::get_instance();
    // The MCU's share is the whole bar, or its first half when the radio follows.
    const int share = sequence == Sequence::Mcu ? _partCount : 1;
    const Steps steps = steps_of(sequence);
    for (const Step *step = steps.first; step != steps.last; ++step) {
        _trail.set_stage(step->stage);
        if (step->quiet)
            com->set_print(false, _pSession);
        const bool ok = (this->*step->run)();
        // Back on before the failure is told, and before the session closes.
        if (step->quiet)
            com->set_print(true, _pSession);
        if (!ok)
            return step;
        emit signal_upg_progress(step->progress / share);
    }
    return nullptr;
}

bool UpgradeDev::pause_ms(int ms, SleepEvents events)
{
    return sleep_while(
        ms, [this] { return !stop_requested(); }, events);
}
