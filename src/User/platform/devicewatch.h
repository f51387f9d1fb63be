#ifndef DEVICEWATCH_H
#define DEVICEWATCH_H

#include <QByteArray>
#include <QStringList>

#include <memory>

// Lets the scanner's idle sleep end as soon as a serial device may have come or gone: watches
// the places where the system's serial devices and their descriptions appear, and the folders
// of the extra ports, where only the extra ports' own names count. A port is still found by the
// next scan cycle; this only tells when that cycle is worth starting early. The scanning thread
// sleeps in its event wait (wait_events): a change, and wake(), are events of that thread.
class DeviceWatch
{
public:
    DeviceWatch();
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch &) = delete;
    DeviceWatch &operator=(const DeviceWatch &) = delete;

    // Watches the system's device folders and the folders of these extra port paths (a folder
    // missing now is tried again at the next call). From the first call on, a change and a
    // wake() end the calling thread's event wait. On the scanning thread.
    void follow(const QStringList &extraPorts);
    // Before the scanning thread ends: its event wait is no longer ended by the watch.
    void unfollow();
    // Forgets the changes and the wake() seen so far; true when one of the changes counted. On
    // the scanning thread.
    bool take_changes();
    // Whether a change that counts, or a wake(), came since take_changes(): the idle sleep is
    // over. On the scanning thread.
    bool has_news();
    // Ends the idle sleep at once (the next one too, when none is running). Any thread.
    void wake();

    // A stamp of the system's serial device folders: another value whenever a serial device may
    // have come or gone since the last stamp. Any thread.
    static QByteArray change_stamp();
    // A stamp of the device a port's path leads to (through its links): another value once the
    // device was unplugged and plugged in again, even between two looks; empty when the path
    // leads to no device now. A name without a folder is one of /dev. Any thread.
    static QByteArray plugging_stamp(const QString &port);

private:
    struct Private;
    std::unique_ptr<Private> _pPrivate;
};

#endif // DEVICEWATCH_H
