// The fault matrix: every stage of a job against every fault that fits it, on the headset
// emulator. For each cell the outcome must show within a bound derived from the stage's
// time-out, and be the one the fault calls for (a lost, silent or garbled answer fails the job;
// junk before an answer and dribbled bytes are tolerated); the configuration runs through the
// device card, which must show its failure notice. Afterwards the port must be free again, the
// process must hold no more file descriptors than before, and a retry with the fault cleared
// must succeed. The table of outcomes and seconds is printed at the end.
#include "buffmanage.h"
#include "cardfixture.h"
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

};

// ---- the configuration job (0xE2, then 0xF1), through the device card ----

class ConfigFaultTest : public cardtest::CardJobTest, public ::testing::WithParamInterface<Cell>
{
};

TEST_P(ConfigFaultTest, CardShowsTheOutcomeReleasesThePortAndRetrySucceeds)
{
    using cardtest::PageLog;
    const Cell &c = GetParam();
    DevCardDialog *card = open_card(0, 1, fault_for(c));
    ASSERT_NE(card, nullptr);
    PageLog log(card);
    ASSERT_EQ(page(card), DevCardDialog::PAGE_SET_COUNTRY_CODE);
    qDebug("fault matrix: %s, %s", c.stage, fault_name(c.fault));
    const int fdsBefore = open_fd_count();

    const qint64 start = log.elapsed();
    click(card, "pb_SetCountryCode_Yes");
    qint64 shownAt = 0;
    const int shown = cardtest::outcome_page(log, DevCardDialog::PAGE_CONFIGURING, shownAt);
    ASSERT_NE(shown, -1) << "the card never left the configuring page";
    const bool ok = shown == DevCardDialog::PAGE_SUCCESS;
    const qint64 ms = shownAt - start;
    record_outcome(c.stage, c.fault, ok, ms);
    ASSERT_EQ(shown, c.expectOk ? DevCardDialog::PAGE_SUCCESS : DevCardDialog::PAGE_FAIL_NOTICE);
    EXPECT_LT(ms, c.boundMs);
    // The notice stays 3 s, then the card asks again (failure) or shows its main page.
    ASSERT_TRUE(log.wait_for({shown, ok ? DevCardDialog::PAGE_MAIN
                                        : DevCardDialog::PAGE_SET_COUNTRY_CODE}));

    const bool wasPlugged = _headset->plugged();
    clear_fault(_headset.get());
    EXPECT_TRUE(wasPlugged ? port_is_free(_headset->path())
                           : wait_until([&] { return port_is_free(_headset->path()); }, 10000));
    EXPECT_EQ(open_fd_count(), fdsBefore)
        << "file descriptors left open: " << open_fds().join(QStringLiteral(" ")).toStdString();
    if (ok)
        return;

    // The retry: yes again, and the configuration goes through.
    _headset->clear_records();
    click(card, "pb_SetCountryCode_Yes");
    ASSERT_TRUE(log.wait_for({DevCardDialog::PAGE_CONFIGURING, DevCardDialog::PAGE_SUCCESS,
                              DevCardDialog::PAGE_MAIN}))
        << "the retry after the fault failed";
    EXPECT_EQ(_headset->count_frames(0xE2), 1);
    EXPECT_EQ(_headset->count_frames(0xF1), 1);
}

// The card shows its outcome at the job's end: a failure no later than the 5000 ms answer
// time-out, a success after the job's one-second pause behind 0xF1.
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
        // 0xF1 awaits no answer: a headset gone or silent after it was written cannot fail the job.
        Cell{"configuration 0xF1", "config_f1", FaultKind::Unplug, true, kConfigOkBound},
        Cell{"configuration 0xF1", "config_f1", FaultKind::Silence, true, kConfigOkBound}),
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
