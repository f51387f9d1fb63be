#ifndef STATIONTRAY_H
#define STATIONTRAY_H

#include <QJsonObject>
#include <QMap>
#include <QString>

// The tray as the web page shows it: one tile per port with the headset's identity (the keys of
// list --json), whether it is plugged, its running job and its last result. Lives on the
// station's thread; the web server gets its JSON text, never the tray itself.
class StationTray
{
public:
    // A headset found on its port: a new tile (what the port showed before is gone).
    void device(const QJsonObject &identity);
    void progress(const QString &port, const QString &job, const QString &stage, int percent,
                  double seconds);
    // result: a JobResult name (or skipped); error, stage and headset may be empty. After a
    // switch that ran, the tile's versions are the job's versions after it (mcuAfter, rtxAfter;
    // empty: nobody knows them until the headset is asked again), and its role, type and state
    // follow from them and the tile's catalogue versions.
    void result(const QString &port, const QString &job, const QString &result, double seconds,
                const QString &error, const QString &stage, const QString &headset,
                const QString &mcuAfter = QString(), const QString &rtxAfter = QString());
    void unplugged(const QString &port);

    // The tiles in port order: a JSON array on one line.
    QByteArray json() const;
    // Grows with every change, so that a reader sends the tiles only when they changed.
    quint64 version() const { return _version; }

private:
    QMap<QString, QJsonObject> _tiles;
    quint64 _version = 0;
};

#endif // STATIONTRAY_H
