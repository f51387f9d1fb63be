// The port scanner against emulated headsets over ptys, offered through K2918_EXTRA_PORTS.
#include "App/cardregistry.h"
#include "App/shutdown.h"
#include "App/uartprobe.h"
#include "Module/buffmanage.h"
#include "Module/communication.h"
#include "Module/devinfo.h"
#include "Module/settingmanage.h"
#include "Utilities/tsanhandoff.h"
#include "headset.h"
#include "kdppeer.h"
#include "testsupport.h"
#include "transport/fixedtext.h"
#include "transport/portname.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr quint8 kCmdDevInfo = 0xB1;
// Upper bounds for waits on cycles and records; generous for loaded machines.
constexpr int kWaitMs = 60000;

// One scan cycle as seen at its signal: found or not, the device list of that cycle, and the
// number of 0xB1 requests each emulated headset had received by then.
struct Cycle
{
    bool found = false;
    QList<DevInfo> devices;
    QList<int> probes;
    qint64 atMs = 0;
};

// The context of the blocking queued slot below: tells a ThreadSanitizer build, as the card
// manager does, that the slot has run (see tsanhandoff.h).
class BlockingReceiver : public QObject
{
protected:
    bool event(QEvent *event) override
    {
        const bool handled = QObject::event(event);
        if (event->type() == QEvent::MetaCall)
            tsan_blocking_slot_done();
        return handled;
    }
};

// Receives the scanner's signals the way the card manager does: signal_find_dev through a
// blocking queued connection (its slot runs on the test's thread while the scanner waits), and
// signal_not_find_dev directly on the scanner's thread.
class CycleRecorder
{
public:
    CycleRecorder(UartProbe *probe, std::function<QList<int>()> probes) : _probes(std::move(probes))
    {
        _clock.start();
        // Runs on the scanner's thread, before the blocking slot below: the scanner is then
        // inside the emission.
        QObject::connect(
            probe, &UartProbe::signal_find_dev, &_context, [this] { _inEmission = true; },
            Qt::DirectConnection);
        // Runs on the test's thread; the scanner waits in the emission until it has run.
        QObject::connect(
            probe, &UartProbe::signal_find_dev, &_context,
            [this, probe] { record(true, probe->device_list()); }, Qt::BlockingQueuedConnection);
        // Runs on the scanner's thread.
        QObject::connect(
            probe, &UartProbe::signal_not_find_dev, &_context,
            [this, probe] { record(false, probe->device_list()); }, Qt::DirectConnection);
    }

    QList<Cycle> cycles() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _cycles;
    }
    int count() const { return cycles().size(); }
    bool wait_cycles(int n, int timeoutMs = kWaitMs)
    {
        return wait_until([this, n] { return count() >= n; }, timeoutMs);
    }
    // Called inside the emission of cycle number index (0-based), before the scanner goes on.
    void on_cycle(std::function<void(int index)> hook) { _hook = std::move(hook); }
    bool in_emission() const { return _inEmission; }

private:
    void record(bool found, const QList<DevInfo> &devices)
    {
        Cycle c;
        c.found = found;
        c.devices = devices;
        c.probes = _probes();
        c.atMs = _clock.elapsed();
        int index;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _cycles.append(c);
            index = _cycles.size() - 1;
        }
        if (_hook)
            _hook(index);
    }

    BlockingReceiver _context;
    std::function<QList<int>()> _probes;
    std::function<void(int)> _hook;
    std::atomic<bool> _inEmission{false};
    QElapsedTimer _clock;
    mutable std::mutex _mutex;
    QList<Cycle> _cycles;
};

// The ports that have an open card, as the card manager answers the scanner.
class CardPorts : public CardRegistry
{
public:
    explicit CardPorts(const QStringList &ports) : _ports(ports) {}
    bool has_card(const QString &port) override { return _ports.contains(port); }

private:
    const QStringList _ports;
};

class ScannerTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        _probe = UartProbe::get_instance();
    }

    void TearDown() override
    {
        ShutdownSteps steps;
        steps.stop_jobs = [this] { _recorder.reset(); };
        steps.release_jobs = [this] {
            UartProbe::set_card_registry(nullptr);
            _headsets.clear();
        };
        shutdown_managers(steps);
        qunsetenv("K2918_EXTRA_PORTS");
        TempDirTest::TearDown();
    }

    emu::Headset *add_headset(const QString &name, const QByteArray &devType,
                              const emu::Fault &fault = emu::Fault(), const QString &dir = {})
    {
        emu::HeadsetConfig cfg;
        cfg.dir = dir.isEmpty() ? tempPath() : dir;
        cfg.name = name;
        cfg.devType = devType;
        cfg.fault = fault;
        auto hs = std::make_unique<emu::Headset>(cfg);
        if (!hs->start())
            return nullptr;
        _headsets.push_back(std::move(hs));
        return _headsets.back().get();
    }

    // Offers the headsets' ports and starts the scanner with a recorder connected.
    void start_scanner(std::function<void(int)> hook = {})
    {
        QStringList paths;
        for (const auto &hs : _headsets)
            paths.append(hs->path());
        qputenv("K2918_EXTRA_PORTS", paths.join(QLatin1Char(':')).toUtf8());
        _recorder = std::make_unique<CycleRecorder>(_probe, [this] {
            QList<int> counts;
            for (const auto &hs : _headsets)
                counts.append(hs->count_frames(kCmdDevInfo));
            return counts;
        });
        if (hook)
            _recorder->on_cycle(std::move(hook));
        ASSERT_EQ(_probe->Start(), 0);
    }

    UartProbe *_probe = nullptr;
    std::vector<std::unique_ptr<emu::Headset>> _headsets;
    std::unique_ptr<CycleRecorder> _recorder;
    std::unique_ptr<CardPorts> _cards;
};

TEST_F(ScannerTest, FindsMasterAndSlaveWithTheirTexts)
{
    LogCapture log;
    emu::Headset *master = add_headset(QStringLiteral("COM5"), "k2918-BS");
    emu::Headset *slave = add_headset(QStringLiteral("COM6"), "k2918-PU");
    ASSERT_TRUE(master && slave);
    slave->set_identity("k2918-PU", "V3.1.0.7", "H2", "V4.0.2.0");
    QElapsedTimer cycle;
    cycle.start();
    start_scanner();
    ASSERT_TRUE(_recorder->wait_cycles(1));
    std::printf("scan cycle with two answering probes: %lld ms\n",
                static_cast<long long>(cycle.elapsed()));

    const Cycle first = _recorder->cycles().first();
    EXPECT_TRUE(first.found);
    ASSERT_EQ(first.devices.size(), 2);
    struct Expected
    {
        emu::Headset *hs;
        const char *dev, *mcu, *hd, *rtx;
        quint8 type;
    };
    const Expected expected[] = {
        {master, "k2918-BS", "V1.0.0.1", "H1", "V2.0.0.1", DEV_TYPE_MASTER},
        {slave, "k2918-PU", "V3.1.0.7", "H2", "V4.0.2.0", DEV_TYPE_SLAVE},
    };
    for (int i = 0; i < 2; ++i) {
        const Expected &e = expected[i];
        SCOPED_TRACE(e.dev);
        // The list is in the order the answers came in, which the two headsets do not fix.
        const int at = fixed_bytes(first.devices.at(0).com) == e.hs->path().toUtf8() ? 0 : 1;
        const DevInfo &d = first.devices.at(at);
        EXPECT_EQ(fixed_bytes(d.com), e.hs->path().toUtf8());
        EXPECT_EQ(fixed_bytes(d.dev), QByteArray(e.dev));
        EXPECT_EQ(fixed_bytes(d.mcu), QByteArray(e.mcu));
        EXPECT_EQ(fixed_bytes(d.hd), QByteArray(e.hd));
        EXPECT_EQ(fixed_bytes(d.rtx), QByteArray(e.rtx));
        EXPECT_EQ(d.type, e.type);
        EXPECT_TRUE(log.contains(QStringLiteral("Find Com:") + e.hs->path()));
        EXPECT_TRUE(log.contains(e.hs->path() + QStringLiteral(" MSG: ") + e.dev));
        EXPECT_TRUE(log.contains(
            QStringLiteral("Dev:%1,MCU:%2,HD:%3,RTX:%4").arg(e.dev, e.mcu, e.hd, e.rtx)));
    }
}

