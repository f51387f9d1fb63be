// A Start made while a Stop is still waiting for the scanner's last cycle (a click on the main
// window, or the find handled during that wait) must not run a second scan loop beside the
// first: both would use the loop's own port lists. The first loop is held in the middle of its
// cycle (inside the card registry's question) while the Start is made, so the case always
// happens.
#include "App/cardregistry.h"
#include "App/shutdown.h"
#include "App/uartprobe.h"
#include "headset.h"
#include "testsupport.h"

#include <QRegularExpression>
#include <QTimer>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

constexpr int kWaitMs = 60000;
// How long the first loop is held after the Start: a second loop would log its "Find Com:"
// well within it.
constexpr int kHoldMs = 2000;

// Holds the first scan loop inside its first question until released.
class HoldingRegistry : public CardRegistry
{
public:
    bool has_card(const QString &) override
    {
        std::unique_lock<std::mutex> lock(_mutex);
        if (_calls++ == 0) {
            _entered = true;
            _cv.notify_all();
            _cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return _released; });
        }
        return false;
    }
    bool wait_entered()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return _entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _released = true;
        _cv.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _cv;
    int _calls = 0;
    bool _entered = false;
    bool _released = false;
};

struct RestartCase
{
    const char *name;
    bool stopAgain; // a Stop follows the Start inside the wait
};

class ScannerRestartTest : public TempDirTest, public ::testing::WithParamInterface<RestartCase>
{
protected:
    void TearDown() override
    {
        _registry.release();
        ShutdownSteps steps;
        steps.release_jobs = [this] {
            UartProbe::set_card_registry(nullptr);
            _headset.reset();
        };
        shutdown_managers(steps);
        qunsetenv("K2918_EXTRA_PORTS");
        TempDirTest::TearDown();
    }
    HoldingRegistry _registry;
    std::unique_ptr<emu::Headset> _headset;
};

TEST_P(ScannerRestartTest, StartDuringStopRunsNoSecondLoop)
{
    const RestartCase &c = GetParam();
    emu::HeadsetConfig cfg;
    cfg.dir = tempPath();
    cfg.name = QStringLiteral("COM5");
    _headset = std::make_unique<emu::Headset>(cfg);
    ASSERT_TRUE(_headset->start());
    qputenv("K2918_EXTRA_PORTS", _headset->path().toUtf8());
    UartProbe::set_card_registry(&_registry);
    LogCapture log;
    const QString findCom = QStringLiteral("Find Com:") + _headset->path();

    UartProbe *probe = UartProbe::get_instance();
    ASSERT_EQ(probe->Start(), 0);
    ASSERT_TRUE(_registry.wait_entered()); // the first loop is in the middle of its cycle
    ASSERT_EQ(log.count(findCom), 1);

    // Runs inside the Stop below, which handles this thread's events while it waits.
    bool secondLoopMeanwhile = true;
    bool ran = false;
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(probe->stopping());
        probe->Start();
        secondLoopMeanwhile = wait_until([&] { return log.count(findCom) >= 2; }, kHoldMs);
        _registry.release();
        if (c.stopAgain)
            probe->Stop();
        ran = true;
    });
    ASSERT_EQ(probe->Stop(), 0);
    ASSERT_TRUE(ran);
    EXPECT_FALSE(secondLoopMeanwhile) << "a second scan loop ran beside the one being stopped";
    EXPECT_EQ(log.countContaining(QStringLiteral("Already started!")), 0);
    EXPECT_FALSE(probe->stopping());

    if (c.stopAgain) {
        // The Start was taken back: the scanner is stopped.
        EXPECT_EQ(probe->Stop(), 0);
        EXPECT_EQ(log.countContaining(QStringLiteral("Not Start!")), 1);
        return;
    }
    // The Start was kept: a new loop asks the headset again, after the first loop's answer.
    ASSERT_TRUE(wait_until([&] { return log.count(findCom) >= 2; }, kWaitMs));
    const QStringList lines = log.messages();
    const int answer = lines.indexOf(
        QRegExp(QRegExp::escape(_headset->path()) + QStringLiteral(" (MSG: .*|TimeOut|ERR)")));
    const int secondFind = lines.lastIndexOf(findCom);
    ASSERT_GE(answer, 0);
    EXPECT_GT(secondFind, answer);
    EXPECT_EQ(probe->Start(), 0);
    EXPECT_EQ(log.countContaining(QStringLiteral("Already started!")), 1);
}

INSTANTIATE_TEST_SUITE_P(Race, ScannerRestartTest,
                         ::testing::Values(RestartCase{"StartKept", false},
                                           RestartCase{"StartTakenBack", true}),
                         [](const ::testing::TestParamInfo<RestartCase> &param) {
                             return std::string(param.param.name);
                         });

} // namespace
