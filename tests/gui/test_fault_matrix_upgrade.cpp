// The fault matrix of the role switch, driven through the device card as a technician does: a
// slave headset is switched to master (the MCU application, then the radio firmware) and fails
// at one stage. For each stage and fault the card must show the outcome the fault calls for
// within a bound derived from the time-outs, the port must be free and no file descriptor left
// behind while the failure page is up, and the card's retry must succeed once the fault is
// cleared. The rows join the table of test_fault_matrix.
#include "cardfixture.h"
#include "faultmatrix.h"

namespace {

using namespace cardtest;
using namespace faultmatrix;

// A fault may add one answer time-out (5000 ms for a KDP answer, 5000 polls of about 1 ms for a
// radio confirm, 3000 for a raw ack) and the closing upgrade-end command's own 5000 ms: a failed
// switch must show its failure page no later than a clean switch plus these waits and the card's
// half-second pause, with this margin for a loaded machine.
constexpr int kFaultWaitsMs = 2 * 5000 + 500;
constexpr int kMarginMs = 5000;

class UpgradeFaultTest : public CardJobTest, public ::testing::WithParamInterface<Cell>
{
protected:
    // The headset after a completed switch to master: the master image and both parts ended.
    void expect_switched(DevCardDialog *card)
    {
        EXPECT_EQ(card->info().role, 0);
        EXPECT_EQ(_headset->mcu_image(), mcu_file(0));
        EXPECT_EQ(_headset->count_frames(0xA4), 2); // MCU end and radio end
        EXPECT_TRUE(widget(card, "pb_MasterDev")->isVisible());
    }
};

TEST_P(UpgradeFaultTest, CardShowsTheOutcomeReleasesThePortAndRetrySucceeds)
{
    const Cell &c = GetParam();
    DevCardDialog *card = open_card(1, 1, fault_for(c));
    ASSERT_NE(card, nullptr);
    PageLog log(card);
    click(card, "pb_SetCountryCode_No");
    click(card, "pb_SlaveDev");
    qDebug("fault matrix: %s, %s", c.stage, fault_name(c.fault));
    const int fdsBefore = open_fd_count();

    const qint64 start = log.elapsed();
    click(card, "pb_MS_Master");
    qint64 shownAt = 0;
    const int shown = cardtest::outcome_page(log, DevCardDialog::PAGE_UPGRADING, shownAt);
    ASSERT_NE(shown, -1) << "the card never left the upgrading page";
    const bool ok = shown == DevCardDialog::PAGE_SUCCESS;
    const qint64 ms = shownAt - start;
    record_outcome(c.stage, c.fault, ok, ms);
    ASSERT_EQ(shown, c.expectOk ? DevCardDialog::PAGE_SUCCESS : DevCardDialog::PAGE_UPGRADE_FAIL);

    if (ok) {
        EXPECT_LT(ms, c.boundMs);
        ASSERT_TRUE(log.wait_for({DevCardDialog::PAGE_SUCCESS, DevCardDialog::PAGE_MAIN}));
        expect_switched(card);
        EXPECT_TRUE(port_is_free(_headset->path()));
        EXPECT_EQ(open_fd_count(), fdsBefore)
            << "file descriptors left open: " << open_fds().join(QStringLiteral(" ")).toStdString();
        return;
    }

    // The failure page asks whether to try again; the switch is still pending.
    EXPECT_TRUE(card->to_master());
    EXPECT_EQ(card->info().role, 1);
    EXPECT_TRUE(widget(card, "pb_Upg_Yes_2")->isVisible());
    if (_headset->plugged()) {
        EXPECT_TRUE(wait_until([&] { return port_is_free(_headset->path()); }, kWaitMs));
    }

    // The fault clears. A headset whose radio boot code was left inside an image the tool
    // stopped sending (silence after the pre-loader header or the baud request) hears nothing
    // else until it is powered again: the technician re-plugs it, as after an unplug.
    _headset->set_fault(emu::Fault());
    if (_headset->plugged() && _headset->stage() != QLatin1String("idle"))
        _headset->unplug();
    if (!_headset->plugged())
        _headset->replug();
    EXPECT_TRUE(port_is_free(_headset->path()));
    // Counted with the headset plugged again: the emulator's own pty descriptors are back.
    EXPECT_EQ(open_fd_count(), fdsBefore)
        << "file descriptors left open: " << open_fds().join(QStringLiteral(" ")).toStdString();
    _headset->clear_records();

    const qint64 retryStart = log.elapsed();
    click(card, "pb_Upg_Yes_2");
    ASSERT_TRUE(log.wait_for(
        {DevCardDialog::PAGE_UPGRADING, DevCardDialog::PAGE_SUCCESS, DevCardDialog::PAGE_MAIN}))
        << "the retry after the fault failed";
    const qint64 cleanMs = log.entered(DevCardDialog::PAGE_SUCCESS) - retryStart;
    expect_switched(card);
    // The failure came no later than a clean switch plus the waits the fault can add.
    EXPECT_LT(ms, cleanMs + c.boundMs + kMarginMs) << "clean switch: " << cleanMs << " ms";
}

#define UNPLUG(stage, event)                                                                       \
    Cell                                                                                           \
    {                                                                                              \
        stage_name(Stage::stage), event, FaultKind::Unplug, false, kFaultWaitsMs                   \
    }
// A lost or garbled answer fails the switch; junk before an answer and an answer dribbled a byte
// at a time must not (these bounds are the whole switch on a loaded machine).
#define SPOILED(stage, event, fault)                                                               \
    Cell                                                                                           \
    {                                                                                              \
        stage_name(Stage::stage), event, FaultKind::fault, false, kFaultWaitsMs                    \
    }
#define TOLERATED(stage, event, fault)                                                             \
    Cell                                                                                           \
    {                                                                                              \
        stage_name(Stage::stage), event, FaultKind::fault, true, 120000                            \
    }
// Every answer fault at a stage with KDP answers or radio confirms.
#define ANSWER_FAULTS(stage, event)                                                                \
    SPOILED(stage, event, Silence), SPOILED(stage, event, BadChecksum),                            \
        TOLERATED(stage, event, Junk), TOLERATED(stage, event, Dribble)

INSTANTIATE_TEST_SUITE_P(
    Matrix, UpgradeFaultTest,
    ::testing::Values(
        UNPLUG(McuFirstRequest, "mcu_request"), UNPLUG(McuSecondRequest, "mcu_request:2"),
        UNPLUG(McuFileInfo, "mcu_info"), UNPLUG(McuBlocks, "mcu_block:3"),
        UNPLUG(McuEnd, "mcu_end"), UNPLUG(RadioBootMode, "boot"),
        UNPLUG(RadioPreLoader, "preloader"), UNPLUG(RadioBaudChange, "baud"),
        UNPLUG(RadioFlashLoader, "flashloader"), UNPLUG(RadioChecks, "check:2"),
        UNPLUG(RadioErase, "erase:2"), UNPLUG(RadioProgram, "program:2"),
        UNPLUG(RadioVerify, "verify:1"), ANSWER_FAULTS(McuFirstRequest, "mcu_request"),
        ANSWER_FAULTS(McuSecondRequest, "mcu_request:2"), ANSWER_FAULTS(McuFileInfo, "mcu_info"),
        ANSWER_FAULTS(McuBlocks, "mcu_block:3"), ANSWER_FAULTS(McuEnd, "mcu_end"),
        ANSWER_FAULTS(RadioBootMode, "boot"),
        // The pre-loader, the baud change and the flash loader answer with single raw bytes: an
        // ack, or the image's XOR check byte (then the wrong checksum is a wrong check byte).
        SPOILED(RadioPreLoader, "preloader", Silence),
        SPOILED(RadioPreLoaderImage, "preloader_image", BadChecksum),
        TOLERATED(RadioPreLoader, "preloader", Junk), SPOILED(RadioBaudChange, "baud", Silence),
        TOLERATED(RadioBaudChange, "baud", Junk), SPOILED(RadioFlashLoader, "flashloader", Silence),
        SPOILED(RadioFlashLoaderImage, "flashloader_image", BadChecksum),
        TOLERATED(RadioFlashLoader, "flashloader", Junk), ANSWER_FAULTS(RadioChecks, "check:2"),
        ANSWER_FAULTS(RadioErase, "erase:2"), ANSWER_FAULTS(RadioProgram, "program:2"),
        ANSWER_FAULTS(RadioVerify, "verify"),
        Cell{stage_name(Stage::RadioVerify), "verify", FaultKind::WrongRegionCrc, false,
             kFaultWaitsMs}),
    [](const ::testing::TestParamInfo<Cell> &param) { return cell_name(param.param); });

} // namespace