TEST_F(ScannerTest, SilentPortIsProbedFourTimesThenLeftAloneUntilItReturns)
{
    LogCapture log;
    emu::Fault silent;
    silent.silent = true;
    emu::Headset *a = add_headset(QStringLiteral("COM3"), "k2918-BS", silent);
    // A second silent port keeps cycles (and their signals) going while the first is away.
    emu::Headset *b = add_headset(QStringLiteral("COM4"), "k2918-BS", silent);
    ASSERT_TRUE(a && b);
    start_scanner();
    ASSERT_TRUE(_recorder->wait_cycles(6));

    const QList<Cycle> cycles = _recorder->cycles();
    const int expectedProbes[] = {1, 2, 3, 4, 4, 4};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(cycles.at(i).found);
        EXPECT_EQ(cycles.at(i).probes.at(0), expectedProbes[i]);
        EXPECT_EQ(cycles.at(i).probes.at(1), expectedProbes[i]);
    }
    // A probe cycle lasts at least the 500 ms ask time-out; a cycle without probes 1 s.
    for (int i = 1; i < 4; ++i)
        EXPECT_GE(cycles.at(i).atMs - cycles.at(i - 1).atMs, 500);
    std::printf("probe cycles: %lld %lld %lld ms; idle cycle %lld ms\n",
                static_cast<long long>(cycles.at(1).atMs - cycles.at(0).atMs),
                static_cast<long long>(cycles.at(2).atMs - cycles.at(1).atMs),
                static_cast<long long>(cycles.at(3).atMs - cycles.at(2).atMs),
                static_cast<long long>(cycles.at(5).atMs - cycles.at(4).atMs));
    EXPECT_EQ(log.count(QStringLiteral("Find Com:") + a->path()), 4);
    EXPECT_EQ(log.count(a->path() + QStringLiteral(" TimeOut")), 4);

    // Gone for at least two cycles, then back: probed afresh.
    a->unplug();
    const int seen = _recorder->count();
    ASSERT_TRUE(_recorder->wait_cycles(seen + 2));
    EXPECT_EQ(log.count(QStringLiteral("Find Com:") + a->path()), 4);
    a->replug();
    ASSERT_TRUE(wait_until([&] { return log.count(QStringLiteral("Find Com:") + a->path()) == 5; },
                           kWaitMs));
    ASSERT_TRUE(wait_until([&] { return log.count(a->path() + QStringLiteral(" TimeOut")) == 5; },
                           kWaitMs));
    // The other port stayed alone.
    EXPECT_EQ(log.count(QStringLiteral("Find Com:") + b->path()), 4);
}

// A caller that saw a headset unplugged and plugged in again between two scan cycles tells the
// scanner so: the port, out of probes though never seen gone, is probed as a new one.
TEST_F(ScannerTest, PortProbedAfreshOnRequestThoughNoCycleSawItGone)
{
    LogCapture log;
    emu::Fault silent;
    silent.silent = true;
    emu::Headset *a = add_headset(QStringLiteral("COM3"), "k2918-BS", silent);
    emu::Headset *b = add_headset(QStringLiteral("COM4"), "k2918-BS", silent);
    ASSERT_TRUE(a && b);
    start_scanner();
    ASSERT_TRUE(_recorder->wait_cycles(6));
    EXPECT_EQ(log.count(QStringLiteral("Find Com:") + a->path()), 4);

    UartProbe::get_instance()->probe_afresh(a->path());
    ASSERT_TRUE(wait_until([&] { return log.count(QStringLiteral("Find Com:") + a->path()) == 5; },
                           kWaitMs));
    // As a new port: four probes in all, then left alone again; the other port was not touched.
    const int seen = _recorder->count();
    ASSERT_TRUE(_recorder->wait_cycles(seen + 5));
    EXPECT_EQ(log.count(QStringLiteral("Find Com:") + a->path()), 8);
    EXPECT_EQ(log.count(QStringLiteral("Find Com:") + b->path()), 4);
}

