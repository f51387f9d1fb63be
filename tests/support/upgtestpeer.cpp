#include "upgtestpeer.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace {

quint16 crc16_xmodem(const QByteArray &data)
{
    // Bitwise on purpose: independent of the table the tool uses.
    quint16 crc = 0;
    for (char c : data) {
        crc ^= quint16(quint8(c)) << 8;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

} // namespace

UpgTestPeer::UpgTestPeer(const QString &linkPath) : _linkPath(linkPath) {}

UpgTestPeer::~UpgTestPeer()
{
    stop();
}

bool UpgTestPeer::start(Handler handler)
{
    _handler = std::move(handler);
    _master = posix_openpt(O_RDWR | O_NOCTTY);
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
    QFile::remove(_linkPath);
    if (::symlink(slaveName, _linkPath.toLocal8Bit().constData()) != 0)
        return false;
    _stop = false;
    _thread = std::thread(&UpgTestPeer::loop, this);
    return true;
}

void UpgTestPeer::stop()
{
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
        if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
            continue;
        const ssize_t n = ::read(_master, buffer, sizeof(buffer));
        if (n <= 0)
            continue;
        const QByteArray chunk(buffer, int(n));
        {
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
    QByteArray f;
    f.append(char(0xAA)).append(char(0xDD)).append(char(cmd));
    f.append(char(payload.size() & 0xFF)).append(char((payload.size() >> 8) & 0xFF));
    f.append(payload);
    quint8 x = 0;
    for (char c : f)
        x ^= quint8(c);
    f.append(char(x));
    return f;
}

QList<QPair<quint8, QByteArray>> UpgTestPeer::take_kdp_frames(QByteArray &buffer)
{
    QList<QPair<quint8, QByteArray>> frames;
    for (;;) {
        int start = 0;
        while (start + 1 < buffer.size() &&
               !((quint8(buffer[start]) == 0xAA || quint8(buffer[start]) == 0xBB) &&
                 quint8(buffer[start + 1]) == 0xDD))
            ++start;
        buffer.remove(0, start);
        if (buffer.size() < 6)
            return frames;
        const int len = quint8(buffer[3]) | (quint8(buffer[4]) << 8);
        if (buffer.size() < 6 + len)
            return frames;
        frames.append({quint8(buffer[2]), buffer.mid(5, len)});
        buffer.remove(0, 6 + len);
    }
}

QByteArray UpgTestPeer::rtx_frame(const QByteArray &payload, bool badCrc)
{
    QByteArray f;
    f.append(char(0x46))
        .append(char(payload.size() & 0xFF))
        .append(char((payload.size() >> 8) & 0xFF));
    f.append(payload);
    quint16 crc = crc16_xmodem(payload);
    if (badCrc)
        crc ^= 0x0101;
    f.append(char(crc & 0xFF)).append(char(crc >> 8));
    return f;
}
