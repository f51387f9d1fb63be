// The four levels of what the station tells beside its results, on a configure run: -q the
// results only, the default its progress and messages too, -v the log's lines on standard
// error, -vv (and --verbose, the one level there used to be) the byte traces as well. The
// log file has everything at every level.
#include "stationfixture.h"

#include <QFile>

#include <ostream>

namespace {

struct LevelCase
{
    const char *name;
    QStringList options;
    bool messages; // the headset's identity line and the progress lines on standard output
    bool log;      // the log's own lines on standard error
    bool traces;   // the bytes on the line, on standard error
};

void PrintTo(const LevelCase &c, std::ostream *os)
{
    *os << c.name;
}

class StationVerbosity : public StationTest, public ::testing::WithParamInterface<LevelCase>
{
};

} // namespace

TEST_P(StationVerbosity, TellsWhatItsLevelTells)
{
    const LevelCase &c = GetParam();
    emu::Headset *hs = add_headset(QStringLiteral("COM3"), "k2918-PU");
    ASSERT_TRUE(hs);
    const StationRun run =
        run_station(QStringList{"configure", hs->path(), "--dir", tempPath()} + c.options);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The result and the summary at every level.
    EXPECT_TRUE(run.out.contains(hs->path() + QStringLiteral(": configure ok in ")))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("summary: 1 ok, 0 failed")))
        << run.out.toStdString();
    EXPECT_EQ(run.out.contains(hs->path() + QStringLiteral(": k2918-PU (")), c.messages)
        << run.out.toStdString();
    EXPECT_EQ(run.out.contains(hs->path() + QStringLiteral(": configure: ")), c.messages)
        << run.out.toStdString();
    EXPECT_EQ(run.err.contains(QStringLiteral("Find Com:") + hs->path()), c.log)
        << run.err.toStdString();
    EXPECT_EQ(run.err.contains(QStringLiteral("Uart Ready Read: size = ")), c.traces)
        << run.err.toStdString();
    EXPECT_EQ(run.err.contains(QStringLiteral("\nEnd Printf\n")), c.traces)
        << run.err.toStdString();
    QFile log(tempPath() + QStringLiteral("/debuglog.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logText = log.readAll();
    EXPECT_TRUE(logText.contains("Uart Ready Read: size = "));
    EXPECT_TRUE(logText.contains("\nEnd Printf"));
}

INSTANTIATE_TEST_SUITE_P(
    Levels, StationVerbosity,
    ::testing::Values(LevelCase{"quiet", {"-q"}, false, false, false},
                      LevelCase{"quiet_long", {"--quiet"}, false, false, false},
                      LevelCase{"normal", {}, true, false, false},
                      LevelCase{"log", {"-v"}, true, true, false},
                      LevelCase{"traces", {"-vv"}, true, true, true},
                      LevelCase{"verbose", {"--verbose"}, true, true, true}),
    [](const ::testing::TestParamInfo<LevelCase> &param) { return param.param.name; });
