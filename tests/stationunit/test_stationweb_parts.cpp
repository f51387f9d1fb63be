// The serve command's parts without a server: the record's filters (the web page's query and
// the records command's options) and the tray's tiles (a job's progress, its result, an
// unplugging).
#include "stationrecordfilter.h"
#include "stationtray.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Fills the uid and the five fields this test filters on; the rest of the entry keeps its
// defaults.
ServiceEntry row(const char *uid, const char *start, const char *port, const char *job,
                 const char *result, const char *station)
{
    ServiceEntry e;
    e.uid = uid;
    e.start = start;
    e.port = port;
    e.job = job;
    e.result = result;
    e.station = station;
    return e;
}

// Joins the uids in list order, so one string comparison checks both which rows were kept and that
// their order did not change.
QString uids(const QList<ServiceEntry> &rows)
{
    QString text;
    for (const ServiceEntry &r : rows)
        text += r.uid;
    return text;
}

// Reads the tile back out of json(), so the tests see what a reader of the tray gets. The size
// check does not stop the test: on an empty array at(0) is undefined and the result is an empty
// object.
QJsonObject only_tile(const StationTray &tray)
{
    const QJsonArray tiles = QJsonDocument::fromJson(tray.json()).array();
    EXPECT_EQ(tiles.size(), 1);
    return tiles.at(0).toObject();
}

} // namespace

TEST(RecordFilterTest, KeepsTheRowsThatMatchEveryFilter)
{
    // The times sit on the edges of a day: b is the first millisecond of 2 March, c the last, d
    // the first of 3 March. A bound that is off by one millisecond changes the kept letters.
    const QList<ServiceEntry> rows = {
        row("a", "2026-03-01T08:00:00.000Z", "COM1", "switch", "ok", "s1"),
        row("b", "2026-03-02T00:00:00.000Z", "COM2", "configure", "failed", "s1"),
        row("c", "2026-03-02T23:59:59.999Z", "COM1", "switch", "stopped", "s2"),
        row("d", "2026-03-03T00:00:00.000Z", "COM10", "switch", "failed", "s2"),
    };
    const struct
    {
        QStringList filters; // name=value
        const char *kept;
    } kCases[] = {
        {{}, "abcd"},
        {{"since=2026-03-02"}, "bcd"},
        {{"until=2026-03-02"}, "abc"}, // the last day whole
        {{"since=2026-03-02", "until=2026-03-02"}, "bc"},
        {{"since=2026-03-04"}, ""},
        {{"port=COM1"}, "ac"}, // exact, not a prefix of COM10
        {{"job=switch", "result=failed"}, "d"},
        {{"station=s1", "result=ok"}, "a"},
        {{"result=Failed"}, ""}, // values are exact
        {{"since="}, "abcd"},    // an empty value is no filter
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.filters.join(' ').toStdString());
        RecordFilter filter;
        for (const QString &f : c.filters) {
            QString error;
            // Only the first equals sign splits name from value; "since=" gives an empty value,
            // which set() must accept. A refused filter ends the test, because the comparison
            // below would run without it.
            ASSERT_TRUE(filter.set(f.section('=', 0, 0), f.section('=', 1), &error))
                << error.toStdString();
        }
        EXPECT_EQ(uids(filter.applied(rows)).toStdString(), c.kept);
    }
}

