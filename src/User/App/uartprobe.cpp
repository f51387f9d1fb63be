#include "App/uartprobe.h"
#include "App/cardregistry.h"
#include "App/mythread.h"
#include "Module/communication.h"
#include "Module/fifomsg.h"
#include "Module/servicerecord.h"
#include "Utilities/loghandler.h"
#include "Utilities/sleepwhile.h"
#include "Utilities/tsanhandoff.h"
#include "platform/seriallock.h"
#include "transport/fifo.h"
#include "transport/fixedtext.h"
#include "transport/portname.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>
#include <QSet>

#include <cstring>

namespace {

constexpr quint8 kCmdDevInfo = 0xB1;
// The headset answers 0xB1 at once; 500 ms covers a slow adapter.
constexpr int kAskTimeoutMs = 500;
// A session reports its answer, time-out or error within the ask time-out. Should its record
// still be lost (an answer too large for the record buffer, a FIFO overrun), the cycle gives the
// port up this long after the requests went out instead of waiting for ever.
constexpr int kGiveUpMs = 3000;
// A Stop looks whether the worker has ended this often, running its thread's events between.
constexpr int kWorkerEndCheckMs = 5;
constexpr int kIdleMs = 1000;
// A port that stays present is probed when it appears and this many times more.
constexpr int kMaxReprobes = 3;
// The scanner's record buffer: a longer answer (more than 951 payload bytes) is skipped.
constexpr int kAnswerPayloadMax = 951;
// The answers and time-outs of a whole cycle reach the scanner's FIFO in one go when their
// ports are ready together (one event processing hands them all on): its FIFO holds a full-size
// record for this many ports, where a session's FIFO holds some 24 probe answers. Records that
// do not fit push out the oldest, and the reader loses what was pending.
constexpr int kPortsAtOnce = 128;
constexpr int kScannerFifoCapacity =
    kPortsAtOnce * (FIFO_HEADER_SIZE + fifo_msg_buffer_size(kAnswerPayloadMax));
constexpr int kTextSize = 16;
static_assert(sizeof(DevInfo::dev) == kTextSize && sizeof(DevInfo::mcu) == kTextSize &&
                  sizeof(DevInfo::hd) == kTextSize && sizeof(DevInfo::rtx) == kTextSize,
              "the device record keeps the answer's four texts");

} // namespace

// The system's serial ports, then the extra ports named by K2918_EXTRA_PORTS (':'-separated
// device paths, such as virtual or remote serial ports, which the system does not list).
QList<UartProbe::PortEntry> UartProbe::available_ports(PortListCache &cache)
{
    QList<PortEntry> ports;
    const QList<QSerialPortInfo> infos = cache.ports();
    for (const QSerialPortInfo &info : infos)
        ports.append({info.portName(), info.description(), info.isBusy()});
    const QStringList paths = extra_port_paths();
    for (const QString &path : paths) {
        if (!QFileInfo::exists(path))
            continue;
        // Busy while another program (or a card) has it open, as for a system port.
        ports.append({path, QStringLiteral("Extra serial port"), serial_port_held(path)});
    }
    return ports;
}

