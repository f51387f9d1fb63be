// The transport's share in a worker's turnaround: writes reach the driver without waiting for the
// thread's next event processing, a poll loop's 1 ms sleep ends when bytes arrive, a reader
// waiting on one FIFO does not hold up the other threads' records, and the scanner's port list
// is the system's.
#include "App/portlistcache.h"
#include "App/shutdown.h"
#include "Module/buffmanage.h"
#include "Module/communication.h"
#include "Module/fifomsg.h"
#include "ptypeer.h"
#include "testsupport.h"
#include "transport/uart.h"
#include "transport/uartsession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

const UartCfgInfo CFG = {115200,
                         QSerialPort::Data8,
                         QSerialPort::NoParity,
                         QSerialPort::OneStop,
                         QSerialPort::NoFlowControl,
                         QSerialPort::AllDirections};

// Reads the peer's side without letting this thread process any event.
QByteArray read_without_events(PtyPeer &peer, int minBytes, int timeoutMs)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.size() < minBytes && t.elapsed() < timeoutMs) {
        got += peer.read_available();
        if (got.size() < minBytes)
            QThread::usleep(500);
    }
    return got;
}

class TransportWaitTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_TRUE(_peer.open(tempPath() + "/COM7"));
    }
    void TearDown() override
    {
        shutdown_managers();
        TempDirTest::TearDown();
    }
    PtyPeer _peer;
};

} // namespace

TEST_F(TransportWaitTest, WrittenBytesLeaveWithoutEventProcessing)
{
    Uart uart(_peer.port_name());
    ASSERT_EQ(uart.uart_init(&CFG), 0);
    ASSERT_EQ(uart.uart_open(QIODevice::ReadWrite), 0);
    uart.set_print(false);
    const QByteArray frame = QByteArray::fromHex("bbddb10000d7");
    ASSERT_EQ(uart.uart_write(frame.constData(), frame.size()), frame.size());
    EXPECT_EQ(read_without_events(_peer, frame.size(), 5000), frame);
}

TEST_F(TransportWaitTest, WaitInputEndsWhenBytesArriveAndLeavesThemToThePort)
{
    Uart uart(_peer.port_name());
    ASSERT_EQ(uart.uart_init(&CFG), 0);
    ASSERT_EQ(uart.uart_open(QIODevice::ReadWrite), 0);
    uart.set_print(false);
    QSignalSpy chunks(&uart, &Uart::uart_signal_ready_read);
    ASSERT_EQ(_peer.write(QByteArray::fromHex("aaddb1000000")), 6);
    QElapsedTimer t;
    t.start();
    uart.wait_input(20000);
    EXPECT_LT(t.elapsed(), 10000);
    // The bytes are still the port's: its notifier hands them on.
    EXPECT_EQ(chunks.count(), 0);
    EXPECT_TRUE(wait_for_signals(chunks, 1, 5000));
}

TEST_F(TransportWaitTest, WaitInputSleepsWhenNothingArrives)
{
    Uart uart(_peer.port_name());
    ASSERT_EQ(uart.uart_init(&CFG), 0);
    QElapsedTimer t;
    t.start();
    uart.wait_input(60); // not open: a plain sleep
    EXPECT_GE(t.elapsed(), 50);
    ASSERT_EQ(uart.uart_open(QIODevice::ReadWrite), 0);
    t.restart();
    uart.wait_input(60);
    EXPECT_GE(t.elapsed(), 50);
}

TEST_F(TransportWaitTest, CommunicationWaitInputUsesTheSessionsPort)
{
    Communication *hub = Communication::get_instance();
    UartSession *session = hub->add_session(_peer.port_name(), "FiFoWait", true);
    ASSERT_NE(session, nullptr);
    hub->set_print(false, session);
    ASSERT_EQ(_peer.write(QByteArray::fromHex("aaddb1000000")), 6);
    QElapsedTimer t;
    t.start();
    hub->wait_input(session, 20000);
    EXPECT_LT(t.elapsed(), 10000);
    // An unknown session gets the plain sleep.
    t.restart();
    hub->wait_input(nullptr, 60);
    EXPECT_GE(t.elapsed(), 50);
    hub->del_session(session);
}

TEST_F(TransportWaitTest, AReaderWaitingOnItsFifoDoesNotHoldUpOtherThreads)
{
    BuffManage *bm = BuffManage::get_instance();
    BuffItem *waited = bm->open("waited");
    BuffItem *other = bm->open("other");
    ASSERT_NE(waited, nullptr);
    ASSERT_NE(other, nullptr);

    std::atomic<bool> entering{false};
    std::atomic<qint64> waitedMs{-1};
    std::atomic<int> result{-2};
    QThread *reader = QThread::create([&] {
        char buf[64];
        QElapsedTimer t;
        t.start();
        entering = true;
        result = bm->read(waited, buf, sizeof buf, 20000);
        waitedMs = t.elapsed();
    });
    reader->start();
    ASSERT_TRUE(wait_until([&] { return entering.load(); }, 5000));

    // Another thread's records flow while the reader waits.
    ASSERT_EQ(bm->write(other, "rec", 3), 3);
    char buf[64];
    EXPECT_EQ(bm->read(other, buf, sizeof buf, 0), 3);
    // A record for the waiting reader wakes it long before its time-out.
    ASSERT_EQ(bm->write(waited, "wake", 4), 4);
    ASSERT_TRUE(reader->wait(15000));
    delete reader;
    EXPECT_LT(waitedMs.load(), 15000);
    // Woken (the record comes with the next call), or the record was there before the wait.
    if (result.load() == 0)
        EXPECT_EQ(bm->read(waited, buf, sizeof buf, 0), 4);
    else
        EXPECT_EQ(result.load(), 4);
    EXPECT_EQ(bm->close(waited), 0);
    EXPECT_EQ(bm->close(other), 0);
}

TEST(PortListCacheTest, ListsWhatTheSystemLists)
{
    PortListCache cache;
    auto names = [](const QList<QSerialPortInfo> &ports) {
        QStringList n;
        for (const QSerialPortInfo &p : ports)
            n << p.portName() + '|' + p.description() + '|' + p.systemLocation();
        return n;
    };
    const QStringList system = names(QSerialPortInfo::availablePorts());
    EXPECT_EQ(names(cache.ports()), system);
    EXPECT_EQ(names(cache.ports()), system); // the second answer comes from the cache
}
