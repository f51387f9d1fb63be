// The station program's figures, each from outside against emulated headsets at wire speed:
// switch --all of 1 to 128 headsets (its length, every headset's line phases, the station's
// processor time, memory and descriptors, the record), a headset of 32 unplugged or gone silent
// in the middle of its switch, 128 headsets appearing at once for list and for watch, and the
// processor time of a watch over 128 silent ports.
#include "bench.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTimer>

#include <sys/resource.h>

namespace {

QString station_program()
{
    return QCoreApplication::applicationDirPath() + "/k2918-station";
}

// Processor time, user plus system, of the children that have ended and been waited for. A running
// child adds nothing, so run_station takes the difference after the station has ended; another
// child reaped in between would be counted with it.
double children_cpu_seconds()
{
    rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// VmHWM is the kernel's own high-water mark of resident memory, so a late reading still shows an
// earlier peak. "VmHWM: 5120 kB" loses its first 6 characters and the blanks, and the first word
// gives 5120. The result is -1 once the status cannot be read, and qMax in the caller then keeps
// the earlier peak.
qint64 process_hwm_kib(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Counts the links in the process's fd directory. Those of pipes and sockets point at no real
// path, and QDir leaves them out unless System is asked for. A process that is gone gives 0.
int process_fds(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

QString mib(qint64 kib)
{
    return QStringLiteral("%1 MiB").arg(double(kib) / 1024.0, 0, 'f', 1);
}

// Takes a figure already in per cent, unlike percent(), which takes a fraction and multiplies it
// by 100.
QString core_percent(double p)
{
    return QStringLiteral("%1 % of a core").arg(p, 0, 'f', 3);
}

// The worst MCU and radio phase of the headsets (all of them but skip).
struct WorstPhases
{
    PhaseFigures mcu;
    PhaseFigures rtx;
    bool found = true;
    // Cleared when a phase took less time than its bytes need on the line: the emulated wire then
    // ran too fast, and an efficiency above 1 must not count as a pass.
    bool paced = true;
};

WorstPhases worst_phases(const Headsets &hs, const emu::Headset *skip = nullptr)
{
    WorstPhases w;
    // Starts above the efficiency of a paced line, which is 1 at most, so the first headset
    // compared replaces it. The worst MCU phase and the worst radio phase may come from different
    // headsets.
    w.mcu.efficiency = w.rtx.efficiency = 2;
    for (const auto &h : hs) {
        if (h.get() == skip)
            continue;
        const QList<emu::WireMark> marks = h->wire_marks();
        const PhaseFigures m = mcu_block_phase(marks);
        const PhaseFigures x = radio_program_phase(marks);
        w.found = w.found && m.found && x.found;
        w.paced = w.paced && m.measuredMs >= m.idealMs && x.measuredMs >= x.idealMs;
        if (m.efficiency < w.mcu.efficiency)
            w.mcu = m;
        if (x.efficiency < w.rtx.efficiency)
            w.rtx = x;
    }
    return w;
}

bool phases_met(const WorstPhases &w)
{
    return w.found && w.paced && w.mcu.efficiency >= 0.99 && w.rtx.efficiency >= 0.99;
}

QString phases_text(const WorstPhases &w)
{
    return percent(w.mcu.efficiency) + " / " + percent(w.rtx.efficiency);
}

} // namespace

// *lastMs keeps its old value when no such event came, so callers set it first. Lines stand in
// order of arrival, so the last match is the latest.
int StationRun::count(const QString &event, double *lastMs) const
{
    int n = 0;
    for (const auto &line : lines) {
        if (line.second.value("event").toString() == event) {
            ++n;
            if (lastMs)
                *lastMs = line.first;
        }
    }
    return n;
}

// A set, so a port that reports success twice counts once and cannot stand in for a headset that
// failed.
QSet<QString> StationRun::ok_ports() const
{
    QSet<QString> ports;
    for (const auto &line : lines) {
        if (line.second.value("event").toString() == QLatin1String("result") &&
            line.second.value("ok").toBool())
            ports.insert(line.second.value("port").toString());
    }
    return ports;
}

// Runs the station once and collects its JSON lines, times and peaks. step, when given, is called
// about every 50 ms with the run so far, the milliseconds since the start and the process id; its
// first true sends the terminate request, and it is not called again. Past timeoutMs the station
// is killed.
StationRun Bench::run_station(const QStringList &args, const QStringList &ports, int timeoutMs,
                              const std::function<bool(StationRun &, double, qint64)> &step)
{
    StationRun run;
    QProcess p;
    p.setProgram(station_program());
    p.setArguments(args);
    p.setWorkingDirectory(_work);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("K2918_EXTRA_PORTS", ports.join(':'));
    p.setProcessEnvironment(env);
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    QByteArray pending;
    // Every line is stamped as it comes: the station flushes each one.
    auto take_lines = [&] {
        pending += p.readAllStandardOutput();
        // One read may hold several lines or part of one: an unfinished line waits in pending for
        // the rest.
        for (int nl = pending.indexOf('\n'); nl >= 0; nl = pending.indexOf('\n')) {
            run.lines.append({double(clock.nsecsElapsed()) / 1e6,
                              QJsonDocument::fromJson(pending.left(nl)).object()});
            pending.remove(0, nl + 1);
        }
    };
    QObject::connect(&p, &QProcess::readyReadStandardOutput, take_lines);
    const double cpu0 = children_cpu_seconds();
    clock.start();
    p.start();
    if (!p.waitForStarted(10000))
        return run;
    const qint64 pid = p.processId();
    QEventLoop loop;
    QObject::connect(&p, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop,
                     &QEventLoop::quit);
    bool stopped = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Both peaks come from polling: a station that ends before the first tick leaves them at
        // their defaults, and descriptors opened and closed between two ticks go unseen.
        run.peakRssKib = qMax(run.peakRssKib, process_hwm_kib(pid));
        run.peakFds = qMax(run.peakFds, process_fds(pid));
        const double now = double(clock.nsecsElapsed()) / 1e6;
        if (now > timeoutMs) {
            p.kill();
        } else if (!stopped && step && step(run, now, pid)) {
            stopped = true;
            p.terminate();
        }
    });
    poll.start(50);
    // The station may already have ended while waitForStarted ran; its finished signal would then
    // be past, and nothing would end the loop.
    if (p.state() != QProcess::NotRunning)
        loop.exec();
    poll.stop();
    run.ms = double(clock.nsecsElapsed()) / 1e6;
    take_lines();
    // A station killed for its time fails both tests. One stopped by terminate counts as ended
    // only if it catches the signal and exits by itself.
    run.ended = p.exitStatus() == QProcess::NormalExit && run.ms <= timeoutMs;
    run.exitCode = p.exitCode();
    run.cpuSeconds = children_cpu_seconds() - cpu0;
    return run;
}

// Asks the station itself for its record, through another run in the same working directory and
// with no extra ports. Lines without a uid are not counted as rows.
int Bench::record_rows()
{
    const StationRun r = run_station({"records", "--json"}, {}, 60000);
    int rows = 0;
    for (const auto &line : r.lines)
        rows += line.second.contains("uid") ? 1 : 0;
    return rows;
}

void Bench::bench_station()
{
    if (!wanted("station"))
        return;
    if (!QFileInfo::exists(station_program())) {
        add("k2918-station switch --all", "station program not built", "-", false, false);
        return;
    }
    // The length of the run with one headset, the base of the later ratios. 1 therefore has to
    // stay first in the list; if that run fails this stays 0, and the ratio targets then fail too.
    double t1 = 0;
    // Twice the tower, beyond every target: where the limit lies, in the scaling table only.
    for (const int n : {1, kHeadsets, kMany, kTower, 2 * kTower}) {
        Headsets hs = make_headsets("STA", n, true, false, true);
        // Every row of this run alone in the record.
        QFile::remove(QDir(_work).filePath("records/service.db"));
        const StationRun r =
            run_station({"switch", "--to", "slave", "--all", "--json"}, paths_of(hs), 1800000);
        check_violations(hs, QStringLiteral("station %1").arg(n));
        double lastResultMs = 0;
        r.count("result", &lastResultMs);
        const int okJobs = r.ok_ports().size();
        const bool ok = r.ended && r.exitCode == 0 && okJobs == n;
        if (!ok)
            note(QStringLiteral("station: switch --all of %1 ended with status %2, %3 ok")
                     .arg(n)
                     .arg(r.ended ? r.exitCode : -1)
                     .arg(okJobs));
        const WorstPhases w = worst_phases(hs);
        // Per cent of one core, shared out over the headsets: 1.6 s of processor time in a run of
        // 20000 ms with 32 headsets is 100 * 1.6 / 20 / 32 = 0.25.
        const double cpu = 100.0 * r.cpuSeconds / (r.ms / 1000.0) / n;
        const int rows = record_rows();
        // From the last result line to the end of the process, so the station's own shutdown is
        // counted too.
        const double recordMs = r.ms - lastResultMs;
        scale(n, "station switch ms", QString::number(r.ms, 'f', 0));
        scale(n, "station worst MCU / radio", phases_text(w));
        scale(n, "station CPU / headset", QStringLiteral("%1 %").arg(cpu, 0, 'f', 3));
        scale(n, "station RSS", mib(r.peakRssKib));
        scale(n, "station fds", QString::number(r.peakFds));
        scale(n, "record after last job",
              QStringLiteral("%1 ms (%2 rows)").arg(recordMs, 0, 'f', 0).arg(rows));
        note_split(QStringLiteral("station %1 at once, worst MCU blocks").arg(n), w.mcu);
        note_split(QStringLiteral("station %1 at once, worst radio program").arg(n), w.rtx);
        if (n == 1) {
            t1 = ok ? r.ms : 0;
            add("k2918-station switch --all, 1 headset (ms)", QString::number(r.ms, 'f', 0), "-",
                true, false);
            continue;
        }
        // With 20000 ms for one headset, 20800 ms gives 1.04, which passes the 1.05 of kTower; the
        // smaller sizes are allowed 1.10.
        const double ratio = t1 > 0 ? r.ms / t1 : 0;
        const double bound = n == kTower ? 1.05 : 1.10;
        scale(n, "station / 1", QString::number(ratio, 'f', 3));
        if (n > kTower)
            continue;
        add(QStringLiteral("k2918-station switch --all, %1 / 1").arg(n),
            QStringLiteral("%1 (%2 ms)").arg(ratio, 0, 'f', 3).arg(r.ms, 0, 'f', 0),
            QStringLiteral("<= %1").arg(bound, 0, 'f', 2), ok && t1 > 0 && ratio <= bound);
        if (n != kTower)
            continue;
        add(QStringLiteral("station %1 at once: worst MCU / radio phase").arg(n), phases_text(w),
            ">= 99.0 %", ok && phases_met(w));
        add(QStringLiteral("station CPU per switching headset, %1").arg(n), core_percent(cpu),
            "<= 0.5 %", ok && cpu >= 0 && cpu <= 0.5);
        add(QStringLiteral("station resident memory, %1 switching").arg(n), mib(r.peakRssKib),
            "<= 128 MiB", ok && r.peakRssKib > 0 && r.peakRssKib <= 128 * 1024);
        // rows == n can hold because the database was removed before the run: older rows would be
        // counted as well.
        add(QStringLiteral("record: %1 jobs ending together, all rows stored").arg(n),
            QStringLiteral("%1 ms after the last job, %2 rows").arg(recordMs, 0, 'f', 0).arg(rows),
            "<= 1 s", ok && rows == n && recordMs <= 1000);
    }
}

void Bench::bench_station_faults()
{
    if (!wanted("station") || !QFileInfo::exists(station_program()))
        return;
    // From the 200th MCU block on: well inside the MCU phase of every headset of the run.
    for (const bool unplug : {true, false}) {
        Headsets hs = make_headsets("FLT", kMany, true, false, false);
        emu::Fault f = hs[0]->fault();
        if (unplug) {
            f.unplugAt = QStringLiteral("mcu_block:200");
        } else {
            f.silent = true;
            f.faultFrom = QStringLiteral("mcu_block:200");
        }
        // Set before the headsets start, so the switch cannot pass block 200 without it.
        hs[0]->set_fault(f);
        for (auto &h : hs)
            h->start();
        const StationRun r =
            run_station({"switch", "--to", "slave", "--all", "--json"}, paths_of(hs), 1800000);
        const QString what = unplug ? QStringLiteral("unplugged") : QStringLiteral("gone silent");
        check_violations(hs, QStringLiteral("station %1, one %2").arg(kMany).arg(what));
        const QSet<QString> okPorts = r.ok_ports();
        // Success means every port but the faulted one: the right number alone would also fit a
        // run where the faulted headset passed and another failed.
        const bool othersOk = okPorts.size() == kMany - 1 && !okPorts.contains(hs[0]->path());
        if (!othersOk)
            note(QStringLiteral("station %1, one %2: %3 of the other %4 ok")
                     .arg(kMany)
                     .arg(what)
                     .arg(okPorts.size() - (okPorts.contains(hs[0]->path()) ? 1 : 0))
                     .arg(kMany - 1));
        // The faulted headset is left out, since its cut-off phases would set the worst figure.
        const WorstPhases w = worst_phases(hs, hs[0].get());
        const QString column = QStringLiteral("one %1: others' worst MCU / radio").arg(what);
        scale(kMany, column, phases_text(w));
        note_split(
            QStringLiteral("station %1, one %2: worst other MCU blocks").arg(kMany).arg(what),
            w.mcu);
        // The exit code is not part of this target, because one of the jobs is made to fail.
        add(QStringLiteral("station %1, one %2 mid-switch: worst other MCU / radio")
                .arg(kMany)
                .arg(what),
            QStringLiteral("%1, %2 of %3 ok (%4 ms)")
                .arg(phases_text(w))
                .arg(okPorts.size())
                .arg(kMany - 1)
                .arg(r.ms, 0, 'f', 0),
            ">= 99.0 %, results ok", r.ended && othersOk && phases_met(w));
    }
}

void Bench::bench_station_appear()
{
    if (!wanted("station") || !QFileInfo::exists(station_program()))
        return;
    for (const int n : {1, kMany, kTower}) {
        // list: the headsets appear together, the station starts at once.
        Headsets hs = make_headsets("LST", n, true, false, true);
        const StationRun list = run_station({"list", "--json"}, paths_of(hs), 60000);
        const int listed = list.count("device");
        scale(n, "list ms", QStringLiteral("%1 (%2 listed)").arg(list.ms, 0, 'f', 0).arg(listed));
        hs.clear();

        // watch: running and idle when the headsets appear together.
        Headsets ws = make_headsets("WAT", n, true, false, false);
        // -1 stands for not yet. The steps go in order: the watching line is seen, more than 1500
        // ms pass, the headsets start, and the run stops once n device lines are in or 20 s have
        // gone by.
        double appearedMs = -1;
        double watchingMs = -1;
        const StationRun watch = run_station(
            {"watch", "--json"}, paths_of(ws), 60000, [&](StationRun &r, double now, qint64) {
                if (watchingMs < 0 && r.count("watching") > 0)
                    watchingMs = now;
                if (appearedMs < 0 && watchingMs >= 0 && now - watchingMs > 1500) {
                    appearedMs = now;
                    for (auto &h : ws)
                        h->start();
                }
                return appearedMs >= 0 && (r.count("device") >= n || now - appearedMs > 20000);
            });
        double lastDeviceMs = 0;
        const int taken = watch.count("device", &lastDeviceMs);
        // Both times count from the station's start. Headsets started at 1700 ms with the last
        // device line at 2900 ms give 1200 ms; the time needed to start them is inside it.
        const double takenMs = appearedMs >= 0 && taken > 0 ? lastDeviceMs - appearedMs : -1;
        scale(n, "watch takes all",
              QStringLiteral("%1 ms (%2 taken)").arg(takenMs, 0, 'f', 0).arg(taken));
        if (n != kTower)
            continue;
        add(QStringLiteral("%1 headsets appearing at once: list").arg(n),
            QStringLiteral("%1 ms, %2 listed").arg(list.ms, 0, 'f', 0).arg(listed), "<= 2 s",
            list.ended && listed == n && list.ms <= 2000);
        add(QStringLiteral("%1 headsets appearing at once: taken by watch").arg(n),
            QStringLiteral("%1 ms, %2 taken").arg(takenMs, 0, 'f', 0).arg(taken), "<= 2 s",
            taken == n && takenMs >= 0 && takenMs <= 2000);
    }
}

void Bench::bench_station_idle()
{
    if (!wanted("station") || !QFileInfo::exists(station_program()))
        return;
    for (const int n : {1, kMany, kTower}) {
        Headsets hs = make_headsets("SIL", n, true, true, true);
        // The window opens once the scanner has given up probing: no new identity request for
        // three seconds.
        int lastProbes = -1;
        // settledAt is when the probe count last changed, windowAt when measuring began. cpu stays
        // -1 if the timeout comes first, and the target then fails.
        double settledAt = -1;
        double windowAt = -1;
        double cpu0 = 0;
        double cpu = -1;
        // The run may take 120 s longer than the window, for the probing to settle: with 60 s the
        // limit is 180000 ms.
        const double windowMs = 1000.0 * _opt.idleSeconds;
        const StationRun r = run_station({"watch", "--json"}, paths_of(hs), int(windowMs) + 120000,
                                         [&](StationRun &, double now, qint64 pid) {
                                             if (windowAt < 0) {
                                                 int probes = 0;
                                                 for (const auto &h : hs)
                                                     probes += h->count_frames(0xB1);
                                                 if (probes != lastProbes) {
                                                     lastProbes = probes;
                                                     settledAt = now;
                                                 } else if (now - settledAt > 3000) {
                                                     windowAt = now;
                                                     // Read from the running process, so start-up and
                                                     // probing stay out of the figure; the children's
                                                     // time would include them and is known only after
                                                     // the end.
                                                     cpu0 = process_cpu_seconds(pid);
                                                 }
                                                 return false;
                                             }
                                             if (now - windowAt < windowMs)
                                                 return false;
                                             // 0.06 s of processor time over a window of 60 s
                                             // gives 0.1. It has to be read before true is
                                             // returned, which ends the watch.
                                             cpu = 100.0 * (process_cpu_seconds(pid) - cpu0) /
                                                   ((now - windowAt) / 1000.0);
                                             return true;
                                         });
        scale(n, "watch idle CPU", cpu >= 0 ? core_percent(cpu) : QStringLiteral("-"));
        if (n == kTower)
            add(QStringLiteral("watch idle CPU, %1 silent ports (%2 s)")
                    .arg(n)
                    .arg(_opt.idleSeconds),
                cpu >= 0 ? core_percent(cpu) : QStringLiteral("not measured"), "<= 0.5 %",
                r.exitCode >= 0 && cpu >= 0 && cpu <= 0.5);
    }
}
