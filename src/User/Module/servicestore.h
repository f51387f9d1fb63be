#ifndef SERVICESTORE_H
#define SERVICESTORE_H

#include "Module/serviceentry.h"

#include <QList>
#include <QString>

#include <atomic>

// A PostgreSQL connection named by a URL (postgresql://user[:password]@host[:port]/database,
// options such as ?connect_timeout=3 or ?host=/socket/folder after it). The password is only
// ever handed to the driver: masked() is the form for log lines and messages.
struct RecordsUrl
{
    QString user;
    QString password;
    QString host;
    int port = -1;
    QString database;
    QString options; // driver connect options, "key=value;key=value"

    // false (and a reason in *error, without the password) for what is no such URL.
    static bool parse(const QString &text, RecordsUrl *url, QString *error);
    // The URL with any password replaced by "***"; texts that are no URL come back masked
    // from the first ':' after the scheme to the last '@'.
    static QString masked(const QString &text);
};

// The service record's tables in one database: the SQLite file of a working folder, or the
// shared PostgreSQL database. Each function opens its own connection on the calling thread and
// closes it before it returns, so no file or socket stays open between two jobs. SQL texts are
// fixed; every value is bound. A file held by another process is waited for half a second at
// most; a server gets 2 s to connect and 2 s for each statement, whatever the URL asks for, and
// is never asked to create a table that is already there.
class ServiceStore
{
public:
    // Appends rows to the SQLite file (created with its folder when missing), in one
    // transaction; the rows are also queued for a shared database, whenever one is named. false
    // and a reason (then none of them is in the file).
    static bool append_local(const QString &path, const QList<ServiceEntry> &entries,
                             QString *error);
    // Sends the rows queued in the SQLite file to the server, each at most once (the server
    // keeps a row's uid unique; a row is dequeued only after the server took it). The number
    // of rows sent, or -1 and a reason (the rows stay queued). 0 when nothing was queued.
    // Once *givenUp is set (by a thread that stopped waiting for this one), the calling thread
    // parks for good at its next step instead of going on: the program may be ending around it.
    static int send_queued(const QString &path, const RecordsUrl &url, QString *error,
                           const std::atomic<bool> *givenUp = nullptr);
    // Rows queued in the SQLite file, or -1 when it cannot be read (or does not exist).
    static int queued_count(const QString &path);
    // Rows whose start is on or after since (YYYY-MM-DD; empty: all), oldest first.
    static bool read_local(const QString &path, const QString &since, QList<ServiceEntry> *rows,
                           QString *error);
    // The server's rows, read on a thread of its own: a server that has not answered within
    // 1 s is given up (false, and the reason says so), its thread left parked.
    static bool read_server(const RecordsUrl &url, const QString &since, QList<ServiceEntry> *rows,
                            QString *error);
};

#endif // SERVICESTORE_H
