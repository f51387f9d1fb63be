// The tool's close request while device cards work: the close sequence stops the card's job and
// waits for it before any manager goes, logs the stopped job with its port and stage, writes no
// byte to the headset after the stop, lets the port go, and nothing creates a manager again
// afterwards. The headset falls silent at the stage named, so the job is waiting for it.
#include "App/shutdown.h"
#include "App/uartprobe.h"
#include "Module/buffmanage.h"
#include "Module/communication.h"
#include "Module/settingmanage.h"
#include "cardfixture.h"
#include "faultmatrix.h"
#include "windows/mainwindow.h"

#include <QTimer>

namespace {

using namespace cardtest;

enum class Job
{
    None,
    Configure,
    Switch,
};

struct CloseCase
{
    const char *name;
    Job job;
    const char *silentFrom; // the event from which the headset answers nothing
    const char *stage;      // as the stopped line names it; empty: no job was running
};

class CloseDuringJobTest : public CardJobTest, public ::testing::WithParamInterface<CloseCase>
{
protected:
    void TearDown() override
    {
        _window.reset();
        CardJobTest::TearDown();
    }
    std::unique_ptr<MainWindow> _window;
};

TEST_P(CloseDuringJobTest, StopsTheJobReleasesThePortAndLeavesNoManager)
{
    const CloseCase &c = GetParam();
    emu::Fault fault;
    if (*c.silentFrom) {
        fault.silent = true;
        fault.faultFrom = QString::fromLatin1(c.silentFrom);
    }
    DevCardDialog *card = open_card(1, 1, fault);
    ASSERT_NE(card, nullptr);
    // The tool as it runs with a card open: the main window hidden and its scanner stopped, as
    // a find leaves them.
    _window = std::make_unique<MainWindow>();
    _window->slot_find_dev();
    QPointer<DevCardDialog> guard(card);
    const QString port = _headset->path();

    switch (c.job) {
    case Job::None:
        break;
    case Job::Configure:
        click(card, "pb_SetCountryCode_Yes");
        break;
    case Job::Switch:
        click(card, "pb_SetCountryCode_No");
        click(card, "pb_SlaveDev");
        click(card, "pb_MS_Master");
        break;
    }
    if (*c.silentFrom) {
        // The headset has reached the stage (its answer faults are armed) and the job waits.
        ASSERT_TRUE(wait_until([&] { return _headset->fault().faultFrom.isEmpty(); }, kWaitMs))
            << "stage: " << _headset->stage().toStdString();
    }

    LogCapture log;
    const qint64 stopUs = emu::now_us();
    _window->close();

    EXPECT_FALSE(_window->isVisible());
    EXPECT_TRUE(guard.isNull());
    const QString stopped = QStringLiteral("Job stopped: %1, %2").arg(port, QLatin1String(c.stage));
    EXPECT_EQ(log.countContaining(QStringLiteral("Job stopped:")), *c.stage ? 1 : 0);
    if (*c.stage) {
        EXPECT_EQ(log.count(stopped), 1) << log.messages().join('\n').toStdString();
    }
    EXPECT_TRUE(faultmatrix::port_is_free(port));

    // Whatever was still queued runs now; nothing of it may bring a manager back.
    wait_until(
        [] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return false;
        },
        300);
    EXPECT_FALSE(UartProbe::has_instance());
    EXPECT_FALSE(UiManage::has_instance());
    EXPECT_FALSE(Communication::has_instance());
    EXPECT_FALSE(BuffManage::has_instance());
    EXPECT_FALSE(UpgVerManage::has_instance());
    EXPECT_FALSE(SettingManage::has_instance());

    for (const emu::WireMark &m : _headset->wire_marks()) {
        if (m.fromTool) {
            EXPECT_LT(m.tUs, stopUs) << "a chunk of " << m.bytes << " bytes after the stop";
        }
    }
    // The settings went back to their encoded form, and the plain copy is gone.
    EXPECT_FALSE(QFile::exists(QStringLiteral("settings/tmp")));
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, CloseDuringJobTest,
    ::testing::Values(CloseCase{"IdleCard", Job::None, "", ""},
                      CloseCase{"Configuration", Job::Configure, "config_e2", "configuration 0xE2"},
                      CloseCase{"McuBlocks", Job::Switch, "mcu_block:6", "MCU blocks"},
                      CloseCase{"RadioProgramming", Job::Switch, "program:3", "radio program"}),
    [](const ::testing::TestParamInfo<CloseCase> &param) { return std::string(param.param.name); });

// The card manager's deferred deletions and the scanner: a card closed by its own button just
// before the tool closes is deleted by the close sequence while the hub is there.
TEST_F(CardJobTest, CardClosedJustBeforeTheToolLeavesNoManager)
{
    DevCardDialog *card = open_card(0);
    ASSERT_NE(card, nullptr);
    MainWindow window;
    window.slot_find_dev();
    click(card, "pb_Close"); // its deletion is now pending in the event loop
    window.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(Communication::has_instance());
    EXPECT_FALSE(BuffManage::has_instance());
}

// A close request that comes while the scanner's Stop waits for its last cycle (here the two-
// minute limit's Stop, which handles events while it waits) must not destroy the scanner under
// that wait: the close is made once the wait is over.
class ScannerCloseTest : public TempDirTest
{
};

TEST_F(ScannerCloseTest, CloseDuringTheScannersStopWaitsForIt)
{
    write_encoded_settings("[Config]\nLogo=0\n");
    emu::HeadsetConfig cfg;
    cfg.dir = tempPath();
    cfg.fault.latencyMs = 300; // each probe's answer keeps the cycle going a while
    emu::Headset headset(cfg);
    ASSERT_TRUE(headset.start());
    qputenv("K2918_EXTRA_PORTS", headset.path().toUtf8());
    {
        MainWindow window;
        window.show();
        // A cycle is under way: the probe went out and its answer is not back yet.
        ASSERT_TRUE(wait_until([&] { return headset.count_frames(0xB1) >= 1; }, kWaitMs));
        bool closedInside = false;
        QTimer::singleShot(0, &window, [&] {
            EXPECT_TRUE(UartProbe::get_instance()->stopping());
            closedInside = window.close();
        });
        window.slot_probe_timeout();
        EXPECT_FALSE(closedInside);
        // The close comes once the wait is over (the headset found meanwhile hides the window).
        EXPECT_TRUE(wait_until([&] { return !UartProbe::has_instance(); }, kWaitMs));
        EXPECT_FALSE(Communication::has_instance());
        EXPECT_FALSE(window.isVisible());
    }
    shutdown_tool();
    qunsetenv("K2918_EXTRA_PORTS");
}

} // namespace
