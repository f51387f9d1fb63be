/*
 * Drives the serial wrapper Uart from both ends: the test holds the wrapper, and the peer holds
 * the other side of the line. The fixture opens the peer first and keeps its port name; a test
 * then builds a Uart on a name and goes through uart_init and uart_open before it writes, reads or
 * breaks the line. Outcomes are checked by return code (0 or a byte count, -1 for failure), by the
 * captured log text and by what the peer sees. Incoming bytes and errors arrive as signals, so
 * those tests wait on a spy.
 */
#include "ptypeer.h"
#include "testsupport.h"
#include "transport/uart.h"

#include <QCoreApplication>
#include <QSerialPort>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

// uart_init takes this by pointer. The speed is repeated as B115200 in the open test, so the two
// must change together.
const UartCfgInfo CFG = {115200,
                         QSerialPort::Data8,
                         QSerialPort::NoParity,
                         QSerialPort::OneStop,
                         QSerialPort::NoFlowControl,
                         QSerialPort::AllDirections};

class UartTest : public TempDirTest
{
protected:
    // The base set-up runs first because the peer's path is built from tempPath(). If the peer
    // can't be opened, the fatal assertion keeps the test body from running.
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_TRUE(_peer.open(tempPath() + "/COM3"));
        _name = _peer.port_name();
    }
    // Builds an expected log line: the fixed text with the port name directly after it, no space
    // between.
    QString line(const char *text) const { return QString::fromUtf8(text) + _name; }

    PtyPeer _peer;
    QString _name;
};

} // namespace

TEST_F(UartTest, ConstructionAndDestructionOfAClosedWrapperLog)
{
    // The capture starts before the wrapper exists and the inner block ends its life before the
    // comparison, so both constructor and destructor messages are in the list. The destructor
    // reports the closed port before its own message.
    LogCapture log;
    {
        Uart uart(_name);
    }
    EXPECT_EQ(log.messages(),
              (QStringList{line("Uart Construct! port:"), line("Uart not open! port:"),
                           line("Uart Disconstruct! port:")}));
}

TEST_F(UartTest, OpenBeforeInitFails)
{
    Uart uart(_name);
    // Starting the capture after the wrapper is built keeps the constructor's message out of the
    // exact comparison below.
    LogCapture log;
    EXPECT_EQ(uart.uart_open(QIODevice::ReadWrite), -1);
    EXPECT_EQ(log.messages(), QStringList{line("Uart Not init! port:")});
    EXPECT_FALSE(uart.is_open());
}

TEST_F(UartTest, InitOnceOnly)
{
    Uart uart(_name);
    LogCapture log;
    // A refused null configuration leaves the wrapper uninitialised, which is why the next call
    // still succeeds and only the one after it is refused.
    EXPECT_EQ(uart.uart_init(nullptr), -1);
    EXPECT_EQ(uart.uart_init(&CFG), 0);
    EXPECT_EQ(uart.uart_init(&CFG), -1);
    uart.uart_set_cfg_info(nullptr);
    EXPECT_EQ(log.messages(),
              (QStringList{"uart init failed!  bad parm!!", "uart init failed!  already inited!!",
                           "uart_set_cfg_info failed!  bad parm!!"}));
}

TEST_F(UartTest, OpenAppliesTheLineSettingsAndRefusesASecondOpen)
{
    Uart uart(_name);
    ASSERT_EQ(uart.uart_init(&CFG), 0);
    LogCapture log;
    EXPECT_EQ(uart.uart_open(QIODevice::ReadWrite), 0);
    EXPECT_TRUE(uart.is_open());
    // The speed is read on the peer's side, so this shows that the settings reached the line and
    // are not just stored in the wrapper.
    EXPECT_EQ(_peer.line_speed(), speed_t(B115200));
    EXPECT_EQ(uart.uart_open(QIODevice::ReadWrite), -1);
    // The list holds just the refusal, so the first, successful open logged nothing.
    EXPECT_EQ(log.messages(), QStringList{line("Uart already open! port:")});
    EXPECT_EQ(uart.uart_close(), 0);
    EXPECT_FALSE(uart.is_open());
    EXPECT_EQ(uart.uart_close(), -1);
    EXPECT_EQ(log.count(line("Uart not open! port:")), 1);
    // closed, it opens again
    EXPECT_EQ(uart.uart_open(QIODevice::ReadWrite), 0);
}

