// The record whole: records shows the union of the working folder's file and the records server
// (each row once, by its id), rows made before a server was named reach it once one is, the
// filters beside --since select what they say (a bad date is a usage error), and every JSON line
// the station writes carries the schema version and the UTC time; a job's result names its row
// and the versions after the job.
#include "Module/servicestore.h"
#include "pgserver.h"
#include "stationfixture.h"
#include "workfolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

namespace {

ServiceEntry row(const QString &uid, const QString &start, const QString &port, const QString &job,
                 const QString &result)
{
    ServiceEntry e;
    e.uid = uid;
    e.start = start;
    e.seconds = 1.5;
    e.port = port;
    e.type = QStringLiteral("k2918-PU");
    e.roleBefore = QStringLiteral("slave");
    e.hw = QStringLiteral("H1");
    e.job = job;
    e.result = result;
    e.stage = QStringLiteral("done");
    e.build = QStringLiteral("test");
    e.station = QStringLiteral("bench:/work");
    return e;
}

QStringList uids_of(const QList<QJsonObject> &rows)
{
    QStringList uids;
    for (const QJsonObject &r : rows)
        uids.append(r.value("uid").toString());
    return uids;
}

class StationRecordWhole : public StationTest
{
protected:
    QString db() const { return tempPath() + "/records/service.db"; }
    // The station with K2918_RECORDS_URL set (empty: not set).
    StationRun run_with_url(const QStringList &args, const QString &url)
    {
        QProcess p;
        QProcessEnvironment env = station_env();
        if (!url.isEmpty())
            env.insert("K2918_RECORDS_URL", url);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(tempPath());
        p.start(station_program(), args + QStringList{"--dir", tempPath()});
        StationRun run;
        run.finished = p.waitForFinished(120000);
        run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        run.out = QString::fromUtf8(p.readAllStandardOutput());
        run.err = QString::fromUtf8(p.readAllStandardError());
        return run;
    }
};

} // namespace

