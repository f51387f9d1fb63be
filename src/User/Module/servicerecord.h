#ifndef SERVICERECORD_H
#define SERVICERECORD_H

#include "Module/devinfo.h"
#include "Module/serviceentry.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QWaitCondition>

#include <thread>

// The service record: one row for every configuration and role switch, whoever ran it (a device
// card or the station). Rows go into "records/service.db" of the working folder, written by one
// thread of its own; with K2918_RECORDS_URL set they are also queued there and sent on to the
// shared PostgreSQL database, again and again until the server has taken them. A database that
// cannot be opened or written costs one log line; the jobs go on.
class ServiceRecord
{
public:
    static ServiceRecord *get_instance();
    // Ends the writer after the rows handed to it; also run when the application object goes.
    static void destroy_instance();

    // Called by a job on its own thread as it ends: builds the row from the outcome and what
    // the scanner last learnt of the port, and hands it to the writer. Returns once the row is
    // in the file (at most a few seconds: a file held by another process gives up then), so
    // that whoever shows the outcome shows a recorded one. false when it is not in the file.
    bool record_job(const JobReport &outcome);

    // The scanner's identity of the headset on a port (type, versions), for the rows of the
    // jobs that follow. A role switch that succeeded updates it. Class-wide: no writer needed.
    static void note_device(const DevInfo &info);
    static bool known_device(const QString &port, DevInfo *info);

    // The program's build, as rows carry it.
    static QString build_text();
    // The working folder's database file, as an absolute path.
    static QString local_path();
    // K2918_RECORDS_URL, or empty.
    static QString server_url();
    // Asks the writer to send what the working folder's file still has queued, now.
    void send_queued_now();

private:
    ServiceRecord();
    ~ServiceRecord();

    struct Task
    {
        ServiceEntry entry;
        QString path;
        quint64 number;
    };

    // Queues the row for the writer and waits (bounded) until it is in the file.
    bool hand_over(const ServiceEntry &entry);
    void writer_loop();
    // Writes tasks of one file in one transaction.
    void write_tasks(const QList<Task> &tasks);
    void send_queued(const QString &path);

    // A plain thread: a QThread would keep an event dispatcher (and its descriptor) for the rest
    // of the process, and the writer needs no events.
    std::thread _thread;
    QMutex _mutex; // guards everything below
    QWaitCondition _wake;
    QWaitCondition _written;
    QList<Task> _tasks;
    QSet<QString> _queuedPaths; // files that may still hold rows for the server
    quint64 _lastNumber = 0;
    quint64 _doneNumber = 0;
    QSet<quint64> _failed; // task numbers whose row did not reach the file
    bool _stop = false;
    bool _serverDown = false;
    QString _url;

    static QMutex _instanceMutex;
    static ServiceRecord *_pInstance;
    static QMutex _devicesMutex;
    static QHash<QString, DevInfo> _devices;
};

#endif // SERVICERECORD_H
