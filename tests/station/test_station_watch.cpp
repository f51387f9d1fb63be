// watch: headsets plugged and unplugged over time each get their jobs once per plugging; a
// stop (SIGINT or SIGTERM) lets a running job end as stopped, and the record says so.
#include "stationfixture.h"
#include "workfolder.h"

#include <QJsonDocument>

#include <csignal>

namespace {

constexpr int kWaitMs = 120000; // generous: machines may be slow and loaded

class StationWatch : public StationTest
{
protected:
    void TearDown() override
    {
        if (_station && _station->state() != QProcess::NotRunning) {
            _station->kill();
            _station->waitForFinished(10000);
        }
        _station.reset();
        StationTest::TearDown();
    }

    void start(const QStringList &args)
    {
        _station = start_station(args);
        ASSERT_TRUE(_station->waitForStarted(30000));
    }
    // Reads what the station wrote so far; every complete line is one event.
    QList<QJsonObject> events()
    {
        _buffer += QString::fromUtf8(_station->readAllStandardOutput());
        return json_lines_so_far(_buffer);
    }
    int count(const QString &event, const QString &port)
    {
        int n = 0;
        for (const QJsonObject &o : events())
            if (o.value("event").toString() == event && o.value("port").toString() == port)
                ++n;
        return n;
    }
    bool wait_count(const QString &event, const QString &port, int n)
    {
        return wait_until([&] { return count(event, port) >= n; }, kWaitMs);
    }
    int stop_and_wait(int signalNumber)
    {
        if (!signal_child(*_station, signalNumber))
            return -1;
        if (!_station->waitForFinished(kWaitMs))
            return -1;
        events();
        return _station->exitStatus() == QProcess::NormalExit ? _station->exitCode() : -1;
    }

    std::unique_ptr<QProcess> _station;
    QString _buffer;
};

} // namespace

TEST_F(StationWatch, EachPluggingIsConfiguredOnce)
{
    emu::Headset *first = add_headset("COM5", "k2918-BS", "H1");
    ASSERT_NE(first, nullptr);
    // The second headset's port is offered before it is plugged in.
    const QString secondPath = tempPath() + "/ports/COM6";
    extraPorts << secondPath;
    start({"watch", "--configure", "--json", "--dir", tempPath()});

    ASSERT_TRUE(wait_count("result", first->path(), 1)) << _buffer.toStdString();
    emu::Headset *second = add_headset("COM6", "k2918-PU", "H2");
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(wait_count("result", secondPath, 1)) << _buffer.toStdString();

    // Unplugged and plugged in again: a new plugging, configured again; the other is left alone.
    first->unplug();
    ASSERT_TRUE(wait_count("unplugged", first->path(), 1)) << _buffer.toStdString();
    first->replug();
    ASSERT_TRUE(wait_count("result", first->path(), 2)) << _buffer.toStdString();

    EXPECT_EQ(stop_and_wait(SIGTERM), 0) << _buffer.toStdString();
    EXPECT_EQ(first->config_payloads().size(), 2);
    EXPECT_EQ(second->config_payloads().size(), 1);
    EXPECT_EQ(count("device", first->path()), 2);
    EXPECT_EQ(count("device", secondPath), 1);
    for (const QJsonObject &o : events()) {
        if (o.value("event").toString() == "result") {
            EXPECT_TRUE(o.value("ok").toBool()) << QJsonDocument(o).toJson().toStdString();
        }
    }
    const QList<QJsonObject> all = events();
    ASSERT_FALSE(all.isEmpty());
    EXPECT_EQ(all.last().value("event").toString(), "summary");
    EXPECT_EQ(all.last().value("ok").toInt(), 3);
    EXPECT_EQ(all.last().value("failed").toInt(), 0);

    const QList<ServiceEntry> recorded = rows();
    ASSERT_EQ(recorded.size(), 3);
    for (const ServiceEntry &row : recorded) {
        EXPECT_EQ(row.job, "configure");
        EXPECT_EQ(row.result, "ok");
    }
}

