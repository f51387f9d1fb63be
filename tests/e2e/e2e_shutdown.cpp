// Ending the tool while its cards work, in a real process (built with AddressSanitizer in the
// sanitizer stage): a close request from the window system, or SIGTERM, while a card configures
// its headset, while it sends the MCU blocks or programs the radio of a role switch, and while
// the cards are idle. The process exits with status 0 and no sanitizer report, logs the job it
// stopped, writes no byte to a headset after the request, and leaves every port free. The
// headset falls silent at the stage named, so the job is waiting on it when the request comes.
#include "faultmatrix.h"
#include "workfolder.h"
#include "xclose.h"
#include "xtooltest.h"

#include <QRegularExpression>

#include <csignal>

namespace {

using namespace xtool;

enum class Trigger
{
    CloseRequest, // WM_DELETE_WINDOW to the (hidden) main window
    Sigterm,
};

enum class Job
{
    Idle,
    Configure,
    Switch, // a slave headset switched to master
};

struct EndCase
{
    const char *name;
    Trigger trigger;
    Job job;
    const char *silentFrom; // the headsets answer nothing from this event on
    const char *stage;      // as the stopped line names it; empty: no job runs
};

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class EndDuringJobTest : public XToolTest, public ::testing::WithParamInterface<EndCase>
{
};

TEST_P(EndDuringJobTest, ExitsCleanlyAndSendsNothingAfterTheRequest)
{
    const EndCase &c = GetParam();
    ASSERT_TRUE(emu::make_work_folder(tempPath()));
    const QByteArray encodedSettings = read_file(tempPath() + "/settings/azI5MTcuaW5p");
    emu::Fault fault;
    if (*c.silentFrom) {
        fault.silent = true;
        fault.faultFrom = QString::fromLatin1(c.silentFrom);
    }
    // Two slave headsets alike: the job runs on whichever card is clicked, the other card
    // stays idle.
    emu::Headset *first = add_headset("COM5", "k2918-PU", fault);
    emu::Headset *second = add_headset("COM6", "k2918-PU", fault);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(start_xvfb());
    ASSERT_TRUE(start_tool({first->path(), second->path()}));

    QList<xtool::Window> cards;
    ASSERT_TRUE(step_until(
        [&] {
            cards = windows(QStringLiteral("^Dialog$"));
            return cards.size() == 2;
        },
        kStepMs));
    // Side by side, so that a click meets the card it is meant for.
    xdo({"windowmove", "--sync", cards[0].id, "20", "80"});
    xdo({"windowmove", "--sync", cards[1].id, "650", "80"});
    ASSERT_TRUE(step_until(
        [&] {
            cards[0] = refreshed(cards[0]);
            return cards[0].geometry.topLeft() == QPoint(20, 80);
        },
        kStepMs));

    const xtool::Window &card = cards[0];
    switch (c.job) {
    case Job::Idle:
        break;
    case Job::Configure:
        click(card, kConfigYes);
        break;
    case Job::Switch:
        click(card, kConfigNo);
        ASSERT_TRUE(shows(card, kBadgeSample, kSlaveBlue, kStepMs));
        click(card, kBadge);
        ASSERT_TRUE(shows(card, kBadgeSample, kWhite, kStepMs));
        click(card, kChooseMaster);
        break;
    }
    emu::Headset *busy = nullptr;
    if (c.job != Job::Idle) {
        // The job's headset reaches the stage; from then on it answers nothing, and the job
        // waits. Looked at often: the MCU block's answer time-out is about a second.
        QElapsedTimer timer;
        timer.start();
        while (!busy && timer.elapsed() < kUpgradeMs && !tool_gone()) {
            for (emu::Headset *h : {first, second})
                if (h->fault().faultFrom.isEmpty())
                    busy = h;
            QThread::msleep(2);
        }
        ASSERT_NE(busy, nullptr) << "stages: " << first->stage().toStdString() << ", "
                                 << second->stage().toStdString() << "; " << tool_errors();
    }

    const qint64 requestUs = emu::now_us();
    if (c.trigger == Trigger::Sigterm) {
        ASSERT_TRUE(signal_child(_tool, SIGTERM)) << tool_errors();
    } else {
        const QList<xtool::Window> mains = windows(QStringLiteral("^MainWindow$"), false);
        ASSERT_EQ(mains.size(), 1);
        ASSERT_TRUE(send_close_request(_display, mains.first().id));
    }
    ASSERT_TRUE(_tool.waitForFinished(kStepMs)) << "the tool did not end";
    EXPECT_EQ(_tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(_tool.exitCode(), 0) << tool_errors();
    const QByteArray errors = read_file(tempPath() + "/tool-stderr.txt");
    for (const char *report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        EXPECT_FALSE(errors.contains(report)) << tool_errors();

    const QByteArray log = read_file(tempPath() + "/debuglog.txt");
    EXPECT_EQ(log.count("Job stopped:"), *c.stage ? 1 : 0);
    if (busy) {
        const QByteArray stopped = "Job stopped: " + busy->path().toUtf8() + ", " + c.stage;
        EXPECT_TRUE(log.contains(stopped)) << stopped.constData();
        // The job ended before the hub went.
        const QRegularExpressionMatch hubGone =
            QRegularExpression(QStringLiteral("communication\\.cpp : \\d+ : destroy_instance"))
                .match(QString::fromUtf8(log));
        ASSERT_TRUE(hubGone.hasMatch());
        EXPECT_LT(QString::fromUtf8(log).indexOf(QString::fromUtf8(stopped)),
                  hubGone.capturedStart());
    }
    if (c.trigger == Trigger::Sigterm) {
        EXPECT_TRUE(log.contains("Signal " + QByteArray::number(SIGTERM) + ": closing"));
    }

    for (emu::Headset *h : {first, second}) {
        SCOPED_TRACE(h->path().toStdString());
        for (const emu::WireMark &m : h->wire_marks()) {
            if (m.fromTool) {
                EXPECT_LT(m.tUs, requestUs) << m.bytes << " bytes after the request";
            }
        }
        EXPECT_TRUE(faultmatrix::port_is_free(h->path()));
    }
    // The settings went back to their encoded form, unchanged, and the plain copy is gone.
    EXPECT_EQ(read_file(tempPath() + "/settings/azI5MTcuaW5p"), encodedSettings);
    EXPECT_FALSE(QFile::exists(tempPath() + "/settings/tmp"));
}

#define END_CASES(prefix, trigger)                                                                 \
    EndCase{prefix "IdleCards", trigger, Job::Idle, "", ""},                                       \
        EndCase{prefix "Configuration", trigger, Job::Configure, "config_e2",                      \
                "configuration 0xE2"},                                                             \
        EndCase{prefix "McuBlocks", trigger, Job::Switch, "mcu_block:6", "MCU blocks"}, EndCase    \
    {                                                                                              \
        prefix "RadioProgramming", trigger, Job::Switch, "program:3", "radio program"              \
    }

INSTANTIATE_TEST_SUITE_P(Requests, EndDuringJobTest,
                         ::testing::Values(END_CASES("CloseRequest", Trigger::CloseRequest),
                                           END_CASES("Sigterm", Trigger::Sigterm)),
                         [](const ::testing::TestParamInfo<EndCase> &param) {
                             return std::string(param.param.name);
                         });

} // namespace
