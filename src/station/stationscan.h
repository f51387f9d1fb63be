#ifndef STATIONSCAN_H
#define STATIONSCAN_H

#include "App/cardregistry.h"
#include "App/portlistcache.h"
#include "Module/devinfo.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

// The station's one adapter to the port scanner: it lets the scanner probe only the ports the
// station wants (standing in for the card manager's list of open cards), runs one scan cycle or
// keeps scanning for watch, and lists the ports the scan starts from.
class StationScan : public QObject, public CardRegistry
{
    Q_OBJECT
public:
    struct PortState
    {
        QString name;
        bool usable = false; // listed with a description: the scanner would probe it
        bool busy = false;
    };

    StationScan();
    ~StationScan() override;

    // The ports as the scanner lists them (the system's and K2918_EXTRA_PORTS).
    QList<PortState> ports();

    // One scan cycle over the given ports (all usable ports when empty); the headsets found.
    QList<DevInfo> scan_once(const QStringList &only);

    // Keep scanning; every headset found is reported once by signal_found and its port is no
    // longer probed until release(port).
    void start_watch();
    void stop_watch();
    void release(const QString &port);

    // Asked on the scanner's thread.
    bool has_card(const QString &port) override;

signals:
    void signal_found(const QList<DevInfo> &devices);

private:
    PortListCache _cache;
    QMutex _mutex; // guards the sets below (the scanner's thread asks has_card)
    bool _onlyListed = false;
    QSet<QString> _allowed; // with _onlyListed: the ports that may be probed
    QSet<QString> _taken;   // ports not to probe (found in watch, until released)
    bool _watching = false;
};

#endif // STATIONSCAN_H
