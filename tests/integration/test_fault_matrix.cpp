// The fault matrix of the scan probe: the probe (0xB1) against every fault that fits it, on the
// headset emulator. For each cell the scan cycle must end within a bound derived from the ask
// time-out, and find the headset or not as the fault calls for (a lost, silent or garbled answer
// loses it; junk before an answer and dribbled bytes are tolerated). Afterwards the port must be
// free again, the process must hold no more file descriptors than before, and a scan with the
// fault cleared must find the headset. The rows join the table of the other fault matrices.
#include "App/shutdown.h"
#include "App/uartprobe.h"
#include "Module/buffmanage.h"
#include "Module/cmd_test/test.h"
#include "Module/communication.h"
#include "Module/settingmanage.h"
#include "faultmatrix.h"
#include "headset.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QSerialPort>

#include <atomic>
#include <functional>
#include <memory>

namespace {

using namespace faultmatrix;

// The scanner waits 500 ms for the answer to 0xB1. A failing cycle must end within that
// time-out plus this margin (thread start, port open and close, a loaded machine).
constexpr int kMarginMs = 8000;
constexpr int kProbeTimeoutMs = 500;

class FaultMatrixTest : public TempDirTest, public ::testing::WithParamInterface<Cell>
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        write_encoded_settings("[Config]\nCountryCodeChose=China\nRTXNvsDefaultFlag=1\n"
                               "[CountryCode]\nChina=1A\n");
    }
    void TearDown() override
    {
        shutdown_managers();
        TempDirTest::TearDown();
    }

    std::unique_ptr<emu::Headset> make_headset()
    {
        emu::HeadsetConfig cfg;
        cfg.dir = tempPath();
        cfg.name = QStringLiteral("COM5");
        auto hs = std::make_unique<emu::Headset>(cfg);
        if (!hs->start())
            return nullptr;
        return hs;
    }

    static void record(const Cell &c, bool ok, qint64 ms)
    {
        record_outcome(c.stage, c.fault, ok, ms);
    }
};

// ---- the scan probe (0xB1) ----

class ProbeFaultTest : public FaultMatrixTest
{
protected:
    void TearDown() override
    {
        qunsetenv("K2918_EXTRA_PORTS");
        FaultMatrixTest::TearDown();
    }
    UartProbe *_probe = nullptr;
};

TEST_P(ProbeFaultTest, CycleEndsInTimeAndTheHeadsetIsFoundOnceTheFaultClears)
{
    const Cell &c = GetParam();
    auto hs = make_headset();
    ASSERT_NE(hs, nullptr);
    hs->set_fault(fault_for(c));
    qputenv("K2918_EXTRA_PORTS", hs->path().toUtf8());
    // The log file stays open once written: open it before counting.
    qDebug("fault matrix: %s, %s", c.stage, fault_name(c.fault));
    const int fdsBefore = open_fd_count();

    _probe = UartProbe::get_instance();
    std::atomic<int> cycles{0};
    std::atomic<int> found{0};
    std::atomic<qint64> firstCycleMs{-1};
    // What the first cycle saw: the next one may already have run when the wait looks (a
    // probe the fault spoilt is sent again at once), and its find is not the first cycle's.
    std::atomic<int> firstCycleFound{-1};
    QElapsedTimer clock;
    QObject context;
    // Both run on the scanner's thread.
    QObject::connect(
        _probe, &UartProbe::signal_not_find_dev, &context,
        [&] {
            if (cycles++ == 0) {
                firstCycleMs = clock.elapsed();
                firstCycleFound = 0;
            }
        },
        Qt::DirectConnection);
    QObject::connect(
        _probe, &UartProbe::signal_find_dev, &context,
        [&] {
            if (cycles++ == 0) {
                firstCycleMs = clock.elapsed();
                firstCycleFound = 1;
            }
            ++found;
        },
        Qt::DirectConnection);
    clock.start();
    ASSERT_EQ(_probe->Start(), 0);
    ASSERT_TRUE(wait_until([&] { return firstCycleFound >= 0; }, 120000));
    const bool ok = firstCycleFound == 1;
    record(c, ok, firstCycleMs);
    EXPECT_EQ(ok, c.expectOk);
    EXPECT_LT(firstCycleMs, c.boundMs);
    _probe->Stop();

    clear_fault(hs.get());
    EXPECT_TRUE(port_is_free(hs->path()));
    // The probe's session, its port and the scanner's thread are all gone again.
    EXPECT_TRUE(wait_until([&] { return open_fd_count() <= fdsBefore + 2; }, 10000))
        << open_fd_count() << " open, " << fdsBefore << " before";

    // The retry: a new scan finds the headset.
    const int foundBefore = found;
    ASSERT_EQ(_probe->Start(), 0);
    EXPECT_TRUE(wait_until([&] { return found > foundBefore; }, 60000))
        << "the headset was not found after the fault cleared";
    _probe->Stop();
}

constexpr int kProbeFailBound = kProbeTimeoutMs + kMarginMs;

INSTANTIATE_TEST_SUITE_P(
    Matrix, ProbeFaultTest,
    ::testing::Values(Cell{kScanProbe, "probe", FaultKind::Unplug, false, kProbeFailBound},
                      Cell{kScanProbe, "probe", FaultKind::Silence, false, kProbeFailBound},
                      Cell{kScanProbe, "probe", FaultKind::BadChecksum, false, kProbeFailBound},
                      Cell{kScanProbe, "probe", FaultKind::Junk, true, kProbeFailBound},
                      Cell{kScanProbe, "probe", FaultKind::Dribble, true, kProbeFailBound}),
    [](const ::testing::TestParamInfo<Cell> &param) { return cell_name(param.param); });

} // namespace
