// k2918_bench: runs the tool's own code against emulated headsets (at wire speed where a figure
// depends on the line) and prints one table: figure, value, target, met.
#include "benchchild.h"
#include "benchfiles.h"
#include "benchoptions.h"
#include "headset.h"
#include "wirefigures.h"
#include "workfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kHeadsets = 8;
constexpr int kImageSize = 256 * 1024;
constexpr int kLargeSpihex = 4 * 1024 * 1024;
constexpr int kBlockBaud = 115200;
constexpr int kRadioBaud = 230400;

struct Row
{
    QString figure;
    QString value;
    QString target;
    QString met; // "yes", "NO" or "n/a"
};

using Headsets = std::vector<std::unique_ptr<emu::Headset>>;

class Bench
{
public:
    Bench(const Options &opt, const QString &root) : _opt(opt), _root(root) {}
    bool prepare();
    void run();
    void print() const;

private:
    bool wanted(const QString &name) const
    {
        return _opt.only.isEmpty() || _opt.only.contains(name);
    }
    Headsets make_headsets(const QString &prefix, int count, bool wire, bool silent, bool start);
    QString ports_of(const Headsets &hs, int count = -1) const;
    QHash<QString, QString> run_child(const QString &name, const QString &workDir,
                                      const QStringList &args, int timeoutMs);
    void add(const QString &figure, const QString &value, const QString &target, bool ok,
             bool measured = true);
    void note(const QString &text) { _notes.append(text); }
    void check_violations(const Headsets &hs, const QString &what);

    void bench_config();
    void bench_idle_and_detection();
    void bench_upgrade();
    void bench_memory();
    double process_cpu_seconds(qint64 pid) const;

    Options _opt;
    QString _root;
    QString _work;   // working folder with 256 KiB images
    QString _work4m; // the same with a 4 MiB radio firmware
    QString _portDir;
    int _portSerial = 0;
    QList<Row> _rows;
    QStringList _notes;
};

bool Bench::prepare()
{
    _work = QDir(_root).filePath("work");
    _work4m = QDir(_root).filePath("work4m");
    _portDir = QDir(_root).filePath("ports");
    emu::WorkFolderOptions wopt;
    wopt.mcuImageSize = kImageSize;
    if (!emu::make_work_folder(_work, wopt) || !emu::make_work_folder(_work4m, wopt))
        return false;
    // The switch writes the slave firmware of hardware H1.
    return write_bench_spihex(bench_spihex_path(_work, 0, "H1", 1), kImageSize) &&
           write_bench_spihex(bench_spihex_path(_work4m, 0, "H1", 1), kLargeSpihex);
}

Headsets Bench::make_headsets(const QString &prefix, int count, bool wire, bool silent, bool start)
{
    Headsets hs;
    for (int i = 0; i < count; ++i) {
        emu::HeadsetConfig cfg;
        cfg.dir = _portDir;
        cfg.name = QStringLiteral("%1%2").arg(prefix).arg(++_portSerial);
        cfg.devType = "k2918-BS";
        cfg.hwVersion = "H1";
        cfg.fault.wireSpeed = wire;
        cfg.fault.silent = silent;
        hs.push_back(std::make_unique<emu::Headset>(cfg));
        if (start && !hs.back()->start())
            fprintf(stderr, "cannot start an emulated headset\n");
    }
    return hs;
}

QString Bench::ports_of(const Headsets &hs, int count) const
{
    QStringList p;
    for (const auto &h : hs) {
        if (count >= 0 && p.size() >= count)
            break;
        p.append(h->path());
    }
    return p.join(QLatin1Char(','));
}

QHash<QString, QString> Bench::run_child(const QString &name, const QString &workDir,
                                         const QStringList &args, int timeoutMs)
{
    const QString out = QDir(_root).filePath(name + ".out");
    QFile::remove(out);
    QProcess p;
    p.setProgram(QCoreApplication::applicationFilePath());
    p.setArguments(QStringList{"--child", name, "--out", out} + args);
    p.setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
    }
    QHash<QString, QString> result;
    QFile f(out);
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : f.readAll().split('\n')) {
            const int sp = line.indexOf(' ');
            if (sp > 0)
                result.insert(QString::fromUtf8(line.left(sp)),
                              QString::fromUtf8(line.mid(sp + 1)));
        }
    }
    return result;
}

