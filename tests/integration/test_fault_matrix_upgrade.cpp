// The fault matrix of the role switch: the upgrade worker writes the MCU application and then
// the radio firmware, and the headset fails at one stage. For each stage and fault the worker
// must report failure within a bound derived from the time-outs, release the port, leave no
// file descriptor behind, and a new worker must succeed once the fault is cleared (the headset
// replugged). The rows join the table of test_fault_matrix.
#include "faultmatrix.h"
#include "upgradefixture.h"

namespace {

using namespace faultmatrix;
using namespace upgtest;

// A failed step waits at most one 5000 ms answer time-out (a KDP answer, or 5000 polls of about
// 1 ms for a radio confirm), and the closing upgrade-end command may wait another 5000 ms;
// the margin covers thread start, port changes and a loaded machine.
constexpr int kUpgradeFailBoundMs = 2 * 5000 + 15000;

class UpgradeFaultTest : public UpgradeTest, public ::testing::WithParamInterface<Cell>
{
protected:
    // A role switch: both parts are older than the targets.
    static UpgradeRequest switch_request()
    {
        UpgradeRequest r = mcu_request();
        r.currentRtxVersion = QStringLiteral("V0.0.0.0");
        r.targetRtxVersion = QStringLiteral("V2.0.0.2");
        return r;
    }
    // Runs one worker to its end; ok and ms describe it, false when it never ended.
    bool run_worker(bool &ok, qint64 &ms)
    {
        _dev.reset();
        make_dev();
        QElapsedTimer clock;
        clock.start();
        if (_dev->Start(switch_request()) != 0)
            return false;
        const bool ended = wait_finished();
        ms = clock.elapsed();
        ok = ended && _rec->finished == QList<bool>{true};
        _dev.reset();
        return ended;
    }
};

TEST_P(UpgradeFaultTest, FailsInTimeReleasesThePortAndRetrySucceeds)
{
    const Cell &c = GetParam();
    write_bytes(_folder + "/MCU/app.bin", pattern_bytes(6 * 1024 + 100, 7));
    write_rtx_files(_folder, {{0x00000000, pattern_bytes(5000, 31)},
                              {0x00012340, pattern_bytes(3000, 32)}});
    start_headset(fault_for(c));
    qDebug("fault matrix: %s, %s", c.stage, fault_name(c.fault));
    const int fdsBefore = open_fd_count();

    bool ok = true;
    qint64 ms = 0;
    ASSERT_TRUE(run_worker(ok, ms)) << "the worker never reported its end";
    record_outcome(c.stage, c.fault, ok, ms);
    EXPECT_EQ(ok, c.expectOk);
    EXPECT_LT(ms, c.boundMs);

    _headset->set_fault(emu::Fault());
    if (!_headset->plugged())
        _headset->replug();
    EXPECT_TRUE(wait_until([this] { return port_released(_port); }, kWaitMs));
    EXPECT_EQ(open_fd_count(), fdsBefore)
        << "file descriptors left open: " << open_fds().join(QStringLiteral(" ")).toStdString();

    _headset->clear_records();
    bool retryOk = false;
    qint64 retryMs = 0;
    ASSERT_TRUE(run_worker(retryOk, retryMs));
    EXPECT_TRUE(retryOk) << "the retry after the fault failed";
    EXPECT_EQ(_headset->count_frames(0xA4), 2); // MCU end and radio end
}

#define UNPLUG(stage, event) Cell{stage, event, FaultKind::Unplug, false, kUpgradeFailBoundMs}

INSTANTIATE_TEST_SUITE_P(
    Matrix, UpgradeFaultTest,
    ::testing::Values(
        UNPLUG("MCU first request", "mcu_request"),
        UNPLUG("MCU file information", "mcu_info"),
        UNPLUG("MCU blocks", "mcu_block:3"),
        UNPLUG("MCU end", "mcu_end"),
        UNPLUG("MCU second request", "mcu_request:2"),
        UNPLUG("radio boot mode", "boot"),
        UNPLUG("radio pre-loader", "preloader"),
        UNPLUG("radio baud change", "baud"),
        UNPLUG("radio flash loader", "flashloader"),
        UNPLUG("radio checks", "check:2"),
        UNPLUG("radio erase", "erase:2"),
        UNPLUG("radio program", "program:2"),
        UNPLUG("radio verify", "verify:1"),
        Cell{"MCU first request", "", FaultKind::Silence, false, kUpgradeFailBoundMs},
        Cell{"MCU first request", "", FaultKind::BadChecksum, false, kUpgradeFailBoundMs},
        Cell{"MCU first request", "", FaultKind::Junk, true, 120000},
        Cell{"MCU first request", "", FaultKind::Dribble, true, 120000},
        Cell{"radio verify", "verify", FaultKind::WrongRegionCrc, false, kUpgradeFailBoundMs}),
    [](const ::testing::TestParamInfo<Cell> &info) { return cell_name(info.param); });

} // namespace
