/*
 * Tests UartSession, which puts framing, an answer time-out and deferred deletion on top of the
 * serial port. A test gets its session from open_session, writes a frame or raw bytes, and lets
 * the peer answer; received chunks are decoded and come back through uartsession_signal_on_msg,
 * which fills _msgs and then the spy. A write with a non-zero time-out starts the ask timer, and
 * an accepted answer stops it. Because signals and timers need the event loop, the tests wait on
 * spies, with limits far above the expected times.
 */
#include "ptypeer.h"
#include "testsupport.h"
#include "transport/framecodec.h"
#include "transport/uartsession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSerialPort>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

const UartCfgInfo CFG = {115200,
                         QSerialPort::Data8,
                         QSerialPort::NoParity,
                         QSerialPort::OneStop,
                         QSerialPort::NoFlowControl,
                         QSerialPort::AllDirections};

// Packs a frame as the device on the other end would, with the codec set to the opposite
// orientation from a default session. The buffer has room for the largest frame and is then cut to
// the length pack returns.
QByteArray headset_frame(quint8 cmd, const QByteArray &payload)
{
    FrameCodec codec;
    codec.init(false);
    QByteArray out(FrameCodec::MAX_FRAME, '\0');
    return out.left(codec.pack(cmd, payload.constData(), quint16(payload.size()), out.data()));
}

// One recorded answer. The payload is a copy of its own; the session pointer is kept just to
// compare identity.
struct Msg
{
    char cmd;
    QByteArray payload;
    void *session;
};

class UartSessionTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_TRUE(_peer.open(tempPath() + "/COM5"));
    }
    void TearDown() override
    {
        // A session that deleted itself has already cleared the QPointer, and deleting null does
        // nothing, so this also suits the request_delete tests.
        delete _session;
        TempDirTest::TearDown();
    }
    // An initialised session on the peer that records its answers.
    UartSession *open_session(bool switchProcTag = true)
    {
        _session = new UartSession(_peer.port_name(), switchProcTag);
        // On failure the session stays in _session, so TearDown still frees it.
        if (_session->session_init(&CFG) != 0)
            return nullptr;
        QObject::connect(_session, &UartSession::uartsession_signal_on_msg,
                         [this](char cmd, char *payload, int len, void *session) {
                             // The signal passes a bare pointer and a length, so the bytes are
                             // copied here to outlive the handler.
                             _msgs.append({cmd, QByteArray(payload, len), session});
                         });
        // Connected after the recorder, so once the spy counts n answers, _msgs already holds n
        // entries.
        _msgSpy = std::make_unique<QSignalSpy>(_session, &UartSession::uartsession_signal_on_msg);
        return _session;
    }

    PtyPeer _peer;
    QPointer<UartSession> _session;
    QList<Msg> _msgs;
    std::unique_ptr<QSignalSpy> _msgSpy; // the same answers, for waiting on them
};

} // namespace

TEST_F(UartSessionTest, InitTwiceFails)
{
    ASSERT_NE(open_session(), nullptr);
    LogCapture log;
    EXPECT_EQ(_session->session_init(&CFG), -1);
    EXPECT_EQ(log.messages(), QStringList{"Already Inited"});
}

TEST_F(UartSessionTest, InitOnAMissingPortFails)
{
    LogCapture log;
    // A local session, apart from the fixture's: _session stays null and TearDown has nothing to
    // delete.
    UartSession session(tempPath() + "/COM66", true);
    EXPECT_EQ(session.session_init(&CFG), -1);
    EXPECT_FALSE(session.is_inited());
    EXPECT_EQ(log.count("Init err!"), 1);
    EXPECT_EQ(log.count("Uart Open failed! port:" + tempPath() + "/COM66"), 1);
}

TEST_F(UartSessionTest, DeinitTwiceAndDestruction)
{
    ASSERT_NE(open_session(), nullptr);
    LogCapture log;
    _session->session_deinit();
    EXPECT_FALSE(_session->is_inited());
    EXPECT_TRUE(log.messages().isEmpty());
    _session->session_deinit();
    // The first session_deinit was silent; repeating it is harmless and just logs.
    EXPECT_EQ(log.messages(), QStringList{"Not Inited"});
    log.clear();
    delete _session;
    const QString name = _peer.port_name();
    // The destructor deinitialises once more, hence the first line, and then the port wrapper
    // reports its closed state and its end.
    EXPECT_EQ(log.messages(), (QStringList{"Not Inited", "Uart not open! port:" + name,
                                           "Uart Disconstruct! port:" + name}));
}