TEST_F(StationWatch, StopEndsTheRunningSwitchAsStopped)
{
    emu::Headset *slave = add_headset("COM5", "k2918-PU", "H1");
    ASSERT_NE(slave, nullptr);
    // Slow answers keep the switch in its MCU blocks long enough to stop it there.
    emu::Fault slow;
    slow.latencyMs = 30;
    slave->set_fault(slow);
    start({"watch", "--switch-to", "master", "--json", "--dir", tempPath()});
    ASSERT_TRUE(wait_until(
        [&] {
            for (const QJsonObject &o : events())
                if (o.value("event").toString() == "progress" &&
                    o.value("stage").toString() == "MCU blocks")
                    return true;
            return false;
        },
        kWaitMs))
        << _buffer.toStdString();

    EXPECT_EQ(stop_and_wait(SIGINT), 1) << _buffer.toStdString();
    const int framesAtEnd = slave->frames().size();
    QJsonObject result;
    for (const QJsonObject &o : events())
        if (o.value("event").toString() == "result")
            result = o;
    EXPECT_FALSE(result.value("ok").toBool());
    EXPECT_EQ(result.value("error").toString(), "stopped");
    EXPECT_EQ(result.value("stage").toString(), "MCU blocks");

    const QList<ServiceEntry> recorded = rows();
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded[0].result, "stopped");
    EXPECT_EQ(recorded[0].job, "switch");
    EXPECT_EQ(recorded[0].stage, "MCU blocks");
    // The station is gone: nothing more reaches the headset.
    EXPECT_EQ(slave->frames().size(), framesAtEnd);
    // The headset kept its role: the switch did not finish.
    EXPECT_EQ(slave->dev_type(), QByteArray("k2918-PU"));
}

// A switch cut short by an unplug leaves the headset half-switched or in its radio's boot mode;
// plugged in again (at once, or after the watch saw it gone), it is taken like any headset that
// appears: the switch runs again and ends with both parts of the new role.
struct ComebackCase
{
    const char *name;
    const char *unplugAt;
    int replugAfterMs;
};

void PrintTo(const ComebackCase &c, std::ostream *os)
{
    *os << c.name;
}

class StationWatchComeback : public StationWatch, public ::testing::WithParamInterface<ComebackCase>
{
};

TEST_P(StationWatchComeback, SwitchRunsAgainAndEndsWhole)
{
    emu::Headset *slave = add_headset("COM5", "k2918-PU", "H1");
    ASSERT_NE(slave, nullptr);
    emu::Fault cut;
    cut.unplugAt = GetParam().unplugAt;
    cut.replugAfterMs = GetParam().replugAfterMs;
    slave->set_fault(cut);
    start({"watch", "--switch-to", "master", "--json", "--dir", tempPath()});

    ASSERT_TRUE(wait_count("result", slave->path(), 2)) << _buffer.toStdString();
    QList<QJsonObject> results;
    for (const QJsonObject &o : events())
        if (o.value("event").toString() == "result")
            results.append(o);
    ASSERT_GE(results.size(), 2);
    EXPECT_FALSE(results[0].value("ok").toBool()) << _buffer.toStdString();
    EXPECT_TRUE(results[1].value("ok").toBool()) << _buffer.toStdString();
    EXPECT_EQ(stop_and_wait(SIGTERM), 1) << _buffer.toStdString();

    EXPECT_EQ(slave->dev_type(), QByteArray("k2918-BS"));
    EXPECT_EQ(slave->mcu_version(), emu::catalogue_mcu_version(0, 0).toLatin1());
    EXPECT_EQ(slave->rtx_version(), emu::catalogue_rtx_version(0, 0).toLatin1());
    const QList<ServiceEntry> recorded = rows();
    ASSERT_EQ(recorded.size(), 2);
    EXPECT_EQ(recorded[0].result, "failed");
    EXPECT_EQ(recorded[1].result, "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Cut, StationWatchComeback,
    ::testing::Values(ComebackCase{"InMcuBlocksBackAtOnce", "mcu_block:10", 50},
                      ComebackCase{"InRadioProgramBackAtOnce", "program:3", 50},
                      ComebackCase{"InRadioProgramBackLater", "program:3", 3000}),
    [](const ::testing::TestParamInfo<ComebackCase> &param) { return param.param.name; });
