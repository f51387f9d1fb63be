// What a switch that did not succeed left in the headset is kept by its record row, in the
// working folder's file and on the records server, and shown by the records command. A file of
// the layout before that column takes rows again (its old rows read as empty); a server table
// without the column still receives every row, with the column where the role may add it and
// without it (and one log line) where the role may only read and insert.
#include "Module/servicestore.h"
#include "pgserver.h"
#include "stationfixture.h"
#include "workfolder.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace {

// The columns of the record in an older layout, in its order: before the headset column (0),
// before the target versions (1).
QStringList old_columns(int layout = 0)
{
    QStringList names = ServiceEntry::field_names();
    if (layout < 1)
        names.removeAll(QStringLiteral("headset"));
    names.removeAll(QStringLiteral("target_mcu"));
    names.removeAll(QStringLiteral("target_rtx"));
    return names;
}

QString old_table_sql(bool server, int layout = 0)
{
    QStringList defs;
    for (const QString &name : old_columns(layout)) {
        QString type = QStringLiteral("TEXT");
        if (name == QLatin1String("uid"))
            type = QStringLiteral("TEXT PRIMARY KEY");
        else if (name == QLatin1String("seconds"))
            type = server ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("REAL");
        defs.append(name + QLatin1Char(' ') + type);
    }
    return QStringLiteral("CREATE TABLE service_record (%1)").arg(defs.join(", "));
}

// A record file as the station of that layout wrote it: one row, not queued (in layout 1: as
// once a server took it).
bool write_old_file(const QString &path, int layout = 0)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "old_layout");
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery q(db);
        QStringList values;
        for (const QString &name : old_columns(layout))
            values.append(name == QLatin1String("uid")       ? "'old-row'"
                          : name == QLatin1String("start")   ? "'2024-03-01T10:00:00.000Z'"
                          : name == QLatin1String("seconds") ? "3.5"
                          : name == QLatin1String("result")  ? "'failed'"
                          : name == QLatin1String("job")     ? "'switch'"
                                                             : "'x'");
        ok = ok && q.exec(old_table_sql(false, layout)) &&
             q.exec("CREATE TABLE service_record_queue (uid TEXT PRIMARY KEY)") &&
             q.exec(QStringLiteral("INSERT INTO service_record (%1) VALUES (%2)")
                        .arg(old_columns(layout).join(", "), values.join(", "))) &&
             q.exec(QStringLiteral("PRAGMA user_version = %1").arg(layout));
        db.close();
    }
    QSqlDatabase::removeDatabase("old_layout");
    return ok;
}

QJsonObject for_uid(const QList<QJsonObject> &rows, const QString &uid)
{
    for (const QJsonObject &row : rows) {
        if (row.value("uid").toString() == uid)
            return row;
    }
    return {};
}

class StationHeadsetWord : public StationTest
{
protected:
    // A switch of a headset pulled in the radio's programming: it stays in boot mode.
    StationRun failed_switch(const QString &dir, const QString &url = QString())
    {
        emu::Headset *hs = add_headset("COM_" + QString::number(headsets.size()), "k2918-PU");
        EXPECT_TRUE(hs);
        if (!hs)
            return {};
        emu::Fault fault;
        fault.unplugAt = QStringLiteral("program:1");
        hs->set_fault(fault);
        QProcess p;
        QProcessEnvironment env = station_env();
        if (!url.isEmpty())
            env.insert("K2918_RECORDS_URL", url);
        p.setProcessEnvironment(env);
        p.start(station_program(), {"switch", "--to", "master", hs->path(), "--dir", dir});
        StationRun run;
        run.finished = p.waitForFinished(120000);
        run.exitCode = p.exitCode();
        run.out = QString::fromUtf8(p.readAllStandardOutput());
        run.err = QString::fromUtf8(p.readAllStandardError());
        return run;
    }
};

} // namespace

// A file of the older layout: the listing reads it as it is, a job's row goes in with its word,
// the old row reads as empty in the table, the JSON (null) and the CSV.
TEST_F(StationHeadsetWord, AFileOfTheOlderLayoutTakesRowsAndShowsTheWord)
{
    const QString db = tempPath() + "/records/service.db";
    ASSERT_TRUE(write_old_file(db));

    const StationRun before = run_station({"records", "--json", "--dir", tempPath()});
    EXPECT_EQ(before.exitCode, 0) << before.err.toStdString();
    ASSERT_EQ(before.events().size(), 1) << before.out.toStdString();
    EXPECT_TRUE(before.events()[0].contains("headset"));
    EXPECT_TRUE(before.events()[0].value("headset").isNull());

    const StationRun job = failed_switch(tempPath());
    EXPECT_EQ(job.exitCode, 1) << job.err.toStdString();
    EXPECT_TRUE(job.err.isEmpty()) << job.err.toStdString();
    const QList<ServiceEntry> list = rows();
    ASSERT_EQ(list.size(), 2);
    // The old row was never queued for a server (none was named): it waits for one now too.
    EXPECT_EQ(ServiceStore::queued_count(db), 2);
    QString newUid;
    for (const ServiceEntry &e : list) {
        if (e.uid == "old-row") {
            EXPECT_TRUE(e.headset.isEmpty());
        } else {
            newUid = e.uid;
            EXPECT_EQ(e.headset, "boot-mode");
            EXPECT_EQ(e.result, "failed");
        }
    }

    const StationRun json = run_station({"records", "--json", "--dir", tempPath()});
    EXPECT_EQ(for_uid(json.events(), newUid).value("headset").toString(), "boot-mode")
        << json.out.toStdString();
    EXPECT_TRUE(for_uid(json.events(), "old-row").value("headset").isNull());

    const StationRun table = run_station({"records", "--dir", tempPath()});
    EXPECT_TRUE(table.out.contains("HEADSET")) << table.out.toStdString();
    int wordLines = 0;
    for (const QString &line : table.out.split('\n'))
        wordLines += line.contains(" failed  boot-mode ") ? 1 : 0;
    EXPECT_EQ(wordLines, 1) << table.out.toStdString();

    const StationRun csv = run_station({"records", "--csv", "-", "--dir", tempPath()});
    const QStringList lines = csv.out.split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << csv.out.toStdString();
    const int column = lines[0].split(',').indexOf("headset");
    ASSERT_GE(column, 0) << lines[0].toStdString();
    QStringList words;
    for (int i = 1; i < lines.size(); ++i)
        words.append(lines[i].split(',').value(column));
    words.sort();
    EXPECT_EQ(words, QStringList({"", "boot-mode"}));
}

