#ifndef STATION_H
#define STATION_H

#include "Module/devinfo.h"
#include "stationexit.h"
#include "stationjob.h"
#include "stationoptions.h"
#include "stationoutput.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

class StationScan;
class StationTray;
class StopSignals;
class QEventLoop;
class QTimer;

// The station's commands list, configure, switch, verify and watch: it finds the headsets through
// the scanner, checks the working folder, runs one StationJob per headset in parallel and tells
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
    static constexpr int EXIT_RADIO_DIFFERS = exit_code(StationExit::RadioDiffers);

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
    // The open-file limit has room for ports worked at once (-1: every usable port); false
    // after the one line that tells the limit and how many it allows.
    bool ports_fit(int ports);
    // The headsets on the named ports, or on every port with --all; false after telling why.
    bool find_headsets(QList<DevInfo> *devices, int *exitCode);
    // The listed ports the named ones select, each once, into *wanted (the names to show them
    // by into _given); false after telling of every name that selects no usable, free port.
    bool take_named_ports(QStringList *wanted);
    // The setting-up the chosen jobs need in the working folder; false after telling why.
    bool check_folder();
    // The switch's plan for one headset; false and a one-line reason when files are missing.
    bool switch_plan(const DevInfo &device, StationJob::Plan *plan, QString *problem);
    // verify (stationverify.cpp): the plan for one headset, as switch_plan; its result line
    // (match, differs or failed, with the regions); the summary and the exit status.
    bool verify_plan(const DevInfo &device, StationJob::Plan *plan, QString *problem);
    void tell_verify(const QString &port, const JobReport &report);
    int verify_summary();

    // A port as the station shows it: the name the user gave for it, else the scanner's.
    QString shown(const QString &port) const;
    void report_device(const DevInfo &device);
    // "ok" when the headset's MCU and radio versions are its role's catalogue versions,
    // "mixed" when either differs, "unknown" when the catalogue names none for it.
    static QString state_of(const DevInfo &device);
    // The switch asked for has nothing to do: the headset has the role, whole.
    bool already_switched(const DevInfo &device) const;
    void start_job(StationJob *job);
    void slot_progress(StationJob *job);
    void slot_result(StationJob *job, const JobReport &report);
    // What a job's result names beside it: its record row's id (empty: no row) and the
    // versions the headset has after it, as far as the job knows them.
    struct After
    {
        QString uid;
        QString mcu;
        QString rtx;
    };
    // The one place a job's result is told: its JSON line, its live line and its summary row.
    // headset: what a switch that did not succeed left behind (a HeadsetLeft name), or empty.
    void tell_result(const QString &port, const QString &job, JobResult result, double seconds,
                     const QString &error, const QString &stage, const QString &headset,
                     const After &after);
    // The words a person reads with a result, for what a switch left behind.
    // What to do about what a job that did not succeed left (the job to run again: job).
    static QString headset_advice(const QString &headset, const QString &job);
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
    QHash<QString, QString> _given; // listed port -> the name the user gave for it
    // watch: the plugging of each port taken (DeviceWatch::plugging_stamp when it was taken),
    // and the ports whose jobs ended and whose headset is still that plugging
    QHash<QString, QByteArray> _pluggings;
    QSet<QString> _done;
    bool _stopping = false;
    QEventLoop *_pJobsDone = nullptr; // wait_for_jobs' loop while it runs
    StationTray *_pTray = nullptr;    // serve: the tiles the web page shows (run_serve's)
};

#endif // STATION_H
