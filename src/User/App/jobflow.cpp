#include "App/jobflow.h"

#include "App/upgradedev.h"
#include "Module/cmd_test/test.h"
#include "Module/upgvermanage.h"
#include "platform/seriallock.h"

#include <QCoreApplication>

namespace {

// What a role switch writes over: no headset version is contained in the catalogue's, so both
// parts are written.
const char kWholeImage[] = "V0.0.0.0";

} // namespace

JobFlow::JobFlow(const HeadsetIdentity &headset, QObject *parent)
    : QObject(parent), _headset(headset), _pTest(new Test()),
      _pUpgrade(new UpgradeDev(headset.port))
{
    // For queued connections and signal spies of whoever drives the flow.
    qRegisterMetaType<JobKind>();
    qRegisterMetaType<JobReport>();
    // The workers emit from their own threads; these slots run queued on the flow's thread.
    connect(_pTest, &Test::signal_test_progress, this,
            [this](int value) { slot_progress(JobKind::Configure, value); });
    connect(_pTest, &Test::signal_test_finished, this,
            [this] { slot_finished(JobKind::Configure); });
    connect(_pUpgrade, &UpgradeDev::signal_upg_progress, this,
            [this](int value) { slot_progress(upgrade_job(), value); });
    connect(_pUpgrade, &UpgradeDev::signal_upg_finished, this,
            [this] { slot_finished(upgrade_job()); });
    // Both run on the worker's thread as its job ends, before the record takes the row.
    _pTest->set_report_hook([this](JobReport &report) { complete_report(report); });
    _pUpgrade->set_report_hook([this](JobReport &report) { complete_report(report); });
}

JobFlow::~JobFlow()
{
    // Deleting a worker asks its job to stop and waits for its thread; what it posts meanwhile
    // is dropped with the flow.
    delete _pUpgrade;
    delete _pTest;
    end();
}

UpgradeRequest JobFlow::switch_request(Role to, const QString &hw, const QString &targetMcu,
                                       const QString &targetRtx)
{
    UpgradeRequest request;
    request.role = int(to);
    request.currentMcuVersion = QLatin1String(kWholeImage);
    request.currentRtxVersion = QLatin1String(kWholeImage);
    request.hardwareVersion = hw;
    request.targetMcuVersion = targetMcu;
    request.targetRtxVersion = targetRtx;
    return request;
}

namespace {

// The first of a role's firmware files that is not usable, in the order a switch names them;
// the MCU image only when withMcu.
QString first_missing(const QString &hw, Role to, bool withMcu)
{
    const UpgVerManage *catalogue = UpgVerManage::get_instance();
    const int role = int(to);
    const struct
    {
        const char *what;
        QString path;
        bool mcu;
    } files[] = {
        {"MCU image (.bin)", catalogue->get_internal_upg_mcu_file(hw, role), true},
        {"RTX firmware (.spihex)", catalogue->get_internal_upg_rtx_file(hw, role), false},
        {"pre_loader.bin", catalogue->get_internal_upg_rtx_preloader_file(hw, role), false},
        {"flash_loader.bin", catalogue->get_internal_upg_rtx_flashloader_file(hw, role), false},
    };
    for (const auto &f : files) {
        if ((withMcu || !f.mcu) && !UpgradeFile::usable(f.path))
            return QLatin1String(f.what);
    }
    return QString();
}

} // namespace

QString JobFlow::missing_switch_file(const QString &hw, Role to)
{
    return first_missing(hw, to, true);
}

QString JobFlow::missing_verify_file(const QString &hw, Role role)
{
    return first_missing(hw, role, false);
}

bool JobFlow::dry_run_switch(const HeadsetIdentity &headset, Role to, const QString &targetMcu,
                             const QString &targetRtx, UpgradeFiles *files, QString *refusal)
{
    // A worker that never starts its thread: the pre-flight runs here and opens no port.
    UpgradeDev worker(headset.port);
    return worker.dry_run(switch_request(to, headset.hw, targetMcu, targetRtx), files, refusal);
}

void JobFlow::begin(JobKind job)
{
    // The port is this job's until it ends, also while a role switch has it closed.
    if (!_running)
        serial_port_claim(_headset.port);
    _job = job;
    _running = true;
    _percent = 0;
    _stoppedStage.clear();
    _clock.start();
}

