// The device watch ends the scanner's idle sleep, which is the thread's own event wait: an extra
// port appearing in its folder and a wake() from another thread end it early; another name in
// that folder does not count, and what was seen is forgotten by take_changes().
#include "Utilities/sleepwhile.h"
#include "platform/devicewatch.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

// Generous: a wait that ends early ends within milliseconds; one that runs out takes kIdleMs.
constexpr int kIdleMs = 1500;
constexpr qint64 kEarlyMs = 1000;

struct Idle
{
    bool news = false;
    qint64 ms = 0;
};

// The scanner's idle sleep: the thread's event wait until the watch has news or the time is up.
Idle idle(DeviceWatch &watch, int ms)
{
    QElapsedTimer clock;
    clock.start();
    const QDeadlineTimer end(ms);
    Idle r;
    while (!(r.news = watch.has_news())) {
        const qint64 left = end.remainingTime();
        if (left <= 0)
            break;
        wait_events(int(left));
    }
    r.ms = clock.elapsed();
    return r;
}

// Runs what, 100 ms from now, on another thread: the watch must wake the waiting thread itself.
std::thread later(const std::function<void()> &what)
{
    return std::thread([what] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        what();
    });
}

bool touch(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

class DeviceWatchTest : public TempDirTest
{
};

} // namespace

TEST_F(DeviceWatchTest, AnExtraPortAppearingEndsTheWaitAndCounts)
{
    DeviceWatch watch;
    const QString port = tempPath() + "/COM5";
    watch.follow({port});
    watch.take_changes();
    bool made = false;
    std::thread t = later([&] { made = touch(port); });
    const Idle r = idle(watch, kIdleMs);
    t.join();
    ASSERT_TRUE(made);
    EXPECT_TRUE(r.news);
    EXPECT_LT(r.ms, kEarlyMs);
    EXPECT_TRUE(watch.take_changes());
    EXPECT_FALSE(watch.has_news()) << "take_changes forgets what was seen";
    watch.unfollow();
}

TEST_F(DeviceWatchTest, AnotherNameInTheExtraPortsFolderDoesNotCount)
{
    DeviceWatch watch;
    watch.follow({tempPath() + "/COM5"});
    watch.take_changes();
    bool made = false;
    std::thread t = later([&] { made = touch(tempPath() + "/COM6"); });
    const Idle r = idle(watch, 500);
    t.join();
    ASSERT_TRUE(made);
    EXPECT_FALSE(r.news);
    EXPECT_GE(r.ms, 450);
    EXPECT_FALSE(watch.take_changes());
    watch.unfollow();
}

TEST_F(DeviceWatchTest, WakeFromAnotherThreadEndsTheWaitWithoutAChange)
{
    DeviceWatch watch;
    watch.follow({tempPath() + "/COM5"});
    watch.take_changes();
    std::thread t = later([&] { watch.wake(); });
    const Idle r = idle(watch, kIdleMs);
    t.join();
    EXPECT_TRUE(r.news);
    EXPECT_LT(r.ms, kEarlyMs);
    EXPECT_FALSE(watch.take_changes()) << "a wake is no device change";
    EXPECT_FALSE(watch.has_news());
    watch.unfollow();
}

TEST_F(DeviceWatchTest, AWakeBeforeTheWaitEndsTheNextOneAtOnce)
{
    DeviceWatch watch;
    watch.follow({tempPath() + "/COM5"});
    watch.take_changes();
    watch.wake();
    const Idle r = idle(watch, kIdleMs);
    EXPECT_TRUE(r.news);
    EXPECT_LT(r.ms, kEarlyMs);
    watch.unfollow();
}
