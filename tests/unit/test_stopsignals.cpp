// SIGTERM, SIGINT and SIGHUP reach the program through its event loop, which then ends with
// status 0; a second signal while that close is still running ends the process at once. Each
// case runs in a child process of its own (signal handlers are process-wide).
#include "testsupport.h"

#include <QProcess>

#include <csignal>

namespace {

constexpr int kWaitMs = 30000;

class StopSignalTest : public TempDirTest, public ::testing::WithParamInterface<int>
{
protected:
    void TearDown() override
    {
        if (_child.state() != QProcess::NotRunning) {
            _child.kill();
            _child.waitForFinished(kWaitMs);
        }
        TempDirTest::TearDown();
    }
    // Starts the child and waits for its handlers to be in place.
    bool start(const QString &mode)
    {
        _child.start(QStringLiteral(K2918_BIN_DIR "/signal_child"), {mode});
        return _child.waitForStarted(kWaitMs) && read_line() == "ready";
    }
    QByteArray read_line()
    {
        while (!_child.canReadLine())
            if (!_child.waitForReadyRead(kWaitMs))
                return QByteArray();
        return _child.readLine().trimmed();
    }
    QProcess _child;
};

TEST_P(StopSignalTest, FirstSignalEndsTheLoopWithStatusZero)
{
    const int signo = GetParam();
    ASSERT_TRUE(start(QStringLiteral("normal")));
    ASSERT_TRUE(signal_child(_child, signo));
    EXPECT_EQ(read_line(), "stop " + QByteArray::number(signo));
    ASSERT_TRUE(_child.waitForFinished(kWaitMs));
    EXPECT_EQ(_child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(_child.exitCode(), 0);
}

TEST_P(StopSignalTest, SecondSignalDuringTheCloseEndsAtOnce)
{
    const int signo = GetParam();
    ASSERT_TRUE(start(QStringLiteral("stall")));
    ASSERT_TRUE(signal_child(_child, signo));
    // The close has begun and never ends by itself.
    ASSERT_EQ(read_line(), "stop " + QByteArray::number(signo));
    EXPECT_FALSE(_child.waitForFinished(200));
    ASSERT_TRUE(signal_child(_child, signo));
    ASSERT_TRUE(_child.waitForFinished(kWaitMs));
    // Ended by the signal itself, not by the close.
    EXPECT_EQ(_child.exitStatus(), QProcess::CrashExit);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &param) {
                             return std::string(param.param == SIGTERM  ? "SIGTERM"
                                                : param.param == SIGINT ? "SIGINT"
                                                                        : "SIGHUP");
                         });

} // namespace
