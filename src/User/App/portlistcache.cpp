#include "App/portlistcache.h"

#include <sys/stat.h>

QByteArray PortListCache::change_stamp()
{
    // Nanosecond modification times of the folders that change when a serial device comes or
    // goes (0 for a folder that does not exist).
    static const char *const kWatched[] = {"/dev", "/dev/serial/by-id", "/run/udev/data"};
    QByteArray stamp;
    for (const char *path : kWatched) {
        struct stat st;
        if (::stat(path, &st) == 0) {
            stamp += QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
                     QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ';';
        } else {
            stamp += "0;";
        }
    }
    return stamp;
}

QList<QSerialPortInfo> PortListCache::ports()
{
    const QByteArray stamp = change_stamp();
    if (!_age.isValid() || _age.hasExpired(REFRESH_MS) || stamp != _stamp) {
        _ports = QSerialPortInfo::availablePorts();
        _stamp = stamp;
        _age.start();
    }
    return _ports;
}
