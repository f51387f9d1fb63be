// The message handler: the file and the console, run in a child process of its own because the
// log file is opened once per process, in the working folder of the first message.
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTextCodec>

#include <sys/stat.h>

namespace {

struct ChildRun
{
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::NormalExit;
    QByteArray out;
};

ChildRun run_log_child(const QString &mode)
{
    QProcess child;
    child.setWorkingDirectory(QDir::currentPath());
    child.start(QStringLiteral(K2918_BIN_DIR "/log_child"), {mode});
    ChildRun run;
    if (!child.waitForFinished(60000))
        return run;
    run.exitCode = child.exitCode();
    run.status = child.exitStatus();
    run.out = child.readAllStandardOutput();
    return run;
}

QByteArray read_log()
{
    QFile file(QStringLiteral("debuglog.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

class LogHandlerTest : public TempDirTest
{
};

} // namespace

TEST_F(LogHandlerTest, FileCarriesPrefixesAndSkipsConsoleMessages)
{
    const ChildRun run = run_log_child(QStringLiteral("kinds"));
    ASSERT_EQ(run.exitCode, 0);
    const QByteArray expected = QByteArray("plain text 42\n"
                                           "Warning: a warning\n"
                                           "Critical: a critical one\n"
                                           "Console goes to the file\n") +
                                QString::fromUtf8("中文 text\n").toUtf8();
    EXPECT_EQ(read_log(), expected);

    // The console shows every message, without prefixes, in GBK.
    QTextCodec *gbk = QTextCodec::codecForName("GBK");
    ASSERT_NE(gbk, nullptr);
    EXPECT_EQ(run.out, gbk->fromUnicode(QString::fromUtf8("plain text 42\n"
                                                          "a warning\n"
                                                          "a critical one\n"
                                                          "only on the console\n"
                                                          "Console goes to the file\n"
                                                          "中文 text\n")));
    EXPECT_NE(run.out, QString::fromUtf8("中文").toUtf8());
}

TEST_F(LogHandlerTest, SecondRunAppendsToTheFirst)
{
    ASSERT_EQ(run_log_child(QStringLiteral("kinds")).exitCode, 0);
    const QByteArray first = read_log();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_EQ(run_log_child(QStringLiteral("kinds")).exitCode, 0);
    EXPECT_EQ(read_log(), first + first);
}

// A FIFO by the log's name is never opened (an open would wait for a reader for good): the
// program runs on and says once that it writes no log.
TEST_F(LogHandlerTest, FifoByTheLogsNameIsNeverOpened)
{
    ASSERT_EQ(::mkfifo("debuglog.txt", 0600), 0);
    QProcess child;
    child.setWorkingDirectory(QDir::currentPath());
    child.start(QStringLiteral(K2918_BIN_DIR "/log_child"), {QStringLiteral("kinds")});
    const bool ended = child.waitForFinished(20000);
    if (!ended) {
        // Let the hung open go, so that the child can end.
        QFile reader(QStringLiteral("debuglog.txt"));
        reader.open(QIODevice::ReadOnly);
        child.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << "the log's open waited on the FIFO";
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(child.readAllStandardError().count("is not a regular file"), 1);
}

// The log turns over at its size: one older copy, the newest lines in the file, no line cut
// across the two, and nothing older than the copy kept.
TEST_F(LogHandlerTest, FullLogTurnsOverKeepingOneOlderCopy)
{
    ASSERT_EQ(run_log_child(QStringLiteral("rotate")).exitCode, 0);
    const QByteArray current = read_log();
    QFile older(QStringLiteral("debuglog.txt.1"));
    ASSERT_TRUE(older.open(QIODevice::ReadOnly));
    const QByteArray copy = older.readAll();
    EXPECT_FALSE(QFile::exists(QStringLiteral("debuglog.txt.2")));
    EXPECT_GE(copy.size(), 1000);
    EXPECT_LT(copy.size(), 1000 + 50);
    EXPECT_LT(current.size(), 1000);
    // The copy holds the lines just before the file's, whole: together they end with line 99.
    const QList<QByteArray> lines = (copy + current).split('\n');
    ASSERT_GT(lines.size(), 2);
    int expected = 99 - (lines.size() - 2);
    for (const QByteArray &line : lines.mid(0, lines.size() - 1))
        EXPECT_EQ(line, QString::asprintf("line %03d 0123456789012345678901234567890123456789",
                                          expected++)
                            .toUtf8());
    EXPECT_EQ(expected, 100);
}

TEST_F(LogHandlerTest, TaggedFormIsExactlyTwoLinesWithARelativeSourcePath)
{
    ASSERT_EQ(run_log_child(QStringLiteral("tagged")).exitCode, 0);
    const QByteArray log = read_log();
    const QStringList lines = QString::fromUtf8(log).split('\n');
    ASSERT_EQ(lines.size(), 5) << log.constData(); // four lines and the empty part after the last
    const QRegularExpression head(
        QStringLiteral("^\\[ tests/helpers/log_child\\.cpp : \\d+ : (\\w+) "
                       "\"\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3}\" \\] $"));
    const QRegularExpressionMatch first = head.match(lines[0]);
    ASSERT_TRUE(first.hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(first.captured(1), QStringLiteral("main"));
    EXPECT_EQ(lines[1], QStringLiteral(" Already started!"));
    const QRegularExpressionMatch third = head.match(lines[2]);
    ASSERT_TRUE(third.hasMatch()) << lines[2].toStdString();
    EXPECT_EQ(third.captured(1), QStringLiteral("destroy_instance"));
    EXPECT_EQ(lines[3], QStringLiteral(" delete \"quoted\" 7"));
    EXPECT_FALSE(log.contains(K2918_SOURCE_DIR));
}

TEST_F(LogHandlerTest, MessagesFromManyThreadsNeverInterleave)
{
    ASSERT_EQ(run_log_child(QStringLiteral("threads")).exitCode, 0);
    const QList<QByteArray> lines = read_log().split('\n');
    ASSERT_EQ(lines.size(), 8 * 300 + 1);
    const QRegularExpression line(
        QStringLiteral("^thread (\\d) message (\\d+) "
                       "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnop end$"));
    QVector<int> next(8, 0);
    for (int i = 0; i < lines.size() - 1; ++i) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(lines[i]));
        ASSERT_TRUE(m.hasMatch()) << lines[i].constData();
        const int thread = m.captured(1).toInt();
        // each thread's messages arrive whole and in its own order
        EXPECT_EQ(m.captured(2).toInt(), next[thread]++);
    }
}

TEST_F(LogHandlerTest, FatalMessageIsWrittenThenAborts)
{
    const ChildRun run = run_log_child(QStringLiteral("fatal"));
    EXPECT_EQ(run.status, QProcess::CrashExit);
    EXPECT_EQ(read_log(), QByteArray("before\nFatal: fatal 1\n"));
}