TEST_F(UartTest, ABusyPortFailsAndLeavesTheWrapperInitialisedAndClosed)
{
    // QSerialPort opens a device exclusively, so holding it here makes the wrapper's own open
    // fail.
    QSerialPort other(_name);
    ASSERT_TRUE(other.open(QIODevice::ReadWrite));
    Uart uart(_name);
    ASSERT_EQ(uart.uart_init(&CFG), 0);
    LogCapture log;
    EXPECT_EQ(uart.uart_open(QIODevice::ReadWrite), -1);
    EXPECT_EQ(log.messages(), QStringList{line("Uart Open failed! port:")});
    EXPECT_FALSE(uart.is_open());
    // Once the port is free, the wrapper opens without a second uart_init: the failed open kept
    // the configuration.
    other.close();
    EXPECT_EQ(uart.uart_open(QIODevice::ReadWrite), 0) << "still initialised";
}

TEST_F(UartTest, AMissingPortFails)
{
    Uart uart(tempPath() + "/COM77");
    // Initialising succeeds even for a port that does not exist; the device is first needed by
    // uart_open.
    ASSERT_EQ(uart.uart_init(&CFG), 0);
    LogCapture log;
    EXPECT_EQ(uart.uart_open(QIODevice::ReadWrite), -1);
    EXPECT_EQ(log.messages(), QStringList{"Uart Open failed! port:" + tempPath() + "/COM77"});
}

TEST_F(UartTest, WriteChecksItsArgumentsAndThePort)
{
    Uart uart(_name);
    ASSERT_EQ(uart.uart_init(&CFG), 0);
    LogCapture log;
    // The arguments are valid here, so the closed port is the sole reason for the failure. The
    // three calls after opening fail on a zero length, a null pointer and a negative length.
    EXPECT_EQ(uart.uart_write("a", 1), -1);
    ASSERT_EQ(uart.uart_open(QIODevice::ReadWrite), 0);
    EXPECT_EQ(uart.uart_write("a", 0), -1);
    EXPECT_EQ(uart.uart_write(nullptr, 3), -1);
    EXPECT_EQ(uart.uart_write("a", -1), -1);
    EXPECT_EQ(
        log.messages(),
        (QStringList{line("Uart not open! port:"), line("uart_write Bad parm! port:"),
                     line("uart_write Bad parm! port:"), line("uart_write Bad parm! port:")}));
}

TEST_F(UartTest, WriteWithPrintDumpsTheBytes)
{
    Uart uart(_name);
    ASSERT_EQ(uart.uart_init(&CFG), 0);
    ASSERT_EQ(uart.uart_open(QIODevice::ReadWrite), 0);
    LogCapture log;
    const QByteArray frame = QByteArray::fromHex("AADD01000076");
    EXPECT_EQ(uart.uart_write(frame.constData(), frame.size()), 6);
    // The dump is lower-case hex without leading zeros and with a space after each byte: 01
    // becomes "1" and 00 becomes "0".
    EXPECT_EQ(log.messages(),
              (QStringList{"Uart Write Success: size = 6", "aa dd 1 0 0 76 ", "End Printf"}));
    EXPECT_EQ(_peer.read_until(6, 5000), frame);

    // Clearing the log lets the empty-log check cover just the silent write. Switching print off
    // affects the log, not the bytes sent.
    log.clear();
    uart.set_print(false);
    EXPECT_FALSE(uart.print());
    EXPECT_EQ(uart.uart_write(frame.constData(), frame.size()), 6);
    EXPECT_TRUE(log.messages().isEmpty());
    EXPECT_EQ(_peer.read_until(6, 5000), frame);
}

TEST_F(UartTest, ReceivedChunksAreSignalledAndDumped)
{
    Uart uart(_name);
    ASSERT_EQ(uart.uart_init(&CFG), 0);
    ASSERT_EQ(uart.uart_open(QIODevice::ReadWrite), 0);
    QByteArray received;
    QObject::connect(&uart, &Uart::uart_signal_ready_read,
                     [&](QByteArray &chunk) { received.append(chunk); });
    // Slots run in the order they were connected, so when the spy has counted a chunk, the lambda
    // above has already stored it.
    QSignalSpy chunks(&uart, &Uart::uart_signal_ready_read);
    LogCapture log;
    _peer.write(QByteArray::fromHex("0a0bff"));
    ASSERT_TRUE(wait_for_signals(chunks, 1, 5000));
    EXPECT_EQ(received, QByteArray::fromHex("0a0bff"));
    EXPECT_EQ(log.messages(), (QStringList{"Uart Ready Read: size = 3", "a b ff ", "End Printf"}));
}

