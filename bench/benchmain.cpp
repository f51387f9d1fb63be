// k2918_bench: runs the tool's own code against emulated headsets (at wire speed where a figure
// depends on the line) and prints one table: figure, value, target, met; then how the figures
// scale from one headset to eight and 32.
#include "bench.h"
#include "benchchild.h"
#include "benchfiles.h"
#include "platform/filelimits.h"
#include "workfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <sched.h>
#include <unistd.h>

// Reads the whole file again on every call, so a caller can poll it while the process is still
// writing. A file that does not exist yet, or cannot be opened, gives an empty string, which
// cards() counts as no cards.
QString ToolRun::progress() const
{
    QFile f(progressPath);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Counts how often the marker occurs in the progress text. The marker depends on which program
// start_tool() launched: the tool's own log line, or the "shown " lines of the benchmark's child.
// A marker that is only half written is counted once the rest of it has arrived.
int ToolRun::cards() const
{
    return progress().count(real ? QStringLiteral("Add a DevCardDialog")
                                 : QStringLiteral("shown "));
}

// Must succeed before run(): it sets the folders that run_child(), start_tool() and
// make_headsets() work with. The two work folders are made with the same options and differ in the
// size of the spihex written into them, kImageSize against kLargeSpihex.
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

// The serial runs on across calls, so a prefix used twice still gives new port names. A headset
// that fails to start is reported but stays in the list, so the result has count entries either
// way.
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

// A negative count takes every headset, 0 gives an empty string, and a count above the list's size
// takes what there is. With three headsets and count 2 the result is the first two paths joined by
// one comma.
QString Bench::ports_of(const Headsets &hs, int count)
{
    QStringList p;
    for (const auto &h : hs) {
        if (count >= 0 && p.size() >= count)
            break;
        p.append(h->path());
    }
    return p.join(QLatin1Char(','));
}

QStringList Bench::paths_of(const Headsets &hs)
{
    QStringList p;
    for (const auto &h : hs)
        p.append(h->path());
    return p;
}

// Runs this same program again in child mode, waits for it to end and returns the figures it left
// in its result file. Each line there is a key, one space and a value that may hold more spaces:
// "rss 5120 KiB" gives key "rss" and value "5120 KiB". When a key occurs twice, the later line
// wins.
QHash<QString, QString> Bench::run_child(const QString &name, const QString &workDir,
                                         const QStringList &args, int timeoutMs)
{
    const QString out = QDir(_root).filePath(name + ".out");
    // Without this, a child that dies before writing would hand back the figures of an earlier run
    // of the same name.
    QFile::remove(out);
    QProcess p;
    p.setProgram(QCoreApplication::applicationFilePath());
    p.setArguments(QStringList{"--child", name, "--out", out} + args);
    p.setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Qt's offscreen platform lets a child with windows run on a machine without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start();
    // A child that overruns its time is killed, and whatever it had written by then is still read
    // below. A caller therefore has to expect missing keys, or an empty result.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
    }
    QHash<QString, QString> result;
    QFile f(out);
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : f.readAll().split('\n')) {
            const int sp = line.indexOf(' ');
            // Skips empty lines, lines without a space (index -1) and lines that begin with one
            // and so have no key.
            if (sp > 0)
                result.insert(QString::fromUtf8(line.left(sp)),
                              QString::fromUtf8(line.mid(sp + 1)));
        }
    }
    return result;
}

// With measured false the row shows "n/a" and ok has no effect.
void Bench::add(const QString &figure, const QString &value, const QString &target, bool ok,
                bool measured)
{
    _rows.append(BenchRow{figure, value, target, measured ? (ok ? "yes" : "NO") : "n/a"});
}

// Violations become notes, which print() puts below the tables; they do not change the verdict of
// a row.
void Bench::check_violations(const Headsets &hs, const QString &what)
{
    for (const auto &h : hs) {
        for (const emu::Violation &v : h->violations())
            note(QStringLiteral("%1: %2 protocol violation: %3").arg(what, h->path(), v.what));
    }
}

// User plus system time the process has used so far, or -1 when its stat file cannot be read, as
// after it has ended. At 100 ticks a second, 250 user and 50 system ticks give 3.0 seconds.
double Bench::process_cpu_seconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray s = f.readAll();
    // The process name stands in parentheses and may itself hold spaces or parentheses, so the
    // split starts behind the last one. The first field is then the state, which puts utime at
    // index 11 and stime at 12.
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / ticks;
}

