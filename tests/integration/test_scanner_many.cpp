// Many headsets answering the scanner in the same instant: their answers are handed on in one
// event processing and must all fit the scanner's FIFO, or the reader loses every one of them
// but the first and the cycle lists almost nothing.
#include "App/shutdown.h"
#include "App/uartprobe.h"
#include "headset.h"
#include "testsupport.h"
#include "transport/fixedtext.h"

#include <QSet>
#include <memory>

#include <cstdio>
#include <mutex>
#include <vector>

namespace {

constexpr int kWaitMs = 120000;
constexpr int kHeadsets = 32;

class ScannerManyTest : public TempDirTest
{
protected:
    void TearDown() override
    {
        ShutdownSteps steps;
        steps.release_jobs = [this] { _headsets.clear(); };
        shutdown_managers(steps);
        qunsetenv("K2918_EXTRA_PORTS");
        TempDirTest::TearDown();
    }

    std::vector<std::unique_ptr<emu::Headset>> _headsets;
};

TEST_F(ScannerManyTest, ThirtyTwoAnswersOfOneCycleAreAllTaken)
{
    QStringList paths;
    for (int i = 0; i < kHeadsets; ++i) {
        emu::HeadsetConfig cfg;
        cfg.dir = tempPath();
        cfg.name = QStringLiteral("COM%1").arg(i + 1);
        cfg.devType = "k2918-BS";
        _headsets.push_back(std::make_unique<emu::Headset>(cfg));
        ASSERT_TRUE(_headsets.back()->start());
        paths.append(_headsets.back()->path());
    }
    qputenv("K2918_EXTRA_PORTS", paths.join(QLatin1Char(':')).toUtf8());

    // Every cycle asks all 32 again (each port is marked to be probed afresh), and its device
    // list is taken in the cycle's signal on the scanner's thread. An overrun FIFO loses all but
    // the first answer of every cycle, so no cycle lists more than one headset; a loaded
    // machine may only make some answers miss their cycle's ask time-out, and the next cycle
    // asks again.
    std::mutex mutex;
    QList<int> listed;
    QSet<QString> found;
    UartProbe *probe = UartProbe::get_instance();
    QObject context;
    auto take = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        const QList<DevInfo> list = probe->device_list();
        listed.append(int(list.size()));
        for (const DevInfo &d : list)
            found.insert(fixed_text(d.com));
        for (const QString &port : qAsConst(paths))
            probe->probe_afresh(port);
    };
    // Both run on the scanner's thread.
    QObject::connect(probe, &UartProbe::signal_find_dev, &context, take, Qt::DirectConnection);
    QObject::connect(probe, &UartProbe::signal_not_find_dev, &context, take, Qt::DirectConnection);
    auto most = [&] {
        int n = 0;
        for (int count : qAsConst(listed))
            n = qMax(n, count);
        return n;
    };
    ASSERT_EQ(probe->Start(), 0);
    wait_until(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return most() > 1 && found.size() == kHeadsets;
        },
        kWaitMs);
    probe->Stop();
    std::lock_guard<std::mutex> lock(mutex);
    QStringList counts;
    for (int count : qAsConst(listed))
        counts.append(QString::number(count));
    const std::string shown = counts.join(QLatin1Char(' ')).toStdString();
    std::printf("headsets listed per cycle: %s\n", shown.c_str());
    EXPECT_GT(most(), 1) << shown;
    EXPECT_EQ(found.size(), kHeadsets) << shown;
    for (const auto &hs : _headsets)
        EXPECT_GE(hs->count_frames(0xB1), 1);
}

} // namespace