TEST_F(UartSessionTest, WriteFrameSendsTheKdpFrame)
{
    ASSERT_NE(open_session(), nullptr);
    _session->set_print(false);
    EXPECT_EQ(_session->session_write_frame(char(0xB1), nullptr, 0, 0), 6);
    // Start bytes BB DD, command B1, length 00 00, then a check byte that is the XOR of all bytes
    // before it: BB^DD=66, 66^B1=D7. That makes six bytes of overhead around a payload.
    EXPECT_EQ(_peer.read_until(6, 5000), QByteArray::fromHex("BBDDB10000D7"));
    EXPECT_FALSE(_session->timer_active()) << "time-out 0 starts nothing";
    EXPECT_EQ(_session->session_write_frame(0x01, "\x01\x02", 2, 0), 8);
    // The length is sent low byte first (02 00), followed by payload 01 02. The XOR runs 66, 67,
    // 65, 65, 64, 66, so the last byte is 66, and 6+2 gives the 8 bytes returned.
    EXPECT_EQ(_peer.read_until(8, 5000), QByteArray::fromHex("BBDD010200010266"));
}

TEST_F(UartSessionTest, WriteFailuresLogWriteErr)
{
    ASSERT_NE(open_session(), nullptr);
    LogCapture log;
    // The refused writes are a length of 65535, a null payload with length 4 and an empty raw
    // write. Each asks for 500 ms, so a timer started despite the failure would show in the last
    // check.
    EXPECT_EQ(_session->session_write_frame(0x01, "x", 65535, 500), -1);
    EXPECT_EQ(_session->session_write_frame(0x01, nullptr, 4, 500), -1);
    EXPECT_EQ(_session->session_write_raw("x", 0, 500), -1);
    EXPECT_EQ(log.count("write err"), 3);
    EXPECT_FALSE(_session->timer_active()) << "a failed write starts no timer";
}

TEST_F(UartSessionTest, TimeOutFiresOncePerStart)
{
    ASSERT_NE(open_session(), nullptr);
    QSignalSpy timeouts(_session, &UartSession::uartsession_signal_ask_timeout);
    LogCapture log;
    QElapsedTimer t;
    // Started before the write, so the measured time covers the whole interval and the lower bound
    // can be exact.
    t.start();
    ASSERT_EQ(_session->session_write_frame(char(0xB1), nullptr, 0, 500), 6);
    EXPECT_TRUE(_session->timer_active());
    ASSERT_TRUE(wait_for_signals(timeouts, 1, 5000));
    const qint64 elapsed = t.elapsed();
    EXPECT_GE(elapsed, 500); // never early: the ask time-out is a precise timer
    EXPECT_LE(elapsed, 3000);
    EXPECT_FALSE(_session->timer_active());
    // Waits for a second time-out that must not come; 1200 ms is more than two intervals, enough
    // to expose a repeating timer.
    wait_for_signals(timeouts, 2, 1200);
    EXPECT_EQ(timeouts.count(), 1);
    EXPECT_EQ(log.count("串口超时"), 1);
    EXPECT_EQ(timeouts.at(0).at(0).value<void *>(), static_cast<void *>(_session.data()));
}

TEST_F(UartSessionTest, ASecondWriteRestartsTheTimerWithItsInterval)
{
    ASSERT_NE(open_session(), nullptr);
    QSignalSpy timeouts(_session, &UartSession::uartsession_signal_ask_timeout);
    // If this 20-second interval survived the second write, the 10-second wait below would fail.
    ASSERT_EQ(_session->session_write_frame(char(0xB1), nullptr, 0, 20000), 6);
    QElapsedTimer t;
    t.start();
    ASSERT_EQ(_session->session_write_frame(char(0xB1), nullptr, 0, 300), 6);
    ASSERT_TRUE(wait_for_signals(timeouts, 1, 10000));
    EXPECT_GE(t.elapsed(), 280);
    EXPECT_EQ(timeouts.count(), 1);
}

TEST_F(UartSessionTest, AWriteWithTimeOutZeroLeavesTheTimerRunning)
{
    ASSERT_NE(open_session(), nullptr);
    QSignalSpy timeouts(_session, &UartSession::uartsession_signal_ask_timeout);
    QElapsedTimer t;
    t.start();
    ASSERT_EQ(_session->session_write_frame(char(0xB1), nullptr, 0, 400), 6);
    // Zero means "leave the timer alone": it neither stops the 400 ms timer nor restarts it, so
    // the time-out is still measured from the first write.
    ASSERT_EQ(_session->session_write_frame(char(0xB1), nullptr, 0, 0), 6);
    EXPECT_TRUE(_session->timer_active());
    ASSERT_TRUE(wait_for_signals(timeouts, 1, 5000));
    EXPECT_GE(t.elapsed(), 380);
}

