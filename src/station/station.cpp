/*
 * Carries out one station command and turns its outcome into the program's exit status. For a job
 * command the path is fixed: check the working folder, resolve and scan the ports, plan a job per
 * headset, and start the jobs only once all of that has succeeded. From then on the jobs speak
 * through signals, whose slots write the JSON lines, the live text and, if there is a tray, its
 * updates. Results gather in _outcomes while a local event loop runs; the last finished job ends
 * that loop, and the outcomes are then counted. A stop signal takes the same way out: the jobs are
 * asked to stop and still report.
 */
#include "station.h"

#include "App/jobflow.h"
#include "Module/settingmanage.h"
#include "Module/upgvermanage.h"
#include "platform/filelimits.h"
#include "platform/stopsignals.h"
#include "stationfirmware.h"
#include "stationlimits.h"
#include "stationports.h"
#include "stationscan.h"
#include "stationtray.h"
#include "transport/fixedtext.h"
#include "transport/portname.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>

namespace {

// Milliseconds between two refreshes of the live lines by slot_tick, so four in a second.
constexpr int kTickMs = 250;

QString role_text(int type)
{
    return QString::fromLatin1(role_name(role_of(type)));
}

// For tables and messages, where an empty cell would be misread; the JSON lines carry null for a
// missing version instead.
QString or_dash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

} // namespace

Station::Station(const StationOptions &options, QObject *parent)
    : QObject(parent), _options(options), _out(options.json)
{
}

// The station owns its jobs and its scan: neither is given a QObject parent, so they are deleted
// by hand here. The timer and the signal watcher are children of the station and go with it. The
// program's teardown resets the station after the scanner and before the hub, so this must not be
// put off beyond that step.
Station::~Station()
{
    for (StationJob *job : qAsConst(_jobs))
        delete job;
    delete _pScan;
}

// To be called once per station, since it creates the scan that the destructor deletes. The
// commands that need no station (init, records, firmware) are handled by main before one is made;
// should one arrive here, it ends as a set-up error.
int Station::run()
{
    _pScan = new StationScan();
    switch (_options.command) {
    case StationOptions::Command::List:
        return run_list();
    case StationOptions::Command::Configure:
    case StationOptions::Command::Switch:
    case StationOptions::Command::Verify:
        return run_jobs();
    case StationOptions::Command::Watch:
        return run_watch();
    case StationOptions::Command::Serve:
        return run_serve();
    default:
        return EXIT_SETUP;
    }
}

// Compares the headset with the catalogue's versions for the role it has now, not for a role it
// may be switched to. "ok" needs both the MCU and the RTX text to match exactly; if only one
// matches, or neither does, the state is "mixed". An unknown role, or a catalogue that lacks
// either version for this hardware, gives "unknown".
QString Station::state_of(const DevInfo &device)
{
    const Role role = role_of(device.type);
    const QString hw = fixed_text(device.hd);
    const UpgVerManage *catalogue = UpgVerManage::get_instance();
    const QString mcu =
        role == Role::Unknown ? QString() : catalogue->get_soft_app_ver(hw, int(role));
    const QString rtx =
        role == Role::Unknown ? QString() : catalogue->get_soft_rtx_ver(hw, int(role));
    // One missing version is enough: with only half of the pair known, neither "ok" nor "mixed"
    // could be told.
    if (mcu.isEmpty() || rtx.isEmpty())
        return QStringLiteral("unknown");
    const bool same = fixed_text(device.mcu) == mcu && fixed_text(device.rtx) == rtx;
    return same ? QStringLiteral("ok") : QStringLiteral("mixed");
}

// The role alone does not count: a headset that reports the wanted role but is "mixed" or
// "unknown" gives false and gets the whole switch. A negative switchTo means that no switch was
// asked for, which gives false as well.
bool Station::already_switched(const DevInfo &device) const
{
    return _options.switchTo >= 0 && device.type == _options.switchTo &&
           state_of(device) == QLatin1String("ok");
}