void Bench::add(const QString &figure, const QString &value, const QString &target, bool ok,
                bool measured)
{
    _rows.append(Row{figure, value, target, measured ? (ok ? "yes" : "NO") : "n/a"});
}

void Bench::check_violations(const Headsets &hs, const QString &what)
{
    for (const auto &h : hs) {
        for (const emu::Violation &v : h->violations())
            note(QStringLiteral("%1: %2 protocol violation: %3").arg(what, h->path(), v.what));
    }
}

double Bench::process_cpu_seconds(qint64 pid) const
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray s = f.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / ticks;
}

void Bench::bench_config()
{
    if (!wanted("config"))
        return;
    Headsets hs = make_headsets("CFG", kHeadsets, true, false, true);
    auto one = run_child("config", _work, {"--ports", ports_of(hs, 1)}, 60000);
    for (auto &h : hs)
        h->clear_records();
    auto all = run_child("config", _work, {"--ports", ports_of(hs)}, 60000);
    check_violations(hs, "config");
    const double t1 = one.value("elapsed_us").toDouble() / 1000.0;
    const double t8 = all.value("elapsed_us").toDouble() / 1000.0;
    const bool okRuns = one.value("ok").toInt() == 1 && all.value("ok").toInt() == kHeadsets;
    if (!okRuns)
        note(QStringLiteral("config: jobs succeeded %1/1 and %2/8")
                 .arg(one.value("ok"), all.value("ok")));
    const double ratio = t1 > 0 ? t8 / t1 : 0;
    add("configure 1 headset (ms)", QString::number(t1, 'f', 0), "-", true, false);
    add("configure 8 at once / 1",
        QStringLiteral("%1 (%2 ms)").arg(ratio, 0, 'f', 3).arg(t8, 0, 'f', 0), "<= 1.10",
        okRuns && ratio > 0 && ratio <= 1.10);
}