int JobFlow::start_configure()
{
    if (_running)
        return -1;
    begin(JobKind::Configure);
    _pTest->set_port(_headset.port);
    if (_pTest->start_job(Test::JOB_COUNTRY_CODE) != 0) {
        not_started(JobKind::Configure, JobError::NotStarted);
        return -1;
    }
    return 0;
}

int JobFlow::start_switch(Role to, const QString &targetMcu, const QString &targetRtx)
{
    if (_running)
        return -1;
    begin(JobKind::Switch);
    if (_pUpgrade->Start(switch_request(to, _headset.hw, targetMcu, targetRtx)) == -1) {
        not_started(JobKind::Switch, JobError::NothingToWrite);
        return -1;
    }
    return 0;
}

int JobFlow::start_verify(const QString &targetRtx)
{
    if (_running)
        return -1;
    begin(JobKind::Verify);
    UpgradeRequest request;
    request.role = int(_headset.role);
    request.hardwareVersion = _headset.hw;
    request.currentRtxVersion = _headset.rtx;
    request.targetRtxVersion = targetRtx;
    if (_pUpgrade->start_verify(request) != 0) {
        not_started(JobKind::Verify, JobError::NotStarted);
        return -1;
    }
    return 0;
}

void JobFlow::end()
{
    if (_running)
        serial_port_unclaim(_headset.port);
    _running = false;
}

void JobFlow::not_started(JobKind job, JobError error)
{
    end();
    JobReport report;
    report.port = _headset.port;
    report.job = job;
    report.error = error;
    report.startUtc = QDateTime::currentDateTimeUtc();
    complete_report(report);
    _last = report;
}

void JobFlow::complete_report(JobReport &report) const
{
    report.roleBefore = _headset.role;
    report.mcuBefore = _headset.mcu;
    report.rtxBefore = _headset.rtx;
    if (report.hw.isEmpty())
        report.hw = _headset.hw;
    // One clock for the job, from the moment it was handed to its worker.
    report.elapsedMs = _clock.isValid() ? _clock.elapsed() : 0;
}

QString JobFlow::stage() const
{
    const QString stage = _job == JobKind::Configure ? _pTest->stage() : _pUpgrade->stage();
    // The worker's thread has not named its first stage yet.
    return stage.isEmpty() && _running ? QString::fromLatin1(stage_name(Stage::Starting)) : stage;
}

double JobFlow::seconds() const
{
    if (!_running)
        return _last.seconds();
    return _clock.isValid() ? _clock.elapsed() / 1000.0 : 0.0;
}

void JobFlow::request_stop()
{
    // Only a job whose thread still runs is stopped by this: one that has just ended keeps its
    // own result.
    _stoppedStage.clear();
    if (_pTest->isRunning())
        _stoppedStage = _pTest->stage();
    else if (_pUpgrade->isRunning())
        _stoppedStage = _pUpgrade->stage();
    _pUpgrade->request_stop();
    _pTest->request_stop();
}

void JobFlow::wait()
{
    _pUpgrade->wait();
    _pTest->wait();
    if (!_stoppedStage.isEmpty())
        qDebug("Job stopped: %s, %s", _headset.port.toUtf8().constData(),
               _stoppedStage.toUtf8().constData());
    _stoppedStage.clear();
}

void JobFlow::wait_and_report()
{
    wait();
    // The worker's result is posted to this object: take it now rather than on a later turn of
    // the event loop, which may never come for a program that is ending.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void JobFlow::slot_progress(JobKind job, int value)
{
    if (!_running || job != _job)
        return;
    _percent = value;
    emit signal_progress(job, value);
}

void JobFlow::slot_finished(JobKind job)
{
    if (!_running || job != _job)
        return;
    _last = job == JobKind::Configure ? _pTest->last_report() : _pUpgrade->last_report();
    end();
    if (_last.ok() && job == JobKind::Configure)
        _percent = 100;
    if (!_stoppedStage.isEmpty())
        qDebug("Job stopped: %s, %s", _headset.port.toUtf8().constData(),
               _stoppedStage.toUtf8().constData());
    _stoppedStage.clear();
    emit signal_finished(_last);
}