// Tells of one found headset on every output in use. The catalogue versions for both roles go
// along whatever role the headset has, as null where the catalogue names none, so that a reader
// can tell what a switch would write without asking again.
void Station::report_device(const DevInfo &device)
{
    const QString hw = fixed_text(device.hd);
    UpgVerManage *catalogue = UpgVerManage::get_instance();
    JsonLine line;
    line.add("event", QStringLiteral("device"))
        .add("port", shown(port_name_load(device.com)))
        .add("type", fixed_text(device.dev))
        .add("role", role_text(device.type))
        .add("mcu", fixed_text(device.mcu))
        .add("hw", hw)
        .add("rtx", fixed_text(device.rtx))
        .add("state", state_of(device))
        .add_text_or_null("master_mcu", catalogue->get_soft_app_ver(hw, DEV_TYPE_MASTER))
        .add_text_or_null("master_rtx", catalogue->get_soft_rtx_ver(hw, DEV_TYPE_MASTER))
        .add_text_or_null("slave_mcu", catalogue->get_soft_app_ver(hw, DEV_TYPE_SLAVE))
        .add_text_or_null("slave_rtx", catalogue->get_soft_rtx_ver(hw, DEV_TYPE_SLAVE));
    _out.json(line);
    // The tray gets the object parsed back from the very line that was written, so the two cannot
    // drift apart when a field is added.
    if (_pTray)
        _pTray->device(QJsonDocument::fromJson(line.text().toUtf8()).object());
    // The list command shows the same facts in its table, so this message would only repeat them.
    if (_options.command != StationOptions::Command::List)
        _out.message(QStringLiteral("%1: %2 (%3), MCU %4, HW %5, RTX %6")
                         .arg(shown(port_name_load(device.com)), fixed_text(device.dev),
                              role_text(device.type), fixed_text(device.mcu), hw,
                              fixed_text(device.rtx)));
}

// The empty port list names no port in particular, as for --all. Finding no headset is a valid
// answer here and returns EXIT_OK, whereas a job command with --all treats it as an error.
int Station::run_list()
{
    QList<DevInfo> devices = _pScan->scan_once({});
    QList<QStringList> rows;
    UpgVerManage *catalogue = UpgVerManage::get_instance();
    for (const DevInfo &d : qAsConst(devices)) {
        report_device(d);
        const QString hw = fixed_text(d.hd);
        const QString state = state_of(d);
        // The versions a switch to a role would write ("-" for the role it has whole).
        auto target = [&](int role) {
            // Both conditions matter: a "mixed" slave still shows versions in its slave column,
            // because switching it to slave again would write them. Hardware the catalogue does
            // not know shows "-/-", which is distinct from the single "-" of a role already whole.
            if (role == d.type && state == QLatin1String("ok"))
                return QStringLiteral("-");
            return or_dash(catalogue->get_soft_app_ver(hw, role)) + QLatin1Char('/') +
                   or_dash(catalogue->get_soft_rtx_ver(hw, role));
        };
        rows.append({port_name_load(d.com), fixed_text(d.dev), role_text(d.type), fixed_text(d.mcu),
                     hw, fixed_text(d.rtx), state, target(DEV_TYPE_MASTER),
                     target(DEV_TYPE_SLAVE)});
    }
    // The device lines are already out by now, so JSON mode adds only the count, 0 included, and
    // leaves the table unused.
    if (_out.mode() == StationOutput::Mode::Json) {
        _out.json(
            JsonLine().add("event", QStringLiteral("summary")).add("devices", int(devices.size())));
        return EXIT_OK;
    }
    if (rows.isEmpty()) {
        _out.raw(QStringLiteral("no headset found\n"));
        return EXIT_OK;
    }
    _out.raw(text_table({QStringLiteral("PORT"), QStringLiteral("TYPE"), QStringLiteral("ROLE"),
                         QStringLiteral("MCU"), QStringLiteral("HW"), QStringLiteral("RTX"),
                         QStringLiteral("STATE"), QStringLiteral("TO MASTER (MCU/RTX)"),
                         QStringLiteral("TO SLAVE (MCU/RTX)")},
                        rows));
    return EXIT_OK;
}

