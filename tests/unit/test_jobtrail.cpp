// The job trail hears its thread's log lines through the message handler's note hook: every line
// of the job's thread while the trail is attached, none of another thread, none after the job.
#include "Module/jobtrail.h"
#include "Utilities/loghandler.h"
#include "testsupport.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

// Runs fn on a thread of its own and waits for it, as a job's thread runs and ends.
void on_job_thread(const std::function<void()> &fn)
{
    std::thread t(fn);
    t.join();
}

class JobTrailTest : public TempDirTest
{
};

} // namespace

TEST_F(JobTrailTest, NotesEveryLineOfTheJobsThreadAndNoOther)
{
    JobTrail trail;
    on_job_thread([&] {
        trail.begin();
        qDebug("radio erase failed");
        // Another thread logs while the job runs: not the job's line.
        on_job_thread([] { qDebug("another card's line"); });
        trail.end();
        qDebug("after the job");
    });
    EXPECT_EQ(trail.end_line(), QStringLiteral("radio erase failed"));
}

TEST_F(JobTrailTest, ATaggedLineIsNotedByItsText)
{
    JobTrail trail;
    on_job_thread([&] {
        trail.begin();
        KLOG_TAG << "open err!";
        trail.end();
    });
    // The first line of the message is its source position.
    EXPECT_EQ(trail.end_line(), QStringLiteral("open err!"));
}

TEST_F(JobTrailTest, EndLinePassesOverHousekeepingAndAFrozenTrailKeepsItsLine)
{
    struct Case
    {
        const char *name;
        QStringList lines;
        int freezeAfter; // freeze after this many lines (-1: never)
        const char *endLine;
    } const cases[] = {
        {"last line", {"MCU blocks", "0xA3 answer late"}, -1, "0xA3 answer late"},
        {"housekeeping after the failure",
         {"COM5 TimeOut", "Session:0x1 deleted,0", "delete", "deleted this", "On Timeout"},
         -1,
         "COM5 TimeOut"},
        {"frozen at the failure",
         {"configuration 0xE2 failed", "closing command sent"},
         1,
         "configuration 0xE2 failed"},
        {"nothing but housekeeping", {"Uart Construct!", "Set ComName"}, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JobTrail trail;
        on_job_thread([&] {
            trail.begin();
            for (int i = 0; i < c.lines.size(); ++i) {
                if (i == c.freezeAfter)
                    trail.freeze();
                qDebug("%s", c.lines.at(i).toUtf8().constData());
            }
            trail.end();
        });
        EXPECT_EQ(trail.end_line(), QString::fromUtf8(c.endLine));
    }
}

TEST_F(JobTrailTest, BeginClearsWhatAnEarlierJobLeft)
{
    JobTrail trail;
    on_job_thread([&] {
        trail.begin();
        trail.set_stage(Stage::McuBlocks);
        qDebug("first job's failure");
        trail.freeze();
        trail.end();
        trail.begin();
        qDebug("second job's line");
        trail.end();
    });
    EXPECT_EQ(trail.end_line(), QStringLiteral("second job's line"));
    EXPECT_EQ(trail.stage_id(), Stage::None);
}
