#include "App/shutdown.h"
#include "Module/buffmanage.h"
#include "Module/communication.h"
#include "Module/fifomsg.h"
#include "ptypeer.h"
#include "testsupport.h"
#include "transport/framecodec.h"
#include "transport/uartsession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The buffer is sized for the largest frame because pack() writes into raw memory; the count it
// returns then cuts off the unused tail.
QByteArray headset_frame(quint8 cmd, const QByteArray &payload)
{
    FrameCodec codec;
    codec.init(false); // the headset's side: sends AA DD frames
    QByteArray out(FrameCodec::MAX_FRAME, '\0');
    const int n = codec.pack(cmd, payload.constData(), quint16(payload.size()), out.data());
    return out.left(n);
}

// The outcome of one hub read. size holds the raw return value, so 0 means nothing came and a
// negative value means the read failed; type, cmd and len stay -1 unless a whole header was
// received, which makes a missing record fail comparisons with real values.
struct Record
{
    int size = 0;
    FifoMsg header{};
    // copies of the packed (unaligned) fields
    int type = -1;
    int cmd = -1;
    int len = -1;
    QByteArray payload;
};

class CommunicationTest : public TempDirTest
{
protected:
    // The assertion is fatal on purpose: googletest skips the test body after a fatal failure in
    // SetUp, so no test runs against a port that did not open.
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_TRUE(_peer.open(tempPath() + "/COM7"));
    }
    // This also runs when a failed ASSERT has left a test before its del_session() call. The
    // managers go first, while the directory holding the port path still exists.
    void TearDown() override
    {
        shutdown_managers();
        TempDirTest::TearDown();
    }
    // Fetched anew on each use, so no test keeps a hub pointer beyond shutdown_managers().
    static Communication *hub() { return Communication::get_instance(); }

    // Processes events until a record arrives in the session's buffer or timeoutMs passed.
    static Record next_record(UartSession *s, int timeoutMs = 5000)
    {
        Record r;
        QByteArray buf(8192, '\0');
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            // The 1 ms wait keeps the loop turning: a long blocking read here would hold up the
            // very thread that has to process the port's events. A negative result ends the loop
            // as well and reaches the caller in size.
            r.size = hub()->read(buf.data(), buf.size(), 1, s);
            if (r.size != 0)
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        // Only a complete header is unpacked. It is copied out with memcpy, since the packed
        // struct need not be aligned within the byte buffer.
        if (r.size >= FIFO_MSG_HEADER_SIZE) {
            memcpy(&r.header, buf.constData(), sizeof(FifoMsg));
            r.type = r.header.type;
            r.cmd = r.header.cmd;
            r.len = r.header.len;
            r.payload = buf.mid(FIFO_MSG_HEADER_SIZE, r.size - FIFO_MSG_HEADER_SIZE);
        }
        return r;
    }

    PtyPeer _peer;
};

} // namespace

TEST_F(CommunicationTest, AnswerBecomesATypeZeroRecordWithThePortName)
{
    UartSession *s = hub()->add_session(_peer.port_name(), "FiFoCOM7", true);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(_peer.line_speed(), speed_t(B115200));
    // A request without payload still makes six bytes on the line, and write() returns that frame
    // length, not the payload length. The last argument is the answer time-out in milliseconds.
    EXPECT_EQ(hub()->write(char(0xB1), nullptr, 0, s, 500), 6);
    EXPECT_EQ(_peer.read_until(6, 5000), QByteArray::fromHex("BBDDB10000D7"));
    _peer.write(headset_frame(0xB1, "abc"));
    const Record r = next_record(s);
    // The record's size counts header and payload together, while the header's own len covers only
    // the payload: here 3 for "abc".
    ASSERT_EQ(r.size, FIFO_MSG_HEADER_SIZE + 3);
    EXPECT_STREQ(r.header.com, _peer.port_name().toUtf8().constData());
    EXPECT_EQ(r.type, FIFO_MSG_ANSWER);
    EXPECT_EQ(r.cmd, 0xB1);
    EXPECT_EQ(r.len, 3);
    EXPECT_EQ(r.payload, QByteArray("abc"));
    hub()->del_session(s);
}

