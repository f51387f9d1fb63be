/*
 * Serves a kept port list until its stamp or age goes stale.
 */
#include "App/portlistcache.h"
#include "platform/devicewatch.h"

QList<QSerialPortInfo> PortListCache::ports()
{
    // Taken before listing, so a change during it causes a relist next call.
    const QByteArray stamp = DeviceWatch::change_stamp();
    if (!_age.isValid() || _age.hasExpired(REFRESH_MS) || stamp != _stamp) {
        _ports = QSerialPortInfo::availablePorts();
        _stamp = stamp;
        _age.start();
    }
    return _ports;
}
