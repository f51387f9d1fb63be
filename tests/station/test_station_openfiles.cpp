// The open-file limit on a tower of hubs: the station raises its soft limit to the hard one,
// and refuses ports that even the hard limit has no room for in one line naming the limit and
// the count it allows: configure and switch before a byte goes out to any headset, watch for
// the headset beyond it as it comes.
#include "stationfixture.h"

#include <QJsonDocument>

#include <algorithm>
#include <csignal>

namespace {

class StationOpenFiles : public StationTest
{
protected:
    // The station run under prlimit with the given soft and hard limits on open files.
    QProcess *run_limited(const QString &limits, const QStringList &args)
    {
        _p.setProcessEnvironment(station_env());
        _p.setWorkingDirectory(tempPath());
        _p.start(QStringLiteral("prlimit"),
                 QStringList{QStringLiteral("--nofile=") + limits, station_program()} + args +
                     QStringList{"--dir", tempPath()});
        return _p.waitForFinished(120000) ? &_p : nullptr;
    }
    QProcess _p;
};

struct LimitCase
{
    const char *name;
    const char *limits;  // soft:hard
    const char *command; // configure or switch
    int exitCode;
    const char *line; // on standard error; empty: nothing about the limit
};

class StationOpenFileLimit : public StationOpenFiles,
                             public ::testing::WithParamInterface<LimitCase>
{
};

} // namespace

// Four headsets; (34 - 16) / 6 = 3 ports fit under a limit of 34, four under 40.
TEST_P(StationOpenFileLimit, FourHeadsets)
{
    const LimitCase &c = GetParam();
    for (const char *name : {"COM5", "COM6", "COM7", "COM8"})
        ASSERT_TRUE(add_headset(name, "k2918-BS", "H1"));
    QStringList args{c.command, "--all"};
    if (QByteArray(c.command) == "switch")
        args += QStringList{"--to", "slave"};
    QProcess *p = run_limited(c.limits, args);
    ASSERT_TRUE(p);
    const QString err = QString::fromUtf8(p->readAllStandardError());
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), c.exitCode) << err.toStdString();
    if (*c.line) {
        EXPECT_EQ(err.count(QStringLiteral("RLIMIT_NOFILE")), 1) << err.toStdString();
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.line))) << err.toStdString();
        // Refused before the scan: no headset was even asked for its identity.
        for (const auto &h : headsets)
            EXPECT_TRUE(h->frames().isEmpty()) << h->path().toStdString();
    } else {
        EXPECT_FALSE(err.contains(QStringLiteral("RLIMIT_NOFILE"))) << err.toStdString();
        for (const auto &h : headsets)
            EXPECT_FALSE(h->config_payloads().isEmpty()) << h->path().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Station, StationOpenFileLimit,
    ::testing::Values(
        LimitCase{"TooLowForFour", "34:34", "configure", 2,
                  "4 ports are more than the open-file limit allows: RLIMIT_NOFILE 34 lets the "
                  "station work 3 at once"},
        LimitCase{"SwitchTooLowForFour", "34:34", "switch", 2,
                  "RLIMIT_NOFILE 34 lets the station work 3 at once"},
        LimitCase{"RoomForFour", "40:40", "configure", 0, ""},
        // The soft limit alone would refuse them: the station takes the hard one.
        LimitCase{"SoftRaisedToHard", "34:64", "configure", 0, ""}),
    [](const ::testing::TestParamInfo<LimitCase> &param) { return std::string(param.param.name); });

// watch takes the headsets the limit has room for and refuses the next as it comes, in its
// skipped line, while the others' switches go on. (34 - 16) / 6: three ports at a time.
TEST_F(StationOpenFiles, WatchRefusesTheHeadsetBeyondTheLimit)
{
    for (const char *name : {"COM5", "COM6", "COM7", "COM8"})
        ASSERT_TRUE(add_headset(name, "k2918-BS", "H1"));
    _p.setProcessEnvironment(station_env());
    _p.setWorkingDirectory(tempPath());
    _p.start(QStringLiteral("prlimit"), {"--nofile=34:34", station_program(), "watch",
                                         "--switch-to", "slave", "--json", "--dir", tempPath()});
    ASSERT_TRUE(_p.waitForStarted(30000));
    QList<QJsonObject> events;
    QByteArray buffer;
    auto count = [&](const char *event) {
        buffer += _p.readAllStandardOutput();
        events.clear();
        for (const QByteArray &line : buffer.split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (!o.isEmpty())
                events.append(o);
        }
        return std::count_if(events.cbegin(), events.cend(), [&](const QJsonObject &o) {
            return o.value("event").toString() == QLatin1String(event);
        });
    };
    EXPECT_TRUE(wait_until([&] { return count("result") >= 3 && count("skipped") >= 1; }, 120000));
    ASSERT_TRUE(signal_child(_p, SIGTERM));
    ASSERT_TRUE(_p.waitForFinished(120000));
    count("result");
    QString refused;
    for (const QJsonObject &o : qAsConst(events)) {
        if (o.value("event").toString() == QLatin1String("skipped")) {
            EXPECT_TRUE(refused.isEmpty()) << "one headset refused";
            refused = o.value("port").toString();
            EXPECT_EQ(o.value("reason").toString(),
                      "4 ports are more than the open-file limit allows: RLIMIT_NOFILE 34 lets "
                      "the station work 3 at once");
        } else if (o.value("event").toString() == QLatin1String("result")) {
            EXPECT_TRUE(o.value("ok").toBool()) << o.value("port").toString().toStdString();
        }
    }
    ASSERT_FALSE(refused.isEmpty());
    for (const auto &h : headsets) {
        // The refused headset was asked for its identity only.
        EXPECT_EQ(h->mcu_image().isEmpty(), h->path() == refused) << h->path().toStdString();
    }
}
