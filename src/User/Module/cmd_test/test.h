#ifndef TEST_H
#define TEST_H

#include "Module/jobtrail.h"
#include "Module/serviceentry.h"

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

class UartCmd;

// The configuration job of one device card: on its own thread it sends the country code and
// the radio's default-settings flag from the settings to the headset (command 0xE2), then the
// closing command 0xF1, and reports progress and the result by signals.
class Test : public QThread
{
    Q_OBJECT
public:
    enum : int
    {
        JOB_COUNTRY_CODE = 2
    };

    explicit Test(QObject *parent = nullptr);
    ~Test() override; // asks the job to stop, waits for the thread, deletes the channel

    void set_port(const QString &port);
    // 0 when the job was started; -1 when there is no channel, a job is pending or the
    // thread is still running.
    int start_job(int kind);
    // The stage the running (or last) job is in, as the fault matrix names it.
    QString stage() const { return _trail.stage(); }
    // The log line that ended the last job that did not succeed (read after its result).
    QString end_line() const { return _trail.end_line(); }
    // Asks a running job to stop: the channel's wait gives up within 50 ms and the job sends
    // nothing more. A stopped channel stays stopped (its owner is going). Callable from
    // any thread; the owner then waits for the thread.
    void request_stop();
    // Called on the job's thread with the run's report before the service record takes it, so
    // that whoever drives the job adds what it knows (the headset before, its clock). Set while
    // no job runs.
    using ReportHook = std::function<void(JobReport &)>;
    void set_report_hook(ReportHook hook) { _reportHook = std::move(hook); }
    // The report of the last run, as the record took it (read after its result).
    JobReport last_report() const;

signals:
    void signal_test_progress(int value);
    void signal_test_finished(bool result);
    void signal_run_statu_changed(bool flag);
    void signal_screen_print(QString text, QString color);
    void signal_test_statu_changed(QString TestStatu);
    void signal_test_dev_changed(QString DevName);
    void signal_test_machine_version_changed(int Version);

protected:
    void run() override;

private:
    bool run_country_code(const QString &port);
    QString port() const;

    UartCmd *_pChannel = nullptr;
    // Written on the user-interface thread by start_job, cleared on the job thread.
    std::atomic<int> _jobKind{0};
    std::atomic<bool> _stopRequested{false};
    // Serialises start_job calls, so that two of them never both pass the idle test.
    QMutex _startMutex;
    mutable QMutex _portMutex;
    QString _port;
    JobTrail _trail;
    ReportHook _reportHook;
    mutable QMutex _reportMutex;
    JobReport _lastReport;
};

#endif // TEST_H
