// The station's watch command: headsets are taken as they are plugged in, each gets the chosen
// jobs once, and a port is taken again only after its headset was unplugged.
#include "platform/devicewatch.h"
#include "platform/filelimits.h"
#include "platform/stopsignals.h"
#include "station.h"
#include "stationlimits.h"
#include "stationscan.h"
#include "stationtray.h"
#include "transport/fixedtext.h"
#include "transport/portname.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace {

// How often the port list is looked at for unplugged headsets.
constexpr int kUnplugCheckMs = 500;

QString port_of(const DevInfo &d)
{
    return port_name_load(d.com);
}

} // namespace

void Station::take_found(const QList<DevInfo> &devices)
{
    for (const DevInfo &d : devices) {
        if (_stopping)
            return;
        report_device(d);
        const QString port = port_of(d);
        _pluggings.insert(port, DeviceWatch::plugging_stamp(port));
        StationJob::Plan plan;
        plan.configure = _options.configure;
        if (already_switched(d)) {
            skip(port, QLatin1String(job_name(JobKind::Switch)),
                 QStringLiteral("the headset already is %1")
                     .arg(QLatin1String(role_name(role_of(d.type)))));
        } else if (_options.switchTo >= 0) {
            QString problem;
            if (!switch_plan(d, &plan, &problem)) {
                // A folder without this headset's firmware fails its switch; the watch goes on
                // for the others.
                plan.switchTo = -1;
                tell_result(port, QLatin1String(job_name(JobKind::Switch)), JobResult::Failed, 0.0,
                            problem, QStringLiteral("set-up"),
                            QLatin1String(headset_left_name(HeadsetLeft::Unchanged)),
                            {QString(), fixed_text(d.mcu), fixed_text(d.rtx)});
            }
        }
        if (!plan.configure && plan.switchTo < 0) {
            _done.insert(port);
            continue;
        }
        // A headset the open-file limit has no room for is refused as it comes, the others'
        // jobs go on; it is taken again once unplugged and plugged in.
        const int running = int(std::count_if(_jobs.cbegin(), _jobs.cend(),
                                              [](const StationJob *j) { return !j->finished(); }));
        const QString refusal = StationLimits::open_file_refusal(open_file_limit(), running + 1);
        if (!refusal.isEmpty()) {
            skip(port,
                 QLatin1String(job_name(plan.configure ? JobKind::Configure : JobKind::Switch)),
                 refusal);
            _done.insert(port);
            continue;
        }
        start_job(new StationJob(d, plan));
    }
}

void Station::check_unplugged()
{
    QSet<QString> present;
    const QList<StationScan::PortState> listed = _pScan->ports();
    for (const StationScan::PortState &p : listed)
        present.insert(p.name);
    const QSet<QString> done = _done;
    for (const QString &port : done) {
        // Plugged in again between two looks (a quick replug, or one during the job): a new
        // plugging as well.
        if (present.contains(port) && DeviceWatch::plugging_stamp(port) == _pluggings.value(port))
            continue;
        _done.remove(port);
        _pluggings.remove(port);
        // Jobs that ended on this port are history now: a headset plugged in again is new.
        for (int i = _jobs.size() - 1; i >= 0; --i) {
            if (_jobs.at(i)->finished() && _jobs.at(i)->port() == port)
                delete _jobs.takeAt(i);
        }
        _pScan->release(port);
        _out.json(JsonLine().add("event", QStringLiteral("unplugged")).add("port", port));
        _out.live_done(port, QStringLiteral("unplugged"));
        if (_pTray)
            _pTray->unplugged(port);
    }
}

bool Station::watching() const
{
    return _options.command == StationOptions::Command::Watch ||
           _options.command == StationOptions::Command::Serve;
}

int Station::run_watch()
{
    if (!check_folder())
        return EXIT_SETUP;
    QEventLoop loop;
    // serve has them already: the stop signals are taken before it tells its address.
    if (!_pSignals)
        _pSignals = new StopSignals(this);
    connect(_pSignals, &StopSignals::signal_stop_requested, this, &Station::slot_stop);
    connect(_pSignals, &StopSignals::signal_stop_requested, &loop, &QEventLoop::quit);
    connect(_pScan, &StationScan::signal_found, this, &Station::take_found);

    QTimer unplugCheck;
    connect(&unplugCheck, &QTimer::timeout, this, &Station::check_unplugged);
    unplugCheck.start(kUnplugCheckMs);

    _out.message(QStringLiteral("watching for headsets; stop with Ctrl+C or SIGTERM"));
    _out.json(JsonLine().add("event", QStringLiteral("watching")));
    _pScan->start_watch();
    loop.exec();
    unplugCheck.stop();
    _pScan->stop_watch();
    return summary();
}