// Tests only what the command will use: configuring needs the settings, switching and verifying
// need the upgrade catalogue. A watch that both configures and switches has to pass both tests. It
// runs before any port is scanned, so a wrong folder is told at once.
bool Station::check_folder()
{
    const bool configure = _options.command == StationOptions::Command::Configure ||
                           (watching() && _options.configure);
    if (configure && !SettingManage::get_instance()->has_settings()) {
        StationOutput::error_line(
            QStringLiteral("no settings in %1 (settings/azI5MTcuaW5p is missing, empty or "
                           "unreadable)")
                .arg(QDir::currentPath()));
        return false;
    }
    const bool verify = _options.command == StationOptions::Command::Verify;
    if ((_options.switchTo >= 0 || verify) &&
        UpgVerManage::get_instance()->get_internal_upg_config_path().isEmpty()) {
        StationOutput::error_line(
            QStringLiteral("no upgrade catalogue in %1 (internal_upg/<Config/UpgPath>/"
                           "K2917_upg.ini)")
                .arg(QDir::currentPath()));
        return false;
    }
    return true;
}

// Fills in the plan for a switch to the wanted role, or returns false with one line in *problem
// that names the port. The versions are looked up by the headset's hardware text and the target
// role. On false the plan may be partly filled and must not be used.
bool Station::switch_plan(const DevInfo &device, StationJob::Plan *plan, QString *problem)
{
    const QString hw = fixed_text(device.hd);
    const int role = _options.switchTo;
    UpgVerManage *catalogue = UpgVerManage::get_instance();
    plan->switchTo = role;
    plan->targetMcu = catalogue->get_soft_app_ver(hw, role);
    plan->targetRtx = catalogue->get_soft_rtx_ver(hw, role);
    const QString where = QStringLiteral("%1: ").arg(shown(port_name_load(device.com)));
    if (plan->targetMcu.isEmpty() || plan->targetRtx.isEmpty()) {
        *problem = where + QStringLiteral("the upgrade catalogue names no %1 versions for "
                                          "hardware %2")
                               .arg(role_text(role), hw);
        return false;
    }
    // Versions in the catalogue do not prove that the firmware files are there, so the files are
    // looked for now, while the headset is still untouched.
    const QString missing = JobFlow::missing_switch_file(hw, role_of(role));
    if (!missing.isEmpty()) {
        *problem = where + QStringLiteral("no firmware file %1 for hardware %2, %3 role")
                               .arg(missing, hw, role_text(role));
        return false;
    }
    return true;
}

// Resolves the ports given on the command line, globs included, to the scanner's names in *wanted,
// and notes in _given how the user wrote each. A bad name does not end the loop, so one run
// reports all of them; the result is then false and *wanted, possibly holding the good ones, is
// not to be scanned.
bool Station::take_named_ports(QStringList *wanted)
{
    const QList<StationScan::PortState> listed = _pScan->ports();
    QStringList names;
    for (const StationScan::PortState &p : listed)
        names.append(p.name);
    // n.listed has to be a name from the snapshot taken above, since the element found is used
    // directly. Asking for the ports a second time could give a different list and break that.
    const auto state = [&](const NamedPort &n) {
        return *std::find_if(listed.cbegin(), listed.cend(),
                             [&](const StationScan::PortState &p) { return p.name == n.listed; });
    };
    bool bad = false;
    for (const QString &name : qAsConst(_options.ports)) {
        QList<NamedPort> named = ports_named(name, names, _options.startDir);
        // A glob selects the ports the scanner would probe; a port named alone must be one.
        if (is_port_glob(name))
            named.erase(std::remove_if(named.begin(), named.end(),
                                       [&](const NamedPort &n) { return !state(n).usable; }),
                        named.end());
        // Also reached by a glob whose matches were all unusable and have just been removed.
        if (named.isEmpty()) {
            StationOutput::error_line(QStringLiteral("unknown port %1").arg(name));
            bad = true;
        }
        for (const NamedPort &n : qAsConst(named)) {
            if (!state(n).usable) {
                StationOutput::error_line(QStringLiteral("unknown port %1").arg(name));
                // A busy port is an error even when a glob selected it: leaving it out in silence
                // would make the user believe that its headset had been handled.
                bad = true;
            } else if (state(n).busy) {
                StationOutput::error_line(
                    QStringLiteral("port %1 is busy (another program has it open)").arg(n.given));
                // Two arguments may lead to the same port, such as its name and a glob that covers
                // it. The port is then taken once, so it gets one job, and the first spelling is
                // the one shown later.
                bad = true;
            } else if (!wanted->contains(n.listed)) {
                wanted->append(n.listed);
                _given.insert(n.listed, n.given);
            }
        }
    }
    return !bad;
}

