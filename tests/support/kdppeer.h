#ifndef KDPPEER_H
#define KDPPEER_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <thread>

// A minimal headset stand-in on a pseudo-terminal, for tests that need answers the emulator
// does not give (such as a payload of an exact size): it answers each KDP command it receives
// with the payload set for that command, in a frame with sync byte 0xAA, and records the
// commands. The pty's slave is reached through the symlink path().
class KdpPeer
{
public:
    explicit KdpPeer(const QString &path);
    ~KdpPeer();
    bool start();
    QString path() const { return _path; }
    void set_answer(quint8 cmd, const QByteArray &payload);
    QList<quint8> received() const;

private:
    void run();
    void handle_frames();

    QString _path;
    int _master = -1;
    int _slaveKeep = -1;
    std::thread _thread;
    std::atomic<bool> _quit{false};
    mutable QMutex _mutex;
    QHash<quint8, QByteArray> _answers;
    QList<quint8> _received;
    QByteArray _rx;
};

#endif // KDPPEER_H