// Resident memory in KiB: "VmRSS: 5120 kB" gives 5120. The result is -1 when the file cannot be
// opened or has no such line.
qint64 Bench::process_rss_kib(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Columns keep the order in which they were first named. A second value for the same headset count
// and column replaces the first.
void Bench::scale(int headsets, const QString &column, const QString &value)
{
    if (!_scaleColumns.contains(column))
        _scaleColumns.append(column);
    _scaling[headsets].insert(column, value);
}

// Starts the real tool when it lies beside the benchmark and ourChild is false, otherwise the
// benchmark's own scan child. The choice is kept in run.real because cards() needs it to pick its
// marker. The process is left running for the caller.
void Bench::start_tool(ToolRun &run, const QString &extraPorts, bool ourChild) const
{
    const QString tool = QCoreApplication::applicationDirPath() + "/k2918tool";
    run.real = !ourChild && QFileInfo::exists(tool);
    run.progressPath =
        run.real ? QDir(_work).filePath("debuglog.txt") : QDir(_root).filePath("scan.out");
    // Markers left by an earlier run would otherwise be counted as cards of this one.
    QFile::remove(run.progressPath);
    if (run.real) {
        run.process.setProgram(tool);
    } else {
        run.process.setProgram(QCoreApplication::applicationFilePath());
        run.process.setArguments({"--child", "scan", "--out", run.progressPath});
    }
    run.process.setWorkingDirectory(_work);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("K2918_EXTRA_PORTS", extraPorts);
    run.process.setProcessEnvironment(env);
    run.process.setStandardOutputFile(QProcess::nullDevice());
    run.process.setStandardErrorFile(QProcess::nullDevice());
    run.process.start();
    run.process.waitForStarted();
}

void Bench::run()
{
    bench_config();
    bench_upgrade();
    bench_station();
    bench_station_faults();
    bench_station_appear();
    bench_station_idle();
    bench_serve();
    bench_memory();
    bench_idle();
    bench_cards();
    bench_detection();
}

void Bench::print() const
{
    // The starting widths are the lengths of the headings "figure", "value" and "target", so a
    // column is never narrower than its heading.
    int w0 = 6, w1 = 5, w2 = 6;
    for (const BenchRow &r : _rows) {
        w0 = qMax(w0, int(r.figure.size()));
        w1 = qMax(w1, int(r.value.size()));
        w2 = qMax(w2, int(r.target.size()));
    }
    auto line = [&](const QString &a, const QString &b, const QString &c, const QString &d) {
        printf("%s  %s  %s  %s\n", qPrintable(a.leftJustified(w0)), qPrintable(b.leftJustified(w1)),
               qPrintable(c.leftJustified(w2)), qPrintable(d));
    };
    // The machine's cores, and those this run may use (taskset may leave some to others).
    cpu_set_t usable;
    CPU_ZERO(&usable);
    const int allowed =
        sched_getaffinity(0, sizeof(usable), &usable) == 0 ? CPU_COUNT(&usable) : -1;
    printf("\nK2918 benchmark, %ld cores online, %d usable by this run\n\n",
           sysconf(_SC_NPROCESSORS_ONLN), allowed);
    line("figure", "value", "target", "met");
    line(QString(w0, '-'), QString(w1, '-'), QString(w2, '-'), "---");
    for (const BenchRow &r : _rows)
        line(r.figure, r.value, r.target, r.met);
    if (!_scaling.isEmpty()) {
        // How each figure grows with the number of headsets worked at once.
        printf("\nscaling (headsets at once)\n\n");
        QStringList head{"headsets"};
        head += _scaleColumns;
        QList<int> widths;
        for (const QString &h : head)
            widths.append(int(h.size()));
        // Column 0 holds the headset count, hence the shift by one. A missing value measures 0
        // here, and its dash is put in when the row is built.
        for (auto it = _scaling.cbegin(); it != _scaling.cend(); ++it)
            for (int c = 0; c < _scaleColumns.size(); ++c)
                widths[c + 1] = qMax(widths[c + 1], int(it->value(_scaleColumns[c]).size()));
        auto row = [&](const QStringList &cells) {
            QString text;
            for (int c = 0; c < cells.size(); ++c)
                text += cells[c].leftJustified(widths[c] + 2);
            printf("%s\n", qPrintable(text.trimmed()));
        };
        row(head);
        for (auto it = _scaling.cbegin(); it != _scaling.cend(); ++it) {
            QStringList cells{QString::number(it.key())};
            for (const QString &c : _scaleColumns)
                cells.append(it->value(c, "-"));
            row(cells);
        }
    }
    if (!_notes.isEmpty()) {
        printf("\n");
        for (const QString &n : _notes)
            printf("  %s\n", qPrintable(n));
    }
    fflush(stdout);
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--child") == 0)
            return run_bench_child(argc, argv);
    }
    QCoreApplication app(argc, argv);
    // Each emulated headset holds four descriptors of this process, the station six of its own.
    raise_open_file_limit();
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
