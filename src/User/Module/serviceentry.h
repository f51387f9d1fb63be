#ifndef SERVICEENTRY_H
#define SERVICEENTRY_H

#include <QDateTime>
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
    QString job;      // configure or switch
    QString target;   // role a switch writes (master or slave); empty for a configuration
    QString mcuAfter; // versions a switch writes; a configuration leaves the versions before
    QString rtxAfter;
    QString result;  // ok, failed or stopped
    QString stage;   // where the job ended
    QString error;   // the log line that ended a job that did not succeed; empty otherwise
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

// What a job hands to the service record when it ends.
struct JobOutcome
{
    QString port;
    QString job;         // configure or switch
    int targetRole = -1; // 0 master, 1 slave for a switch; -1 for a configuration
    QString hw;          // hardware version the job used (a switch's request); empty: as noted
    QString mcuWritten;
    QString rtxWritten;
    QDateTime startUtc;
    qint64 elapsedMs = 0;
    QString result; // ok, failed or stopped
    QString stage;
    QString error;
};

#endif // SERVICEENTRY_H
