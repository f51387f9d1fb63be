#ifndef PORTLISTCACHE_H
#define PORTLISTCACHE_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QSerialPortInfo>

// The system's serial ports as QSerialPortInfo::availablePorts() lists them, taken again only
// when something changed. Listing walks every tty device of the system through the device
// database (thousands of file opens, some 20 ms of CPU), which the scanner would otherwise pay
// once a second while it waits for a headset. A port is added or removed together with its node
// in /dev, and its description arrives with its entry in the device database: the list is taken
// again when either folder changed (DeviceWatch::change_stamp), and at the latest after
// REFRESH_MS. Busy is not cached: QSerialPortInfo::isBusy() looks at the port's lock file each
// time it is asked.
class PortListCache
{
public:
    static constexpr int REFRESH_MS = 30000;

    QList<QSerialPortInfo> ports();

private:
    QList<QSerialPortInfo> _ports;
    QByteArray _stamp;
    QElapsedTimer _age; // invalid until the first listing
};

#endif // PORTLISTCACHE_H