TEST(RecordFilterTest, RefusesWhatIsNoFilter)
{
    // The dates fail in different ways: 2026-3-2 lacks the zero padding, 2026-02-30 has the right
    // shape but is no real day. The whole message is compared, so a change of its wording in set()
    // has to be made here too.
    const struct
    {
        const char *name;
        const char *value;
        const char *error;
    } kCases[] = {
        {"since", "2026-3-2", "since takes a date YYYY-MM-DD, not 2026-3-2"},
        {"until", "2026-02-30", "until takes a date YYYY-MM-DD, not 2026-02-30"},
        {"until", "tomorrow", "until takes a date YYYY-MM-DD, not tomorrow"},
        {"colour", "red", "unknown filter colour"},
        {"token", "x", "unknown filter token"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        RecordFilter filter;
        QString error;
        EXPECT_FALSE(filter.set(c.name, c.value, &error));
        EXPECT_EQ(error.toStdString(), c.error);
    }
}

// One tray goes through device, progress, result, unplugging and a new device. The steps build on
// the state left by the earlier ones, so they cannot be reordered.
TEST(StationTrayTest, ATileFollowsItsJob)
{
    StationTray tray;
    tray.device(QJsonObject{{"event", "device"}, {"port", "COM1"}, {"type", "<b>x</b>"}});
    QJsonObject t = only_tile(tray);
    EXPECT_FALSE(t.contains("event"));
    EXPECT_EQ(t.value("type").toString(), "<b>x</b>");
    EXPECT_TRUE(t.value("plugged").toBool());
    // isNull() is false for a missing key, so the tile must carry job with an explicit null.
    EXPECT_TRUE(t.value("job").isNull());

    const struct
    {
        int percent;
        double seconds;
        // Seconds still to go at the pace so far: 25 percent in 10 s leaves 10 * 75 / 25 = 30.
        // Half done after 10.9 s gives 11, not 10, so the estimate must come from the time before
        // its fraction is cut off.
        QJsonValue left;
    } kSteps[] = {
        {0, 0.4, QJsonValue::Null}, // no pace yet
        {25, 10.0, 30.0},
        {50, 10.9, 11.0},
        {100, 20.0, QJsonValue::Null},
    };
    for (const auto &s : kSteps) {
        SCOPED_TRACE(s.percent);
        tray.progress("COM1", "switch", "radio erase", s.percent, s.seconds);
        const QJsonObject job = only_tile(tray).value("job").toObject();
        EXPECT_EQ(job.value("percent").toInt(), s.percent);
        EXPECT_EQ(job.value("seconds").toDouble(), std::floor(s.seconds));
        EXPECT_EQ(job.value("left"), s.left);
    }
    // The same progress again changes nothing a reader would send.
    const quint64 version = tray.version();
    // 20.3 s is cut to 20 just as 20.0 was, so the tile stays the same and the version must not
    // move.
    tray.progress("COM1", "switch", "radio erase", 100, 20.3);
    EXPECT_EQ(tray.version(), version);

    tray.result("COM1", "switch", "failed", 21.5, "no answer", "radio verify", "half-switched");
    t = only_tile(tray);
    EXPECT_TRUE(t.value("job").isNull());
    const QJsonObject last = t.value("last").toObject();
    EXPECT_EQ(last.value("result").toString(), "failed");
    EXPECT_EQ(last.value("error").toString(), "no answer");
    EXPECT_EQ(last.value("headset").toString(), "half-switched");
    EXPECT_GT(tray.version(), version);

    tray.unplugged("COM1");
    t = only_tile(tray);
    EXPECT_FALSE(t.value("plugged").toBool());
    EXPECT_EQ(t.value("last").toObject().value("result").toString(), "failed");
    // A headset plugged in again is a new one.
    tray.device(QJsonObject{{"port", "COM1"}, {"type", "k2918-PU"}});
    t = only_tile(tray);
    EXPECT_TRUE(t.value("plugged").toBool());
    EXPECT_TRUE(t.value("last").isNull());
    // A port the tray never saw gets no tile.
    tray.progress("COM9", "switch", "x", 5, 1);
    tray.unplugged("COM9");
    EXPECT_EQ(QJsonDocument::fromJson(tray.json()).array().size(), 1);
}

namespace {

// After a switch the tile tells what the job left, not the identity found before it.
TEST(StationTrayTest, ASwitchedTileShowsWhatTheSwitchLeft)
{
    // The name labels the trace, the next four values go into result(), and the last five are what
    // the tile must show afterwards. Both ok and skipped pass an empty headset text, yet only ok
    // changes the identity.
    const struct
    {
        const char *name;
        const char *result;
        const char *headset;
        const char *mcuAfter;
        const char *rtxAfter;
        const char *role, *type, *mcu, *rtx, *state;
    } kCases[] = {
        {"ok", "ok", "", "V1.1.0.2", "V2.1.0.2", "master", "k2918-BS", "V1.1.0.2", "V2.1.0.2",
         "ok"},
        {"half_switched", "failed", "half-switched", "", "", "unknown", "unknown", "unknown",
         "unknown", "mixed"},
        {"boot_mode", "stopped", "boot-mode", "", "", "unknown", "unknown", "unknown", "unknown",
         "mixed"},
        {"unchanged", "failed", "unchanged", "V1.0.0.1", "V2.0.0.1", "slave", "k2918-PU",
         "V1.0.0.1", "V2.0.0.1", "mixed"},
        {"skipped", "skipped", "", "", "", "slave", "k2918-PU", "V1.0.0.1", "V2.0.0.1", "mixed"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        StationTray tray;
        // The versions before the switch match neither the master nor the slave pair. Those
        // reported in the ok case equal the master pair alone, which is why that tile must turn
        // from slave to master.
        tray.device(QJsonObject{{"port", "COM1"},
                                {"type", "k2918-PU"},
                                {"role", "slave"},
                                {"mcu", "V1.0.0.1"},
                                {"rtx", "V2.0.0.1"},
                                {"state", "mixed"},
                                {"master_mcu", "V1.1.0.2"},
                                {"master_rtx", "V2.1.0.2"},
                                {"slave_mcu", "V1.1.1.2"},
                                {"slave_rtx", "V2.1.1.2"}});
        tray.result("COM1", "switch", c.result, 12.0, QString(), "radio verify", c.headset,
                    c.mcuAfter, c.rtxAfter);
        const QJsonObject t = only_tile(tray);
        EXPECT_EQ(t.value("role").toString(), c.role);
        EXPECT_EQ(t.value("type").toString(), c.type);
        EXPECT_EQ(t.value("mcu").toString(), c.mcu);
        EXPECT_EQ(t.value("rtx").toString(), c.rtx);
        EXPECT_EQ(t.value("state").toString(), c.state);
    }
}

} // namespace
