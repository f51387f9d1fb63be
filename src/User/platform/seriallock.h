#ifndef SERIALLOCK_H
#define SERIALLOCK_H

#include <QString>

// Whether some live process holds the serial port at this path open, told the way the serial
// port library tells it for the ports the system lists (the extra ports are not listed, so the
// scanner asks here). Only looks: an open elsewhere is never disturbed. Any thread.
bool serial_port_held(const QString &path);

// A job's claim on its headset's port for the whole job: a role switch closes the port while
// the headset restarts (seconds), and no other program may take it then. While a claim stands
// and this process does not hold the port open itself, it holds the port's lock file, so that
// every program that honours the lock (this project's scanners among them) sees the port busy.
// Claims nest; any thread.
void serial_port_claim(const QString &path);
void serial_port_unclaim(const QString &path);
// Around this process's own open of the port: the claim's lock is lifted just before the serial
// port library takes its own, and taken again once the port is closed (or the open failed).
void serial_port_before_open(const QString &path);
void serial_port_after_close(const QString &path);

#endif // SERIALLOCK_H
