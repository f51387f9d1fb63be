#ifndef PTYPEER_H
#define PTYPEER_H

#include <QByteArray>
#include <QString>

#include <termios.h>

// Plays the headset's end of a serial line in tests: a pseudo-terminal pair whose slave is
// what the code under test opens (by its path or a symlink), while the test reads and writes
// the master. An extra raw-mode fd on the slave keeps the master free of EIO while the port is
// closed, and undoes the echo / canonical defaults of a fresh pty.
class PtyPeer
{
public:
    PtyPeer() = default;
    ~PtyPeer();
    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;

    // Creates the pair; with a linkPath the slave is also reached through that symlink.
    bool open(const QString &linkPath = QString());
    // The name the code under test opens: the symlink if any, else the slave's path.
    QString port_name() const;
    QString slave_path() const { return _slavePath; }
    bool is_open() const { return _master >= 0; }

    // Writes bytes as the headset; returns the count written or -1.
    int write(const QByteArray &bytes);
    // Whatever the tool has sent so far (no waiting).
    QByteArray read_available();
    // Processes events (the tool's queued writes leave the port only then) until at least
    // minBytes arrived or timeoutMs passed; returns everything read.
    QByteArray read_until(int minBytes, int timeoutMs);
    // Line speed the tool set on the port, e.g. B115200; 0 when unknown.
    speed_t line_speed() const;

    // Pulls the device: closes the master and the extra fd and removes the symlink.
    void unplug();

private:
    int _master = -1;
    int _extra = -1;
    QString _slavePath;
    QString _linkPath;
};

#endif // PTYPEER_H