// A file of the layout before the target versions: it takes the columns on the next job's row,
// which keeps the versions the switch set out to write while its versions after are none (it
// wrote part); the old row, which a server already took, is not queued again.
TEST_F(StationHeadsetWord, AFileBeforeTheTargetVersionsTakesThem)
{
    const QString db = tempPath() + "/records/service.db";
    ASSERT_TRUE(write_old_file(db, 1));
    const StationRun job = failed_switch(tempPath());
    EXPECT_EQ(job.exitCode, 1) << job.err.toStdString();
    const QList<ServiceEntry> list = rows();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(ServiceStore::queued_count(db), 1);
    for (const ServiceEntry &e : list) {
        SCOPED_TRACE(e.uid.toStdString());
        if (e.uid == "old-row") {
            EXPECT_TRUE(e.targetMcu.isEmpty());
            continue;
        }
        EXPECT_EQ(e.targetMcu, emu::catalogue_mcu_version(0, 0));
        EXPECT_EQ(e.targetRtx, emu::catalogue_rtx_version(0, 0));
        EXPECT_TRUE(e.mcuAfter.isEmpty());
        EXPECT_TRUE(e.rtxAfter.isEmpty());
    }
    const StationRun json = run_station({"records", "--json", "--dir", tempPath()});
    EXPECT_TRUE(for_uid(json.events(), "old-row").value("target_mcu").isNull())
        << json.out.toStdString();
}

// A server table made before the column: its owner's station adds the column and the word goes
// there; a role that may only read and insert sends the rows without it, says so once in the
// log, and keeps the word in its file. No row is lost or queued for ever in either case.
struct ServerCase
{
    const char *name;
    bool clerk; // the station's role may only read and insert
};

void PrintTo(const ServerCase &c, std::ostream *os)
{
    *os << c.name;
}

class StationHeadsetServer : public StationHeadsetWord,
                             public ::testing::WithParamInterface<ServerCase>
{
protected:
    PgServer _server;
};

TEST_P(StationHeadsetServer, AServerTableWithoutTheColumnStillReceivesEveryRow)
{
    const ServerCase &c = GetParam();
    QString why;
    ASSERT_TRUE(_server.init(&why) && _server.start(&why) && _server.create_database(&why))
        << why.toStdString();
    ASSERT_EQ(_server.query(old_table_sql(true)), "CREATE TABLE");
    QString url = _server.url();
    if (c.clerk) {
        _server.query("CREATE ROLE clerk LOGIN");
        _server.query("GRANT SELECT, INSERT ON service_record TO clerk");
        url = _server.url("clerk");
    }
    const QString dir = tempPath() + "/bench";
    ASSERT_TRUE(emu::make_work_folder(dir));

    for (int run = 0; run < 2; ++run) {
        const StationRun job = failed_switch(dir, url);
        EXPECT_EQ(job.exitCode, 1) << job.err.toStdString();
    }
    EXPECT_EQ(_server.query("SELECT count(*) FROM service_record"), "2");
    EXPECT_EQ(ServiceStore::queued_count(dir + "/records/service.db"), 0);
    const QString column = _server.query(
        "SELECT count(*) FROM information_schema.columns WHERE table_name = 'service_record' "
        "AND column_name = 'headset'");
    if (c.clerk) {
        EXPECT_EQ(column, "0");
    } else {
        EXPECT_EQ(column, "1");
        EXPECT_EQ(_server.query("SELECT count(*) FROM service_record WHERE headset = 'boot-mode'"),
                  "2");
    }

    // The working folder's file keeps the word either way.
    QList<ServiceEntry> local;
    ASSERT_TRUE(ServiceStore::read_local(dir + "/records/service.db", QString(), &local, &why));
    ASSERT_EQ(local.size(), 2);
    for (const ServiceEntry &e : local)
        EXPECT_EQ(e.headset, "boot-mode");

    QFile log(dir + "/debuglog.txt");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // One line a run, naming every column the table lacks.
    EXPECT_EQ(text.count("has no column target_mcu, target_rtx, headset:"), c.clerk ? 2 : 0)
        << text.constData();
}

INSTANTIATE_TEST_SUITE_P(Server, StationHeadsetServer,
                         ::testing::Values(ServerCase{"Owner", false}, ServerCase{"Clerk", true}),
                         [](const ::testing::TestParamInfo<ServerCase> &param) {
                             return std::string(param.param.name);
                         });
