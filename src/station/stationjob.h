#ifndef STATIONJOB_H
#define STATIONJOB_H

#include "Module/devinfo.h"
#include "Module/serviceentry.h"

#include <QObject>
#include <QString>

class JobFlow;

// The jobs of one headset, run as a device card runs them, through the headset's job flow: the
// configuration job, then the role switch. Reports progress and one result per job.
class StationJob : public QObject
{
    Q_OBJECT
public:
    struct Plan
    {
        bool configure = false;
        int switchTo = -1;   // 0 master, 1 slave; -1 none
        bool verify = false; // the radio compared with the headset's role's firmware
        QString targetMcu;   // the catalogue's versions of that role for the headset's hardware
        QString targetRtx;
    };

    StationJob(const DevInfo &device, const Plan &plan, QObject *parent = nullptr);
    ~StationJob() override;

    void start();
    // Cooperative stop, in two steps so that many headsets stop together: the running job is
    // asked to give up at its next wait; finish_stop() then waits for it and reports its result
    // (stopped, with the stage it ended in, as its service record row says). Nothing after it
    // starts.
    void request_stop();
    void finish_stop();

    QString port() const { return _port; }
    bool finished() const { return _finished; }
    // The running job's name, empty between jobs.
    QString job() const;
    QString stage() const;
    int percent() const;
    double seconds() const;
    // The last progress the station reported for this job (so that no value repeats).
    QString reported;

signals:
    void signal_progress(StationJob *job);
    void signal_result(StationJob *job, const JobReport &report);
    void signal_finished(StationJob *job);

private:
    void start_configure();
    void start_switch();
    void start_verify();
    void slot_finished(const JobReport &report);
    void finish();

    Plan _plan;
    QString _port;
    JobFlow *_pFlow = nullptr; // owned
    bool _stopped = false;
    bool _finished = false;
};

#endif // STATIONJOB_H