TEST_F(UartTest, BytesWaitingBeforeOpenAreDiscarded)
{
    // Sent before a wrapper has the port open, so these bytes are already waiting when uart_open
    // runs.
    _peer.write("stale");
    Uart uart(_name);
    ASSERT_EQ(uart.uart_init(&CFG), 0);
    ASSERT_EQ(uart.uart_open(QIODevice::ReadWrite), 0);
    QByteArray received;
    QObject::connect(&uart, &Uart::uart_signal_ready_read,
                     [&](QByteArray &chunk) { received.append(chunk); });
    QSignalSpy chunks(&uart, &Uart::uart_signal_ready_read);
    _peer.write("fresh");
    // stale bytes, had they been kept, would come first
    ASSERT_TRUE(wait_for_signals_until(
        chunks, [&] { return received.size() >= 5; }, 5000));
    EXPECT_EQ(received.left(5), QByteArray("fresh"));
}

TEST_F(UartTest, SetBaudRateReachesTheLine)
{
    Uart uart(_name);
    ASSERT_EQ(uart.uart_init(&CFG), 0);
    ASSERT_EQ(uart.uart_open(QIODevice::ReadWrite), 0);
    EXPECT_TRUE(uart.set_baud_rate(19200));
    // The new speed takes effect on the open port, without closing it first.
    EXPECT_EQ(_peer.line_speed(), speed_t(B19200));
    EXPECT_TRUE(uart.set_baud_rate(230400));
    EXPECT_EQ(_peer.line_speed(), speed_t(B230400));
}

TEST_F(UartTest, UnplugClosesThePortAndSignalsOnce)
{
    Uart uart(_name);
    ASSERT_EQ(uart.uart_init(&CFG), 0);
    ASSERT_EQ(uart.uart_open(QIODevice::ReadWrite), 0);
    QSignalSpy errors(&uart, &Uart::uart_signal_on_err);
    int chunks = 0;
    // Counts chunks so that a lost line can't pass as received data, not even as an empty chunk.
    QObject::connect(&uart, &Uart::uart_signal_ready_read, [&](QByteArray &) { ++chunks; });
    LogCapture log;
    _peer.unplug();
    ASSERT_TRUE(wait_for_signals(errors, 1, 5000));
    // give a repeated error every chance to show
    wait_for_signals(errors, 2, 300);
    EXPECT_EQ(errors.count(), 1);
    EXPECT_FALSE(uart.is_open());
    const QString prefix = QString::fromUtf8("串口断开连接或其它错误:") + _name + " : ";
    EXPECT_EQ(log.countContaining(prefix), 1);
    // The prefix check above finds one error line whatever its code; this one pins the code to
    // ReadError.
    EXPECT_EQ(log.count(prefix + QString::number(int(QSerialPort::ReadError))), 1);
    EXPECT_EQ(chunks, 0);
    log.clear();
    EXPECT_EQ(uart.uart_write("a", 1), -1);
    EXPECT_EQ(log.messages(), QStringList{line("Uart not open! port:")});
}

TEST_F(UartTest, NoErrorIsIgnored)
{
    Uart uart(_name);
    ASSERT_EQ(uart.uart_init(&CFG), 0);
    ASSERT_EQ(uart.uart_open(QIODevice::ReadWrite), 0);
    QSignalSpy errors(&uart, &Uart::uart_signal_on_err);
    LogCapture log;
    // Calling the slot directly needs no real fault on the line. NoError must change nothing,
    // while ResourceError below closes the port and signals.
    uart.uart_slot_on_err(QSerialPort::NoError);
    EXPECT_EQ(errors.count(), 0);
    EXPECT_TRUE(uart.is_open());
    EXPECT_TRUE(log.messages().isEmpty());
    uart.uart_slot_on_err(QSerialPort::ResourceError);
    EXPECT_EQ(errors.count(), 1);
    EXPECT_FALSE(uart.is_open());
}