// Starts the tool on the extra ports: the real program (k2918tool beside this one) when it was
// built, else the scanner and card manager in a child of ours. progress() then returns what
// tells how far it got: the program's log, or the child's record of shown cards.
struct ToolRun
{
    QProcess process;
    QString progressPath;
    bool real = false;
    QString progress() const
    {
        QFile f(progressPath);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    int cards() const
    {
        return progress().count(real ? QStringLiteral("Add a DevCardDialog")
                                     : QStringLiteral("shown "));
    }
};

static void start_tool(ToolRun &run, const QString &root, const QString &work,
                       const QString &extraPorts)
{
    const QString tool = QCoreApplication::applicationDirPath() + "/k2918tool";
    run.real = QFileInfo::exists(tool);
    run.progressPath =
        run.real ? QDir(work).filePath("debuglog.txt") : QDir(root).filePath("scan.out");
    QFile::remove(run.progressPath);
    if (run.real) {
        run.process.setProgram(tool);
    } else {
        run.process.setProgram(QCoreApplication::applicationFilePath());
        run.process.setArguments({"--child", "scan", "--out", run.progressPath});
    }
    run.process.setWorkingDirectory(work);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("K2918_EXTRA_PORTS", extraPorts);
    run.process.setProcessEnvironment(env);
    run.process.setStandardOutputFile(QProcess::nullDevice());
    run.process.setStandardErrorFile(QProcess::nullDevice());
    run.process.start();
    run.process.waitForStarted();
}

void Bench::bench_idle_and_detection()
{
    const int window = _opt.idleSeconds;
    const QString target = "<= 1.0 %";
    bool real = false;
    auto idle_cpu = [&](const QString &extraPorts,
                        const std::function<bool(const ToolRun &)> &ready, double *percent) {
        ToolRun run;
        start_tool(run, _root, _work, extraPorts);
        real = run.real;
        bool isReady = false;
        for (int i = 0; i < 600 && !isReady; ++i) {
            QThread::msleep(100);
            isReady = ready(run);
        }
        QThread::msleep(2000); // settle: the scanner's last cycle, the cards' first paint
        const double c0 = process_cpu_seconds(run.process.processId());
        QThread::msleep(ulong(window) * 1000);
        const double c1 = process_cpu_seconds(run.process.processId());
        *percent = 100.0 * (c1 - c0) / window;
        run.process.kill();
        run.process.waitForFinished(5000);
        return isReady;
    };

    if (wanted("idle")) {
        double pct = 0;
        idle_cpu(
            QString(), [](const ToolRun &r) { return !r.progress().isEmpty(); }, &pct);
        add(QStringLiteral("idle CPU, no port (%1 s)").arg(window),
            QStringLiteral("%1 %").arg(pct, 0, 'f', 2), target, pct <= 1.0);

        Headsets silent = make_headsets("SIL", kHeadsets, false, true, true);
        QStringList paths;
        for (const auto &h : silent)
            paths << h->path();
        // Ready once every port had its four probes.
        const bool ready = idle_cpu(
            paths.join(':'),
            [&](const ToolRun &) {
                for (const auto &h : silent)
                    if (h->count_frames(0xB1) < 4)
                        return false;
                return true;
            },
            &pct);
        int probes = 0;
        for (const auto &h : silent)
            probes += h->count_frames(0xB1);
        if (!ready)
            note("idle: the silent ports did not all get their four probes");
        note(QStringLiteral("idle: probes seen on the 8 silent ports: %1 (4 each expected)")
                 .arg(probes));
        add(QStringLiteral("idle CPU, 8 silent ports (%1 s)").arg(window),
            QStringLiteral("%1 %").arg(pct, 0, 'f', 2), target, ready && pct <= 1.0);

        Headsets answering = make_headsets("CARD", kHeadsets, false, false, true);
        paths.clear();
        for (const auto &h : answering)
            paths << h->path();
        const bool cards = idle_cpu(
            paths.join(':'), [](const ToolRun &r) { return r.cards() >= kHeadsets; }, &pct);
        if (!cards)
            note("idle: not all 8 cards were opened");
        add(QStringLiteral("idle CPU, 8 idle cards (%1 s)").arg(window),
            QStringLiteral("%1 %").arg(pct, 0, 'f', 2), target, cards && pct <= 1.0);
        note(real ? "idle: measured on the tool program (k2918tool), offscreen"
                  : "idle: measured on the scanner and card manager in a child process");
    }

    if (wanted("detection")) {
        QList<double> samples;
        for (int i = 0; i < _opt.detectionSamples; ++i) {
            Headsets hs = make_headsets("DET", 1, false, false, false);
            ToolRun run;
            start_tool(run, _root, _work, hs[0]->path());
            real = run.real;
            // A different phase of the scanner's one-second idle loop for every sample.
            QThread::msleep(ulong(1500 + (i * 373) % 1000));
            const qint64 t0 = bench_now_us();
            hs[0]->start();
            qint64 shown = -1;
            for (int k = 0; k < 3000 && shown < 0; ++k) {
                QThread::msleep(5);
                const QString progress = run.progress();
                if (run.real && progress.contains(QLatin1String("Add a DevCardDialog"))) {
                    shown = bench_now_us();
                } else if (!run.real) {
                    for (const QString &line : progress.split('\n')) {
                        if (line.startsWith(QLatin1String("shown ")))
                            shown = line.split(' ').value(1).toLongLong();
                    }
                }
            }
            run.process.kill();
            run.process.waitForFinished(5000);
            if (shown > 0)
                samples.append(double(shown - t0) / 1000.0);
            else
                note("detection: a card was not opened within 15 s");
        }
        const double med = percentile(samples, 50);
        QStringList all;
        for (double s : samples)
            all << QString::number(s, 'f', 0);
        note("detection samples (ms): " + all.join(' ') +
             (real ? " (tool program; its log line of the new card, polled every 5 ms)"
                   : " (the card's Show event)"));
        add(QStringLiteral("detection median (%1 samples)").arg(samples.size()),
            QStringLiteral("%1 ms").arg(med, 0, 'f', 0), "<= 1500 ms",
            !samples.isEmpty() && med <= 1500);
    }
}

void Bench::bench_upgrade()
{
    if (!wanted("upgrade"))
        return;
    Headsets one = make_headsets("UPG", 1, true, false, true);
    auto r1 = run_child("upgrade", _work, {"--ports", ports_of(one), "--mcu", "--rtx"}, 900000);
    if (r1.contains("unavailable")) {
        add("MCU block / radio program phases", "upgrade worker not built", "-", false, false);
        return;
    }
    check_violations(one, "switch 1");
    const bool ok1 = r1.value("ok").toInt() == 1;
    if (!ok1)
        note("switch 1: the upgrade failed");
    const QList<emu::WireMark> marks = one[0]->wire_marks();
    const PhaseFigures mcu = phase_figures(
        marks,
        [](const QByteArray &h) {
            return h.size() >= 3 && quint8(h[0]) == 0xAA && quint8(h[1]) == 0xDD &&
                   quint8(h[2]) == 0xA3;
        },
        kBlockBaud);
    const PhaseFigures rtx = phase_figures(
        marks,
        [](const QByteArray &h) {
            return h.size() >= 4 && quint8(h[0]) == 0x46 && quint8(h[3]) == 0x12;
        },
        kRadioBaud);
    auto phase_rows = [&](const QString &name, const PhaseFigures &f) {
        if (!f.found) {
            add(name, "phase not found", "-", false);
            return;
        }
        note(QStringLiteral("%1: %2 exchanges, %3 bytes, ideal %4 ms, measured %5 ms; "
                            "turnaround p10 %6, p90 %7, max %8 ms")
                 .arg(name)
                 .arg(f.exchanges)
                 .arg(f.lineBytes)
                 .arg(f.idealMs, 0, 'f', 1)
                 .arg(f.measuredMs, 0, 'f', 1)
                 .arg(f.turnP10Ms, 0, 'f', 3)
                 .arg(f.turnP90Ms, 0, 'f', 3)
                 .arg(f.turnMaxMs, 0, 'f', 2));
        // The emulator paces the line at the baud rate: were the phase shorter than its line
        // time, the efficiency and turnarounds would measure the emulator, not the tool.
        add(name + " paced at line speed",
            QStringLiteral("%1 of %2 ms").arg(f.measuredMs, 0, 'f', 0).arg(f.idealMs, 0, 'f', 0),
            ">= 90 % of line time", f.measuredMs >= 0.9 * f.idealMs);
        add(name + " efficiency", QStringLiteral("%1 %").arg(100 * f.efficiency, 0, 'f', 2),
            ">= 98.5 %", ok1 && f.efficiency >= 0.985);
        add(name + " turnaround median", QStringLiteral("%1 ms").arg(f.turnMedianMs, 0, 'f', 3),
            "<= 1 ms", ok1 && f.turnMedianMs <= 1.0);
        add(name + " turnaround p99", QStringLiteral("%1 ms").arg(f.turnP99Ms, 0, 'f', 3),
            "<= 5 ms", ok1 && f.turnP99Ms <= 5.0);
    };
    phase_rows("MCU blocks 256 KiB @115200", mcu);
    phase_rows("radio program 256 KiB @230400", rtx);

    Headsets eight = make_headsets("UPG", kHeadsets, true, false, true);
    auto r8 = run_child("upgrade", _work, {"--ports", ports_of(eight), "--mcu", "--rtx"}, 900000);
    check_violations(eight, "switch 8");
    const bool ok8 = r8.value("ok").toInt() == kHeadsets;
    if (!ok8)
        note(QStringLiteral("switch 8: %1 of 8 upgrades succeeded").arg(r8.value("ok")));
    const double t1 = r1.value("elapsed_us").toDouble() / 1000.0;
    const double t8 = r8.value("elapsed_us").toDouble() / 1000.0;
    double worstEff = 1;
    double worstMed = 0;
    for (const auto &h : eight) {
        const QList<emu::WireMark> m = h->wire_marks();
        const PhaseFigures f = phase_figures(
            m,
            [](const QByteArray &x) {
                return x.size() >= 4 && quint8(x[0]) == 0x46 && quint8(x[3]) == 0x12;
            },
            kRadioBaud);
        const PhaseFigures g = phase_figures(
            m,
            [](const QByteArray &x) {
                return x.size() >= 3 && quint8(x[0]) == 0xAA && quint8(x[2]) == 0xA3;
            },
            kBlockBaud);
        worstEff = qMin(worstEff, qMin(f.efficiency, g.efficiency));
        worstMed = qMax(worstMed, qMax(f.turnMedianMs, g.turnMedianMs));
    }
    note(QStringLiteral("switch 8: worst phase efficiency %1 %, worst turnaround median %2 ms")
             .arg(100 * worstEff, 0, 'f', 2)
             .arg(worstMed, 0, 'f', 3));
    const double ratio = t1 > 0 ? t8 / t1 : 0;
    add("switch 1 headset, MCU+radio (ms)", QString::number(t1, 'f', 0), "-", true, false);
    add("switch 8 at once / 1",
        QStringLiteral("%1 (%2 ms)").arg(ratio, 0, 'f', 3).arg(t8, 0, 'f', 0), "<= 1.10",
        ok1 && ok8 && ratio > 0 && ratio <= 1.10);
}

void Bench::bench_memory()
{
    if (!wanted("memory"))
        return;
    // Memory does not depend on the line: the headsets answer as fast as they can.
    Headsets a = make_headsets("MEM", 1, false, false, true);
    auto small = run_child("upgrade", _work, {"--ports", ports_of(a), "--rtx"}, 600000);
    if (small.contains("unavailable")) {
        add("peak RSS 4 MiB - 256 KiB spihex", "upgrade worker not built", "-", false, false);
        return;
    }
    Headsets b = make_headsets("MEM", 1, false, false, true);
    auto large = run_child("upgrade", _work4m, {"--ports", ports_of(b), "--rtx"}, 600000);
    check_violations(a, "memory 256 KiB");
    check_violations(b, "memory 4 MiB");
    const bool ok = small.value("ok").toInt() == 1 && large.value("ok").toInt() == 1;
    if (!ok)
        note("memory: a radio upgrade failed");
    const qint64 s = small.value("peak_rss_kib").toLongLong();
    const qint64 l = large.value("peak_rss_kib").toLongLong();
    note(QStringLiteral("memory: peak RSS %1 KiB (256 KiB spihex), %2 KiB (4 MiB spihex)")
             .arg(s)
             .arg(l));
    add("peak RSS 4 MiB - 256 KiB spihex", QStringLiteral("%1 KiB").arg(l - s), "<= 1024 KiB",
        ok && s > 0 && l > 0 && l - s <= 1024);
}

void Bench::run()
{
    bench_config();
    bench_upgrade();
    bench_memory();
    bench_idle_and_detection();
}

void Bench::print() const
{
    int w0 = 6, w1 = 5, w2 = 6;
    for (const Row &r : _rows) {
        w0 = qMax(w0, int(r.figure.size()));
        w1 = qMax(w1, int(r.value.size()));
        w2 = qMax(w2, int(r.target.size()));
    }
    auto line = [&](const QString &a, const QString &b, const QString &c, const QString &d) {
        printf("%s  %s  %s  %s\n", qPrintable(a.leftJustified(w0)), qPrintable(b.leftJustified(w1)),
               qPrintable(c.leftJustified(w2)), qPrintable(d));
    };
    printf("\nK2918 benchmark, %d cores\n\n", QThread::idealThreadCount());
    line("figure", "value", "target", "met");
    line(QString(w0, '-'), QString(w1, '-'), QString(w2, '-'), "---");
    for (const Row &r : _rows)
        line(r.figure, r.value, r.target, r.met);
    if (!_notes.isEmpty()) {
        printf("\n");
        for (const QString &n : _notes)
            printf("  %s\n", qPrintable(n));
    }
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--child") == 0)
            return run_bench_child(argc, argv);
    }
    QCoreApplication app(argc, argv);
    Options opt;
    if (!parse_options(app.arguments(), &opt))
        return 2;
    QTemporaryDir tmp;
    if (!tmp.isValid()) {
        fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    Bench bench(opt, tmp.path());
    if (!bench.prepare()) {
        fprintf(stderr, "cannot write the working folders\n");
        return 1;
    }
    bench.run();
    bench.print();
    return 0;
}