// Rows of this folder made while no server was named, and a row only the server has (another
// station's): records shows all of them once; the server gets this folder's rows, once, however
// often the station runs; without the server the folder's rows are shown and stderr says why.
TEST_F(StationRecordWhole, RecordsShowsTheUnionAndOldRowsReachTheServerOnce)
{
    PgServer server;
    QString why;
    ASSERT_TRUE(server.init(&why) && server.start(&why) && server.create_database(&why))
        << why.toStdString();
    emu::Headset *hs = add_headset("COM1", "k2918-PU");
    ASSERT_TRUE(hs);

    // Two jobs before any server was named.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(run_with_url({"configure", "--all"}, QString()).exitCode, 0);
    ASSERT_EQ(rows().size(), 2);

    // Another station's row on the server (its folder elsewhere).
    const QString other = tempPath() + "/other";
    ASSERT_TRUE(emu::make_work_folder(other));
    {
        QProcess p;
        QProcessEnvironment env = station_env();
        env.insert("K2918_RECORDS_URL", server.url());
        p.setProcessEnvironment(env);
        p.start(station_program(), {"configure", "--all", "--dir", other});
        ASSERT_TRUE(p.waitForFinished(120000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    }
    ASSERT_EQ(server.query("SELECT count(*) FROM service_record"), "1");

    QStringList local;
    for (const ServiceEntry &e : rows())
        local.append(e.uid);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const StationRun listed = run_with_url({"records", "--json"}, server.url());
        EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
        EXPECT_TRUE(listed.err.isEmpty()) << listed.err.toStdString();
        const QStringList shown = uids_of(listed.events("record"));
        EXPECT_EQ(shown.size(), 3) << listed.out.toStdString();
        EXPECT_EQ(QSet<QString>(shown.begin(), shown.end()).size(), 3);
        for (const QString &uid : local)
            EXPECT_TRUE(shown.contains(uid)) << uid.toStdString();
        EXPECT_EQ(server.query("SELECT count(*) || ' ' || count(DISTINCT uid) FROM service_record"),
                  "3 3");
        EXPECT_EQ(ServiceStore::queued_count(db()), 0);
    }
    for (const QString &uid : local)
        EXPECT_EQ(
            server.query(
                QStringLiteral("SELECT count(*) FROM service_record WHERE uid = '%1'").arg(uid)),
            "1");

    // The server stopped: the folder's rows, and one line on stderr.
    ASSERT_TRUE(server.stop(&why)) << why.toStdString();
    const StationRun alone = run_with_url({"records", "--json"}, server.url());
    EXPECT_EQ(alone.exitCode, 0);
    EXPECT_EQ(uids_of(alone.events("record")).size(), 2) << alone.out.toStdString();
    EXPECT_TRUE(alone.err.contains("not reached")) << alone.err.toStdString();
    EXPECT_FALSE(alone.err.contains(kPgPassword));
}

// The filters, alone and together, over rows of two ports, both jobs and three results; a bad
// date or word is a usage error (status 2, one line saying what is wrong, nothing listed).
struct FilterCase
{
    const char *name;
    QStringList args;
    QStringList uids; // the rows listed, in order; empty with status 2
    const char *error;
};

void PrintTo(const FilterCase &c, std::ostream *os)
{
    *os << c.name;
}

class StationRecordFilter : public StationRecordWhole,
                            public ::testing::WithParamInterface<FilterCase>
{
};

TEST_P(StationRecordFilter, ListsWhatTheFiltersSelect)
{
    const FilterCase &c = GetParam();
    const QString ports = tempPath() + "/ports";
    // Ports of the rows: COM1 is a real file now (a link to it names it), COM2 is gone.
    QFile com1(ports + "/COM1");
    ASSERT_TRUE(com1.open(QIODevice::WriteOnly));
    com1.close();
    ASSERT_TRUE(QFile::link(ports + "/COM1", tempPath() + "/usb-K2918-one"));
    QString error;
    ASSERT_TRUE(ServiceStore::append_local(
        db(),
        {row("a", "2024-01-31T23:59:59.999Z", ports + "/COM1", "configure", "ok"),
         row("b", "2024-02-01T00:00:00.000Z", ports + "/COM2", "switch", "failed"),
         row("c", "2024-02-15T12:00:00.000Z", ports + "/COM1", "switch", "ok"),
         row("d", "2024-02-29T23:00:00.000Z", ports + "/COM2", "configure", "stopped"),
         row("e", "2024-03-01T00:00:00.000Z", ports + "/COM1", "switch", "stopped")},
        &error))
        << error.toStdString();

    QStringList args = {"records", "--json"};
    for (QString a : c.args)
        args.append(a.replace("@", tempPath()));
    const StationRun run = run_station(args + QStringList{"--dir", tempPath()});
    ASSERT_TRUE(run.finished);
    if (c.error) {
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.error))) << run.err.toStdString();
        EXPECT_TRUE(run.events("record").isEmpty());
        return;
    }
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(uids_of(run.events("record")), c.uids) << run.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Filters, StationRecordFilter,
    ::testing::Values(
        FilterCase{"None", {}, {"a", "b", "c", "d", "e"}, nullptr},
        FilterCase{
            "UntilTakesTheWholeDay", {"--until", "2024-02-29"}, {"a", "b", "c", "d"}, nullptr},
        FilterCase{"UntilTheDayBefore", {"--until", "2024-01-31"}, {"a"}, nullptr},
        FilterCase{"SinceAndUntil",
                   {"--since", "2024-02-01", "--until", "2024-02-15"},
                   {"b", "c"},
                   nullptr},
        FilterCase{
            "UntilBeforeSince", {"--since", "2024-03-01", "--until", "2024-02-01"}, {}, nullptr},
        FilterCase{"PortByName", {"--port", "@/ports/COM2"}, {"b", "d"}, nullptr},
        FilterCase{"PortByLink", {"--port", "@/usb-K2918-one"}, {"a", "c", "e"}, nullptr},
        FilterCase{"PortByGlob", {"--port", "@/ports/COM*"}, {"a", "b", "c", "d", "e"}, nullptr},
        FilterCase{"PortsRepeated",
                   {"--port", "@/ports/COM2", "--port", "@/ports/COM9"},
                   {"b", "d"},
                   nullptr},
        FilterCase{"PortUnknown", {"--port", "/dev/ttyUSB7"}, {}, nullptr},
        FilterCase{"Job", {"--job", "switch"}, {"b", "c", "e"}, nullptr},
        FilterCase{"Result", {"--result", "stopped"}, {"d", "e"}, nullptr},
        FilterCase{"AllTogether",
                   {"--since", "2024-02-01", "--until", "2024-02-29", "--port", "@/ports/COM1",
                    "--job", "switch", "--result", "ok"},
                   {"c"},
                   nullptr},
        FilterCase{"BadUntil", {"--until", "2024-02-30"}, {}, "--until takes a date YYYY-MM-DD"},
        FilterCase{"BadSince", {"--since", "yesterday"}, {}, "--since takes a date YYYY-MM-DD"},
        FilterCase{"UntilWithTime",
                   {"--until", "2024-02-01T10:00:00Z"},
                   {},
                   "--until takes a date YYYY-MM-DD"},
        FilterCase{"BadJob", {"--job", "upgrade"}, {}, "--job takes configure, switch or verify"},
        FilterCase{
            "BadResult", {"--result", "skipped"}, {}, "--result takes ok, failed or stopped"}),
    [](const ::testing::TestParamInfo<FilterCase> &param) {
        return std::string(param.param.name);
    });