TEST_F(ScannerTest, UnknownDeviceTypeIsDropped)
{
    LogCapture log;
    emu::Headset *hs = add_headset(QStringLiteral("COM8"), "ACME-1000");
    ASSERT_TRUE(hs);
    start_scanner();
    ASSERT_TRUE(_recorder->wait_cycles(1));

    const Cycle first = _recorder->cycles().first();
    EXPECT_FALSE(first.found);
    EXPECT_TRUE(first.devices.isEmpty());
    EXPECT_EQ(first.probes.at(0), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Dev:ACME-1000,MCU:V1.0.0.1,HD:H1,RTX:V2.0.0.1")));
    EXPECT_TRUE(log.contains(QStringLiteral("Unknown Dev Type")));
}

// Device type texts with characters around the type name, up to all 16 bytes without a NUL.
struct DevTextCase
{
    const char *name;
    QByteArray dev;
    quint8 type;
    QByteArray stored; // kept NUL-terminated in the 16-byte field
};

class ScannerDevTextTest : public ScannerTest, public ::testing::WithParamInterface<DevTextCase>
{
};

TEST_P(ScannerDevTextTest, RecognisesTheTypeInsideTheText)
{
    const DevTextCase &c = GetParam();
    LogCapture log;
    emu::Headset *hs = add_headset(QStringLiteral("COM9"), c.dev);
    ASSERT_TRUE(hs);
    start_scanner();
    ASSERT_TRUE(_recorder->wait_cycles(1));

    const Cycle first = _recorder->cycles().first();
    ASSERT_TRUE(first.found);
    ASSERT_EQ(first.devices.size(), 1);
    const DevInfo &d = first.devices.first();
    EXPECT_EQ(d.type, c.type);
    EXPECT_EQ(d.dev[15], '\0');
    EXPECT_EQ(fixed_bytes(d.dev), c.stored);
    // The next text is its own, whether or not the type text filled its 16 bytes.
    EXPECT_EQ(fixed_bytes(d.mcu), QByteArray("V1.0.0.1"));
    EXPECT_TRUE(log.contains(
        QStringLiteral("Dev:%1,MCU:V1.0.0.1,HD:H1,RTX:V2.0.0.1").arg(QString::fromLatin1(c.dev))));
}

INSTANTIATE_TEST_SUITE_P(Texts, ScannerDevTextTest,
                         ::testing::Values(DevTextCase{"PrefixAndSuffix", "xx-k2918-BS-01",
                                                       DEV_TYPE_MASTER, "xx-k2918-BS-01"},
                                           DevTextCase{"SixteenBytesNoNul", "12345678k2918-BS",
                                                       DEV_TYPE_MASTER, "12345678k2918-B"},
                                           DevTextCase{"SlaveInside", "<k2918-PU>", DEV_TYPE_SLAVE,
                                                       "<k2918-PU>"}),
                         [](const ::testing::TestParamInfo<DevTextCase> &param) {
                             return std::string(param.param.name);
                         });

TEST_F(ScannerTest, PortWithAnOpenCardIsSkippedButAPortWithALongerNameIsProbed)
{
    LogCapture log;
    emu::Headset *com1 = add_headset(QStringLiteral("COM1"), "k2918-BS");
    emu::Headset *com12 = add_headset(QStringLiteral("COM12"), "k2918-PU");
    ASSERT_TRUE(com1 && com12);
    // A member: the scanner's thread asks it until TearDown has stopped the scanner.
    _cards = std::make_unique<CardPorts>(QStringList{com1->path()});
    UartProbe::set_card_registry(_cards.get());

    start_scanner();
    ASSERT_TRUE(_recorder->wait_cycles(1));

    const QStringList lines = log.messages();
    const int findCom1 = lines.indexOf(QStringLiteral("Find Com:") + com1->path());
    ASSERT_GE(findCom1, 0);
    ASSERT_LT(findCom1 + 1, lines.size());
    EXPECT_EQ(lines.at(findCom1 + 1), QStringLiteral("Ui Already exists!"));
    EXPECT_EQ(com1->count_frames(kCmdDevInfo), 0);

    const Cycle first = _recorder->cycles().first();
    EXPECT_EQ(first.probes.at(1), 1);
    ASSERT_EQ(first.devices.size(), 1);
    EXPECT_EQ(fixed_bytes(first.devices.first().com), com12->path().toUtf8());
}

TEST_F(ScannerTest, UnplugDuringProbeListsNothingAndScanningGoesOn)
{
    LogCapture log;
    emu::Fault fault;
    fault.unplugAt = QStringLiteral("probe");
    emu::Headset *hs = add_headset(QStringLiteral("COM2"), "k2918-BS", fault);
    ASSERT_TRUE(hs);
    const QString path = hs->path();
    start_scanner();
    ASSERT_TRUE(_recorder->wait_cycles(1));

    const Cycle first = _recorder->cycles().first();
    EXPECT_FALSE(first.found);
    EXPECT_TRUE(first.devices.isEmpty());
    EXPECT_EQ(
        log.count(path + QStringLiteral(" ERR")) + log.count(path + QStringLiteral(" TimeOut")), 1);
    // Back again: found in a later cycle.
    hs->set_fault(emu::Fault());
    hs->replug();
    ASSERT_TRUE(wait_until(
        [&] {
            for (const Cycle &c : _recorder->cycles())
                if (c.found)
                    return true;
            return false;
        },
        kWaitMs));
}

TEST_F(ScannerTest, StartAndStopTwice)
{
    LogCapture log;
    emu::Headset *hs = add_headset(QStringLiteral("COM5"), "k2918-BS");
    ASSERT_TRUE(hs);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        log.clear();
        const int before = _recorder ? _recorder->count() : 0;
        if (round == 0)
            start_scanner();
        else
            ASSERT_EQ(_probe->Start(), 0);
        EXPECT_EQ(_probe->Start(), 0);
        EXPECT_EQ(log.countContaining(QStringLiteral("Already started!")), 1);
        ASSERT_TRUE(_recorder->wait_cycles(before + 1));
        EXPECT_EQ(_probe->Stop(), 0);
        EXPECT_EQ(_probe->Stop(), 0);
        EXPECT_EQ(log.countContaining(QStringLiteral("Not Start!")), 1);
        // Stop returned after the thread ended: no further cycle comes.
        const int after = _recorder->count();
        EXPECT_FALSE(_recorder->wait_cycles(after + 1, 1500));
    }
    // Each start begins with a fresh list of known ports: the headset was asked in both rounds.
    EXPECT_GE(hs->count_frames(kCmdDevInfo), 2);
}

