#ifndef SERVICEENTRY_H
#define SERVICEENTRY_H

#include "Module/jobvocabulary.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// One row of the service record: one configuration or role switch of one headset.
struct ServiceEntry
{
    QString uid;        // unique over every station: a row sent twice is stored once
    QString start;      // start time, UTC, ISO 8601 with milliseconds
    double seconds = 0; // duration
    QString port;
    QString type;       // device type text the headset reported, such as k2918-BS
    QString roleBefore; // master, slave or unknown
    QString hw;         // hardware version
    QString mcuBefore;
    QString rtxBefore;
    QString job;       // configure or switch
    QString target;    // role a switch writes (master or slave); empty for a configuration
    QString targetMcu; // the versions a switch set out to write (empty for other jobs)
    QString targetRtx;
    // The versions after the job: a switch that succeeded has the ones it wrote, a job that
    // wrote nothing the ones before; a switch that wrote part has none anyone knows (empty).
    QString mcuAfter;
    QString rtxAfter;
    QString result;  // ok, failed or stopped
    QString stage;   // where the job ended
    QString error;   // what failed, in words ("no answer to MCU file information (0xA2)"); empty
                     // for a job that succeeded
    QString headset; // what a switch that did not succeed left behind (unchanged,
                     // half-switched, boot-mode); empty otherwise, and in rows made before
                     // the record kept it
    QString build;   // the build of the program that ran the job
    QString station; // host and working folder of the program that ran the job

    // The column names, in column order: the keys of JSON objects and the CSV header.
    static QStringList field_names();
    // The value of a column, by its index in field_names(); seconds as a decimal text.
    QString text(int field) const;
    // Sets a column from its text; false for an unknown index.
    bool set_text(int field, const QString &value);
    // Index of the seconds column, the one number among the texts.
    static constexpr int SECONDS_FIELD = 2;
};

// One flash region of a verify: its range, the CRC-32 the firmware file gives it and the one the
// headset's flash loader answered.
struct RegionCheck
{
    quint32 start = 0;
    quint32 end = 0;
    quint32 fileCrc = 0;
    quint32 headsetCrc = 0;
    bool answered = false; // false: the job ended before the headset was asked
    bool matches() const { return answered && fileCrc == headsetCrc; }
};

// The one result value of a job, built by the job's thread as it ends: the service record makes
// its row from it, and the device card and the station show it.
struct JobReport
{
    QString port;
    JobKind job = JobKind::Configure;
    Role target = Role::Unknown; // the role a switch writes; Unknown for a configuration
    QString hw;         // hardware version the job used (a switch's request); empty: as noted
    QString mcuWritten; // the versions a switch writes
    QString rtxWritten;
    // The headset as it was found before the job (empty when not known).
    Role roleBefore = Role::Unknown;
    QString mcuBefore;
    QString rtxBefore;
    QDateTime startUtc;
    qint64 elapsedMs = 0;
    JobResult result = JobResult::Failed;
    Stage stage = Stage::None;
    JobError error = JobError::None;
    QString endLine; // the log line that ended a job that did not succeed
    // What a switch that did not succeed left in the headset.
    HeadsetLeft headset = HeadsetLeft::Unchanged;
    // The id of the job's row in the service record; empty for a job that makes no row.
    QString recordUid;
    // A verify: every region of the role's firmware file, in the file's order.
    QList<RegionCheck> regions;

    bool ok() const { return result == JobResult::Ok; }
    double seconds() const { return elapsedMs / 1000.0; }
    // The English text of the error (empty for a job that succeeded).
    QString error_text() const { return ::error_text(error, stage); }
    // The versions the headset has after the job, as far as the job knows them.
    // The versions after the job: a switch that succeeded has the written ones, one that wrote
    // nothing the ones before; one that wrote part (half-switched, boot mode) has no version
    // anyone knows until the headset is asked again: empty.
    QString mcu_after() const { return after(mcuWritten, mcuBefore); }
    QString rtx_after() const { return after(rtxWritten, rtxBefore); }
    QString after(const QString &written, const QString &before) const
    {
        if (job != JobKind::Switch)
            return before;
        if (ok())
            return written;
        return headset == HeadsetLeft::Unchanged ? before : QString();
    }
};
Q_DECLARE_METATYPE(JobReport)

#endif // SERVICEENTRY_H
