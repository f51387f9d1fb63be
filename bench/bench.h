#ifndef BENCH_H
#define BENCH_H

#include "benchoptions.h"
#include "headset.h"
#include "wirefigures.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

using Headsets = std::vector<std::unique_ptr<emu::Headset>>;

constexpr int kImageSize = 256 * 1024;
constexpr int kLargeSpihex = 4 * 1024 * 1024;
constexpr int kBlockBaud = 115200;
constexpr int kRadioBaud = 230400;

// One line of the printed table.
struct BenchRow
{
    QString figure;
    QString value;
    QString target;
    QString met; // "yes", "NO" or "n/a"
};

// The tool running on a set of extra ports: the real program (k2918tool beside this one) when it
// was built, else the scanner and card manager in a child of ours. progress() tells how far it
// got: the program's log, or the child's record of shown cards.
struct ToolRun
{
    QProcess process;
    QString progressPath;
    bool real = false;
    QString progress() const;
    int cards() const;
};

// One run of the station program, from outside: its JSON lines, each with the time it came (ms
// from the start), and what the process took.
struct StationRun
{
    bool ended = false; // by itself (or by the stop asked), within the time allowed
    int exitCode = -1;
    double ms = 0;
    double cpuSeconds = 0;
    qint64 peakRssKib = -1;
    int peakFds = -1;
    QList<QPair<double, QJsonObject>> lines;
    // Lines of the event; *lastMs: when the last one came.
    int count(const QString &event, double *lastMs = nullptr) const;
    QSet<QString> ok_ports() const; // ports whose job result was ok
};

// Runs every figure against emulated headsets and prints them as one table, with the notes and
// the table of how the figures scale with the number of headsets.
class Bench
{
public:
    static constexpr int kHeadsets = 8;
    static constexpr int kMany = 32;
    static constexpr int kTower = 128; // a production line's tower of USB hubs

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
    static QString ports_of(const Headsets &hs, int count = -1);
    static QStringList paths_of(const Headsets &hs);
    QHash<QString, QString> run_child(const QString &name, const QString &workDir,
                                      const QStringList &args, int timeoutMs);
    void add(const QString &figure, const QString &value, const QString &target, bool ok,
             bool measured = true);
    void note(const QString &text) { _notes.append(text); }
    void scale(int headsets, const QString &column, const QString &value);
    void check_violations(const Headsets &hs, const QString &what);
    // The real program when it was built (unless ourChild), else our child.
    void start_tool(ToolRun &run, const QString &extraPorts, bool ourChild = false) const;
    static double process_cpu_seconds(qint64 pid);
    static qint64 process_rss_kib(qint64 pid);

    // benchjobs.cpp
    void bench_config();
    void bench_upgrade();
    // Notes where a phase's time over its line time went.
    void note_split(const QString &name, const PhaseFigures &f);
    // benchstation.cpp
    // Runs the station with args on the ports until it ends (or timeoutMs); step, called every
    // 50 ms, may act and returns true to stop the station (SIGTERM).
    StationRun run_station(const QStringList &args, const QStringList &ports, int timeoutMs,
                           const std::function<bool(StationRun &, double, qint64)> &step = {});
    int record_rows();
    void bench_station();
    void bench_station_faults();
    void bench_station_appear();
    void bench_station_idle();
    // benchserve.cpp: the serve command with 32 headsets switching, without and with event
    // streams open.
    struct ServeFigures
    {
        bool ok = false;
        double coreShare = 0; // the station's processor time over the run's wall time
        int streamsOpen = 0;
        qint64 streamBytes = 0;
        double worstMcu = 0; // the lowest efficiency over the headsets
        double worstRtx = 0;
    };
    ServeFigures serve_run(int streams);
    void bench_serve();
    // benchidle.cpp
    void bench_idle();
    void bench_detection();
    void bench_memory();
    void bench_cards();

    Options _opt;
    QString _root;
    QString _work;   // working folder with 256 KiB images
    QString _work4m; // the same with a 4 MiB radio firmware
    QString _portDir;
    int _portSerial = 0;
    QList<BenchRow> _rows;
    QStringList _notes;
    QStringList _scaleColumns;
    QMap<int, QHash<QString, QString>> _scaling; // by number of headsets
};

#endif // BENCH_H
