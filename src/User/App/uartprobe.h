#ifndef UARTPROBE_H
#define UARTPROBE_H

#include "App/portlistcache.h"
#include "Module/devinfo.h"
#include "Utilities/singleton.h"
#include "platform/devicewatch.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>

struct BuffItem;
class CardRegistry;
struct FifoRecord;
class MyThread;
class UartSession;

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
    // A port whose headset the caller saw unplugged: when it is listed again it is probed as a
    // new port, even if no scan cycle saw it gone (a quick unplug and plug-in between cycles
    // would otherwise find it out of probes). Any thread.
    void probe_afresh(const QString &port);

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

    // Sessions awaiting their record in a scan cycle, by port name.
    using Pending = QHash<QString, UartSession *>;

    void launch_worker();
    void wait_worker_end(MyThread *worker);
    static void scan_thread(void *arg);
    // The scanning loop and the steps of one scan cycle, on the worker thread.
    void scan_loop(int generation);
    bool keep_running(int generation) const;
    // The ports worth a look: listed, name not too long, not busy, with a description.
    QStringList scan_ports();
    bool to_be_probed(const QString &port);
    static bool has_card(const QString &port);
    // Asks every port due for a probe for its identity; the sessions whose request went out.
    Pending send_probes(const QStringList &ports);
    void rebuild_known_ports(const QStringList &ports);
    // Reads the records of the cycle's sessions until each has had its one, or the cycle gives
    // the rest up; each session is deleted after its record.
    void collect_answers(Pending &pending, BuffItem *fifo);
    void take_record(const FifoRecord &record);
    void give_up(Pending &pending);
    void parse_answer(const FifoRecord &msg);
    // Emits signal_find_dev() or signal_not_find_dev() for the cycle's device list.
    void report_cycle();
    // Sleeps a second, or until the loop is to end or a serial device comes or goes.
    void idle(int generation);
    // The extra ports' paths, as K2918_EXTRA_PORTS names them.
    static QStringList extra_port_paths();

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
    // Listed ports whose names are too long to carry, already logged.
    QSet<QString> _refusedPorts;
    QMutex _afreshMutex;
    QSet<QString> _afresh;
    PortListCache _portCache;
    // Ends the idle sleep early when a device appears (worker thread; wake() from Stop).
    DeviceWatch _watch;
};

#endif // UARTPROBE_H
