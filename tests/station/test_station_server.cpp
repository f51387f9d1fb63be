// Many stations, one record: with K2918_RECORDS_URL the rows of two stations reach a real
// PostgreSQL server, which the test starts itself (an initdb cluster in a temporary folder, run
// by an unprivileged user when the test runs as root) and stops again. Rows made while the
// server is down wait in the station's folder and arrive once it is back, each exactly once; the
// URL's password shows nowhere. A role that may only read and insert is enough, and the server's
// notices never reach standard error. A server that accepts and never answers holds neither a
// job's result nor the program's end nor the records listing.
#include "pgserver.h"
#include "stationfixture.h"
#include "workfolder.h"

#include "Module/servicestore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

namespace {

class StationServer : public StationTest
{
protected:
    // One station: its own working folder and headset.
    struct Bench
    {
        QString dir;
        emu::Headset *headset;
    };
    Bench bench(const QString &name)
    {
        const QString dir = tempPath() + "/" + name;
        EXPECT_TRUE(emu::make_work_folder(dir));
        return {dir, add_headset("COM_" + name, "k2918-PU", "H1")};
    }
    // A run of the station at a bench, timed from its start: when its result line showed
    // (-1: none did) and when it ended.
    struct TimedRun
    {
        StationRun run;
        qint64 resultMs = -1;
        qint64 endMs = -1;
    };
    TimedRun run_timed(const Bench &b, const QStringList &args, const QString &url)
    {
        QProcess p;
        QProcessEnvironment env = station_env();
        env.insert("K2918_EXTRA_PORTS", b.headset->path());
        env.insert("K2918_RECORDS_URL", url);
        p.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        p.start(station_program(), args + QStringList{"--dir", b.dir});
        TimedRun timed;
        QByteArray out;
        if (p.waitForStarted(30000)) {
            while (p.state() != QProcess::NotRunning && clock.elapsed() < 120000) {
                p.waitForReadyRead(20);
                out += p.readAllStandardOutput();
                if (timed.resultMs < 0 && out.contains("\"event\":\"result\""))
                    timed.resultMs = clock.elapsed();
            }
            timed.run.finished = p.state() == QProcess::NotRunning;
        }
        timed.endMs = clock.elapsed();
        if (!timed.run.finished) {
            p.kill();
            p.waitForFinished(10000);
        }
        timed.run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        timed.run.out = QString::fromUtf8(out + p.readAllStandardOutput());
        timed.run.err = QString::fromUtf8(p.readAllStandardError());
        _shown += timed.run.out + timed.run.err;
        return timed;
    }
    StationRun run_at(const Bench &b, const QStringList &args, const QString &url = QString())
    {
        return run_timed(b, args, url.isEmpty() ? _server.url() : url).run;
    }
    bool start_server()
    {
        QString why;
        const bool ok = _server.init(&why) && _server.start(&why) && _server.create_database(&why);
        EXPECT_TRUE(ok) << why.toStdString();
        return ok;
    }
    QString rows_of(const Bench &b)
    {
        return _server.query(QStringLiteral("SELECT count(*) FROM service_record WHERE "
                                            "station LIKE '%%1'")
                                 .arg(b.dir));
    }

    PgServer _server;
    QString _shown; // everything the stations printed
};

} // namespace

