// The open-file limit on a tower of hubs: the station raises its soft limit to the hard one,
// and refuses ports that even the hard limit has no room for in one line naming the limit and
// the count it allows, before a byte goes out to any headset.
#include "stationfixture.h"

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
