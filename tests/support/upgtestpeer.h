#ifndef UPGTESTPEER_H
#define UPGTESTPEER_H

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

// A scripted stand-in for a headset on a pseudo-terminal, for the exchanges the emulator does
// not misbehave in: the test decides, chunk by chunk, what the peer writes back.
// The slave is reached through a stable symlink, like the emulator's ports.
class UpgTestPeer
{
public:
    // Called on the peer's own thread with every chunk read from the tool; the bytes it returns
    // are written back at once.
    using Handler = std::function<QByteArray(const QByteArray &chunk)>;

    explicit UpgTestPeer(const QString &linkPath);
    ~UpgTestPeer();

    bool start(Handler handler);
    void stop();
    QString path() const { return _linkPath; }

    // Writes bytes to the tool from any thread.
    void write(const QByteArray &bytes);
    // Everything received so far.
    QByteArray received() const;

    // One KDP frame as a headset sends it (sync 0xAA).
    static QByteArray kdp_frame(quint8 cmd, const QByteArray &payload);
    // Splits complete KDP frames (any sync byte) off the front of buffer: command and payload.
    static QList<QPair<quint8, QByteArray>> take_kdp_frames(QByteArray &buffer);
    // An RtxFrame with its CRC-16/XMODEM.
    static QByteArray rtx_frame(const QByteArray &payload, bool badCrc = false);

private:
    void loop();

    QString _linkPath;
    int _master = -1;
    int _slaveKeep = -1; // keeps the slave open: no EIO on the master while the tool is closed
    Handler _handler;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    mutable QMutex _mutex;
    QByteArray _received;
};

#endif // UPGTESTPEER_H
