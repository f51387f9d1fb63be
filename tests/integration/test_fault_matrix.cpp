// The fault matrix: every stage of a job against every fault that fits it, on the headset
// emulator. For each cell the job must end within a bound derived from the stage's time-out,
// with the expected outcome (a lost, silent or garbled answer fails the job; junk before an
// answer and dribbled bytes are tolerated); afterwards the port must be free again, the
// process must hold no more file descriptors than before, and a retry with the fault cleared
// must succeed. The table of outcomes and seconds is printed at the end.
#include "buffmanage.h"
#include "communication.h"
#include "faultmatrix.h"
#include "headset.h"
#include "settingmanage.h"
#include "test.h"
#include "testsupport.h"
#include "uartprobe.h"
#include "uimanage.h"

#include <QElapsedTimer>
#include <QSerialPort>

#include <atomic>
#include <functional>
#include <memory>

namespace {

using namespace faultmatrix;

// The configuration job waits 5000 ms for the answer to 0xE2, then pauses one second after
// 0xF1; the scanner waits 500 ms for the answer to 0xB1. A failing job must end within its
// time-out plus this margin (thread start, port open and close, a loaded machine).
constexpr int kMarginMs = 8000;
constexpr int kConfigAnswerTimeoutMs = 5000;
constexpr int kConfigClosePauseMs = 1000;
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
        Communication::destroy_instance();
        BuffManage::destroy_instance();
        SettingManage::destroy_instance();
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

    static void record(const Cell &c, bool ok, qint64 ms) { record_outcome(c.stage, c.fault, ok, ms); }

    // The port can be opened and closed again by someone else: the tool let it go.
    static bool port_is_free(const QString &path)
    {
        QSerialPort port(path);
        if (!port.open(QIODevice::ReadWrite))
            return false;
        port.close();
        return true;
    }

    // Restores the headset after a fault: replugged when it was unplugged, fault cleared.
    static void clear_fault(emu::Headset *hs)
    {
        hs->set_fault(emu::Fault());
        if (!hs->plugged())
            hs->replug();
    }
};

// ---- the configuration job (0xE2, then 0xF1) ----

class ConfigFaultTest : public FaultMatrixTest
{
protected:
    // Runs one job to its end; returns its result and sets ms to its duration.
    bool run_job(const QString &port, qint64 &ms, bool &ended)
    {
        ::Test job;
        QObject context;
        std::atomic<int> finished{-1};
        // Runs on the test's thread (queued from the job's thread).
        QObject::connect(&job, &::Test::signal_test_finished, &context,
                         [&](bool ok) { finished = ok ? 1 : 0; });
        job.set_port(port);
        QElapsedTimer clock;
        clock.start();
        if (job.start_job(::Test::JOB_COUNTRY_CODE) != 0)
            return false;
        ended = wait_until([&] { return finished >= 0; }, 120000);
        ms = clock.elapsed();
        job.wait(30000);
        return finished == 1;
    }
};

TEST_P(ConfigFaultTest, EndsInTimeReleasesThePortAndRetrySucceeds)
{
    const Cell &c = GetParam();
    auto hs = make_headset();
    ASSERT_NE(hs, nullptr);
    // The log file stays open once written: open it before counting.
    qDebug("fault matrix: %s, %s", c.stage, fault_name(c.fault));
    const int fdsBefore = open_fd_count();

    hs->set_fault(fault_for(c));
    qint64 ms = 0;
    bool ended = false;
    const bool ok = run_job(hs->path(), ms, ended);
    record(c, ok, ms);
    ASSERT_TRUE(ended) << "the job never reported its end";
    EXPECT_EQ(ok, c.expectOk);
    EXPECT_LT(ms, c.boundMs);

    clear_fault(hs.get());
    EXPECT_TRUE(port_is_free(hs->path()));
    EXPECT_EQ(open_fd_count(), fdsBefore)
        << "file descriptors left open: " << open_fds().join(QStringLiteral(" ")).toStdString();

    hs->clear_records();
    qint64 retryMs = 0;
    bool retryEnded = false;
    EXPECT_TRUE(run_job(hs->path(), retryMs, retryEnded)) << "the retry after the fault failed";
    EXPECT_TRUE(retryEnded);
    EXPECT_EQ(hs->count_frames(0xE2), 1);
    EXPECT_EQ(hs->count_frames(0xF1), 1);
}

constexpr int kConfigFailBound = kConfigAnswerTimeoutMs + kMarginMs;
constexpr int kConfigOkBound = kConfigClosePauseMs + kMarginMs;

INSTANTIATE_TEST_SUITE_P(
    Matrix, ConfigFaultTest,
    ::testing::Values(
        Cell{"configuration 0xE2", "config_e2", FaultKind::Unplug, false, kConfigFailBound},
        Cell{"configuration 0xE2", "config_e2", FaultKind::Silence, false, kConfigFailBound},
        Cell{"configuration 0xE2", "config_e2", FaultKind::BadChecksum, false, kConfigFailBound},
        Cell{"configuration 0xE2", "config_e2", FaultKind::Junk, true, kConfigOkBound},
        Cell{"configuration 0xE2", "config_e2", FaultKind::Dribble, true, kConfigOkBound},
        // 0xF1 awaits no answer: a headset gone after it was written cannot fail the job.
        Cell{"configuration 0xF1", "config_f1", FaultKind::Unplug, true, kConfigOkBound}),
    [](const ::testing::TestParamInfo<Cell> &info) { return cell_name(info.param); });

// ---- the scan probe (0xB1) ----

class ProbeFaultTest : public FaultMatrixTest
{
protected:
    void TearDown() override
    {
        if (UartProbe *p = _probe) {
            p->Stop();
            UartProbe::destroy_instance();
            UiManage::destroy_instance();
        }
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

    UiManage::get_instance();
    _probe = UartProbe::get_instance();
    std::atomic<int> cycles{0};
    std::atomic<int> found{0};
    std::atomic<qint64> firstCycleMs{-1};
    QElapsedTimer clock;
    QObject context;
    // Both run on the scanner's thread.
    QObject::connect(_probe, &UartProbe::signal_not_find_dev, &context, [&] {
        if (cycles++ == 0)
            firstCycleMs = clock.elapsed();
    }, Qt::DirectConnection);
    QObject::connect(_probe, &UartProbe::signal_find_dev, &context, [&] {
        if (cycles++ == 0)
            firstCycleMs = clock.elapsed();
        ++found;
    }, Qt::DirectConnection);
    clock.start();
    ASSERT_EQ(_probe->Start(), 0);
    ASSERT_TRUE(wait_until([&] { return cycles >= 1; }, 120000));
    const bool ok = found > 0;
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
    ::testing::Values(Cell{"scan probe 0xB1", "probe", FaultKind::Unplug, false, kProbeFailBound},
                      Cell{"scan probe 0xB1", "probe", FaultKind::Silence, false, kProbeFailBound},
                      Cell{"scan probe 0xB1", "probe", FaultKind::BadChecksum, false, kProbeFailBound},
                      Cell{"scan probe 0xB1", "probe", FaultKind::Junk, true, kProbeFailBound},
                      Cell{"scan probe 0xB1", "probe", FaultKind::Dribble, true, kProbeFailBound}),
    [](const ::testing::TestParamInfo<Cell> &info) { return cell_name(info.param); });

} // namespace