TEST_F(CommunicationTest, UnansweredRequestBecomesOneTypeTwoRecord)
{
    LogCapture log;
    UartSession *s = hub()->add_session(_peer.port_name(), "FiFoCOM7", true);
    ASSERT_NE(s, nullptr);
    // Started before the write, so the measured time includes the whole 500 ms time-out and the
    // lower bound below cannot fail through a late start of the clock.
    QElapsedTimer t;
    t.start();
    ASSERT_EQ(hub()->write(char(0xB1), nullptr, 0, s, 500), 6);
    const Record r = next_record(s);
    const qint64 elapsed = t.elapsed();
    ASSERT_EQ(r.size, FIFO_MSG_HEADER_SIZE);
    EXPECT_EQ(r.type, FIFO_MSG_TIMEOUT);
    EXPECT_EQ(r.cmd, 0);
    EXPECT_EQ(r.len, 0);
    EXPECT_STREQ(r.header.com, _peer.port_name().toUtf8().constData());
    EXPECT_GE(elapsed, 500);
    EXPECT_LE(elapsed, 3000);
    // Both messages must appear exactly once; a timer that kept repeating would raise the counts
    // and add further records.
    EXPECT_EQ(log.count("串口超时"), 1);
    EXPECT_EQ(log.count("On Timeout"), 1);
    // only one record per start
    EXPECT_EQ(next_record(s, 700).size, 0);
    hub()->del_session(s);
}

TEST_F(CommunicationTest, PortErrorBecomesATypeOneRecord)
{
    LogCapture log;
    UartSession *s = hub()->add_session(_peer.port_name(), "FiFoCOM7", true);
    ASSERT_NE(s, nullptr);
    // Taken before unplug(), so the expected name does not depend on what the peer reports
    // afterwards.
    const QString name = _peer.port_name();
    _peer.unplug();
    const Record r = next_record(s);
    ASSERT_EQ(r.size, FIFO_MSG_HEADER_SIZE);
    EXPECT_EQ(r.type, FIFO_MSG_PORT_ERROR);
    EXPECT_EQ(r.cmd, 0);
    EXPECT_EQ(r.len, 0);
    EXPECT_STREQ(r.header.com, name.toUtf8().constData());
    // "On Err" is also part of "UartSession On Err", so a count of 1 for each holds only because
    // count() compares whole messages; countContaining() is the one for substrings.
    EXPECT_EQ(log.count("On Err"), 1);
    EXPECT_EQ(log.count("UartSession On Err"), 1);
    // the session stays registered with its port closed: writes fail
    EXPECT_EQ(hub()->write(char(0xB1), nullptr, 0, s, 0), -1);
    EXPECT_EQ(log.count("write err"), 1);
    hub()->del_session(s);
}

// Both sessions name the same FIFO, so their records land in one stream, and the port name in the
// header is what tells the sources apart.
TEST_F(CommunicationTest, TwoSessionsShareOneFifo)
{
    PtyPeer second;
    ASSERT_TRUE(second.open(tempPath() + "/COM8"));
    UartSession *a = hub()->add_session(_peer.port_name(), "AllComFiFo", true);
    UartSession *b = hub()->add_session(second.port_name(), "AllComFiFo", true);
    ASSERT_TRUE(a && b);
    // Opened before either peer writes, so both records lie ahead of this reader wherever its
    // cursor starts.
    BuffItem *reader = hub()->open_fifo("AllComFiFo");
    ASSERT_NE(reader, nullptr);

    _peer.write(headset_frame(0xB1, "first"));
    second.write(headset_frame(0xB1, "second"));
    QList<QByteArray> records;
    ASSERT_TRUE(wait_until(
        [&] {
            QByteArray rec(1024, '\0');
            // A wait of 0 makes this a pure poll, leaving the time between polls for the sessions
            // to receive their data.
            const int n = hub()->read_fifo(rec.data(), rec.size(), 0, reader);
            if (n > 0)
                records.append(rec.left(n));
            return records.size() >= 2;
        },
        5000));
    // each record carries its own port name
    QMap<QString, QByteArray> byPort;
    // Keyed by port name, the check does not depend on which record the extra reader got first.
    for (const QByteArray &rec : records) {
        FifoMsg msg;
        ASSERT_GE(rec.size(), FIFO_MSG_HEADER_SIZE);
        memcpy(&msg, rec.constData(), sizeof(msg));
        EXPECT_EQ(int(msg.type), FIFO_MSG_ANSWER);
        byPort.insert(QString::fromUtf8(msg.com), rec.mid(FIFO_MSG_HEADER_SIZE));
    }
    EXPECT_EQ(byPort.value(_peer.port_name()), QByteArray("first"));
    EXPECT_EQ(byPort.value(second.port_name()), QByteArray("second"));
    // every buffer on the FIFO sees both records
    for (UartSession *s : {a, b}) {
        // The extra reader has taken both records already, yet they are still here, because each
        // session reads through a cursor of its own. "first" has 5 bytes and "second" has 6, so
        // the sizes alone identify them.
        char rec[1024];
        EXPECT_EQ(hub()->read(rec, sizeof(rec), 0, s), FIFO_MSG_HEADER_SIZE + 5);
        EXPECT_EQ(hub()->read(rec, sizeof(rec), 0, s), FIFO_MSG_HEADER_SIZE + 6);
    }
    QByteArray buf(1024, '\0');
    EXPECT_EQ(hub()->read_fifo(buf.data(), buf.size(), 0, reader), 0);
    EXPECT_EQ(hub()->close_fifo(reader), 0);
    hub()->del_session(a);
    hub()->del_session(b);
}

