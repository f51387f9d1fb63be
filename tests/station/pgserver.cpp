/*
 * Runs a throwaway PostgreSQL cluster through its command-line programs, and a loopback listener
 * that accepts connections and leaves them unanswered. The steps build on each other: init finds
 * the programs, picks the account and port and makes the cluster, start brings the server up, and
 * create_database adds the database that query and url name. Each program is launched through run,
 * which blocks until the child ends and turns a failure into false plus the text of its standard
 * error.
 */
#include "pgserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

const char kPgPassword[] = "s3cret-Pw0rd";

// Binding to port 0 makes the kernel choose a port, which getsockname then reads back. The socket
// is closed again so that the caller can bind the number itself; -1 means that one of the two
// calls failed.
int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

bool PgServer::init(QString *why)
{
    const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql"))
                                     .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (versions.isEmpty()) {
        *why = QStringLiteral("PostgreSQL is not installed (Debian package postgresql)");
        return false;
    }
    _bin = QStringLiteral("/usr/lib/postgresql/") + versions.last() + QStringLiteral("/bin/");
    if (!_dir.isValid()) {
        *why = QStringLiteral("no temporary folder");
        return false;
    }
    // The server refuses to run as root: as root, the cluster belongs to nobody.
    _asNobody = ::geteuid() == 0;
    // QTemporaryDir makes a folder that only its owner may enter, so group and others are given
    // read and traverse rights here.
    QFile::setPermissions(_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                           QFile::ExeGroup);
    QDir().mkpath(sockets());
    // Run without the switch to nobody (last argument false), because changing an owner needs
    // root's rights. The socket folder must exist by now, as chown is given its path.
    if (_asNobody && !run({"chown", "nobody", _dir.path(), sockets()}, why, false))
        return false;
    _port = free_port();
    return run(
        {_bin + "initdb", "-D", data(), "-U", "k2918", "--auth=trust", "-E", "UTF8", "--no-sync"},
        why);
}

// The options travel as one argument, which pg_ctl hands on to the server. With -w it returns only
// once the server is ready or 60 seconds have passed, so after true a client can connect at once.
bool PgServer::start(QString *why)
{
    const QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 "
                                           "-c fsync=off")
                                .arg(_port)
                                .arg(sockets());
    if (!run({_bin + "pg_ctl", "-D", data(), "-o", options, "-l", _dir.path() + "/log/pg.log", "-w",
              "-t", "60", "start"},
             why))
        return false;
    _running = true;
    return true;
}

// The flag is cleared before pg_ctl runs, so a second call, such as the destructor's after an
// explicit stop, returns true without running anything. Fast mode ends open sessions instead of
// waiting for their clients.
bool PgServer::stop(QString *why)
{
    if (!_running)
        return true;
    QString ignored;
    _running = false;
    return run({_bin + "pg_ctl", "-D", data(), "-m", "fast", "-w", "-t", "60", "stop"},
               why ? why : &ignored);
}

bool PgServer::create_database(QString *why)
{
    return run({_bin + "createdb", "-h", "127.0.0.1", "-p", QString::number(_port), "-U", "k2918",
                "records"},
               why);
}

QString PgServer::query(const QString &sql)
{
    QString out;
    // The same string serves as output and as error text: run fills it with standard output first
    // and overwrites it with standard error on failure.
    run({_bin + "psql", "-h", "127.0.0.1", "-p", QString::number(_port), "-U", "k2918", "-d",
         "records", "-At", "-c", sql},
        &out, false, &out);
    return out.trimmed();
}

QString PgServer::url(const QString &user) const
{
    return QStringLiteral("postgresql://%1:%2@127.0.0.1:%3/records")
        .arg(user, QLatin1String(kPgPassword))
        .arg(_port);
}

bool PgServer::run(QStringList command, QString *why, bool asServerUser, QString *out)
{
    QDir().mkpath(_dir.path() + QStringLiteral("/log"));
    // The log folder was just made by the test's own user; as root it has to change hands before
    // pg_ctl, running as nobody, can create pg.log in it.
    if (_asNobody && asServerUser) {
        ::chown(QFile::encodeName(_dir.path() + QStringLiteral("/log")).constData(), 65534, 65534);
        command = QStringList{"runuser", "-u", "nobody", "--"} + command;
    }
    QProcess p;
    p.setWorkingDirectory(_dir.path());
    // Both parameters are references, so the argument list is seen without the program name
    // whichever argument is evaluated first.
    p.start(command.takeFirst(), command);
    // waitForFinished is also false when the program could not be started. Its 120 seconds outlast
    // the 60 that pg_ctl allows itself.
    const bool ok =
        p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    if (!ok)
        *why = QString::fromUtf8(p.readAllStandardError());
    return ok;
}

// The thread polls and accepts on _fd, so it is joined before the descriptor is closed. It is not
// joinable when start failed or was never called.
SilentServer::~SilentServer()
{
    _stop = true;
    if (_thread.joinable())
        _thread.join();
    if (_fd >= 0)
        ::close(_fd);
}

bool SilentServer::start()
{
    _fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
        ::listen(_fd, 16) != 0 ||
        ::getsockname(_fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return false;
    _port = ntohs(addr.sin_port);
    _thread = std::thread([this] {
        // The connections are held open, unread and unanswered, until the test ends.
        std::vector<int> held;
        while (!_stop) {
            pollfd p = {_fd, POLLIN, 0};
            // The 50 ms limit lets the loop look at _stop regularly; waiting in accept alone would
            // block the destructor's join until another client came.
            if (::poll(&p, 1, 50) == 1) {
                const int c = ::accept(_fd, nullptr, nullptr);
                if (c >= 0) {
                    held.push_back(c);
                    ++_accepted;
                }
            }
        }
        for (int c : held)
            ::close(c);
    });
    return true;
}
