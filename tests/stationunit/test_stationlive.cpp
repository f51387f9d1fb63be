// The live line's estimate of the time a switch has left, and the line it sits in: it is told
// only when the progress says enough, only for a switch, and only where it leaves the port
// name and the stage their room; the line never grows past the terminal's width.
#include "stationoutput.h"

#include <QRegularExpression>

#include <gtest/gtest.h>
#include <ostream>

namespace {

struct LeftCase
{
    const char *name;
    int percent;
    double seconds;
    int left; // -1: not told
};

void PrintTo(const LeftCase &c, std::ostream *os)
{
    *os << c.name;
}

class TimeLeftTest : public ::testing::TestWithParam<LeftCase>
{
};

TEST_P(TimeLeftTest, FromTheShareDoneAndItsTime)
{
    const LeftCase &c = GetParam();
    EXPECT_EQ(StationOutput::time_left(c.percent, c.seconds), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Progress, TimeLeftTest,
    ::testing::Values(LeftCase{"nothing_done", 0, 5.0, -1}, LeftCase{"half", 50, 10.0, 10},
                      LeftCase{"quarter", 25, 10.0, 30},
                      LeftCase{"rounded_up", 33, 10.0, 21}, // 20.3 s
                      LeftCase{"almost_done", 99, 99.0, 1}, LeftCase{"done", 100, 40.0, -1},
                      LeftCase{"no_time_yet", 10, 0.0, -1}, LeftCase{"beyond", 120, 4.0, -1}),
    [](const ::testing::TestParamInfo<LeftCase> &param) { return param.param.name; });

struct LineCase
{
    const char *name;
    int width;
    const char *job;
    int percent;
    double seconds;
    const char *left; // the estimate as shown, or nullptr
    int bar;          // the bar's width
};

void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.name;
}

class LiveLineTest : public ::testing::TestWithParam<LineCase>
{
};

TEST_P(LiveLineTest, FitsAndTellsTheTimeLeftWhereThereIsRoom)
{
    const LineCase &c = GetParam();
    const QString port =
        QStringLiteral("tray-3-hub-2-position-") + QString(40, QChar('x')) + QStringLiteral("7");
    const QString line =
        StationOutput::live_text(port, QString::fromLatin1(c.job), QStringLiteral("RTX download"),
                                 c.percent, c.seconds, c.width);
    EXPECT_LE(line.size(), c.width - 1) << line.toStdString();
    const QRegularExpression tail(
        QStringLiteral("\\[([#-]+)\\] +(\\d+)%  +[\\d.]+ s(  (~\\d+ s left))?$"));
    const QRegularExpressionMatch m = tail.match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    // The whole bar, or half of it where that leaves room for the time left.
    EXPECT_EQ(m.captured(1).size(), c.bar) << line.toStdString();
    EXPECT_EQ(m.captured(2).toInt(), c.percent);
    EXPECT_EQ(m.captured(4), QString::fromLatin1(c.left ? c.left : "")) << line.toStdString();
    // The name keeps both its ends, and the stage at least its first 8 characters.
    EXPECT_TRUE(line.startsWith(QStringLiteral("tra"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("x7  "))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("RTX down"))) << line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Widths, LiveLineTest,
    ::testing::Values(LineCase{"narrow_half_bar", 72, "switch", 50, 10.0, "~10 s left", 12},
                      LineCase{"eighty_half_bar", 80, "switch", 50, 10.0, "~10 s left", 12},
                      LineCase{"one_column_short", 83, "switch", 50, 10.0, "~10 s left", 12},
                      LineCase{"just_room", 84, "switch", 50, 10.0, "~10 s left", 24},
                      LineCase{"wide", 132, "switch", 25, 10.0, "~30 s left", 24},
                      LineCase{"wide_long_wait", 200, "switch", 2, 12.0, "~588 s left", 24},
                      LineCase{"configure_untold", 80, "configure", 25, 10.0, nullptr, 24},
                      LineCase{"switch_starting", 132, "switch", 0, 3.0, nullptr, 24},
                      LineCase{"switch_done", 132, "switch", 100, 30.0, nullptr, 24}),
    [](const ::testing::TestParamInfo<LineCase> &param) { return param.param.name; });

} // namespace