// Every JSON line of a run (devices, progress, results, summary, records, errors) has "v": 1 and
// a UTC "time" of the run; the result of a switch names its record row and the versions the
// headset has after it.
TEST_F(StationRecordWhole, EveryJsonLineCarriesTheVersionAndTimeAndResultsTheirRow)
{
    emu::Headset *hs = add_headset("COM1", "k2918-PU");
    ASSERT_TRUE(hs);
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const StationRun job =
        run_station({"switch", "--to", "master", "--all", "--json", "--dir", tempPath()});
    const StationRun listed = run_station({"records", "--json", "--dir", tempPath()});
    const StationRun bad = run_station({"configure", "--json", "/dev/none", "--dir", tempPath()});
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);
    EXPECT_EQ(job.exitCode, 0) << job.err.toStdString();
    EXPECT_EQ(bad.exitCode, 2);

    const QRegularExpression iso(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    QSet<QString> events;
    for (const StationRun *run : {&job, &listed, &bad}) {
        for (const QJsonObject &line : run->events()) {
            SCOPED_TRACE(QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString());
            events.insert(line.value("event").toString());
            EXPECT_TRUE(line.value("v").isDouble());
            EXPECT_EQ(line.value("v").toInt(), 1);
            const QString time = line.value("time").toString();
            EXPECT_TRUE(iso.match(time).hasMatch());
            const QDateTime at = QDateTime::fromString(time, Qt::ISODateWithMs);
            EXPECT_TRUE(at.isValid() && at >= before && at <= after);
        }
    }
    EXPECT_EQ(events,
              QSet<QString>({"device", "progress", "result", "summary", "record", "error"}));

    const QList<QJsonObject> results = job.events("result");
    ASSERT_EQ(results.size(), 1) << job.out.toStdString();
    const QList<ServiceEntry> list = rows();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(results[0].value("uid").toString(), list[0].uid);
    EXPECT_EQ(results[0].value("mcu_after").toString(), QString::fromLatin1(hs->mcu_version()));
    EXPECT_EQ(results[0].value("rtx_after").toString(), QString::fromLatin1(hs->rtx_version()));
    EXPECT_EQ(results[0].value("mcu_after").toString(), emu::catalogue_mcu_version(0, 0));
    EXPECT_EQ(list[0].mcuAfter, QString::fromLatin1(hs->mcu_version()));
    EXPECT_EQ(uids_of(listed.events("record")), QStringList{list[0].uid});
}
