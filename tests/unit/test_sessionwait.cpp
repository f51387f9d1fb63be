// The waiting primitives of the threads without an event loop: the interruptible sleep, the
// command exchange (stale records, stop flag, deadline) and the bounded raw poll.
#include "Module/buffmanage.h"
#include "Module/communication.h"
#include "Module/fifomsg.h"
#include "Module/sessionwait.h"
#include "Utilities/sleepwhile.h"
#include "emuclient.h"
#include "ptypeer.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Far longer than any test here may take: a sleep that ignored its flag would run into the
// test's own time-out instead of passing.
constexpr int kLongMs = 600000;

// ---- the interruptible sleep ----

TEST(SleepWhileTest, SleepsTheWholeTimeWhileTheFlagHolds)
{
    for (SleepEvents events : {SleepEvents::Quiet, SleepEvents::Process}) {
        SCOPED_TRACE(int(events));
        QElapsedTimer t;
        t.start();
        EXPECT_TRUE(sleep_while(
            60, [] { return true; }, events));
        EXPECT_GE(t.elapsed(), 60);
    }
}

TEST(SleepWhileTest, EndsAtTheFirstLookAfterTheFlagDrops)
{
    for (SleepEvents events : {SleepEvents::Quiet, SleepEvents::Process}) {
        SCOPED_TRACE(int(events));
        int looks = 0;
        EXPECT_FALSE(sleep_while(
            kLongMs, [&looks] { return ++looks < 3; }, events));
        EXPECT_EQ(looks, 3);
    }
}

// Only the Process form lets the thread's events run: a queued call that drops the flag ends
// that sleep, and waits for the thread's next event processing under the Quiet one.
TEST(SleepWhileTest, ProcessRunsTheThreadsEventsQuietDoesNot)
{
    QObject context;
    bool going = true;
    QMetaObject::invokeMethod(
        &context, [&going] { going = false; }, Qt::QueuedConnection);
    EXPECT_TRUE(sleep_while(
        30, [&going] { return going; }, SleepEvents::Quiet));
    EXPECT_TRUE(going);
    EXPECT_FALSE(sleep_while(
        kLongMs, [&going] { return going; }, SleepEvents::Process));
    EXPECT_FALSE(going);
}

// ---- the command exchange and the raw poll on a session ----

// A frame as the headset sends it (sync byte 0xAA).
QByteArray headset_frame(quint8 cmd, const QByteArray &payload)
{
    return EmuClient::kdp(cmd, payload, 0xAA);
}

class SessionWaitTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_TRUE(_peer.open(tempPath() + "/COM7"));
        _session = hub()->add_session(_peer.port_name(), kFifo, true);
        ASSERT_NE(_session, nullptr);
        hub()->set_print(false, _session);
    }
    void TearDown() override
    {
        hub()->del_session(_session);
        Communication::destroy_instance();
        BuffManage::destroy_instance();
        TempDirTest::TearDown();
    }
    static Communication *hub() { return Communication::get_instance(); }
    // Has the peer send bytes and lets them reach the session's FIFO, unread by its reader: a
    // second reader of the same FIFO tells when the record is there.
    void deliver(const QByteArray &bytes)
    {
        BuffItem *watch = hub()->open_fifo(kFifo);
        ASSERT_NE(watch, nullptr);
        ASSERT_EQ(_peer.write(bytes), bytes.size());
        char record[1024];
        EXPECT_TRUE(wait_until(
            [&] { return hub()->read_fifo(record, sizeof(record), 0, watch) > 0; }, 10000));
        hub()->close_fifo(watch);
    }
    static SessionWait::Command command(quint8 cmd, int deadlineMs)
    {
        SessionWait::Command c;
        c.cmd = cmd;
        c.deadlineMs = deadlineMs;
        c.answerPayloadMax = 64;
        return c;
    }

    const QString kFifo = QStringLiteral("FiFoSessionWait");
    PtyPeer _peer;
    UartSession *_session = nullptr;
    std::atomic<bool> _stop{false};
};

} // namespace