TEST_F(StationServer, TwoStationsRowsArriveOnceAlsoAcrossAServerRestart)
{
    QString why;
    ASSERT_TRUE(_server.init(&why)) << why.toStdString();
    ASSERT_TRUE(_server.start(&why)) << why.toStdString();
    ASSERT_TRUE(_server.create_database(&why)) << why.toStdString();
    const Bench a = bench("a");
    const Bench b = bench("b");
    ASSERT_TRUE(a.headset && b.headset);

    // Station a with the server up: its row is there at once (the table made on the way).
    EXPECT_EQ(run_at(a, {"configure", "--all"}).exitCode, 0);
    EXPECT_EQ(_server.query("SELECT count(*) FROM service_record"), "1");

    // Station b while the server is down: the job still succeeds, the row waits in b's folder.
    ASSERT_TRUE(_server.stop(&why)) << why.toStdString();
    EXPECT_EQ(run_at(b, {"configure", "--all"}).exitCode, 0);
    ASSERT_TRUE(_server.start(&why)) << why.toStdString();
    EXPECT_EQ(rows_of(b), "0");

    // Back up: b's next start sends what waited; its records then come from the server and
    // show both stations' rows.
    const StationRun listed = run_at(b, {"records", "--json"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    EXPECT_EQ(listed.events().size(), 2) << listed.out.toStdString();
    EXPECT_EQ(rows_of(b), "1");

    // More jobs and more starts of both stations send nothing twice.
    EXPECT_EQ(run_at(b, {"configure", "--all"}).exitCode, 0);
    EXPECT_EQ(run_at(a, {"records"}).exitCode, 0);
    EXPECT_EQ(run_at(b, {"list"}).exitCode, 0);
    EXPECT_EQ(_server.query("SELECT count(*) || ' ' || count(DISTINCT uid) FROM service_record"),
              "3 3");
    EXPECT_EQ(rows_of(a), "1");
    EXPECT_EQ(rows_of(b), "2");
    EXPECT_EQ(_server.query("SELECT count(*) FROM service_record WHERE job = 'configure' AND "
                            "result = 'ok' AND type = 'k2918-PU'"),
              "3");

    // The password shows in no output and no log line; the masked URL stands for it.
    EXPECT_FALSE(_shown.contains(kPgPassword));
    for (const Bench &station : {a, b}) {
        QFile log(station.dir + "/debuglog.txt");
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        EXPECT_FALSE(text.contains(kPgPassword)) << station.dir.toStdString();
        if (station.dir == b.dir) {
            EXPECT_TRUE(text.contains("postgresql://k2918:***@127.0.0.1")) << text.constData();
        }
    }
}

TEST_F(StationServer, ARoleThatMayOnlySelectAndInsertIsEnoughAndNoNoticeShows)
{
    ASSERT_TRUE(start_server());
    const Bench owner = bench("owner");
    const Bench clerk = bench("clerk");
    ASSERT_TRUE(owner.headset && clerk.headset);

    // The table's owner makes it with its first row; with the table there, its next run asks
    // for nothing the server would answer with a notice.
    EXPECT_EQ(run_at(owner, {"configure", "--all"}).exitCode, 0);
    const StationRun again = run_at(owner, {"configure", "--all"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.err.isEmpty()) << again.err.toStdString();
    EXPECT_EQ(rows_of(owner), "2");

    // A role that may read and add rows to that table, and nothing else.
    _server.query("REVOKE CREATE ON SCHEMA public FROM PUBLIC");
    _server.query("CREATE ROLE clerk LOGIN");
    _server.query("GRANT SELECT, INSERT ON service_record TO clerk");
    EXPECT_EQ(_server.query("SELECT has_table_privilege('clerk', 'service_record', 'INSERT') AND "
                            "NOT has_table_privilege('clerk', 'service_record', 'DELETE') AND "
                            "NOT has_schema_privilege('clerk', 'public', 'CREATE')"),
              "t");
    const QString url = _server.url("clerk");
    const StationRun job = run_at(clerk, {"configure", "--all"}, url);
    EXPECT_EQ(job.exitCode, 0);
    EXPECT_TRUE(job.err.isEmpty()) << job.err.toStdString();
    EXPECT_EQ(rows_of(clerk), "1");
    EXPECT_EQ(ServiceStore::queued_count(clerk.dir + "/records/service.db"), 0);
    const StationRun listed = run_at(clerk, {"records", "--json"}, url);
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_TRUE(listed.err.isEmpty()) << listed.err.toStdString();
    EXPECT_EQ(listed.events().size(), 3) << listed.out.toStdString();
    EXPECT_FALSE(_shown.contains(kPgPassword));
}

TEST_F(StationServer, AServerThatNeverAnswersHoldsNoResultNoEndAndNoListing)
{
    SilentServer silent;
    ASSERT_TRUE(silent.start());
    const Bench b = bench("b");
    ASSERT_TRUE(b.headset);
    // The URL asks for a long connect time-out: the station's own bound holds over it.
    const QString url =
        QStringLiteral("postgresql://k2918:%1@127.0.0.1:%2/records?connect_timeout=40")
            .arg(QLatin1String(kPgPassword))
            .arg(silent.port());
    const QString db = b.dir + "/records/service.db";
    // Twice: the second run starts with the first one's row queued, which it sends first.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const TimedRun timed = run_timed(b, {"configure", "--all", "--json"}, url);
        ASSERT_TRUE(timed.run.finished);
        EXPECT_EQ(timed.run.exitCode, 0) << timed.run.err.toStdString();
        const QList<QJsonObject> results = timed.run.events("result");
        ASSERT_EQ(results.size(), 1) << timed.run.out.toStdString();
        EXPECT_TRUE(results[0].value("ok").toBool());
        // The result shows once the job is done (the scan before it is a fraction of a second),
        // and the program ends soon after it.
        ASSERT_GE(timed.resultMs, 0);
        const double jobMs = results[0].value("seconds").toDouble() * 1000;
        EXPECT_LT(timed.resultMs, jobMs + 3000) << timed.resultMs;
        EXPECT_LT(timed.endMs - timed.resultMs, 2000) << timed.endMs << " " << timed.resultMs;
        // The rows wait in the folder, and one line says so.
        EXPECT_EQ(ServiceStore::queued_count(db), run);
        EXPECT_TRUE(timed.run.err.contains(
            QStringLiteral("k2918-station: %1 row(s) not sent to the records server yet stay "
                           "queued in %2\n")
                .arg(run)
                .arg(db)))
            << timed.run.err.toStdString();
    }
    EXPECT_GE(silent.accepted(), 2);

    // The listing gives up on the server and shows the folder's rows.
    const TimedRun listed = run_timed(b, {"records", "--json"}, url);
    ASSERT_TRUE(listed.run.finished);
    EXPECT_LT(listed.endMs, 3000);
    EXPECT_EQ(listed.run.exitCode, 0);
    EXPECT_EQ(listed.run.events().size(), 2) << listed.run.out.toStdString();
    EXPECT_TRUE(listed.run.err.contains("not reached")) << listed.run.err.toStdString();
    EXPECT_FALSE(_shown.contains(kPgPassword));
}