TEST_F(CommunicationTest, AddSessionOnAMissingPortLeavesNothing)
{
    LogCapture log;
    const QString missing = tempPath() + "/COM99";
    EXPECT_EQ(hub()->add_session(missing, "FiFoCOM99", true), nullptr);
    const QStringList m = log.messages();
    const int open = m.indexOf("Uart Open failed! port:" + missing);
    const int init = m.indexOf("Init err!");
    int failed = -1, del = -1;
    for (int i = 0; i < m.size(); ++i) {
        if (m[i].contains(" : add_session ") &&
            m[i].endsWith("\n \"Communication Session Init failed\""))
            failed = i;
        if (m[i].contains(" : add_session ") && m[i].endsWith("\n delete"))
            del = i;
    }
    EXPECT_GE(open, 0);
    EXPECT_GT(init, open);
    EXPECT_GT(failed, init);
    EXPECT_GT(del, failed);
}

TEST_F(CommunicationTest, DelSessionOfAnUnknownSessionLogsTestDeinit)
{
    UartSession *s = hub()->add_session(_peer.port_name(), "FiFoCOM7", true);
    ASSERT_NE(s, nullptr);
    LogCapture log;
    UartSession stranger("COM42", true);
    hub()->del_session(&stranger);
    EXPECT_EQ(log.count("test deinit"), 1);
    hub()->del_session(s);
}

// Unlike the test above, the registry is empty here, and the pointer overload then returns without
// logging.
TEST_F(CommunicationTest, DelSessionWithNoSessionRegisteredDoesNothing)
{
    LogCapture log;
    UartSession stranger("COM42", true);
    hub()->del_session(&stranger);
    EXPECT_EQ(log.count("test deinit"), 0);
}

TEST_F(CommunicationTest, DelSessionReportsOneSessionFewer)
{
    PtyPeer second;
    ASSERT_TRUE(second.open(tempPath() + "/COM8"));
    UartSession *a = hub()->add_session(_peer.port_name(), "AllComFiFo", true);
    UartSession *b = hub()->add_session(second.port_name(), "AllComFiFo", true);
    ASSERT_TRUE(a && b);
    LogCapture log;
    QPointer<UartSession> guard(a);
    hub()->del_session(a);
    EXPECT_TRUE(guard.isNull()) << "deleted at once on its own thread";
    EXPECT_EQ(log.count(QString::asprintf("Session:%p deleted,%d", static_cast<void *>(a), 1)), 1);
    EXPECT_EQ(log.countContaining(" : del_session "), 1);
    char buf[128];
    EXPECT_EQ(hub()->read(buf, sizeof(buf), 0, a), -1) << "no longer registered";
    hub()->del_session(b);
    EXPECT_EQ(log.count(QString::asprintf("Session:%p deleted,%d", static_cast<void *>(b), 0)), 1);
}