// A negative count stands for "every port a full scan would open" and is replaced by the number of
// usable ports that are not busy: of 10 listed ports with 2 unusable and 1 busy, 7 are counted. A
// refusal is written out here, so the caller only has to return.
bool Station::ports_fit(int ports)
{
    if (ports < 0) {
        ports = 0;
        const QList<StationScan::PortState> listed = _pScan->ports();
        for (const StationScan::PortState &p : listed)
            ports += p.usable && !p.busy ? 1 : 0;
    }
    // The scan opens every port at once, and each job holds its port to the end: ports the
    // limit has no room for would fail one by one, half-way, each for a reason of its own.
    const QString refusal = StationLimits::open_file_refusal(open_file_limit(), ports);
    if (refusal.isEmpty())
        return true;
    StationOutput::error_line(refusal);
    return false;
}

// Gives the headsets to work on, or false with the exit status in *exitCode. With --all whatever
// answers is taken, and only an empty result fails, with its own status. With named ports each one
// must answer; otherwise the result is a set-up error.
bool Station::find_headsets(QList<DevInfo> *devices, int *exitCode)
{
    if (_options.all) {
        *devices = _pScan->scan_once({});
        if (devices->isEmpty()) {
            StationOutput::error_line(QStringLiteral("--all found no headset"));
            *exitCode = EXIT_NO_HEADSET;
            return false;
        }
        return true;
    }
    // Every named port is checked before any job starts: a bad name sends nothing anywhere.
    QStringList wanted;
    if (!take_named_ports(&wanted) || !ports_fit(int(wanted.size()))) {
        *exitCode = EXIT_SETUP;
        return false;
    }
    bool bad = false;
    *devices = _pScan->scan_once(wanted);
    // The scan returns only the headsets that answered, so the silent ports are found by
    // comparison. One silent port stops the run for the others too, but only after all the silent
    // ones have been named.
    for (const QString &port : qAsConst(wanted)) {
        const bool found = std::any_of(devices->cbegin(), devices->cend(), [&](const DevInfo &d) {
            return port_name_load(d.com) == port;
        });
        if (!found) {
            StationOutput::error_line(
                QStringLiteral("no headset answers on port %1").arg(shown(port)));
            bad = true;
        }
    }
    if (bad) {
        *exitCode = EXIT_SETUP;
        return false;
    }
    return true;
}

// Records a headset that gets no job as an outcome of its own, so that it still has a row in the
// summary and a result in the tray. The port is expected in the form the user knows, since it is
// passed on unchanged.
void Station::skip(const QString &port, const QString &job, const QString &reason)
{
    _outcomes.append({port, job, QString::fromLatin1(result_name(JobResult::Skipped)), 0, reason});
    _out.json(JsonLine()
                  .add("event", QStringLiteral("skipped"))
                  .add("port", port)
                  .add("job", job)
                  .add("reason", reason));
    _out.live_done(port, job + QStringLiteral(" refused: ") + reason);
    if (_pTray)
        _pTray->result(port, job, QString::fromLatin1(result_name(JobResult::Skipped)), 0, reason,
                       QString(), QString());
}

