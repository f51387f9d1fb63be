#include "platform/seriallock.h"

#include <QLockFile>
#include <QMutex>

#include <cerrno>
#include <csignal>
#include <map>
#include <memory>

namespace {

// An open QSerialPort holds the lock file /var/lock/LCK..<path without /dev/, '/' as '_'>.
QString lock_path(const QString &path)
{
    QString name = path;
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("/var/lock/LCK..") + name;
}

struct Claim
{
    int count = 0;
    bool opened = false; // this process has the port open: the library's own lock stands
    std::unique_ptr<QLockFile> lock;
};

QMutex &claims_mutex()
{
    static QMutex mutex;
    return mutex;
}

std::map<QString, Claim> &claims()
{
    static std::map<QString, Claim> table;
    return table;
}

// With the claims' mutex held.
void take_lock(const QString &path, Claim &claim)
{
    if (!claim.lock) {
        claim.lock = std::make_unique<QLockFile>(lock_path(path));
        // Held as long as the job runs, however long: never to be taken as stale by age.
        claim.lock->setStaleLockTime(0);
    }
    claim.lock->tryLock(0);
}

} // namespace

void serial_port_claim(const QString &path)
{
    QMutexLocker locker(&claims_mutex());
    Claim &claim = claims()[path];
    if (++claim.count == 1 && !claim.opened)
        take_lock(path, claim);
}

void serial_port_unclaim(const QString &path)
{
    QMutexLocker locker(&claims_mutex());
    auto it = claims().find(path);
    if (it == claims().end() || --it->second.count > 0)
        return;
    claims().erase(it); // its lock file goes with it
}

void serial_port_before_open(const QString &path)
{
    QMutexLocker locker(&claims_mutex());
    auto it = claims().find(path);
    if (it == claims().end())
        return;
    it->second.opened = true;
    if (it->second.lock)
        it->second.lock->unlock();
}

void serial_port_after_close(const QString &path)
{
    QMutexLocker locker(&claims_mutex());
    auto it = claims().find(path);
    if (it == claims().end())
        return;
    it->second.opened = false;
    take_lock(path, it->second);
}

bool serial_port_held(const QString &path)
{
    // The file is only read, never taken.
    QLockFile lock(lock_path(path));
    qint64 pid = 0;
    QString host;
    QString app;
    if (!lock.getLockInfo(&pid, &host, &app) || pid <= 0)
        return false;
    // A lock left behind by a process that is gone holds nothing.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}
