// The transport's share in a worker's turnaround: writes reach the driver without waiting for the
// thread's next event processing, a reader waiting on one FIFO does not hold up the other
// threads' records, and the scanner's port list is the system's.
#include "App/portlistcache.h"
#include "App/shutdown.h"
#include "Module/buffmanage.h"
#include "ptypeer.h"
#include "testsupport.h"
#include "transport/uart.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QSerialPortInfo>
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