QStringList UartProbe::extra_port_paths()
{
    return qEnvironmentVariable("K2918_EXTRA_PORTS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

K2918_SINGLETON_IMPL(UartProbe)

QMutex UartProbe::_registryMutex;
CardRegistry *UartProbe::_pRegistry = nullptr;

UartProbe::UartProbe() = default;

UartProbe::~UartProbe()
{
    // The main window stops the scanner first; should it not have, the thread must still end
    // before the scanner it uses is gone.
    if (_started)
        Stop();
}

int UartProbe::Start()
{
    QMutexLocker locker(&_runMutex);
    if (_started) {
        KLOG_TAG << "Already started!";
        return 0;
    }
    _started = true;
    // A Start inside the wait of a Stop (a click or the find handled while the last scan cycle
    // finishes): the loop being stopped still uses the worker-only port lists, so the new loop
    // is left to that Stop, which starts it once the old one has ended.
    if (_pStopping)
        return 0;
    launch_worker();
    return 0;
}

void UartProbe::launch_worker()
{
    const int generation = ++_generation;
    _running = true;
    // The loop is handed its generation; it reaches the scanner through _pInstance, which is
    // set before any Start and cleared only after the destructor's Stop.
    // The thread's one argument carries the generation number, not an address.
    _pWorker = new MyThread(
        &UartProbe::scan_thread,
        reinterpret_cast<void *>(qintptr(generation))); // NOLINT(performance-no-int-to-ptr)
}

void UartProbe::wait_worker_end(MyThread *worker)
{
    // The worker finishes its scan cycle first, and may be waiting in the blocking queued
    // emission of signal_find_dev for a slot on this thread: this thread runs its events and
    // sleeps on them in short slices until the worker has ended. Not woken by the thread's
    // finished signal: its emission reads the thread object on the worker's thread while this
    // one may already be deleting it.
    while (!worker->isFinished())
        wait_events(kWorkerEndCheckMs);
}

int UartProbe::Stop()
{
    QMutexLocker locker(&_runMutex);
    if (!_started) {
        KLOG_TAG << "Not Start!";
        return 0;
    }
    _started = false;
    if (_pStopping) {
        // Inside the wait of another Stop, after a Start made there: that start is cancelled,
        // and this Stop too returns only once the old loop has ended. The outer Stop deletes
        // the worker.
        wait_worker_end(_pStopping);
        return 0;
    }
    _running = false;
    // The loop may be in its idle sleep.
    _watch.wake();
    MyThread *worker = _pWorker;
    _pWorker = nullptr;
    _pStopping = worker;
    wait_worker_end(worker);
    _pStopping = nullptr;
    delete worker;
    // Started again while this Stop waited: now the new loop has the port lists to itself.
    if (_started)
        launch_worker();
    return 0;
}

bool UartProbe::stopping() const
{
    return _pStopping != nullptr;
}

QList<DevInfo> UartProbe::device_list()
{
    QMutexLocker locker(&_listMutex);
    return _devList;
}

void UartProbe::set_card_registry(CardRegistry *registry)
{
    QMutexLocker locker(&_registryMutex);
    _pRegistry = registry;
}

bool UartProbe::has_card(const QString &port)
{
    QMutexLocker locker(&_registryMutex);
    return _pRegistry && _pRegistry->has_card(port);
}

void UartProbe::scan_thread(void *arg)
{
    _pInstance->scan_loop(int(reinterpret_cast<qintptr>(arg)));
}

bool UartProbe::keep_running(int generation) const
{
    return _running && _generation == generation;
}

void UartProbe::scan_loop(int generation)
{
    Communication *hub = Communication::get_instance();
    _knownPorts.clear();
    _refusedPorts.clear();
    // Created here, before any session of the scanner opens it, with the room of the whole
    // cycle.
    BuffItem *fifo = hub->open_fifo(scanner_fifo_name(), kScannerFifoCapacity);
    if (!fifo)
        return;

    while (keep_running(generation)) {
        // A device that comes after this point ends the cycle's idle sleep; one that came before
        // is in the list taken now.
        _watch.follow(extra_port_paths());
        _watch.take_changes();
        const QStringList ports = scan_ports();
        if (ports.isEmpty()) {
            // No port at all: no probe and no signal, the loop wakes once a second.
            idle(generation);
            rebuild_known_ports(ports);
            continue;
        }
        Pending pending = send_probes(ports);
        if (pending.isEmpty())
            idle(generation);
        rebuild_known_ports(ports);
        {
            QMutexLocker locker(&_listMutex);
            _devList.clear();
        }
        collect_answers(pending, fifo);
        report_cycle();
    }
    _watch.unfollow();
    hub->close_fifo(fifo);
}

UartProbe::Pending UartProbe::send_probes(const QStringList &ports)
{
    Communication *hub = Communication::get_instance();
    Pending pending;
    for (const QString &port : ports) {
        if (!to_be_probed(port))
            continue;
        qDebug("Find Com:%s", port.toUtf8().constData());
        if (has_card(port)) {
            qDebug("Ui Already exists!");
            continue;
        }
        // Requests go out with sync byte 0xBB, answers come back with 0xAA.
        UartSession *session = hub->add_session(port, scanner_fifo_name(), true);
        if (!session)
            continue;
        if (hub->write(char(kCmdDevInfo), nullptr, 0, session, kAskTimeoutMs) < 0)
            hub->del_session(session);
        else
            pending.insert(port, session);
    }
    return pending;
}

void UartProbe::collect_answers(Pending &pending, BuffItem *fifo)
{
    Communication *hub = Communication::get_instance();
    const QDeadlineTimer giveUp(kGiveUpMs);
    char buffer[fifo_msg_buffer_size(kAnswerPayloadMax)];
    while (!pending.isEmpty()) {
        if (giveUp.hasExpired()) {
            give_up(pending);
            return;
        }
        const int n = hub->read_fifo(buffer, int(sizeof(buffer)), 0, fifo);
        FifoRecord record;
        if (n <= 0 || !fifo_msg_decode(buffer, n, &record)) {
            // The sessions' answers, time-outs and errors come in while this thread processes
            // its events: it sleeps until the first of them.
            wait_events(int(qMax<qint64>(1, giveUp.remainingTime())));
            continue;
        }
        // Only the first record of each probed port counts: a second frame from the same
        // headset, or a record of another reader's session, is not an answer awaited here.
        UartSession *session = pending.take(record.port());
        if (!session)
            continue;
        take_record(record);
        hub->del_session(session);
    }
}

void UartProbe::take_record(const FifoRecord &record)
{
    const char *com = record.com.constData();
    switch (record.type) {
    case FIFO_MSG_ANSWER:
        qDebug("%s MSG: %s", com, fixed_bytes(record.payload, record.len).constData());
        parse_answer(record);
        break;
    case FIFO_MSG_TIMEOUT:
        qDebug("%s TimeOut", com);
        break;
    case FIFO_MSG_PORT_ERROR:
        qDebug("%s ERR", com);
        break;
    default:
        break;
    }
}

void UartProbe::give_up(Pending &pending)
{
    Communication *hub = Communication::get_instance();
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        qDebug("%s TimeOut", it.key().toUtf8().constData());
        hub->del_session(it.value());
    }
    pending.clear();
}

void UartProbe::report_cycle()
{
    bool found;
    {
        QMutexLocker locker(&_listMutex);
        found = !_devList.isEmpty();
    }
    // The card manager is connected with a blocking queued connection: the emission returns
    // after it has copied the list on the user-interface thread.
    if (found)
        emit signal_find_dev();
    else
        emit signal_not_find_dev();
    tsan_blocking_emission_returned();
}

QStringList UartProbe::scan_ports()
{
    QStringList kept;
    QSet<QString> refused;
    const QList<PortEntry> ports = available_ports(_portCache);
    for (const PortEntry &port : ports) {
        if (!port_name_fits(port.name)) {
            // Checked here once for the whole program: every record and FIFO name after this
            // holds the whole name. Logged when the port appears, not at every cycle.
            if (!_refusedPorts.contains(port.name))
                qDebug("Port name longer than %d bytes, not scanned: %s", PORT_NAME_MAX,
                       port.name.toUtf8().constData());
            refused.insert(port.name);
        } else if (!port.busy && !port.description.isEmpty()) {
            // A port held open by a device card, or by any other program, is busy.
            kept.append(port.name);
        }
    }
    _refusedPorts = refused;
    return kept;
}

void UartProbe::probe_afresh(const QString &port)
{
    QMutexLocker locker(&_afreshMutex);
    _afresh.insert(port);
}

bool UartProbe::to_be_probed(const QString &port)
{
    bool afresh;
    {
        QMutexLocker locker(&_afreshMutex);
        afresh = _afresh.remove(port);
    }
    if (afresh) {
        // Seen unplugged by the caller, though maybe by no scan cycle: a port that is new.
        for (int i = 0; i < _knownPorts.size(); ++i) {
            if (_knownPorts.at(i).first == port) {
                _knownPorts.removeAt(i);
                break;
            }
        }
        return true;
    }
    for (QPair<QString, int> &known : _knownPorts) {
        if (known.first != port)
            continue;
        if (known.second >= kMaxReprobes)
            return false;
        ++known.second;
        return true;
    }
    return true;
}

void UartProbe::rebuild_known_ports(const QStringList &ports)
{
    QList<QPair<QString, int>> rebuilt;
    for (const QString &port : ports) {
        int count = 0;
        for (const QPair<QString, int> &known : qAsConst(_knownPorts)) {
            if (known.first == port) {
                count = known.second;
                break;
            }
        }
        rebuilt.append(qMakePair(port, count));
    }
    _knownPorts = rebuilt;
}

void UartProbe::idle(int generation)
{
    // The thread's one wait on its events: Stop wakes it through the watch, and a serial device
    // that comes or goes ends it, so that a headset plugged in is probed at once rather than up
    // to a second later.
    const QDeadlineTimer end(kIdleMs);
    while (keep_running(generation) && !_watch.has_news()) {
        const qint64 left = end.remainingTime();
        if (left <= 0)
            return;
        wait_events(int(left));
    }
}

void UartProbe::parse_answer(const FifoRecord &msg)
{
    // The answer begins with four 16-byte texts: dev, mcu, hd, rtx. A short answer reads as
    // zeros beyond its end; a text fills at most its 16 bytes.
    QByteArray texts[4];
    for (int i = 0; i < 4; ++i) {
        const int at = i * kTextSize;
        texts[i] = fixed_bytes(msg.payload + at, qBound(0, msg.len - at, kTextSize));
    }

    DevInfo info;
    std::memset(&info, 0, sizeof(info));
    port_name_store(info.com, msg.port());
    fixed_store(info.dev, texts[0]);
    fixed_store(info.mcu, texts[1]);
    fixed_store(info.hd, texts[2]);
    fixed_store(info.rtx, texts[3]);
    qDebug("Dev:%s,MCU:%s,HD:%s,RTX:%s", texts[0].constData(), texts[1].constData(),
           texts[2].constData(), texts[3].constData());

    const QByteArray &dev = texts[0];
    if (dev.contains("k2918-BS"))
        info.type = DEV_TYPE_MASTER;
    else if (dev.contains("k2918-PU"))
        info.type = DEV_TYPE_SLAVE;
    else if (dev.contains("k2918-XX"))
        info.type = DEV_TYPE_UNKNOWN;
    else {
        qDebug("Unknown Dev Type");
        return;
    }
    // The jobs that follow record what the headset was.
    ServiceRecord::note_device(info);
    QMutexLocker locker(&_listMutex);
    _devList.append(info);
}
