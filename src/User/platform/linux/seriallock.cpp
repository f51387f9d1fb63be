#include "platform/seriallock.h"

#include <QLockFile>

#include <cerrno>
#include <csignal>

bool serial_port_held(const QString &path)
{
    // An open QSerialPort holds the lock file /var/lock/LCK..<path without /dev/, '/' as '_'>.
    // The file is only read, never taken.
    QString name = path;
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    QLockFile lock(QStringLiteral("/var/lock/LCK..") + name);
    qint64 pid = 0;
    QString host;
    QString app;
    if (!lock.getLockInfo(&pid, &host, &app) || pid <= 0)
        return false;
    // A lock left behind by a process that is gone holds nothing.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}
