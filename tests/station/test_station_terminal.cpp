// The live block on terminals of 80 and 132 columns: a tray of headsets with long port names
// switching together. Each line keeps its bar, its percentage and its time in view (the port
// name gives way in its middle), the wider terminal the switch's time left as well, and the
// block is drawn only when it changed, at most ten times a second.
#include "ptypeer.h"
#include "stationfixture.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

class StationTerminal : public StationTest, public ::testing::WithParamInterface<int>
{
};

// The draws of the live block: what follows each "cursor up" (the first draw has none).
QList<QByteArray> draws_of(const QByteArray &bytes)
{
    QList<QByteArray> draws;
    static const QRegularExpression up(QStringLiteral("\x1b\\[\\d+A"));
    const QString text = QString::fromUtf8(bytes);
    int from = text.indexOf(QStringLiteral("\r\x1b[K"));
    if (from < 0)
        return draws;
    QRegularExpressionMatchIterator it = up.globalMatch(text, from);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        draws.append(text.mid(from, m.capturedStart() - from).toUtf8());
        from = m.capturedEnd();
    }
    draws.append(text.mid(from).toUtf8());
    return draws;
}

} // namespace

TEST_P(StationTerminal, LinesFitTheWidthAndOnlyChangesAreDrawn)
{
    const int columns = GetParam();
    const QString longName = QStringLiteral("tray-3-hub-2-position-") + QString(40, QChar('x'));
    QStringList ports;
    for (int i = 0; i < 3; ++i) {
        emu::Headset *hs = add_headset(longName + QString::number(i), "k2918-PU", "H1");
        ASSERT_TRUE(hs);
        ports << hs->path();
    }
    PtyPeer terminal;
    ASSERT_TRUE(terminal.open());
    {
        const int fd = ::open(terminal.slave_path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        winsize size = {};
        size.ws_row = 24;
        size.ws_col = columns;
        ASSERT_EQ(::ioctl(fd, TIOCSWINSZ, &size), 0);
        ::close(fd);
    }
    QProcess p;
    QProcessEnvironment env = station_env();
    env.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(tempPath());
    p.setStandardOutputFile(terminal.slave_path());
    p.start(station_program(),
            QStringList{"switch", "--to", "master"} + ports + QStringList{"--dir", tempPath()});
    ASSERT_TRUE(p.waitForStarted(30000));
    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    while (p.state() != QProcess::NotRunning && clock.elapsed() < 120000) {
        p.waitForFinished(20);
        bytes += terminal.read_available();
    }
    const double seconds = clock.elapsed() / 1000.0;
    bytes += terminal.read_until(0, 200);
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();

    const QList<QByteArray> draws = draws_of(bytes);
    ASSERT_GT(draws.size(), 3) << bytes.constData();
    int progressLines = 0;
    int timeLeftLines = 0;
    int repeats = 0; // draws identical to the one before
    for (int i = 0; i < draws.size(); ++i) {
        if (i > 0 && draws[i] == draws[i - 1])
            ++repeats;
        for (QString line : QString::fromUtf8(draws[i]).split('\n')) {
            // The live block's own lines (the summary table after it is no live line).
            if (!line.startsWith(QStringLiteral("\r\x1b[K")))
                continue;
            line.remove(QStringLiteral("\r\x1b[K"));
            EXPECT_LE(line.size(), columns - 1) << line.toStdString();
            if (!line.contains('['))
                continue;
            ++progressLines;
            // The bar, the percentage and the time are all there, and the name kept its ends.
            EXPECT_TRUE(QRegularExpression(
                            QStringLiteral(
                                "\\[([#-]{24}|[#-]{12})\\] +\\d+%  +[\\d.]+ s(  ~\\d+ s left)?$"))
                            .match(line)
                            .hasMatch())
                << line.toStdString();
            if (line.endsWith(QStringLiteral(" s left")))
                ++timeLeftLines;
            EXPECT_TRUE(line.contains("...")) << line.toStdString();
        }
    }
    EXPECT_GT(progressLines, 0);
    // 80 columns keep the time left too (beside half the bar), 132 beside the whole bar.
    EXPECT_GT(timeLeftLines, 0);
    EXPECT_EQ(repeats, 0) << "of " << draws.size() << " draws";
    // Ten draws a second at most (and the results, which are drawn at once).
    EXPECT_LE(draws.size(), int(seconds * 10) + 3 + 3) << draws.size() << " draws in " << seconds;
}

INSTANTIATE_TEST_SUITE_P(Columns, StationTerminal, ::testing::Values(80, 132));
