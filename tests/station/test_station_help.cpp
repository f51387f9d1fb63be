// The usage and version as the program prints them: on standard output with status 0 when
// asked for, the reason alone on standard error when help is asked for an unknown command.
#include "stationfixture.h"

namespace {

// Starts the station once for each way of asking for usage or version, and judges a run by its
// exit status and its two output streams. The text printed for --help is the reference: the
// general forms must repeat it exactly, while a command's form must open with that command's own
// usage line. An unknown command must leave standard output empty and end with status 2.
class StationHelp : public StationTest
{
};

} // namespace

TEST_F(StationHelp, PrintsTheAskedUsageOnStandardOutput)
{
    const StationRun whole = run_station({"--help"});
    ASSERT_TRUE(whole.finished);
    EXPECT_EQ(whole.exitCode, 0);
    EXPECT_TRUE(whole.err.isEmpty()) << whole.err.toStdString();
    EXPECT_TRUE(whole.out.startsWith("usage: k2918-station list ")) << whole.out.toStdString();
    EXPECT_TRUE(whole.out.contains("\nExit status:\n")) << whole.out.toStdString();
    const struct
    {
        const char *name;
        QStringList args;
        QString same; // the run whose output this one repeats; empty: the whole usage
    } cases[] = {
        {"help word", {"help"}, QString()},
        {"short help", {"-h"}, QString()},
        {"help of switch", {"help", "switch"}, "switch"},
        {"switch --help", {"switch", "--help"}, "switch"},
        {"records --help", {"records", "--help", "--dir", tempPath()}, "records"},
    };
    // An empty same demands the full usage exactly; otherwise the output must differ from it and
    // begin, for same = switch, with "usage: k2918-station switch ". The closing space keeps a
    // longer command name from matching.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const StationRun run = run_station(c.args);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        if (c.same.isEmpty()) {
            EXPECT_EQ(run.out, whole.out);
        } else {
            EXPECT_NE(run.out, whole.out);
            EXPECT_TRUE(run.out.startsWith("usage: k2918-station " + c.same + " "))
                << run.out.toStdString();
        }
    }
    // The table checks only how these two outputs begin, so the two spellings are compared with
    // each other in full here.
    const StationRun a = run_station({"help", "switch"});
    const StationRun b = run_station({"switch", "--help"});
    EXPECT_EQ(a.out, b.out);
    EXPECT_TRUE(a.out.contains("--to <master|slave>")) << a.out.toStdString();
}

TEST_F(StationHelp, HelpOfAnUnknownCommandIsOneLineAndStatusTwo)
{
    const StationRun run = run_station({"help", "frobnicate"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_EQ(run.err, "k2918-station: unknown command frobnicate\n");
}

TEST_F(StationHelp, ShortVersionPrintsTheVersion)
{
    const StationRun full = run_station({"--version"});
    const StationRun brief = run_station({"-V"});
    ASSERT_TRUE(full.finished && brief.finished);
    EXPECT_EQ(full.exitCode, 0);
    EXPECT_EQ(brief.exitCode, 0);
    EXPECT_TRUE(full.out.startsWith("k2918-station ")) << full.out.toStdString();
    // Equality carries the prefix check on the long form over to -V.
    EXPECT_EQ(brief.out, full.out);
}
