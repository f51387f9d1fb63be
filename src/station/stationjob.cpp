#include "stationjob.h"

#include "App/jobflow.h"
#include "transport/fixedtext.h"
#include "transport/portname.h"

namespace {

HeadsetIdentity identity_of(const DevInfo &device)
{
    HeadsetIdentity headset;
    headset.port = port_name_load(device.com);
    headset.type = fixed_text(device.dev);
    headset.role = role_of(device.type);
    headset.mcu = fixed_text(device.mcu);
    headset.hw = fixed_text(device.hd);
    headset.rtx = fixed_text(device.rtx);
    return headset;
}

} // namespace

StationJob::StationJob(const DevInfo &device, const Plan &plan, QObject *parent)
    : QObject(parent), _plan(plan), _pFlow(new JobFlow(identity_of(device)))
{
    _port = _pFlow->headset().port;
    // The flow lives on the station's main thread, as this job does.
    connect(_pFlow, &JobFlow::signal_progress, this, [this] { emit signal_progress(this); });
    connect(_pFlow, &JobFlow::signal_finished, this, &StationJob::slot_finished);
}

StationJob::~StationJob()
{
    // The flow stops a running job and waits for its workers.
    delete _pFlow;
}

void StationJob::start()
{
    if (_plan.verify)
        start_verify();
    else if (_plan.configure)
        start_configure();
    else if (_plan.switchTo >= 0)
        start_switch();
    else
        finish();
}

QString StationJob::job() const
{
    return _pFlow->running() ? QString::fromLatin1(job_name(_pFlow->job())) : QString();
}

QString StationJob::stage() const
{
    return _pFlow->stage();
}

int StationJob::percent() const
{
    return _pFlow->percent();
}

double StationJob::seconds() const
{
    return _pFlow->seconds();
}

void StationJob::start_configure()
{
    if (_pFlow->start_configure() != 0) {
        slot_finished(_pFlow->last_report());
        return;
    }
    emit signal_progress(this);
}

void StationJob::start_switch()
{
    if (_pFlow->start_switch(role_of(_plan.switchTo), _plan.targetMcu, _plan.targetRtx) != 0) {
        slot_finished(_pFlow->last_report());
        return;
    }
    emit signal_progress(this);
}

void StationJob::start_verify()
{
    if (_pFlow->start_verify(_plan.targetRtx) != 0) {
        slot_finished(_pFlow->last_report());
        return;
    }
    emit signal_progress(this);
}

void StationJob::slot_finished(const JobReport &report)
{
    emit signal_result(this, report);
    // The switch follows a configuration that succeeded, as on the card.
    if (report.ok() && report.job == JobKind::Configure && _plan.switchTo >= 0 && !_stopped)
        start_switch();
    else
        finish();
}

void StationJob::request_stop()
{
    if (_finished || _stopped)
        return;
    _stopped = true;
    _pFlow->request_stop();
}

void StationJob::finish_stop()
{
    if (_finished)
        return;
    // The running job's result (stopped where it was) arrives through slot_finished.
    _pFlow->wait_and_report();
    finish();
}

void StationJob::finish()
{
    if (_finished)
        return;
    _finished = true;
    emit signal_finished(this);
}