TEST_F(UartSessionTest, TwoFramesInOneChunkAreTwoMessagesInOrder)
{
    ASSERT_NE(open_session(), nullptr);
    ASSERT_EQ(_session->session_write_frame(char(0xB1), nullptr, 0, 5000), 6);
    // Both frames go out in a single write, so the decoder has to carry on after the first frame
    // instead of dropping the rest of the chunk.
    _peer.write(headset_frame(0xB1, "one") + headset_frame(0xB2, "two"));
    ASSERT_TRUE(wait_for_signals(*_msgSpy, 2, 5000));
    EXPECT_EQ(_msgs[0].cmd, char(0xB1));
    EXPECT_EQ(_msgs[0].payload, QByteArray("one"));
    EXPECT_EQ(_msgs[1].cmd, char(0xB2));
    EXPECT_EQ(_msgs[1].payload, QByteArray("two"));
    EXPECT_EQ(_msgs[0].session, static_cast<void *>(_session.data()));
    EXPECT_FALSE(_session->timer_active());
}

TEST_F(UartSessionTest, ABadFrameIsLoggedAndLeavesTheTimerRunning)
{
    ASSERT_NE(open_session(), nullptr);
    LogCapture log;
    ASSERT_EQ(_session->session_write_frame(char(0xB1), nullptr, 0, 20000), 6);
    QByteArray bad = headset_frame(0xB1, "x");
    // Flipping every bit of the check byte spoils the frame while leaving its start, command and
    // length intact.
    bad[bad.size() - 1] = char(bad.back() ^ 0xFF);
    _peer.write(bad);
    // A bad frame produces no message signal, so the log is the thing to wait for. The 20-second
    // time-out keeps the timer from running out meanwhile.
    ASSERT_TRUE(wait_until([&] { return log.count("错误的KDP包") > 0; }, 5000));
    EXPECT_TRUE(_session->timer_active());
    EXPECT_TRUE(_msgs.isEmpty());
    // The decoder must have recovered from the bad frame for this one to get through, and it is
    // this valid answer that stops the timer.
    _peer.write(headset_frame(0xB1, "good"));
    ASSERT_TRUE(wait_for_signals(*_msgSpy, 1, 5000));
    EXPECT_EQ(_msgs[0].payload, QByteArray("good"));
    EXPECT_FALSE(_session->timer_active());
}

TEST_F(UartSessionTest, ALateAnswerIsStillReported)
{
    ASSERT_NE(open_session(), nullptr);
    QSignalSpy timeouts(_session, &UartSession::uartsession_signal_ask_timeout);
    ASSERT_EQ(_session->session_write_frame(char(0xB1), nullptr, 0, 100), 6);
    ASSERT_TRUE(wait_for_signals(timeouts, 1, 5000));
    // Sent when the timer has already expired: the time-out tells the caller but does not make the
    // session deaf to the answer.
    _peer.write(headset_frame(0xB1, "late"));
    ASSERT_TRUE(wait_for_signals(*_msgSpy, 1, 5000));
    EXPECT_EQ(_msgs[0].payload, QByteArray("late"));
}

TEST_F(UartSessionTest, RawModeDeliversEachChunkAsCommandZero)
{
    ASSERT_NE(open_session(), nullptr);
    ASSERT_EQ(_session->session_write_raw("\x01\x02", 2, 20000), 2);
    // The raw write itself switches the receiving side out of frame mode; there is no separate
    // call for it.
    EXPECT_FALSE(_session->frame_mode());
    EXPECT_EQ(_peer.read_until(2, 5000), QByteArray("\x01\x02"));
    EXPECT_TRUE(_session->timer_active());
    // These bytes look like the start of a frame but are incomplete. A frame decoder would wait
    // for more, whereas raw mode hands them on at once.
    _peer.write(QByteArray::fromHex("AADD01"));
    ASSERT_TRUE(wait_for_signals(*_msgSpy, 1, 5000));
    QByteArray all;
    for (const Msg &m : qAsConst(_msgs)) {
        EXPECT_EQ(m.cmd, 0);
        all += m.payload;
    }
    EXPECT_EQ(_msgs[0].payload.size(), 3);
    EXPECT_EQ(all, QByteArray::fromHex("AADD01"));
    EXPECT_FALSE(_session->timer_active());
    // the next frame write returns to frame mode
    ASSERT_EQ(_session->session_write_frame(0x01, nullptr, 0, 0), 6);
    EXPECT_TRUE(_session->frame_mode());
}

