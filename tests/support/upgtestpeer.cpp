/*
 * Plays the device end of a serial link over a pseudo-terminal. start() opens the master, links
 * the slave's name to a fixed path and launches a thread; loop() then records each chunk read,
 * passes it to the handler and writes back the answer. The received bytes are shared between
 * threads under a mutex, and an atomic flag ends the loop. The static helpers build frames and
 * split them for handlers.
 */
#include "upgtestpeer.h"
#include "emuclient.h"

#include <QFile>
#include <QtEndian>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

UpgTestPeer::UpgTestPeer(const QString &linkPath) : _linkPath(linkPath) {}

UpgTestPeer::~UpgTestPeer()
{
    stop();
}

bool UpgTestPeer::start(Handler handler)
{
    _handler = std::move(handler);
    _master = posix_openpt(O_RDWR | O_NOCTTY);
    // A failed start leaves the descriptors opened so far in the members, and stop() or the
    // destructor closes them.
    if (_master < 0 || grantpt(_master) != 0 || unlockpt(_master) != 0)
        return false;
    const char *slaveName = ptsname(_master);
    if (!slaveName)
        return false;
    _slaveKeep = ::open(slaveName, O_RDWR | O_NOCTTY);
    if (_slaveKeep < 0)
        return false;
    // Raw from the start: the tool's port restores the termios it found when it closes.
    termios tio;
    tcgetattr(_slaveKeep, &tio);
    cfmakeraw(&tio);
    tcsetattr(_slaveKeep, TCSANOW, &tio);
    // symlink() fails when the name already exists, so a link left by an earlier run has to go
    // first.
    QFile::remove(_linkPath);
    if (::symlink(slaveName, _linkPath.toLocal8Bit().constData()) != 0)
        return false;
    _stop = false;
    _thread = std::thread(&UpgTestPeer::loop, this);
    return true;
}

void UpgTestPeer::stop()
{
    // The thread is joined before the descriptors are closed, so loop() never polls a closed one.
    // The handler runs on that thread and so must not call stop(). A second call does no harm:
    // nothing is joinable and both descriptors are -1.
    _stop = true;
    if (_thread.joinable())
        _thread.join();
    if (_master >= 0)
        ::close(_master);
    if (_slaveKeep >= 0)
        ::close(_slaveKeep);
    _master = _slaveKeep = -1;
    QFile::remove(_linkPath);
}

void UpgTestPeer::write(const QByteArray &bytes)
{
    int done = 0;
    while (done < bytes.size() && _master >= 0) {
        // The terminal may accept only part of the bytes, so the rest is offered again; an error
        // drops what is left.
        const ssize_t n = ::write(_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return;
        done += int(n);
    }
}

QByteArray UpgTestPeer::received() const
{
    QMutexLocker locker(&_mutex);
    return _received;
}

void UpgTestPeer::loop()
{
    char buffer[4096];
    while (!_stop) {
        pollfd p{_master, POLLIN, 0};
        // The 20 ms timeout bounds how long stop() waits for an idle loop to see the flag.
        if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
            continue;
        const ssize_t n = ::read(_master, buffer, sizeof(buffer));
        if (n <= 0)
            continue;
        const QByteArray chunk(buffer, int(n));
        {
            // The lock is released before the handler runs, so a handler may call received(),
            // which already includes this chunk.
            QMutexLocker locker(&_mutex);
            _received.append(chunk);
        }
        if (_handler) {
            const QByteArray answer = _handler(chunk);
            if (!answer.isEmpty())
                write(answer);
        }
    }
}

QByteArray UpgTestPeer::kdp_frame(quint8 cmd, const QByteArray &payload)
{
    return EmuClient::kdp(cmd, payload, 0xAA);
}

QList<QPair<quint8, QByteArray>> UpgTestPeer::take_kdp_frames(QByteArray &buffer)
{
    QList<QPair<quint8, QByteArray>> frames;
    for (;;) {
        // Skips noise before the two sync bytes. The last byte always stays in the buffer, as it
        // may be the first half of a sync pair whose second half is still to come.
        int start = 0;
        while (start + 1 < buffer.size() &&
               !((quint8(buffer[start]) == 0xAA || quint8(buffer[start]) == 0xBB) &&
                 quint8(buffer[start + 1]) == 0xDD))
            ++start;
        buffer.remove(0, start);
        if (buffer.size() < 6)
            return frames;
        const int len = qFromLittleEndian<quint16>(buffer.constData() + 3);
        // A frame is 5 bytes of header, len bytes of payload and one trailing byte, which is
        // dropped unchecked. AA DD 05 02 00 11 22 xx has len 2 and takes 8 bytes, giving command 5
        // and payload 11 22. An incomplete frame stays in the buffer for the next call.
        if (buffer.size() < 6 + len)
            return frames;
        frames.append({quint8(buffer[2]), buffer.mid(5, len)});
        buffer.remove(0, 6 + len);
    }
}

QByteArray UpgTestPeer::rtx_frame(const QByteArray &payload, bool badCrc)
{
    return EmuClient::rtx(payload, badCrc);
}
