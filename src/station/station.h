#ifndef STATION_H
#define STATION_H

#include "Module/devinfo.h"
#include "stationexit.h"
#include "stationjob.h"
#include "stationoptions.h"
#include "stationoutput.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

class StationScan;
class StationTray;
class StopSignals;
class QEventLoop;
class QTimer;

// The station's commands list, configure, switch and watch: it finds the headsets through the
// scanner, checks the working folder, runs one StationJob per headset in parallel and tells
// what happens; run() returns the exit status.
class Station : public QObject
{
    Q_OBJECT
public:
    // The exit statuses of stationexit.h under the names the commands use.
    static constexpr int EXIT_OK = exit_code(StationExit::Ok);
    static constexpr int EXIT_JOB_FAILED = exit_code(StationExit::JobFailed);
    static constexpr int EXIT_SETUP = exit_code(StationExit::Setup);
    static constexpr int EXIT_NO_HEADSET = exit_code(StationExit::NoHeadset);

    explicit Station(const StationOptions &options, QObject *parent = nullptr);
    ~Station() override;
    int run();

private:
    struct Outcome
    {
        QString port;
        QString job;
        QString result; // ok, failed, stopped, skipped
        double seconds = 0;
        QString detail; // the error, the stage or why it was skipped
    };

    int run_list();
    int run_jobs();
    int run_watch();
    int run_serve();
    // watch, or serve, which watches too.
    bool watching() const;
    // watch: the jobs of headsets just found; the ports whose headset has gone.
    void take_found(const QList<DevInfo> &devices);
    void check_unplugged();
    // The headsets on the named ports, or on every port with --all; false after telling why.
    bool find_headsets(QList<DevInfo> *devices, int *exitCode);
    // The setting-up the chosen jobs need in the working folder; false after telling why.
    bool check_folder();
    // The switch's plan for one headset; false and a one-line reason when files are missing.
    bool switch_plan(const DevInfo &device, StationJob::Plan *plan, QString *problem);

    void report_device(const DevInfo &device);
    // "ok" when the headset's MCU and radio versions are its role's catalogue versions,
    // "mixed" when either differs, "unknown" when the catalogue names none for it.
    static QString state_of(const DevInfo &device);
    // The switch asked for has nothing to do: the headset has the role, whole.
    bool already_switched(const DevInfo &device) const;
    void start_job(StationJob *job);
    void slot_progress(StationJob *job);
    void slot_result(StationJob *job, const JobReport &report);
    // The one place a job's result is told: its JSON line, its live line and its summary row.
    // headset: what a switch that did not succeed left behind (a HeadsetLeft name), or empty.
    void tell_result(const QString &port, const QString &job, JobResult result, double seconds,
                     const QString &error, const QString &stage,
                     const QString &headset = QString());
    // The words a person reads with a result, for what a switch left behind.
    static QString headset_advice(const QString &headset);
    void slot_finished(StationJob *job);
    bool all_jobs_done() const;
    void slot_tick();
    void slot_stop(int signalNumber);
    void skip(const QString &port, const QString &job, const QString &reason);
    int wait_for_jobs();
    int summary();

    StationOptions _options;
    StationOutput _out;
    StationScan *_pScan = nullptr;
    StopSignals *_pSignals = nullptr;
    QTimer *_pTick = nullptr;
    QList<StationJob *> _jobs;
    QList<Outcome> _outcomes;
    QSet<QString> _done; // watch: ports whose jobs ended and whose headset is still plugged
    bool _stopping = false;
    QEventLoop *_pJobsDone = nullptr; // wait_for_jobs' loop while it runs
    StationTray *_pTray = nullptr;    // serve: the tiles the web page shows (run_serve's)
};

#endif // STATION_H
