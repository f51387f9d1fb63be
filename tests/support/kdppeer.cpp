/*
 * Plays a headset on a pseudo-terminal. start() makes the pair, links the slave to the given path
 * and launches a thread that gathers bytes from the master in _rx, cuts frames out of them, logs
 * each command and writes back the payload set for it. The test's thread shares _answers and
 * _received with it under _mutex, while _rx is used by the thread alone.
 */
#include "kdppeer.h"
#include "emuclient.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

KdpPeer::KdpPeer(const QString &path) : _path(path) {}

KdpPeer::~KdpPeer()
{
    // The thread polls _master, so it is joined before the descriptor closes. The 20 ms poll
    // timeout lets an idle thread notice _quit.
    _quit = true;
    if (_thread.joinable())
        _thread.join();
    if (_master >= 0)
        ::close(_master);
    if (_slaveKeep >= 0)
        ::close(_slaveKeep);
    QFile::remove(_path);
}

bool KdpPeer::start()
{
    _master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (_master < 0 || ::grantpt(_master) != 0 || ::unlockpt(_master) != 0)
        return false;
    const char *slave = ::ptsname(_master);
    if (!slave)
        return false;
    // Held open so the master never sees EIO while the tool has the port closed; raw, so the
    // line discipline echoes nothing back.
    _slaveKeep = ::open(slave, O_RDWR | O_NOCTTY);
    if (_slaveKeep < 0)
        return false;
    termios tio;
    if (::tcgetattr(_slaveKeep, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    ::tcsetattr(_slaveKeep, TCSANOW, &tio);
    // A link left over from an earlier run would make QFile::link fail.
    QFile::remove(_path);
    if (!QFile::link(QString::fromLocal8Bit(slave), _path))
        return false;
    _thread = std::thread([this] { run(); });
    return true;
}

void KdpPeer::set_answer(quint8 cmd, const QByteArray &payload)
{
    QMutexLocker locker(&_mutex);
    _answers.insert(cmd, payload);
}

QList<quint8> KdpPeer::received() const
{
    QMutexLocker locker(&_mutex);
    return _received;
}

void KdpPeer::run()
{
    while (!_quit) {
        pollfd pfd{_master, POLLIN, 0};
        if (::poll(&pfd, 1, 20) <= 0 || !(pfd.revents & POLLIN))
            continue;
        char buf[512];
        const ssize_t n = ::read(_master, buf, sizeof(buf));
        if (n <= 0)
            continue;
        _rx.append(buf, int(n));
        handle_frames();
    }
}

void KdpPeer::handle_frames()
{
    for (;;) {
        // Sync byte (0xAA or 0xBB), 0xDD, command, length (LE16), payload, XOR of all before.
        int start = 0;
        while (start < _rx.size() && quint8(_rx[start]) != 0xAA && quint8(_rx[start]) != 0xBB)
            ++start;
        _rx.remove(0, start);
        if (_rx.size() < 5)
            return;
        if (quint8(_rx[1]) != 0xDD) {
            // Only one byte goes, as the next may be the real sync: AA AA DD loses its first AA
            // and then parses.
            _rx.remove(0, 1);
            continue;
        }
        // Length bytes 02 01 give 0x0102 = 258, a frame of 264 bytes with header and checksum. An
        // incomplete frame stays in _rx until more arrives.
        const int len = quint8(_rx[3]) | (quint8(_rx[4]) << 8);
        if (_rx.size() < 6 + len)
            return;
        const quint8 cmd = quint8(_rx[2]);
        _rx.remove(0, 6 + len);

        QByteArray payload;
        {
            QMutexLocker locker(&_mutex);
            _received.append(cmd);
            // A command with no answer set is still recorded, but gets no reply.
            if (!_answers.contains(cmd))
                continue;
            payload = _answers.value(cmd);
        }
        const QByteArray frame = EmuClient::kdp(cmd, payload, 0xAA);
        if (::write(_master, frame.constData(), size_t(frame.size())) != frame.size())
            _rx.clear(); // the tool closed the port meanwhile: nothing to answer
    }
}
