#include "platform/devicewatch.h"

#include "Utilities/logcategories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A node appears in /dev (and its link below /dev/serial), and its description with its entry
// in the device database (udev writes a temporary file and renames it).
const char *const kSystemFolders[] = {"/dev", "/dev/serial/by-id", "/run/udev/data"};
// An entry created, removed or renamed in or out; the extra ports are often symbolic links
// replaced by a rename. Never writes: /dev/null alone is closed after writing many times a second.
constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

} // namespace

// inotify on the folders, and an eventfd counter for wake(); both descriptors are watched by
// socket notifiers of the scanning thread, so that either ends its event wait.
struct DeviceWatch::Private
{
    // What counts in one watched folder: every entry, or only the named ones.
    struct Folder
    {
        QByteArray path;
        bool anyName = false;
        QSet<QByteArray> names;
    };

    // Reads the pending events: true when one of them counted.
    bool read_events();
    // Empties the wake counter: true when wake() had been called.
    bool read_wake();
    // Takes what the descriptors hold into changed and woken.
    void take_pending();

    int inotifyFd = -1;
    int wakeFd = -1;
    QHash<int, Folder> folders; // by watch descriptor
    // The scanning thread's, made by follow() and deleted by unfollow() on that thread.
    std::unique_ptr<QSocketNotifier> pChangeNotifier;
    std::unique_ptr<QSocketNotifier> pWakeNotifier;
    // Scanning thread only: what came since take_changes().
    bool changed = false;
    bool woken = false;
};

bool DeviceWatch::Private::read_events()
{
    if (inotifyFd < 0)
        return false;
    bool counted = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(inotifyFd, buffer, sizeof(buffer));
        if (n <= 0)
            return counted;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event)) + event->len;
            const auto folder = folders.constFind(event->wd);
            if (folder == folders.cend())
                continue;
            // An overflowed queue may have held anything.
            if ((event->mask & IN_Q_OVERFLOW) || folder->anyName ||
                (event->len > 0 && folder->names.contains(QByteArray(event->name))))
                counted = true;
        }
    }
}

bool DeviceWatch::Private::read_wake()
{
    if (wakeFd < 0)
        return false;
    bool any = false;
    quint64 count;
    while (::read(wakeFd, &count, sizeof(count)) > 0)
        any = true;
    return any;
}

void DeviceWatch::Private::take_pending()
{
    if (read_wake())
        woken = true;
    if (read_events())
        changed = true;
}

DeviceWatch::DeviceWatch() : _pPrivate(std::make_unique<Private>())
{
    _pPrivate->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    _pPrivate->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (_pPrivate->inotifyFd < 0 || _pPrivate->wakeFd < 0)
        qCWarning(lcDeviceWatch, "Device watch unavailable: %s", std::strerror(errno));
}

DeviceWatch::~DeviceWatch()
{
    unfollow();
    if (_pPrivate->inotifyFd >= 0)
        ::close(_pPrivate->inotifyFd);
    if (_pPrivate->wakeFd >= 0)
        ::close(_pPrivate->wakeFd);
}

void DeviceWatch::follow(const QStringList &extraPorts)
{
    Private &d = *_pPrivate;
    // Runs on the scanning thread, inside its event wait: what woke it is taken at once, so that
    // the descriptor no longer reads as ready.
    auto notifier = [&d](int fd) {
        auto *n = new QSocketNotifier(fd, QSocketNotifier::Read);
        QObject::connect(n, &QSocketNotifier::activated, n, [&d] { d.take_pending(); });
        return std::unique_ptr<QSocketNotifier>(n);
    };
    if (d.wakeFd >= 0 && !d.pWakeNotifier)
        d.pWakeNotifier = notifier(d.wakeFd);
    if (d.inotifyFd < 0)
        return;
    if (!d.pChangeNotifier)
        d.pChangeNotifier = notifier(d.inotifyFd);
    QHash<QByteArray, Private::Folder> wanted;
    for (const char *path : kSystemFolders) {
        Private::Folder &f = wanted[QByteArray(path)];
        f.path = path;
        f.anyName = true;
    }
    for (const QString &port : extraPorts) {
        const QFileInfo info(port);
        const QByteArray dir = QFile::encodeName(QDir::cleanPath(info.absolutePath()));
        Private::Folder &f = wanted[dir];
        f.path = dir;
        f.names.insert(QFile::encodeName(info.fileName()));
    }
    QHash<int, Private::Folder> folders;
    for (const Private::Folder &f : qAsConst(wanted)) {
        // Adding a folder already watched returns its descriptor again.
        const int wd = ::inotify_add_watch(d.inotifyFd, f.path.constData(), kEvents | IN_ONLYDIR);
        if (wd < 0)
            continue;
        Private::Folder &kept = folders[wd];
        kept.path = f.path;
        kept.anyName = kept.anyName || f.anyName;
        kept.names.unite(f.names);
    }
    for (auto it = d.folders.cbegin(); it != d.folders.cend(); ++it) {
        if (!folders.contains(it.key()))
            ::inotify_rm_watch(d.inotifyFd, it.key());
    }
    d.folders = folders;
}

void DeviceWatch::unfollow()
{
    _pPrivate->pChangeNotifier.reset();
    _pPrivate->pWakeNotifier.reset();
}

bool DeviceWatch::take_changes()
{
    Private &d = *_pPrivate;
    d.take_pending();
    const bool counted = d.changed;
    d.changed = false;
    d.woken = false;
    return counted;
}

bool DeviceWatch::has_news()
{
    Private &d = *_pPrivate;
    d.take_pending();
    return d.changed || d.woken;
}

void DeviceWatch::wake()
{
    if (_pPrivate->wakeFd < 0)
        return;
    const quint64 one = 1;
    // A full counter (never reached here) still wakes the waiter.
    [[maybe_unused]] const ssize_t n = ::write(_pPrivate->wakeFd, &one, sizeof(one));
}

QByteArray DeviceWatch::change_stamp()
{
    // Nanosecond modification times of the folders that change when a serial device comes or
    // goes (0 for a folder that does not exist).
    QByteArray stamp;
    for (const char *path : kSystemFolders) {
        struct stat st;
        if (::stat(path, &st) == 0) {
            stamp += QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
                     QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ';';
        } else {
            stamp += "0;";
        }
    }
    return stamp;
}

namespace {

QByteArray stat_stamp(const struct stat &st)
{
    // A device node or a link made anew has a new change time; the inode and the device number
    // tell nodes apart that were made within one clock tick.
    return QByteArray::number(quint64(st.st_ino)) + ':' + QByteArray::number(quint64(st.st_rdev)) +
           ':' + QByteArray::number(qint64(st.st_ctim.tv_sec)) + '.' +
           QByteArray::number(qint64(st.st_ctim.tv_nsec)) + ';';
}

} // namespace

QByteArray DeviceWatch::plugging_stamp(const QString &port)
{
    const QByteArray path =
        QFile::encodeName(port.contains(QLatin1Char('/')) ? port : QStringLiteral("/dev/") + port);
    struct stat target;
    if (::stat(path.constData(), &target) != 0)
        return QByteArray();
    QByteArray stamp = stat_stamp(target);
    // A by-id link is made anew at each plugging, also when its target's name is used again.
    struct stat link;
    if (::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode))
        stamp += stat_stamp(link);
    return stamp;
}