TEST_F(ScannerTest, StopWhileTheScannerWaitsInTheBlockingEmission)
{
    emu::Headset *hs = add_headset(QStringLiteral("COM5"), "k2918-BS");
    ASSERT_TRUE(hs);
    start_scanner();
    // Wait without processing this thread's events, so the scanner stays inside the emission.
    QElapsedTimer timer;
    timer.start();
    while (!_recorder->in_emission() && timer.elapsed() < kWaitMs)
        QThread::msleep(5);
    ASSERT_TRUE(_recorder->in_emission());
    EXPECT_EQ(_recorder->count(), 0);

    // A deadlock would hang here for ever: fail loudly instead.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return done; })) {
            std::fprintf(stderr, "Stop did not return: deadlock\n");
            std::abort();
        }
    });
    EXPECT_EQ(_probe->Stop(), 0);
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    watchdog.join();

    // The blocked slot ran inside Stop, with that cycle's device.
    ASSERT_EQ(_recorder->count(), 1);
    EXPECT_TRUE(_recorder->cycles().first().found);
    EXPECT_EQ(_recorder->cycles().first().devices.size(), 1);
}

TEST_F(ScannerTest, DeviceListHoldsExactlyOneCyclesDevices)
{
    emu::Headset *a = add_headset(QStringLiteral("COM5"), "k2918-BS");
    emu::Headset *b = add_headset(QStringLiteral("COM6"), "k2918-PU");
    ASSERT_TRUE(a && b);
    // Inside the first cycle's emission (before the second cycle begins) b falls silent.
    start_scanner([b](int index) {
        if (index == 0) {
            emu::Fault silent;
            silent.silent = true;
            b->set_fault(silent);
        }
    });
    ASSERT_TRUE(_recorder->wait_cycles(2));

    const QList<Cycle> cycles = _recorder->cycles();
    ASSERT_EQ(cycles.at(0).devices.size(), 2);
    // The list holds the answers in the order they came: the two headsets answer together.
    QList<QByteArray> first{fixed_bytes(cycles.at(0).devices.at(0).com),
                            fixed_bytes(cycles.at(0).devices.at(1).com)};
    std::sort(first.begin(), first.end());
    QList<QByteArray> both{a->path().toUtf8(), b->path().toUtf8()};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(first, both);
    EXPECT_EQ(cycles.at(1).probes, (QList<int>{2, 2}));
    ASSERT_EQ(cycles.at(1).devices.size(), 1);
    EXPECT_EQ(fixed_bytes(cycles.at(1).devices.at(0).com), a->path().toUtf8());
}