// An answer left from an earlier exchange is not this command's answer: with no new answer the
// wait ends at its deadline, and the stale record is never shown as read.
TEST_F(SessionWaitTest, ExchangeDropsStaleRecordsBeforeItWrites)
{
    deliver(headset_frame(0xA1, QByteArray::fromHex("3400")));
    int shown = 0;
    SessionWait wait(_session, _stop);
    EXPECT_EQ(wait.exchange(command(0xA1, 300), nullptr, [&](const FifoRecord &) { ++shown; }),
              SessionWait::Outcome::Deadline);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(_peer.read_until(6, 5000),
              QByteArray::fromHex("bbdda10000") + char(0xBB ^ 0xDD ^ 0xA1));
}

// The answer arrives while the exchange waits: the peer answers from its own thread once it has
// read the request (a rendezvous on the request's bytes), after a frame of another command.
TEST_F(SessionWaitTest, ExchangeTakesTheAnswerWithItsCommandByte)
{
    std::thread headset([this] {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < 7 && t.elapsed() < 30000) {
            got += _peer.read_available();
            QThread::usleep(200);
        }
        _peer.write(headset_frame(0xB1, "other") + headset_frame(0xA2, "ok"));
    });
    QList<quint8> shown;
    QByteArray answer;
    SessionWait::Command c = command(0xA2, 30000);
    c.payload = "\x34";
    c.length = 1;
    const SessionWait::Outcome outcome =
        SessionWait(_session, _stop).exchange(c, &answer, [&](const FifoRecord &r) {
            shown << r.cmd;
        });
    headset.join();
    EXPECT_EQ(outcome, SessionWait::Outcome::Answered);
    EXPECT_EQ(answer, QByteArray("ok"));
    EXPECT_EQ(shown, (QList<quint8>{0xB1, 0xA2}));
}

// Once a stop is requested nothing more goes to the headset.
TEST_F(SessionWaitTest, ExchangeWritesNothingOnceAStopWasRequested)
{
    _stop = true;
    EXPECT_EQ(SessionWait(_session, _stop).exchange(command(0xA1, kLongMs)),
              SessionWait::Outcome::Stopped);
    EXPECT_TRUE(_peer.read_until(1, 300).isEmpty());
}

// The raw poll: a chunk the caller takes, a chunk it rejects, a KDP answer passed over until the
// poll limit, a port error, and nothing at all.
struct RawCase
{
    const char *name;
    bool raw;         // the session is in raw mode (a raw write went out first)
    QByteArray bytes; // what the headset sends
    bool unplug;
    SessionWait::RawOutcome expected;
    int chunks; // chunks handed to the caller
};

class SessionWaitRawPoll : public SessionWaitTest, public ::testing::WithParamInterface<RawCase>
{
};

TEST_P(SessionWaitRawPoll, EndsAsTheChunksSay)
{
    const RawCase &c = GetParam();
    if (c.raw) {
        ASSERT_EQ(hub()->write("\x01", 1, _session, 0), 1);
    }
    if (!c.bytes.isEmpty())
        deliver(c.bytes);
    if (c.unplug)
        _peer.unplug();
    int chunks = 0;
    const auto judge = [&chunks](const char *bytes, int count) {
        ++chunks;
        const QByteArray chunk(bytes, count);
        if (chunk.contains('\x06'))
            return SessionWait::Verdict::Done;
        return chunk.contains('\x15') ? SessionWait::Verdict::Fail : SessionWait::Verdict::More;
    };
    // 300 polls: a limit that ends the waits that get no verdict.
    EXPECT_EQ(SessionWait(_session, _stop).raw_poll(300, 64, judge), c.expected);
    EXPECT_EQ(chunks, c.chunks);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, SessionWaitRawPoll,
    ::testing::Values(
        RawCase{"Taken", true, QByteArray::fromHex("0506"), false, SessionWait::RawOutcome::Done,
                1},
        RawCase{"Rejected", true, QByteArray::fromHex("15"), false, SessionWait::RawOutcome::Failed,
                1},
        RawCase{"KdpAnswerPassedOver", false, headset_frame(0xA4, "\x06"), false,
                SessionWait::RawOutcome::TimedOut, 0},
        RawCase{"PortError", true, QByteArray(), true, SessionWait::RawOutcome::Failed, 0},
        RawCase{"Nothing", true, QByteArray(), false, SessionWait::RawOutcome::TimedOut, 0}),
    [](const ::testing::TestParamInfo<RawCase> &param) { return std::string(param.param.name); });
