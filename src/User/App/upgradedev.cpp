#include "App/upgradedev.h"

#include "Module/communication.h"
#include "Module/servicerecord.h"
#include "Utilities/loghandler.h"
#include "Utilities/sleepwhile.h"

#include <QElapsedTimer>
#include <QMutexLocker>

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
    int flags = 0;
    if (request.targetMcuVersion.indexOf(request.currentMcuVersion, 0, Qt::CaseSensitive) == -1)
        flags |= UPG_MCU;
    if (request.targetRtxVersion.indexOf(request.currentRtxVersion, 0, Qt::CaseSensitive) == -1)
        flags |= UPG_RTX;
    if (flags == 0) {
        KLOG_TAG << "There is no need to Upg";
        return -1;
    }
    // run() clears the flag just before it emits its result: the previous run's thread may
    // still be finishing, and start() on a running thread would do nothing.
    wait();
    _stopRequested = false;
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
        if (_needFlags & UPG_MCU) {
            result = (mcu_burn() != -1);
            if (result && (_needFlags & UPG_RTX)) {
                // Time for the headset to start the new MCU application.
                result = pause_ms(5000) && DeviceUpgradeRtxFirmware() != -1;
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
                                      : JobError::Failed;
    if (!result)
        report.endLine = _trail.end_line();
    report.headset = result ? HeadsetLeft::Unchanged : headset_left_after(report.stage);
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

bool UpgradeDev::pause_ms(int ms)
{
    return sleep_while(
        ms, [this] { return !stop_requested(); }, SleepEvents::Quiet);
}
