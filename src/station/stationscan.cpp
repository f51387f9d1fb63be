#include "stationscan.h"

#include "App/uartprobe.h"
#include "transport/portname.h"

#include <QEventLoop>
#include <QTimer>

namespace {

// One scan cycle asks every port at once and gives up on a port within its 500 ms ask
// time-out, or 3 s after the requests went out at the latest; this covers a loaded machine.
constexpr int kScanLimitMs = 20000;

} // namespace

StationScan::StationScan()
{
    UartProbe::set_card_registry(this);
}

StationScan::~StationScan()
{
    stop_watch();
    UartProbe::set_card_registry(nullptr);
}

QList<StationScan::PortState> StationScan::ports()
{
    QList<PortState> out;
    const QList<UartProbe::PortEntry> entries = UartProbe::available_ports(_cache);
    for (const UartProbe::PortEntry &e : entries)
        out.append({e.name, !e.description.isEmpty(), e.busy});
    return out;
}

bool StationScan::has_card(const QString &port)
{
    QMutexLocker locker(&_mutex);
    if (_taken.contains(port))
        return true;
    return _onlyListed && !_allowed.contains(port);
}

QList<DevInfo> StationScan::scan_once(const QStringList &only)
{
    {
        QMutexLocker locker(&_mutex);
        _onlyListed = !only.isEmpty();
        _allowed = QSet<QString>(only.begin(), only.end());
        _taken.clear();
    }
    // The scanner emits nothing while no port is listed at all: nothing to wait for then.
    bool any = false;
    const QList<PortState> listed = ports();
    for (const PortState &p : listed)
        any = any || (p.usable && !p.busy && (only.isEmpty() || only.contains(p.name)));
    if (!any)
        return {};

    UartProbe *probe = UartProbe::get_instance();
    QEventLoop loop;
    QList<DevInfo> found;
    QMutex foundMutex;
    bool done = false;
    // Runs on the scanner's thread at the end of its cycle: the list is taken there, before the
    // next cycle clears it; the loop on this thread is told through its queue.
    auto take = [&] {
        QMutexLocker locker(&foundMutex);
        if (done)
            return;
        done = true;
        found = probe->device_list();
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    };
    QObject context;
    connect(probe, &UartProbe::signal_find_dev, &context, take, Qt::DirectConnection);
    connect(probe, &UartProbe::signal_not_find_dev, &context, take, Qt::DirectConnection);
    QTimer::singleShot(kScanLimitMs, &loop, &QEventLoop::quit);
    probe->Start();
    loop.exec();
    probe->Stop();
    disconnect(probe, nullptr, &context, nullptr);
    QMutexLocker locker(&foundMutex);
    return found;
}

void StationScan::start_watch()
{
    {
        QMutexLocker locker(&_mutex);
        _onlyListed = false;
        _allowed.clear();
        _taken.clear();
        _watching = true;
    }
    UartProbe *probe = UartProbe::get_instance();
    // Runs on the scanner's thread: the found ports are taken before its next cycle begins, so
    // each headset is reported once; the list reaches this object's thread through its queue.
    connect(
        probe, &UartProbe::signal_find_dev, this,
        [this, probe] {
            const QList<DevInfo> devices = probe->device_list();
            {
                QMutexLocker locker(&_mutex);
                for (const DevInfo &d : devices)
                    _taken.insert(port_name_load(d.com));
            }
            QMetaObject::invokeMethod(
                this, [this, devices] { emit signal_found(devices); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    probe->Start();
}

void StationScan::stop_watch()
{
    {
        QMutexLocker locker(&_mutex);
        if (!_watching)
            return;
        _watching = false;
    }
    UartProbe *probe = UartProbe::get_instance();
    probe->Stop();
    disconnect(probe, nullptr, this, nullptr);
}

void StationScan::release(const QString &port)
{
    {
        QMutexLocker locker(&_mutex);
        _taken.remove(port);
    }
    UartProbe::get_instance()->probe_afresh(port);
}
