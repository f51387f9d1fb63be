/*
 * Runs the station as a child process in a temporary working folder and turns its output and
 * service record into values that a test can compare. SetUp makes the folder the other methods
 * rely on. Headsets must be added before the station is launched, because their paths reach it
 * through the environment built at that moment. run_station waits and collects everything, while
 * start_station returns at once and leaves reading and stopping to its caller.
 */
#include "stationfixture.h"

#include "Module/servicestore.h"
#include "workfolder.h"

#include <QDir>
#include <QJsonDocument>

QString station_program()
{
    return QStringLiteral(K2918_BIN_DIR "/k2918-station");
}

// A line that is no object fails the test but still adds an empty object, so the list keeps one
// entry for each non-empty line.
QList<QJsonObject> StationRun::events() const
{
    QList<QJsonObject> list;
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        EXPECT_TRUE(doc.isObject()) << "not a JSON object: " << line.toStdString();
        list.append(doc.object());
    }
    return list;
}

// Unlike events(), this skips what does not parse: a half-written {"event":"do is left out now and
// appears once a later call gets the longer text.
QList<QJsonObject> json_lines_so_far(const QString &text)
{
    QList<QJsonObject> list;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
        if (doc.isObject())
            list.append(doc.object());
    }
    return list;
}

QList<QJsonObject> StationRun::events(const QString &name) const
{
    QList<QJsonObject> list;
    for (const QJsonObject &o : events()) {
        if (o.value(QStringLiteral("event")).toString() == name)
            list.append(o);
    }
    return list;
}

void StationTest::SetUp()
{
    TempDirTest::SetUp();
    ASSERT_TRUE(emu::make_work_folder(tempPath()));
    ASSERT_TRUE(QDir().mkpath(tempPath() + QStringLiteral("/ports")));
}

// The headsets work on ports inside the temporary folder, so they are destroyed before the base
// class tears down.
void StationTest::TearDown()
{
    headsets.clear();
    TempDirTest::TearDown();
}

// The vector owns the headset, and the returned pointer stays valid until TearDown even when the
// vector grows. One that fails to start is not kept, so extra_ports() never lists it.
emu::Headset *StationTest::add_headset(const QString &name, const QByteArray &devType,
                                       const QByteArray &hw, const QByteArray &mcu,
                                       const QByteArray &rtx)
{
    emu::HeadsetConfig cfg;
    cfg.dir = tempPath() + QStringLiteral("/ports");
    cfg.name = name;
    cfg.devType = devType;
    cfg.hwVersion = hw;
    cfg.mcuVersion = mcu;
    cfg.rtxVersion = rtx;
    auto hs = std::make_unique<emu::Headset>(cfg);
    if (!hs->start())
        return nullptr;
    headsets.push_back(std::move(hs));
    return headsets.back().get();
}

QString StationTest::extra_ports() const
{
    QStringList paths;
    for (const auto &hs : headsets)
        paths.append(hs->path());
    paths += extraPorts;
    return paths.join(QLatin1Char(':'));
}

QProcessEnvironment StationTest::station_env() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("K2918_EXTRA_PORTS"), extra_ports());
    // The child inherits the machine's environment, so a records URL set there is taken out; the
    // insert below likewise replaces inherited firmware keys.
    env.remove(QStringLiteral("K2918_RECORDS_URL"));
    env.insert(QStringLiteral("K2918_FIRMWARE_KEYS"), firmwareKeys);
    return env;
}

// If the program cannot be started, the defaults come back: finished false and exit code -1. A run
// over the time limit is killed and also reports -1, but what it wrote until then is still
// collected.
StationRun StationTest::run_station(const QStringList &args, int timeoutMs)
{
    StationRun run;
    QProcess p;
    p.setProcessEnvironment(station_env());
    p.setWorkingDirectory(tempPath());
    p.start(station_program(), args);
    if (!p.waitForStarted(30000))
        return run;
    run.finished = p.waitForFinished(timeoutMs);
    if (!run.finished) {
        p.kill();
        p.waitForFinished(10000);
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

std::unique_ptr<QProcess> StationTest::start_station(const QStringList &args)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(station_env());
    p->setWorkingDirectory(tempPath());
    p->start(station_program(), args);
    return p;
}

QList<ServiceEntry> StationTest::rows() const
{
    QList<ServiceEntry> list;
    QString error;
    EXPECT_TRUE(ServiceStore::read_local(tempPath() + QStringLiteral("/records/service.db"),
                                         QString(), &list, &error))
        << error.toStdString();
    return list;
}