// The common path of configure, switch and verify. The order of the steps is the point: whatever
// can be refused is refused before the first StationJob exists, so a set-up error never leaves
// some headsets done and others not.
int Station::run_jobs()
{
    if (!check_folder())
        return EXIT_SETUP;
    int code = EXIT_OK;
    // Named ports are counted once their names (a glob among them) are resolved.
    if (_options.all && !ports_fit(-1))
        return EXIT_SETUP;
    QList<DevInfo> devices;
    if (!find_headsets(&devices, &code))
        return code;
    // Every headset's plan is made before anything is shown or started: a folder that lacks
    // one headset's firmware stops the whole run, before a byte of a job goes out.
    QList<QPair<DevInfo, StationJob::Plan>> plans;
    for (const DevInfo &d : qAsConst(devices)) {
        StationJob::Plan plan;
        plan.configure = _options.command == StationOptions::Command::Configure;
        plan.verify = _options.command == StationOptions::Command::Verify;
        QString problem;
        // The order of the tests decides what is looked up. Configuring needs nothing from the
        // catalogue here, and a headset that already has the role is passed without a filled plan;
        // it is skipped below, so missing firmware for it does not stop the run.
        const bool planned =
            plan.configure || already_switched(d) ||
            (plan.verify ? verify_plan(d, &plan, &problem) : switch_plan(d, &plan, &problem));
        if (!planned) {
            StationOutput::error_line(problem);
            return EXIT_SETUP;
        }
        plans.append({d, plan});
    }
    QList<QPair<DevInfo, StationJob::Plan>> runs;
    for (const auto &p : qAsConst(plans)) {
        report_device(p.first);
        // A headset is left alone only when it has the role whole: the role's catalogue
        // versions in both its MCU and its radio. One that a stopped or failed switch left
        // half-way gets the whole switch again.
        if (!p.second.configure && !p.second.verify && already_switched(p.first)) {
            skip(shown(port_name_load(p.first.com)), QStringLiteral("switch"),
                 QStringLiteral("the headset already is %1").arg(role_text(p.first.type)));
            continue;
        }
        runs.append(p);
    }
    if (_options.dryRun) {
        // Only the identity probe went out; each headset's switch is checked, none is run.
        bool all = true;
        // The call stands to the left of && on purpose: with the operands swapped, the first
        // headset that failed would keep the later ones from being checked. If all headsets were
        // skipped, the loop does not run and the result is EXIT_OK.
        for (const auto &p : qAsConst(runs))
            all = station_dry_run(_out, p.first, p.second) && all;
        return all ? EXIT_OK : EXIT_JOB_FAILED;
    }
    // Connected before the first job starts, so that no job runs without a way to stop it in
    // order.
    _pSignals = new StopSignals(this);
    connect(_pSignals, &StopSignals::signal_stop_requested, this, &Station::slot_stop);
    for (const auto &p : qAsConst(runs))
        start_job(new StationJob(p.first, p.second));
    return wait_for_jobs();
}

// Takes ownership of the job. It is listed and connected before start(), so that whatever it emits
// from its very beginning is heard and all_jobs_done already counts it.
void Station::start_job(StationJob *job)
{
    _jobs.append(job);
    connect(job, &StationJob::signal_progress, this, &Station::slot_progress);
    connect(job, &StationJob::signal_result, this, &Station::slot_result);
    connect(job, &StationJob::signal_finished, this, &Station::slot_finished);
    // One timer serves all jobs and is made with the first of them.
    if (!_pTick) {
        _pTick = new QTimer(this);
        connect(_pTick, &QTimer::timeout, this, &Station::slot_tick);
        _pTick->start(kTickMs);
    }
    job->start();
}

// True for an empty list too, so a run in which every headset was skipped goes straight to its
// summary.
bool Station::all_jobs_done() const
{
    return std::all_of(_jobs.cbegin(), _jobs.cend(),
                       [](const StationJob *j) { return j->finished(); });
}

// The test before the loop is needed: a job that finished earlier found _pJobsDone null and ended
// nothing, so a loop entered after the last finish would wait for ever. The pointer refers to a
// local object and is cleared as soon as exec() returns.
int Station::wait_for_jobs()
{
    // slot_finished ends the loop once the last job has finished.
    if (!all_jobs_done()) {
        QEventLoop loop;
        _pJobsDone = &loop;
        loop.exec();
        _pJobsDone = nullptr;
    }
    if (_options.command == StationOptions::Command::Verify)
        return verify_summary();
    return summary();
}

