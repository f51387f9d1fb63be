// Many stations, one record: with K2918_RECORDS_URL the rows of two stations reach a real
// PostgreSQL server, which the test starts itself (an initdb cluster in a temporary folder, run
// by an unprivileged user when the test runs as root) and stops again. Rows made while the
// server is down wait in the station's folder and arrive once it is back, each exactly once; the
// URL's password shows nowhere.
#include "stationfixture.h"
#include "workfolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char kPassword[] = "s3cret-Pw0rd";

// A port on the loopback that nothing listens on at this moment.
int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// A PostgreSQL server of the test's own: its cluster, socket folder and log in a temporary
// folder, on a free loopback port, trusting local connections.
class PgServer
{
public:
    ~PgServer() { stop(); }

    bool init(QString *why)
    {
        const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql"))
                                         .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        if (versions.isEmpty()) {
            *why = QStringLiteral("PostgreSQL is not installed (Debian package postgresql)");
            return false;
        }
        _bin = QStringLiteral("/usr/lib/postgresql/") + versions.last() + QStringLiteral("/bin/");
        if (!_dir.isValid()) {
            *why = QStringLiteral("no temporary folder");
            return false;
        }
        // The server refuses to run as root: as root, the cluster belongs to nobody.
        _asNobody = ::geteuid() == 0;
        QFile::setPermissions(_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadOther | QFile::ExeOther |
                                               QFile::ReadGroup | QFile::ExeGroup);
        QDir().mkpath(sockets());
        if (_asNobody && !run({"chown", "nobody", _dir.path(), sockets()}, why, false))
            return false;
        _port = free_port();
        return run({_bin + "initdb", "-D", data(), "-U", "k2918", "--auth=trust", "-E", "UTF8",
                    "--no-sync"},
                   why);
    }
    bool start(QString *why)
    {
        const QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 "
                                               "-c fsync=off")
                                    .arg(_port)
                                    .arg(sockets());
        if (!run({_bin + "pg_ctl", "-D", data(), "-o", options, "-l", _dir.path() + "/log/pg.log",
                  "-w", "-t", "60", "start"},
                 why))
            return false;
        _running = true;
        return true;
    }
    bool stop(QString *why = nullptr)
    {
        if (!_running)
            return true;
        QString ignored;
        _running = false;
        return run({_bin + "pg_ctl", "-D", data(), "-m", "fast", "-w", "-t", "60", "stop"},
                   why ? why : &ignored);
    }
    bool create_database(QString *why)
    {
        return run({_bin + "createdb", "-h", "127.0.0.1", "-p", QString::number(_port), "-U",
                    "k2918", "records"},
                   why);
    }
    // One value of a query, through psql (independent of the station's own reading).
    QString query(const QString &sql)
    {
        QString out;
        run({_bin + "psql", "-h", "127.0.0.1", "-p", QString::number(_port), "-U", "k2918", "-d",
             "records", "-At", "-c", sql},
            &out, false, &out);
        return out.trimmed();
    }
    QString url() const
    {
        return QStringLiteral("postgresql://k2918:%1@127.0.0.1:%2/records")
            .arg(QLatin1String(kPassword))
            .arg(_port);
    }

private:
    QString data() const { return _dir.path() + QStringLiteral("/data"); }
    QString sockets() const { return _dir.path() + QStringLiteral("/sock"); }
    bool run(QStringList command, QString *why, bool asServerUser = true, QString *out = nullptr)
    {
        QDir().mkpath(_dir.path() + QStringLiteral("/log"));
        if (_asNobody && asServerUser) {
            ::chown(QFile::encodeName(_dir.path() + QStringLiteral("/log")).constData(), 65534,
                    65534);
            command = QStringList{"runuser", "-u", "nobody", "--"} + command;
        }
        QProcess p;
        p.setWorkingDirectory(_dir.path());
        p.start(command.takeFirst(), command);
        const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit &&
                        p.exitCode() == 0;
        if (out)
            *out = QString::fromUtf8(p.readAllStandardOutput());
        if (!ok)
            *why = QString::fromUtf8(p.readAllStandardError());
        return ok;
    }

    QTemporaryDir _dir;
    QString _bin;
    int _port = -1;
    bool _asNobody = false;
    bool _running = false;
};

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
    StationRun run_at(const Bench &b, const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = station_env();
        env.insert("K2918_EXTRA_PORTS", b.headset->path());
        env.insert("K2918_RECORDS_URL", _server.url());
        p.setProcessEnvironment(env);
        p.start(station_program(), args + QStringList{"--dir", b.dir});
        StationRun run;
        run.finished = p.waitForStarted(30000) && p.waitForFinished(120000);
        run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        run.out = QString::fromUtf8(p.readAllStandardOutput());
        run.err = QString::fromUtf8(p.readAllStandardError());
        _shown += run.out + run.err;
        return run;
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
    EXPECT_FALSE(_shown.contains(kPassword));
    for (const Bench &station : {a, b}) {
        QFile log(station.dir + "/debuglog.txt");
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        EXPECT_FALSE(text.contains(kPassword)) << station.dir.toStdString();
        if (station.dir == b.dir) {
            EXPECT_TRUE(text.contains("postgresql://k2918:***@127.0.0.1")) << text.constData();
        }
    }
}
