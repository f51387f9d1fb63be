#ifndef DEVICEWATCH_H
#define DEVICEWATCH_H

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QStringList>

// Lets the scanner's idle sleep end as soon as a serial device may have come or gone: watches
// (inotify) the folders where serial device nodes and their device-database entries appear,
// and the folders of the extra ports, where only the extra ports' own names count. A port is
// still found by the next scan cycle; this only tells when that cycle is worth starting early.
class DeviceWatch
{
public:
    DeviceWatch();
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch &) = delete;
    DeviceWatch &operator=(const DeviceWatch &) = delete;

    // Watches the system's device folders and the folders of these extra port paths (a folder
    // missing now is tried again at the next call). On the scanning thread.
    void follow(const QStringList &extraPorts);
    // Forgets the changes seen so far; true when one of them counted. On the scanning thread.
    bool take_changes();
    // Sleeps up to ms milliseconds: true as soon as a watched device comes or goes, false when
    // the time passed or wake() was called. On the scanning thread.
    bool wait(int ms);
    // Ends a wait() at once (the next one too, when none is running). Any thread.
    void wake();

private:
    // What counts in one watched folder: every entry, or only the named ones.
    struct Folder
    {
        QByteArray path;
        bool anyName = false;
        QSet<QByteArray> names;
    };
    // Reads the pending events: true when one of them counted.
    bool read_events();

    int _inotifyFd = -1;
    int _wakeFd = -1;
    QHash<int, Folder> _folders; // by watch descriptor
};

#endif // DEVICEWATCH_H
