#ifndef JOBFLOW_H
#define JOBFLOW_H

#include "App/upgradedev.h"
#include "Module/serviceentry.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class Test;
class UpgradeDev;

// The headset a job flow works on, as the scanner found it.
struct HeadsetIdentity
{
    QString port;
    QString type; // such as k2918-BS
    Role role = Role::Unknown;
    QString mcu;
    QString hw;
    QString rtx;
};

// The jobs of one headset, for the device card and the station alike: owns the configuration
// job and the upgrade worker of the port, builds their requests, starts, stops and times them,
// and reports each job's end as one JobReport (the one the service record took).
//
// Lives on the thread that drives it (the user interface, the station's main thread); the
// workers run on threads of their own and their signals reach the flow queued.
class JobFlow : public QObject
{
    Q_OBJECT
public:
    explicit JobFlow(const HeadsetIdentity &headset, QObject *parent = nullptr);
    ~JobFlow() override; // stops a running job and waits for the workers

    // The request of a role switch: the other role's firmware is written whole, whatever the
    // headset's current versions are.
    static UpgradeRequest switch_request(Role to, const QString &hw, const QString &targetMcu,
                                         const QString &targetRtx);
    // The first of the four firmware files a switch of hardware hw to role would use that is
    // not a usable file, as "what (path)"; empty when all four are there.
    static QString missing_switch_file(const QString &hw, Role to);
    // What a switch of the headset to role would flash, without sending a byte: the switch's
    // pre-flight and trust check made on the calling thread, the files they took and, when they
    // refused, the log line that said why.
    static bool dry_run_switch(const HeadsetIdentity &headset, Role to, const QString &targetMcu,
                               const QString &targetRtx, UpgradeFiles *files, QString *refusal);
    // The same for the three radio files a verify of hardware hw against role uses.
    static QString missing_verify_file(const QString &hw, Role role);

    // 0 when the job was handed to its worker; -1 when the worker did not take it (a job of
    // the flow is running, or a switch has nothing to write), with the report of that.
    int start_configure();
    int start_switch(Role to, const QString &targetMcu, const QString &targetRtx);
    // The radio compared with the headset's role's firmware, nothing written (targetRtx: the
    // catalogue's radio version of that role, for the report).
    int start_verify(const QString &targetRtx);

    // Asks the running job to stop at its next wait and notes the stage it is in; wait() then
    // waits for the workers and logs the job it stopped.
    void request_stop();
    void wait();
    // wait(), then the stopped job's report is delivered (signal_finished) before it returns.
    void wait_and_report();

    bool running() const { return _running; }
    JobKind job() const { return _job; }
    // The running job's stage ("starting" until its thread names one), or the last one's.
    QString stage() const;
    int percent() const { return _percent; }
    double seconds() const;
    const HeadsetIdentity &headset() const { return _headset; }
    // The headset after a switch that succeeded: its new role and versions.
    void set_headset(const HeadsetIdentity &headset) { _headset = headset; }
    const UpgradeDev *upgrade_worker() const { return _pUpgrade; }
    // The report of the job that ended last.
    const JobReport &last_report() const { return _last; }

signals:
    void signal_progress(JobKind job, int percent);
    // Emitted once per job that was handed to a worker (also for one that was stopped).
    void signal_finished(const JobReport &report);

private:
    void begin(JobKind job);
    // The job the upgrade worker runs for the flow: a switch or a verify.
    JobKind upgrade_job() const
    {
        return _job == JobKind::Verify ? JobKind::Verify : JobKind::Switch;
    }
    // The job is over: its claim on the port goes.
    void end();
    // Worker thread: what the flow knows goes into the report before the record takes it.
    void complete_report(JobReport &report) const;
    void slot_progress(JobKind job, int value);
    void slot_finished(JobKind job);
    // The report of a job that the worker did not take (nothing was sent, nothing recorded).
    void not_started(JobKind job, JobError error);

    HeadsetIdentity _headset;
    Test *_pTest = nullptr;          // owned
    UpgradeDev *_pUpgrade = nullptr; // owned
    JobKind _job = JobKind::Configure;
    bool _running = false;
    int _percent = 0;
    QElapsedTimer _clock;
    // The stage a stop was requested in; empty when no job was running then.
    QString _stoppedStage;
    JobReport _last;
};

#endif // JOBFLOW_H
