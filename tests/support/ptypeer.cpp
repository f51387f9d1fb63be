/*
 * Gives a test the master side of a pseudo-terminal while the code under test opens the slave as
 * its serial port. open() builds the pair and leaves it raw, then write() and the read methods
 * move bytes on the calling thread, without a thread of their own. A master of -1 marks the closed
 * state, in which writing returns -1 and reading returns nothing. unplug() ends every path: a
 * failed open, a reopen and destruction.
 */
#include "ptypeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

PtyPeer::~PtyPeer()
{
    unplug();
}

bool PtyPeer::open(const QString &linkPath)
{
    unplug();
    // Non-blocking, so that read_available() stops with EAGAIN once the buffer is drained instead
    // of hanging the test.
    _master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (_master < 0)
        return false;
    if (grantpt(_master) != 0 || unlockpt(_master) != 0) {
        unplug();
        return false;
    }
    char name[128];
    if (ptsname_r(_master, name, sizeof(name)) != 0) {
        unplug();
        return false;
    }
    _slavePath = QString::fromLocal8Bit(name);
    _extra = ::open(name, O_RDWR | O_NOCTTY);
    if (_extra < 0) {
        unplug();
        return false;
    }
    // The port restores the termios it found when it closes: make that raw, not echoing.
    termios tio;
    if (tcgetattr(_extra, &tio) != 0) {
        unplug();
        return false;
    }
    cfmakeraw(&tio);
    if (tcsetattr(_extra, TCSANOW, &tio) != 0) {
        unplug();
        return false;
    }
    if (!linkPath.isEmpty()) {
        // symlink() fails when the name already exists, so a stale link goes first. _linkPath is
        // set only after success, which keeps unplug() from removing a link that was not made.
        QFile::remove(linkPath);
        if (::symlink(name, QFile::encodeName(linkPath).constData()) != 0) {
            unplug();
            return false;
        }
        _linkPath = linkPath;
    }
    return true;
}

QString PtyPeer::port_name() const
{
    return _linkPath.isEmpty() ? _slavePath : _linkPath;
}

int PtyPeer::write(const QByteArray &bytes)
{
    if (_master < 0)
        return -1;
    int done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            // A full buffer is no error: wait up to 100 ms for room, then retry from the bytes
            // already done.
            if (errno == EAGAIN || errno == EINTR) {
                pollfd p{_master, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            return -1;
        }
        done += int(n);
    }
    return done;
}

QByteArray PtyPeer::read_available()
{
    QByteArray out;
    if (_master < 0)
        return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(_master, buf, sizeof(buf));
        if (n <= 0)
            break;
        out.append(buf, int(n));
    }
    return out;
}

QByteArray PtyPeer::read_until(int minBytes, int timeoutMs)
{
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        out.append(read_available());
        // Checked after reading, so even a timeout of 0 returns what was already there.
        if (out.size() >= minBytes || timer.elapsed() > timeoutMs)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return out;
}

speed_t PtyPeer::line_speed() const
{
    // The speed belongs to the terminal, not to the descriptor, so _extra sees what the tool set
    // through its own.
    const int fd = _extra >= 0 ? _extra : _master;
    termios tio;
    if (fd < 0 || tcgetattr(fd, &tio) != 0)
        return 0;
    return cfgetospeed(&tio);
}

void PtyPeer::unplug()
{
    if (_extra >= 0)
        ::close(_extra);
    if (_master >= 0)
        ::close(_master);
    // Resetting to -1 makes a second unplug() harmless and keeps a reused descriptor number from
    // being closed.
    _extra = -1;
    _master = -1;
    if (!_linkPath.isEmpty())
        QFile::remove(_linkPath);
    _linkPath.clear();
}
