// One writer per headset: while a station switches a headset, its port is claimed for the
// whole job, also while the switch has it closed for the headset's restart. A second station
// asked for the same headset at any moment of that job fails before its first byte ("busy",
// exit 2), and the headset receives nothing of it.
#include "stationfixture.h"

#include <QElapsedTimer>
#include <QFile>

namespace {

class StationOneWriter : public StationTest
{
};

} // namespace

TEST_F(StationOneWriter, SecondStationIsRefusedThroughoutTheSwitchGapIncluded)
{
    emu::Headset *hs = add_headset("COM5", "k2918-PU", "H1");
    ASSERT_TRUE(hs);
    // The first station's output goes to files: nothing here reads its pipes while the second
    // runs, and a full pipe would hold it up.
    auto first = std::make_unique<QProcess>();
    first->setProcessEnvironment(station_env());
    first->setWorkingDirectory(tempPath());
    first->setStandardOutputFile(tempPath() + "/first.out");
    first->setStandardErrorFile(tempPath() + "/first.err");
    first->start(station_program(),
                 {"switch", "--to", "master", hs->path(), "--json", "--dir", tempPath()});
    ASSERT_TRUE(first->waitForStarted(10000));

    // Until the first switch has told its result, a configuration is asked for again and
    // again: the runs fall on every part of the switch, the seconds with the port closed among
    // them. A configuration would send 0xE2, which no part of a switch sends. A run that
    // overlaps the first job's end may find the port free: it is not counted.
    const auto firstEnded = [this] {
        QFile out(tempPath() + "/first.out");
        return out.open(QIODevice::ReadOnly) && out.readAll().contains("\"event\":\"result\"");
    };
    int refused = 0;
    QElapsedTimer clock;
    clock.start();
    while (!firstEnded() && clock.elapsed() < 120000) {
        // Only once the first station has taken the headset does a refusal say anything.
        if (hs->count_frames(0xA1) == 0) {
            first->waitForFinished(20);
            continue;
        }
        const int e2Before = hs->count_frames(0xE2);
        const StationRun second = run_station({"configure", hs->path(), "--dir", tempPath()});
        ASSERT_TRUE(second.finished);
        if (second.exitCode == 2 && second.err.contains("busy")) {
            ++refused;
            EXPECT_EQ(hs->count_frames(0xE2), e2Before);
        } else if (!firstEnded()) {
            ADD_FAILURE() << "the second station took the headset after " << refused
                          << " refusals: exit " << second.exitCode << "\n"
                          << second.err.toStdString();
            break;
        }
    }
    EXPECT_TRUE(firstEnded());
    ASSERT_TRUE(first->waitForFinished(120000));
    QFile err(tempPath() + "/first.err");
    EXPECT_EQ(first->exitCode(), 0)
        << (err.open(QIODevice::ReadOnly) ? err.readAll().toStdString() : std::string());
    EXPECT_GT(refused, 3);
    EXPECT_TRUE(hs->violations().isEmpty());
    EXPECT_EQ(hs->dev_type(), QByteArray("k2918-BS"));
}