// The framed and the raw overload are both called with a null session; each must return -1 and log
// once.
TEST_F(CommunicationTest, WriteWithoutASessionLogsBadParam)
{
    LogCapture log;
    EXPECT_EQ(hub()->write(char(0xB1), nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(hub()->write("ab", 2, nullptr, 0), -1);
    // Fatal, because first() below needs a list that is not empty.
    ASSERT_EQ(log.countContaining("communication write bad param"), 2);
    const QString line = log.messages().first();
    EXPECT_TRUE(line.contains(" : write ")) << line.toStdString();
    EXPECT_TRUE(line.endsWith("\n \"communication write bad param\"")) << line.toStdString();
}

// A raw write sends the bytes unframed, so it returns 2 for two bytes. The reply AA DD 01 is only
// the beginning of a headset frame, yet it arrives complete as a 3-byte payload: after a raw write
// the incoming chunk is passed on undecoded under command 0.
TEST_F(CommunicationTest, RawWriteDeliversTheChunkAsCommandZero)
{
    UartSession *s = hub()->add_session(_peer.port_name(), "FiFoCOM7", true);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(hub()->write("\x55\x01", 2, s, 1000), 2);
    EXPECT_EQ(_peer.read_until(2, 5000), QByteArray("\x55\x01"));
    _peer.write(QByteArray::fromHex("AADD01"));
    const Record r = next_record(s);
    ASSERT_EQ(r.size, FIFO_MSG_HEADER_SIZE + 3);
    EXPECT_EQ(r.type, FIFO_MSG_ANSWER);
    EXPECT_EQ(r.cmd, 0);
    EXPECT_EQ(r.payload, QByteArray::fromHex("AADD01"));
    // The reply must also stop the 1000 ms answer timer, or a time-out record would follow the
    // answer.
    EXPECT_FALSE(s->timer_active());
    hub()->del_session(s);
}

TEST_F(CommunicationTest, SetBaudRateAndPrintReachTheSession)
{
    UartSession *s = hub()->add_session(_peer.port_name(), "FiFoCOM7", true);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(hub()->set_baud_rate(19200, s));
    EXPECT_EQ(_peer.line_speed(), speed_t(B19200));
    hub()->set_print(false, s);
    EXPECT_FALSE(s->print());
    // A session the hub does not know is left alone: the baud rate call reports false, and the
    // print flag stays set although false was asked for.
    UartSession stranger("COM42", true);
    EXPECT_FALSE(hub()->set_baud_rate(230400, &stranger));
    hub()->set_print(false, &stranger);
    EXPECT_TRUE(stranger.print());
    hub()->del_session(s);
}

// The print flag governs only the log. The second record still arrives, while the cumulative count
// stays at 1.
TEST_F(CommunicationTest, OnMsgLogsOnlyWithPrintSet)
{
    UartSession *s = hub()->add_session(_peer.port_name(), "FiFoCOM7", true);
    ASSERT_NE(s, nullptr);
    LogCapture log;
    _peer.write(headset_frame(0x01, "a"));
    ASSERT_EQ(next_record(s).size, FIFO_MSG_HEADER_SIZE + 1);
    EXPECT_EQ(log.count("On Msg"), 1);
    hub()->set_print(false, s);
    _peer.write(headset_frame(0x01, "b"));
    ASSERT_EQ(next_record(s).size, FIFO_MSG_HEADER_SIZE + 1);
    EXPECT_EQ(log.count("On Msg"), 1);
    hub()->del_session(s);
}

TEST_F(CommunicationTest, DelSessionFromAnotherThreadDefersTheDeletion)
{
    UartSession *s = hub()->add_session(_peer.port_name(), "FiFoCOM7", true);
    ASSERT_NE(s, nullptr);
    // The guard and the spy are set up before the other thread starts, so the destruction is
    // noticed even if it happens while the test waits for that thread.
    QPointer<UartSession> guard(s);
    QSignalSpy gone(s, &QObject::destroyed);
    LogCapture log;
    // A QObject must not be deleted while its own thread may be delivering events to it, so a call
    // from a foreign thread only schedules the deletion.
    QThread *other = QThread::create([s] { Communication::get_instance()->del_session(s); });
    other->start();
    ASSERT_TRUE(wait_until([&] { return other->isFinished(); }, 10000));
    other->wait();
    delete other;
    EXPECT_EQ(log.count("delete later"), 1);
    // the session's own thread (this one) deletes it when it processes events
    EXPECT_TRUE(wait_for_signals(gone, 1, 5000));
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(log.count("deleted this"), 1);
}

// Deleting the session at once would destroy it while its own decoding code is still on the call
// stack. The hub must postpone this even though the call comes from the session's own thread.
TEST_F(CommunicationTest, DelSessionWhileItDecodesAChunkDefersTheDeletion)
{
    UartSession *s = hub()->add_session(_peer.port_name(), "FiFoCOM7", true);
    ASSERT_NE(s, nullptr);
    QPointer<UartSession> guard(s);
    int answers = 0;
    // Deletes the session from inside its own chunk, as a caller on another thread could.
    QObject::connect(s, &UartSession::uartsession_signal_on_msg, [&](char, char *, int, void *) {
        // Two frames call this slot twice; only the first call deletes, since the session is no
        // longer registered at the second.
        if (++answers == 1)
            hub()->del_session(s);
    });
    QSignalSpy destroyed(s, &QObject::destroyed);
    LogCapture log;
    // Both frames go out in one write, so that the second is still waiting in the chunk when the
    // first one's slot deletes the session.
    _peer.write(headset_frame(0x01, "a") + headset_frame(0x02, "b"));
    ASSERT_TRUE(wait_for_signals(destroyed, 1, 5000));
    EXPECT_EQ(answers, 2) << "the rest of the chunk is still decoded";
    const QStringList m = log.messages();
    const int later = m.indexOf("delete later");
    const int gone =
        m.indexOf(QString::asprintf("Session:%p deleted,%d", static_cast<void *>(s), 0));
    const int deleted = m.indexOf("deleted this");
    // The expected order is: deletion postponed, session taken off the registry with 0 left, and
    // the object destroyed last.
    EXPECT_GE(later, 0);
    EXPECT_GT(gone, later);
    EXPECT_GT(deleted, gone);
}