void Station::slot_progress(StationJob *job)
{
    // A JSON progress line is written only when the job or its percentage changes. If a switch
    // reports 40 percent twice, the key "switch:40" is the same and the second report adds no
    // line, even if the stage differs. The live text and the tray are updated each time.
    const QString key = job->job() + QLatin1Char(':') + QString::number(job->percent());
    if (job->reported != key) {
        job->reported = key;
        if (!job->job().isEmpty())
            _out.json(JsonLine()
                          .add("event", QStringLiteral("progress"))
                          .add("port", shown(job->port()))
                          .add("job", job->job())
                          .add("percent", job->percent())
                          .add("stage", job->stage()));
    }
    if (!job->job().isEmpty())
        _out.live(shown(job->port()), job->job(), job->stage(), job->percent(), job->seconds());
    if (_pTray && !job->job().isEmpty())
        _pTray->progress(job->port(), job->job(), job->stage(), job->percent(), job->seconds());
}

// Keeps the elapsed seconds moving while a job is in a long step and sends no progress. It writes
// no JSON, so the number of lines a script reads does not depend on time.
void Station::slot_tick()
{
    for (StationJob *job : qAsConst(_jobs)) {
        if (job->finished() || job->job().isEmpty())
            continue;
        _out.live(shown(job->port()), job->job(), job->stage(), job->percent(), job->seconds());
        if (_pTray)
            _pTray->progress(job->port(), job->job(), job->stage(), job->percent(), job->seconds());
    }
}

// Turns a job's report into plain values for tell_result. A verify goes its own way, since its
// findings are more than one result word. The headset's condition is filled in only for a switch
// that did not succeed; an empty text there means there is nothing to say.
void Station::slot_result(StationJob *job, const JobReport &report)
{
    if (report.job == JobKind::Verify) {
        tell_verify(job->port(), report);
        return;
    }
    // The vocabulary's English text, as the record has it; the log line stays in the log.
    const QString error = report.error_text();
    // What a switch that did not succeed left behind is said with its result.
    const QString headset = report.job == JobKind::Switch && !report.ok()
                                ? QString::fromLatin1(headset_left_name(report.headset))
                                : QString();
    tell_result(shown(job->port()), QString::fromLatin1(job_name(report.job)), report.result,
                report.seconds(), error, QString::fromUtf8(stage_name(report.stage)), headset,
                {report.recordUid, report.mcu_after(), report.rtx_after()});
}

// The name as the user gave it, or the scanner's own name if none was noted, as with --all.
QString Station::shown(const QString &port) const
{
    return _given.value(port, port);
}

// Expects one of the words from headset_left_name and compares with that same function, so a
// renamed word stays in step. A word other than the two tested here reads as unchanged, so a new
// condition that calls for action needs its own branch.
QString Station::headset_advice(const QString &headset, const QString &job)
{
    if (headset == QLatin1String(headset_left_name(HeadsetLeft::HalfSwitched)))
        return QStringLiteral("headset half-switched: run the %1 again").arg(job);
    // A verify wrote nothing: after the restart the headset is as it was, and the verify can be
    // run again.
    if (headset == QLatin1String(headset_left_name(HeadsetLeft::BootMode)))
        return QStringLiteral("headset in boot mode, it answers nothing until it is restarted: "
                              "unplug it and plug it in, then run the %1 again")
            .arg(job);
    return QStringLiteral("headset unchanged");
}

