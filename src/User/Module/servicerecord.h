#ifndef SERVICERECORD_H
#define SERVICERECORD_H

#include "Module/devinfo.h"
#include "Module/serviceentry.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <thread>

// The service record: one row for every configuration and role switch, whoever ran it (a device
// card or the station). Rows go into "records/service.db" of the working folder, written by one
// thread of its own, which tries a row that did not go in again a few times; with
// K2918_RECORDS_URL set they are also queued there and a second thread sends them on to the
// shared PostgreSQL database, again and again until the server has taken them. Neither a file
// that cannot be written nor a server that does not answer holds a job or the program's end.
class ServiceRecord
{
public:
    // A row that is in no file, and why.
    struct Unstored
    {
        ServiceEntry entry;
        QString reason;
    };
    // Rows of a local file still queued for the server.
    struct Unsent
    {
        QString path;
        int rows = 0;
    };
    // What the record leaves behind when it ends.
    struct Leftovers
    {
        QList<Unstored> unstored;
        QList<Unsent> unsent;
    };

    static ServiceRecord *get_instance();
    // Ends the record as finish_instance() does; also run when the application object goes.
    static void destroy_instance();
    // Ends the record within about a second: the writer makes one last try with what it could
    // not write yet, the sender gets what is left of the second to send what is queued (a sender
    // that does not come back is given up; its rows stay queued in the file). What stays behind
    // is logged, one line a row, and returned for the program to tell.
    static Leftovers finish_instance();

    // Called by a job on its own thread as it ends: builds the row from the outcome and what
    // the scanner last learnt of the port, and hands it to the writer before whoever shows the
    // outcome can show it. Waits for the file a short bound (half a second) only: true when the
    // row is in the file by then; otherwise the writer goes on trying without the job.
    bool record_job(const JobReport &outcome);

    // The scanner's identity of the headset on a port (type, versions), for the rows of the
    // jobs that follow. A role switch that succeeded updates it. Class-wide: no writer needed.
    static void note_device(const DevInfo &info);
    static bool known_device(const QString &port, DevInfo *info);

    // A new row id, unique over every station: a job takes it before it is told, so that its
    // result names its row.
    static QString new_uid();
    // The program's build, as rows carry it.
    static QString build_text();
    // The working folder's database file, as an absolute path.
    static QString local_path();
    // K2918_RECORDS_URL, or empty.
    static QString server_url();
    // One JSON object on one line: the row whole (the keys of the records command), with the
    // event name, the reason it was not stored and the time of telling.
    static QString unstored_json(const Unstored &row);
    // Asks the sender to send what the working folder's file still has queued, now.
    void send_queued_now();

private:
    ServiceRecord();
    ~ServiceRecord();

    struct Task
    {
        ServiceEntry entry;
        QString path;
        quint64 number = 0;
        int attempts = 0;
        QDeadlineTimer due; // when it is tried (again)
    };

    // Ends both threads; false when the sender was given up (the object must then stay).
    bool finish(Leftovers *left);
    // Queues the row for the writer and waits (bounded) for its first try.
    bool hand_over(const ServiceEntry &entry);
    void writer_loop();
    // Tasks of one file that are due (all of them: the last try), out of _tasks.
    QList<Task> take_batch(bool all);
    // Writes tasks of one file in one transaction.
    void write_tasks(QList<Task> batch, bool last);
    void sender_loop();
    void send_queued(const QString &path);
    QList<Unsent> unsent_rows();

    // Plain threads: a QThread would keep an event dispatcher (and its descriptor) for the rest
    // of the process, and neither needs events.
    std::thread _writer;
    std::thread _sender;      // only with a server
    QMutex _mutex;            // guards everything below
    QWaitCondition _wake;     // the writer's
    QWaitCondition _sendWake; // the sender's
    QWaitCondition _settled;  // jobs waiting for their row's first try
    QWaitCondition _senderEnded;
    QList<Task> _tasks;
    quint64 _lastNumber = 0;
    QSet<quint64> _waiting;         // rows whose job waits for the first try
    QHash<quint64, bool> _firstTry; // their first tries' outcomes
    QSet<QString> _failingPaths;    // files whose last write failed (logged once)
    QList<Unstored> _unstored;      // what the writer could not write, as it ended
    bool _stop = false;
    bool _sendStop = false;
    bool _sendDue = false;
    bool _senderDone = false;
    QSet<QString> _queuedPaths; // files that may still hold rows for the server
    bool _serverDown = false;
    QString _url;
    // Set when the sender is given up: its thread parks at its next step instead of going on.
    std::atomic<bool> _givenUp{false};
    ServiceRecord *_pNextGivenUp = nullptr;

    static QMutex _instanceMutex;
    static ServiceRecord *_pInstance;
    static ServiceRecord *_pGivenUp; // records whose sender thread did not come back
    static QMutex _devicesMutex;
    static QHash<QString, DevInfo> _devices;
};

#endif // SERVICERECORD_H
