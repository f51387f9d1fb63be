#include "App/devicewatch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// A node appears in /dev (and its link below /dev/serial), and its description with its entry
// in the device database (udev writes a temporary file and renames it).
const char *const kSystemFolders[] = {"/dev", "/dev/serial/by-id", "/run/udev/data"};
// An entry created, removed or renamed in or out; the extra ports are often symbolic links
// replaced by a rename. Never writes: /dev/null alone is closed after writing many times a second.
constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

} // namespace

DeviceWatch::DeviceWatch()
{
    _inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    _wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (_inotifyFd < 0 || _wakeFd < 0)
        qDebug("Device watch unavailable: %s", std::strerror(errno));
}

DeviceWatch::~DeviceWatch()
{
    if (_inotifyFd >= 0)
        ::close(_inotifyFd);
    if (_wakeFd >= 0)
        ::close(_wakeFd);
}

void DeviceWatch::follow(const QStringList &extraPorts)
{
    if (_inotifyFd < 0)
        return;
    QHash<QByteArray, Folder> wanted;
    for (const char *path : kSystemFolders) {
        Folder &f = wanted[QByteArray(path)];
        f.path = path;
        f.anyName = true;
    }
    for (const QString &port : extraPorts) {
        const QFileInfo info(port);
        const QByteArray dir = QFile::encodeName(QDir::cleanPath(info.absolutePath()));
        Folder &f = wanted[dir];
        f.path = dir;
        f.names.insert(QFile::encodeName(info.fileName()));
    }
    QHash<int, Folder> folders;
    for (const Folder &f : qAsConst(wanted)) {
        // Adding a folder already watched returns its descriptor again.
        const int wd = ::inotify_add_watch(_inotifyFd, f.path.constData(), kEvents | IN_ONLYDIR);
        if (wd < 0)
            continue;
        Folder &kept = folders[wd];
        kept.path = f.path;
        kept.anyName = kept.anyName || f.anyName;
        kept.names.unite(f.names);
    }
    for (auto it = _folders.cbegin(); it != _folders.cend(); ++it) {
        if (!folders.contains(it.key()))
            ::inotify_rm_watch(_inotifyFd, it.key());
    }
    _folders = folders;
}

bool DeviceWatch::read_events()
{
    bool counted = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(_inotifyFd, buffer, sizeof(buffer));
        if (n <= 0)
            return counted;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event)) + event->len;
            const auto folder = _folders.constFind(event->wd);
            if (folder == _folders.cend())
                continue;
            // An overflowed queue may have held anything.
            if ((event->mask & IN_Q_OVERFLOW) || folder->anyName ||
                (event->len > 0 && folder->names.contains(QByteArray(event->name))))
                counted = true;
        }
    }
}

bool DeviceWatch::take_changes()
{
    if (_wakeFd >= 0) {
        quint64 count;
        while (::read(_wakeFd, &count, sizeof(count)) > 0) {
        }
    }
    return _inotifyFd >= 0 && read_events();
}

bool DeviceWatch::wait(int ms)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            return false;
        pollfd fds[2] = {{_inotifyFd, POLLIN, 0}, {_wakeFd, POLLIN, 0}};
        const int r = ::poll(fds, 2, int(left));
        if (r < 0 && errno != EINTR) {
            // Without the watch the sleep is a plain one.
            QThread::msleep(ulong(left));
            return false;
        }
        if (r <= 0)
            continue;
        if (fds[1].revents) {
            quint64 count;
            while (::read(_wakeFd, &count, sizeof(count)) > 0) {
            }
            return false;
        }
        if (fds[0].revents && read_events())
            return true;
    }
}

void DeviceWatch::wake()
{
    if (_wakeFd < 0)
        return;
    const quint64 one = 1;
    // A full counter (never reached here) still wakes the waiter.
    [[maybe_unused]] const ssize_t n = ::write(_wakeFd, &one, sizeof(one));
}