void Station::tell_result(const QString &port, const QString &job, JobResult result, double seconds,
                          const QString &error, const QString &stage, const QString &headset,
                          const After &after)
{
    const bool ok = result == JobResult::Ok;
    const QString word = QString::fromLatin1(result_name(result));
    // The last field feeds the summary's "STAGE / ERROR" column: the stage for a success, the
    // error for anything else.
    _outcomes.append({port, job, word, seconds, ok ? stage : error});
    JsonLine line;
    line.add("event", QStringLiteral("result"))
        .add("port", port)
        .add("job", job)
        .add("result", word)
        .add_bool("ok", ok)
        .add("seconds", seconds)
        .add_text_or_null("error", ok ? QString() : error)
        .add("stage", stage);
    // The key is left out when there is nothing to tell, unlike uid and the versions after the
    // job, which are always there and may be null.
    if (!headset.isEmpty())
        line.add("headset", headset);
    line.add_text_or_null("uid", after.uid)
        .add_text_or_null("mcu_after", after.mcu)
        .add_text_or_null("rtx_after", after.rtx);
    _out.json(line);
    // One decimal is enough for people: 12.34 seconds reads "in 12.3 s", while the JSON line has
    // the unrounded value. For a job that did not succeed, the stage, the error and the advice
    // follow in the same line.
    QString text = QStringLiteral("%1 %2 in %3 s").arg(job, word).arg(seconds, 0, 'f', 1);
    if (!ok)
        text += QStringLiteral(" at %1: %2").arg(or_dash(stage), error);
    if (!headset.isEmpty())
        text += QStringLiteral(" (%1)").arg(headset_advice(headset, job));
    _out.live_done(port, text);
    if (_pTray)
        _pTray->result(port, job, word, seconds, error, stage, headset, after.mcu, after.rtx);
}

void Station::slot_finished(StationJob *job)
{
    // While watching, a port is noted as done when its job finishes by itself. Once a stop is
    // under way the job may have been cut short, so its port is not noted.
    if (watching() && !_stopping)
        _done.insert(job->port());
    if (_pJobsDone && all_jobs_done())
        _pJobsDone->quit();
}

// Only the first signal acts; later ones return at once, so the jobs are not asked twice.
// _stopping is set before any job is touched because slot_finished reads it, and the watch is
// halted before the jobs are.
void Station::slot_stop(int signalNumber)
{
    if (_stopping)
        return;
    _stopping = true;
    _out.message(QStringLiteral("stopping (signal %1): running jobs end at their next step")
                     .arg(signalNumber));
    if (_pScan)
        _pScan->stop_watch();
    // Every job is asked first, so that they all stop together; each then reports where it
    // stopped.
    for (StationJob *job : qAsConst(_jobs))
        job->request_stop();
    for (StationJob *job : qAsConst(_jobs))
        job->finish_stop();
}

// Counts the outcomes, skipped headsets included, and derives the exit status. Any word other than
// the three tested counts as failed, so an unfamiliar result cannot pass for a success. With 3 ok
// and 1 skipped the status is EXIT_OK; with 3 ok and 1 stopped it is EXIT_JOB_FAILED.
int Station::summary()
{
    int ok = 0;
    int failed = 0;
    int skipped = 0;
    int stopped = 0;
    QList<QStringList> rows;
    for (const Outcome &o : qAsConst(_outcomes)) {
        if (o.result == QLatin1String(result_name(JobResult::Ok)))
            ++ok;
        else if (o.result == QLatin1String(result_name(JobResult::Skipped)))
            ++skipped;
        else if (o.result == QLatin1String(result_name(JobResult::Stopped)))
            ++stopped;
        else
            ++failed;
        // A skipped headset was stored with 0 seconds, which would look like a measured time, so
        // the table shows "-" for it.
        rows.append({o.port, o.job, o.result,
                     o.result == QLatin1String(result_name(JobResult::Skipped))
                         ? QStringLiteral("-")
                         : QString::number(o.seconds, 'f', 1),
                     o.detail});
    }
    _out.json(JsonLine()
                  .add("event", QStringLiteral("summary"))
                  .add("ok", ok)
                  .add("failed", failed)
                  .add("skipped", skipped)
                  .add("stopped", stopped));
    if (_out.mode() != StationOutput::Mode::Json) {
        _out.raw(
            QStringLiteral("\n") +
            text_table({QStringLiteral("PORT"), QStringLiteral("JOB"), QStringLiteral("RESULT"),
                        QStringLiteral("SECONDS"), QStringLiteral("STAGE / ERROR")},
                       rows) +
            QStringLiteral("summary: %1 ok, %2 failed, %3 skipped, %4 stopped\n")
                .arg(ok)
                .arg(failed)
                .arg(skipped)
                .arg(stopped));
    }
    // A stopped job did not do its work either.
    return failed + stopped > 0 ? EXIT_JOB_FAILED : EXIT_OK;
}
