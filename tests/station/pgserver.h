#ifndef PGSERVER_H
#define PGSERVER_H

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

// A PostgreSQL server of the test's own: its cluster, socket folder and log in a temporary
// folder, on a free loopback port, trusting local connections (initdb's superuser is k2918; a
// test may add roles of its own). Run by an unprivileged user when the test runs as root.
class PgServer
{
public:
    ~PgServer() { stop(); }

    bool init(QString *why);
    bool start(QString *why);
    bool stop(QString *why = nullptr);
    bool create_database(QString *why);
    // One value of a query as the superuser, through psql (independent of the station's own
    // reading); an error's text when it fails.
    QString query(const QString &sql);
    // The station's URL for a role (the superuser by default).
    QString url(const QString &user = QStringLiteral("k2918")) const;

private:
    QString data() const { return _dir.path() + QStringLiteral("/data"); }
    QString sockets() const { return _dir.path() + QStringLiteral("/sock"); }
    bool run(QStringList command, QString *why, bool asServerUser = true, QString *out = nullptr);

    QTemporaryDir _dir;
    QString _bin;
    int _port = -1;
    bool _asNobody = false;
    bool _running = false;
};

// A loopback port that takes connections and never says a word: a database server that hangs.
class SilentServer
{
public:
    ~SilentServer();
    bool start();
    int port() const { return _port; }
    int accepted() const { return _accepted; }

private:
    int _fd = -1;
    int _port = -1;
    std::atomic<bool> _stop{false};
    std::atomic<int> _accepted{0};
    std::thread _thread;
};

// A port on the loopback that nothing listens on at this moment.
int free_port();

// The password of every URL of the tests' servers (trust authentication ignores it): it must
// show nowhere.
extern const char kPgPassword[];

#endif // PGSERVER_H
