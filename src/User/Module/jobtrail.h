#ifndef JOBTRAIL_H
#define JOBTRAIL_H

#include "Module/jobvocabulary.h"
#include "Module/sessionwait.h"

#include <QMutex>
#include <QString>
#include <QStringList>

// What one job went through, for its service record and for whoever watches it: the stage it is
// in (the stage names the fault matrix uses, such as "MCU blocks") and the log line that ended
// it. The job's thread attaches its trail while the job runs; the message handler notes every
// line of that thread in it, until the job freezes the trail at the point where it failed.
class JobTrail
{
public:
    // Job thread: attach this trail to the calling thread and clear it.
    void begin();
    // Job thread: detach it again (lines of this thread are no longer noted).
    void end();
    void set_stage(Stage stage);
    // The stage's name (empty before the first stage).
    QString stage() const;
    Stage stage_id() const;
    // The job failed here: later lines (closing a session, a closing command) do not replace
    // the line that ended it.
    void freeze();
    // Why the job's latest wait failed (kept once the trail is frozen at the failure, so that
    // the waits of the closing commands do not replace it).
    void set_cause(JobError cause);
    JobError cause() const;
    // Why a job on port that did not succeed (and was not stopped) failed: the port gone, else
    // the cause its waits noted, else Failed.
    JobError failure(const QString &port) const;
    // For the calling thread's job, if one runs there: how a wait of it ended (an answer
    // notes nothing).
    static void note_wait(SessionWait::Outcome outcome);
    static void note_wait(SessionWait::RawOutcome outcome);
    // The last line that tells something of the job: transport housekeeping (sessions and ports
    // made and deleted) is passed over. Empty when nothing was logged.
    QString end_line() const;

    // Called by the message handler for every message, on the thread that logs it (begin()
    // hooks it in: see log_set_note_hook).
    static void note(const QString &message);

private:
    mutable QMutex _mutex;
    Stage _stage = Stage::None;
    QStringList _lines; // the latest lines, newest last
    bool _frozen = false;
    JobError _cause = JobError::None;
};

#endif // JOBTRAIL_H