// An answer too large for the scanner's record buffer (951 payload bytes) never reaches it as a
// record: the cycle gives the port up instead of waiting for it for ever.
TEST_F(ScannerTest, AnswerTooLargeToReadDoesNotHangTheScan)
{
    LogCapture log;
    KdpPeer peer(tempPath() + QStringLiteral("/COM10"));
    ASSERT_TRUE(peer.start());
    QByteArray big(1000, 'x');
    big.replace(0, 8, "k2918-BS");
    peer.set_answer(kCmdDevInfo, big);
    qputenv("K2918_EXTRA_PORTS", peer.path().toUtf8());
    _recorder = std::make_unique<CycleRecorder>(_probe, [] { return QList<int>(); });
    ASSERT_EQ(_probe->Start(), 0);

    ASSERT_TRUE(_recorder->wait_cycles(2));
    EXPECT_FALSE(_recorder->cycles().first().found);
    EXPECT_GE(log.count(peer.path() + QStringLiteral(" TimeOut")), 1);
    EXPECT_EQ(_probe->Stop(), 0);
}

using ScannerLongPathTest = LongPortPathTest<ScannerTest>;

// The whole path is carried from the port list through the request, the record and the device
// record: the answer is matched to its probe in the first cycle, and nothing times out.
TEST_P(ScannerLongPathTest, HeadsetIsFoundInTheFirstCycleUnderItsWholePath)
{
    const QString dir = port_folder(QStringLiteral("COM5"));
    if (dir.isEmpty())
        return;
    LogCapture log;
    emu::Headset *hs = add_headset(QStringLiteral("COM5"), "k2918-PU", emu::Fault(), dir);
    ASSERT_TRUE(hs);
    const QString path = hs->path();
    ASSERT_EQ(path.toUtf8().size(), GetParam().length);
    start_scanner();
    ASSERT_TRUE(_recorder->wait_cycles(1));
    _probe->Stop();

    const Cycle first = _recorder->cycles().first();
    EXPECT_TRUE(first.found);
    ASSERT_EQ(first.devices.size(), 1);
    EXPECT_EQ(fixed_bytes(first.devices.first().com), path.toUtf8());
    EXPECT_EQ(first.devices.first().type, DEV_TYPE_SLAVE);
    // Every probe (the port is probed again in the next cycles) was answered under its name.
    const int probes = log.count(QStringLiteral("Find Com:") + path);
    EXPECT_GE(probes, 1);
    EXPECT_EQ(log.count(path + QStringLiteral(" MSG: k2918-PU")), probes);
    EXPECT_EQ(log.count(path + QStringLiteral(" TimeOut")), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, ScannerLongPathTest, ::testing::ValuesIn(LONG_PORT_PATHS),
                         long_port_path_name);

// A path too long to be carried whole is refused where the ports are listed: one log line
// however many cycles list it, and never a probe. The other ports are scanned as before.
TEST_F(ScannerTest, PortPathTooLongIsRefusedOnceWhereThePortsAreListed)
{
    const QString dir = make_deep_folder(tempPath(), QStringLiteral("COM7"), PORT_NAME_MAX + 1);
    ASSERT_FALSE(dir.isEmpty());
    LogCapture log;
    emu::Headset *tooLong = add_headset(QStringLiteral("COM7"), "k2918-BS", emu::Fault(), dir);
    emu::Headset *other = add_headset(QStringLiteral("COM5"), "k2918-PU");
    ASSERT_TRUE(tooLong && other);
    const QString path = tooLong->path();
    ASSERT_EQ(path.toUtf8().size(), PORT_NAME_MAX + 1);
    start_scanner();
    ASSERT_TRUE(_recorder->wait_cycles(3));
    _probe->Stop();

    EXPECT_EQ(log.count(QStringLiteral("Port name longer than 255 bytes, not scanned: ") + path),
              1);
    // That line is the only one naming the port.
    EXPECT_EQ(log.countContaining(path), 1);
    EXPECT_EQ(tooLong->count_frames(kCmdDevInfo), 0);
    // The other port is probed in each of these cycles.
    for (const Cycle &c : _recorder->cycles().mid(0, 3)) {
        ASSERT_EQ(c.devices.size(), 1);
        EXPECT_EQ(fixed_bytes(c.devices.first().com), other->path().toUtf8());
    }
}

} // namespace
