#include "stationjob.h"

#include "App/upgradedev.h"
#include "Module/cmd_test/test.h"

namespace {

// What a role switch writes over: the card passes these as the current versions, so that both
// parts are written.
const char kNoVersion[] = "V0.0.0.0";

} // namespace

StationJob::StationJob(const DevInfo &device, const Plan &plan, QObject *parent)
    : QObject(parent), _device(device), _plan(plan),
      _port(QString::fromUtf8(device.com, int(qstrnlen(device.com, sizeof(device.com)))))
{
}

StationJob::~StationJob()
{
    // Deleting a worker asks it to stop and waits for its thread.
    delete _pTest;
    delete _pUpgrade;
}

void StationJob::start()
{
    if (_plan.configure)
        start_configure();
    else if (_plan.switchTo >= 0)
        start_switch();
    else
        finish();
}

QString StationJob::stage() const
{
    QString stage;
    if (_job == QLatin1String("configure") && _pTest)
        stage = _pTest->stage();
    else if (_job == QLatin1String("switch") && _pUpgrade)
        stage = _pUpgrade->stage();
    // The worker's thread has not named its first stage yet.
    return stage.isEmpty() && !_job.isEmpty() ? QStringLiteral("starting") : stage;
}

double StationJob::seconds() const
{
    return _clock.isValid() ? _clock.elapsed() / 1000.0 : 0.0;
}

void StationJob::start_configure()
{
    _job = QStringLiteral("configure");
    _percent = 0;
    _clock.start();
    _pTest = new Test();
    // Both run on this object's (the main) thread: the job emits on its own thread.
    connect(_pTest, &Test::signal_test_progress, this, &StationJob::slot_configure_progress);
    connect(_pTest, &Test::signal_test_finished, this, &StationJob::slot_configure_finished);
    _pTest->set_port(_port);
    if (_pTest->start_job(Test::JOB_COUNTRY_CODE) != 0)
        end_job(false, QStringLiteral("the configuration job did not start"), QString());
    emit signal_progress(this);
}

void StationJob::start_switch()
{
    _job = QStringLiteral("switch");
    _percent = 0;
    _clock.start();
    _pUpgrade = new UpgradeDev(_port);
    // Both run on this object's (the main) thread: the worker emits on its own thread.
    connect(_pUpgrade, &UpgradeDev::signal_upg_progress, this, &StationJob::slot_switch_progress);
    connect(_pUpgrade, &UpgradeDev::signal_upg_finished, this, &StationJob::slot_switch_finished);
    UpgradeRequest request;
    request.role = _plan.switchTo;
    request.currentMcuVersion = QLatin1String(kNoVersion);
    request.currentRtxVersion = QLatin1String(kNoVersion);
    request.hardwareVersion =
        QString::fromUtf8(_device.hd, int(qstrnlen(_device.hd, sizeof(_device.hd))));
    request.targetMcuVersion = _plan.targetMcu;
    request.targetRtxVersion = _plan.targetRtx;
    if (_pUpgrade->Start(request) == -1)
        end_job(false,
                QStringLiteral("nothing to write: the catalogue's versions name ") + kNoVersion,
                QString());
    emit signal_progress(this);
}

void StationJob::slot_configure_progress(int value)
{
    if (_stopped)
        return;
    _percent = value;
    emit signal_progress(this);
}

void StationJob::slot_switch_progress(int value)
{
    if (_stopped)
        return;
    _percent = value;
    emit signal_progress(this);
}

void StationJob::slot_configure_finished(bool ok)
{
    if (_stopped || _job != QLatin1String("configure"))
        return;
    if (ok)
        _percent = 100;
    end_job(ok, ok ? QString() : _pTest->end_line(), _pTest->stage());
}

void StationJob::slot_switch_finished(bool ok)
{
    if (_stopped || _job != QLatin1String("switch"))
        return;
    end_job(ok, ok ? QString() : _pUpgrade->end_line(), _pUpgrade->stage());
}

void StationJob::end_job(bool ok, const QString &error, const QString &stage)
{
    const QString name = _job;
    const double secs = seconds();
    _job.clear();
    emit signal_result(this, name, ok, secs, error, stage);
    // The switch follows a configuration that succeeded, as on the card.
    if (ok && name == QLatin1String("configure") && _plan.switchTo >= 0 && !_stopped)
        start_switch();
    else
        finish();
}

void StationJob::stop()
{
    if (_finished || _stopped)
        return;
    _stopped = true;
    const QString name = _job;
    const QString where = stage();
    const double secs = seconds();
    if (!name.isEmpty())
        qDebug("station: stop requested, %s ends its %s at %s", _port.toUtf8().constData(),
               name.toUtf8().constData(), where.toUtf8().constData());
    // The worker notices the stop at its next wait, writes its row as stopped and ends.
    delete _pTest;
    _pTest = nullptr;
    delete _pUpgrade;
    _pUpgrade = nullptr;
    _job.clear();
    if (!name.isEmpty())
        emit signal_result(this, name, false, secs, QStringLiteral("stopped"), where);
    finish();
}

void StationJob::finish()
{
    if (_finished)
        return;
    _finished = true;
    emit signal_finished(this);
}
