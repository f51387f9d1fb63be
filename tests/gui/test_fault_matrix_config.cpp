// The fault matrix of the configuration job, driven through the device card: 0xE2 and 0xF1
// against every fault that fits them, on the headset emulator. For each cell the card must show
// the outcome the fault calls for (its failure notice for a lost, silent or garbled answer; junk
// before an answer and dribbled bytes are tolerated) within a bound derived from the job's
// time-outs; afterwards the port must be free again, the process must hold no more file
// descriptors than before, and a retry with the fault cleared must succeed. The rows join the
// table of the other fault matrices.
#include "cardfixture.h"
#include "faultmatrix.h"

namespace {

using namespace faultmatrix;

// The configuration job waits 5000 ms for the answer to 0xE2, then pauses one second after
// 0xF1. A failing job must end within its time-out plus this margin (thread start, port open
// and close, a loaded machine).
constexpr int kMarginMs = 8000;
constexpr int kConfigAnswerTimeoutMs = 5000;
constexpr int kConfigClosePauseMs = 1000;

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
    ASSERT_TRUE(log.wait_for(
        {shown, ok ? DevCardDialog::PAGE_MAIN : DevCardDialog::PAGE_SET_COUNTRY_CODE}));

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
    ASSERT_TRUE(log.wait_for(
        {DevCardDialog::PAGE_CONFIGURING, DevCardDialog::PAGE_SUCCESS, DevCardDialog::PAGE_MAIN}))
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
        Cell{stage_name(Stage::ConfigE2), "config_e2", FaultKind::Unplug, false, kConfigFailBound},
        Cell{stage_name(Stage::ConfigE2), "config_e2", FaultKind::Silence, false, kConfigFailBound},
        Cell{stage_name(Stage::ConfigE2), "config_e2", FaultKind::BadChecksum, false,
             kConfigFailBound},
        Cell{stage_name(Stage::ConfigE2), "config_e2", FaultKind::Junk, true, kConfigOkBound},
        Cell{stage_name(Stage::ConfigE2), "config_e2", FaultKind::Dribble, true, kConfigOkBound},
        // 0xF1 awaits no answer: a headset gone or silent after it was written cannot fail the job.
        Cell{stage_name(Stage::ConfigF1), "config_f1", FaultKind::Unplug, true, kConfigOkBound},
        Cell{stage_name(Stage::ConfigF1), "config_f1", FaultKind::Silence, true, kConfigOkBound}),
    [](const ::testing::TestParamInfo<Cell> &param) { return cell_name(param.param); });

} // namespace
