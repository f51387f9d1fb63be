#ifndef STATIONPORTS_H
#define STATIONPORTS_H

#include <QList>
#include <QString>
#include <QStringList>

// A port the user named, as the scanner lists it, and the name the station shows for it.
struct NamedPort
{
    QString listed; // the scanner's name (what is opened and probed)
    QString given;  // the name the user gave, or the path a glob matched
};

// The listed ports a name on the command line selects. People name a port the way their system
// shows it: the scanner's own name, a system port with /dev/ in front, a /dev/serial/by-id/ link,
// the device such a link points to, or a path relative to base (the folder the station was
// started in); all of them are the same port when their canonical paths are. A glob
// ('/dev/serial/by-id/*K2918*') selects every listed port a matching path leads to, in the
// glob's order. Empty when the name selects no listed port.
QList<NamedPort> ports_named(const QString &name, const QStringList &listed, const QString &base);

// True for a name with glob characters (*, ? or [).
bool is_port_glob(const QString &name);

#endif // STATIONPORTS_H
