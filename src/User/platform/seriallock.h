#ifndef SERIALLOCK_H
#define SERIALLOCK_H

#include <QString>

// Whether some live process holds the serial port at this path open, told the way the serial
// port library tells it for the ports the system lists (the extra ports are not listed, so the
// scanner asks here). Only looks: an open elsewhere is never disturbed. Any thread.
bool serial_port_held(const QString &path);

#endif // SERIALLOCK_H