TEST_F(UartSessionTest, DeleteRequestedWhileBusyFinishesTheChunkThenDeletes)
{
    ASSERT_NE(open_session(), nullptr);
    bool busyInside = false;
    // Runs after the recorder, inside the session's own signal. Deleting the session right here
    // would pull it away from under the code still decoding the chunk, so request_delete must wait
    // while is_busy is true.
    QObject::connect(_session, &UartSession::uartsession_signal_on_msg,
                     [this, &busyInside](char, char *, int, void *) {
                         busyInside = _session->is_busy();
                         _session->request_delete();
                     });
    LogCapture log;
    QSignalSpy gone(_session, &QObject::destroyed);
    _peer.write(headset_frame(0x01, "a") + headset_frame(0x02, "b"));
    ASSERT_TRUE(wait_for_signals(gone, 1, 5000));
    EXPECT_TRUE(busyInside);
    // The request came with the first frame, yet the second one, from the same write, is still
    // reported before the session goes.
    ASSERT_EQ(_msgs.size(), 2) << "bytes after the request are still decoded and reported";
    EXPECT_EQ(_msgs[1].payload, QByteArray("b"));
    EXPECT_EQ(log.count("deleted this"), 1);
    EXPECT_EQ(log.messages().last(), QString("deleted this"));
}

TEST_F(UartSessionTest, NotBusyOutsideAChunk)
{
    ASSERT_NE(open_session(), nullptr);
    _peer.write(headset_frame(0x01, "a"));
    ASSERT_TRUE(wait_for_signals(*_msgSpy, 1, 5000));
    EXPECT_FALSE(_session->is_busy());
}

TEST_F(UartSessionTest, UnplugIsReportedOnceAndWritesFail)
{
    ASSERT_NE(open_session(), nullptr);
    QSignalSpy errors(_session, &UartSession::uartsession_signal_on_err);
    LogCapture log;
    _peer.unplug();
    ASSERT_TRUE(wait_for_signals(errors, 1, 5000));
    // Gives a repeated error 300 ms to show up before the count is checked.
    wait_for_signals(errors, 2, 300);
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).value<void *>(), static_cast<void *>(_session.data()));
    EXPECT_EQ(log.count("UartSession On Err"), 1);
    EXPECT_TRUE(_session->is_inited()) << "stays initialised with its port closed";
    // The session still counts as initialised, so this fails because the port is closed.
    EXPECT_EQ(_session->session_write_frame(0x01, nullptr, 0, 500), -1);
    EXPECT_EQ(log.count("write err"), 1);
}

TEST_F(UartSessionTest, OtherOrientationAcceptsBbFrames)
{
    // False swaps the direction: this session takes the BB frames that a default session would
    // send. The leading headset frame must be skipped without a message, leaving exactly one.
    ASSERT_NE(open_session(false), nullptr);
    FrameCodec tool;
    tool.init(true);
    QByteArray out(16, '\0');
    out.truncate(tool.pack(0x07, "z", 1, out.data()));
    _peer.write(headset_frame(0x01, "ignored") + out);
    ASSERT_TRUE(wait_for_signals(*_msgSpy, 1, 5000));
    EXPECT_EQ(_msgs[0].cmd, 0x07);
    EXPECT_EQ(_msgs.size(), 1);
}

TEST_F(UartSessionTest, PrintAndBaudRateAreForwarded)
{
    ASSERT_NE(open_session(), nullptr);
    EXPECT_TRUE(_session->print());
    _session->set_print(false);
    EXPECT_FALSE(_session->print());
    EXPECT_TRUE(_session->set_baud_rate(230400));
    EXPECT_EQ(_peer.line_speed(), speed_t(B230400));
}

TEST_F(UartSessionTest, DeleteRequestedDuringARawChunkIsDeferredToo)
{
    ASSERT_NE(open_session(), nullptr);
    // Sent just to put the session into raw mode; time-out 0 starts no timer. Raw chunks must hold
    // off the deletion just as decoded frames do.
    ASSERT_EQ(_session->session_write_raw("\x01", 1, 0), 1);
    bool busyInside = false;
    QObject::connect(_session, &UartSession::uartsession_signal_on_msg,
                     [this, &busyInside](char, char *, int, void *) {
                         busyInside = _session->is_busy();
                         _session->request_delete();
                     });
    LogCapture log;
    QSignalSpy gone(_session, &QObject::destroyed);
    _peer.write("raw");
    ASSERT_TRUE(wait_for_signals(gone, 1, 5000));
    EXPECT_TRUE(busyInside);
    EXPECT_EQ(log.count("deleted this"), 1);
}
