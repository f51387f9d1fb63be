#ifndef UARTPROBE_H
#define UARTPROBE_H

#include "App/devinfo.h"
#include "App/portlistcache.h"
#include "Utilities/singleton.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <atomic>

class CardRegistry;
class MyThread;

// Finds headsets: on a thread of its own it lists the serial ports again and again, asks every
// new port that no device card uses for its identity (command 0xB1) and keeps the devices that
// answered with a known type. After each scan cycle with ports it emits signal_find_dev() or
// signal_not_find_dev().
class UartProbe : public QObject
{
    Q_OBJECT
    K2918_SINGLETON(UartProbe)
public:
    int Start();
    int Stop();
    // True while a Stop waits for the scanning loop to end (and so processes events on the
    // user-interface thread): the scanner must not be destroyed from inside that wait.
    bool stopping() const;
    QList<DevInfo> device_list();
    // The ports that have a device card are skipped; the card manager registers itself here
    // (and nullptr when it goes). Without a registry no port has a card. Class-wide, so that
    // registering neither needs nor creates a scanner.
    static void set_card_registry(CardRegistry *registry);

    // One serial port as the scan sees it.
    struct PortEntry
    {
        QString name;
        QString description;
        bool busy;
    };
    // The ports a scan cycle starts from (busy ones and ones without description included).
    static QList<PortEntry> available_ports(PortListCache &cache);

signals:
    void signal_find_dev();
    void signal_not_find_dev();

private:
    UartProbe();
    ~UartProbe() override;

    void launch_worker();
    void wait_worker_end(MyThread *worker);
    static void scan_thread(void *arg);
    void scan_loop(int generation);
    bool keep_running(int generation) const;
    QStringList scan_ports();
    bool to_be_probed(const QString &port);
    static bool has_card(const QString &port);
    void rebuild_known_ports(const QStringList &ports);
    void sleep_while_running(int ms, int generation);
    void parse_answer(const char *record, int size);

    QMutex _listMutex;
    // Guards _pRegistry; held across its has_card, so that the registry cannot go meanwhile.
    static QMutex _registryMutex;
    static CardRegistry *_pRegistry;
    QList<DevInfo> _devList;
    std::atomic<bool> _started{false};
    // Recursive: Stop processes the user-interface thread's events while it waits, and a slot
    // run there may call Stop or Start again; a plain mutex would deadlock on itself.
    QRecursiveMutex _runMutex;
    MyThread *_pWorker = nullptr;
    // The worker a Stop is waiting for, while it waits (user-interface thread only).
    MyThread *_pStopping = nullptr;
    std::atomic<bool> _running{false};
    // Numbers each Start; a scanning loop goes on only while it belongs to the latest one, so a
    // loop being stopped never takes over from a newer one started meanwhile.
    std::atomic<int> _generation{0};
    // Worker thread only.
    QList<QPair<QString, int>> _knownPorts;
    PortListCache _portCache;
};

#endif // UARTPROBE_H
