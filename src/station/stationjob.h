#ifndef STATIONJOB_H
#define STATIONJOB_H

#include "App/devinfo.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class Test;
class UpgradeDev;

// The jobs of one headset, run as a device card runs them: the configuration job, then the
// role switch through the upgrade worker, each on its own thread. Reports progress and one
// result per job.
class StationJob : public QObject
{
    Q_OBJECT
public:
    struct Plan
    {
        bool configure = false;
        int switchTo = -1; // 0 master, 1 slave; -1 none
        QString targetMcu; // the catalogue's versions of that role for the headset's hardware
        QString targetRtx;
    };

    StationJob(const DevInfo &device, const Plan &plan, QObject *parent = nullptr);
    ~StationJob() override;

    void start();
    // Cooperative stop: the running worker gives up at its next wait and ends as stopped (its
    // service record row says so); the result is reported at once. Nothing after it starts.
    void stop();

    QString port() const { return _port; }
    bool finished() const { return _finished; }
    QString job() const { return _job; }
    QString stage() const;
    int percent() const { return _percent; }
    double seconds() const;
    // The last progress the station reported for this job (so that no value repeats).
    QString reported;

signals:
    void signal_progress(StationJob *job);
    void signal_result(StationJob *job, const QString &name, bool ok, double seconds,
                       const QString &error, const QString &stage);
    void signal_finished(StationJob *job);

private:
    void start_configure();
    void start_switch();
    void slot_configure_progress(int value);
    void slot_configure_finished(bool ok);
    void slot_switch_progress(int value);
    void slot_switch_finished(bool ok);
    void end_job(bool ok, const QString &error, const QString &stage);
    void finish();

    DevInfo _device;
    Plan _plan;
    QString _port;
    Test *_pTest = nullptr;
    UpgradeDev *_pUpgrade = nullptr;
    QString _job; // configure or switch, while it runs
    int _percent = 0;
    QElapsedTimer _clock;
    bool _stopped = false;
    bool _finished = false;
};

#endif // STATIONJOB_H
