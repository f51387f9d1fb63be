/*
 * Creates a pseudo-terminal pair, publishes the slave under a symlink and reads back the line
 * speed set on it. A successful open() hands both descriptors and the link to the object; close()
 * gives them up, and the destructor calls it too.
 */
#include "ptyport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace emu {

PtyPort::~PtyPort()
{
    close();
}

// The speed constants are codes rather than baud numbers, hence the table. A speed outside it
// gives 0, the same as unknown.
static int speed_to_baud(speed_t s)
{
    switch (s) {
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    case B460800:
        return 460800;
    case B921600:
        return 921600;
    case B1000000:
        return 1000000;
    case B2000000:
        return 2000000;
    default:
        return 0;
    }
}

bool PtyPort::open(const QString &linkPath)
{
    close();
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m < 0) {
        qWarning("emu: posix_openpt failed");
        return false;
    }
    char name[128];
    if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
        qWarning("emu: pty set-up failed");
        ::close(m);
        return false;
    }
    int s = ::open(name, O_RDWR | O_NOCTTY);
    if (s < 0) {
        qWarning("emu: cannot open %s", name);
        ::close(m);
        return false;
    }
    // Raw at once: Qt restores the termios it found when it closes the port, and a fresh pty's
    // echo and canonical mode would send our answers back to us. The idle speed is 9600, so a
    // tool that forgets to set 115200 is caught by the line-speed checks.
    termios t;
    tcgetattr(s, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(s, TCSANOW, &t);

    QDir().mkpath(QFileInfo(linkPath).absolutePath());
    const QString tmp = linkPath + ".new";
    // symlink() fails on an existing name, so a leftover temporary link must go first. The rename
    // then replaces an old link in one step.
    QFile::remove(tmp);
    if (symlink(name, QFile::encodeName(tmp).constData()) != 0 ||
        rename(QFile::encodeName(tmp).constData(), QFile::encodeName(linkPath).constData()) != 0) {
        qWarning("emu: cannot create the symlink %s", qPrintable(linkPath));
        ::close(s);
        ::close(m);
        return false;
    }
    // The members are set only after each step has succeeded, so a failed open leaves the port
    // closed.
    _master = m;
    _extra = s;
    _slaveName = QString::fromLocal8Bit(name);
    _link = linkPath;
    return true;
}

void PtyPort::close()
{
    if (_master >= 0)
        ::close(_master);
    if (_extra >= 0)
        ::close(_extra);
    // Resetting the descriptors and the link makes a second close() harmless.
    _master = _extra = -1;
    if (!_link.isEmpty()) {
        // Anything other than a symlink at this path is left in place.
        QFileInfo fi(_link);
        if (fi.isSymLink())
            QFile::remove(_link);
    }
    _link.clear();
}

int PtyPort::line_speed() const
{
    if (_extra < 0)
        return 0;
    termios t;
    if (tcgetattr(_extra, &t) != 0)
        return 0;
    // The terminal settings belong to the slave device, not to one descriptor, so our own
    // descriptor shows the speed the tool set.
    return speed_to_baud(cfgetospeed(&t));
}

} // namespace emu
