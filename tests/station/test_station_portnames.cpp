// A port named the way people name it: a by-id link, the device a link points to, a path
// relative to where the station was started, or a glob over links. Each is the headset the
// scanner lists under its own name; the station shows the name the user gave. A name that leads
// to no listed port is still an unknown port.
#include "stationfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

namespace {

class StationPortNames : public StationTest
{
protected:
    void SetUp() override
    {
        StationTest::SetUp();
        byId = tempPath() + "/by-id";
        ASSERT_TRUE(QDir().mkpath(byId));
    }
    // A link in by-id/ to the headset's port, as udev makes them.
    QString link(const QString &name, const QString &target)
    {
        const QString path = byId + "/" + name;
        EXPECT_TRUE(QFile::link(target, path)) << path.toStdString();
        return path;
    }
    // The station started from folder (not the working folder), configuring the named ports.
    StationRun configure_from(const QString &folder, const QStringList &ports)
    {
        QProcess p;
        p.setProcessEnvironment(station_env());
        p.setWorkingDirectory(folder);
        p.start(station_program(), QStringList{"configure", "--json", "--dir", tempPath()} + ports);
        StationRun run;
        run.finished = p.waitForFinished(120000);
        run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        run.out = QString::fromUtf8(p.readAllStandardOutput());
        run.err = QString::fromUtf8(p.readAllStandardError());
        return run;
    }
    static QStringList result_ports(const StationRun &run)
    {
        QStringList ports;
        for (const QJsonObject &e : run.events("result")) {
            EXPECT_EQ(e.value("result").toString(), "ok") << run.out.toStdString();
            ports.append(e.value("port").toString());
        }
        ports.sort();
        return ports;
    }

    QString byId;
};

// How a name is made from the headsets' ports (paths of COM1, COM2, COM3), the folder the
// station starts in, and what it must select: the headsets configured (by index) and the names
// their results show; none selected means "unknown port" and status 2.
struct NameCase
{
    const char *name;
    std::function<QStringList(const QStringList &ports, const QString &byId)> names;
    bool fromById; // started in by-id/ (relative names), else in the working folder
    QList<int> configured;
    std::function<QStringList(const QStringList &ports, const QString &byId)> shown;
};

void PrintTo(const NameCase &c, std::ostream *os)
{
    *os << c.name;
}

class StationPortName : public StationPortNames, public ::testing::WithParamInterface<NameCase>
{
};

QString pts_of(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

const QList<NameCase> kNameCases = {
    {"ByIdLink",
     [](const QStringList &, const QString &d) { return QStringList{d + "/usb-K2918_A"}; },
     false,
     {0},
     [](const QStringList &, const QString &d) { return QStringList{d + "/usb-K2918_A"}; }},
    {"LinkTarget",
     [](const QStringList &p, const QString &) { return QStringList{pts_of(p[1])}; },
     false,
     {1},
     [](const QStringList &p, const QString &) { return QStringList{pts_of(p[1])}; }},
    {"RelativePath",
     [](const QStringList &, const QString &) { return QStringList{"../ports/COM3"}; },
     true,
     {2},
     [](const QStringList &, const QString &) { return QStringList{"../ports/COM3"}; }},
    {"RelativeLink",
     [](const QStringList &, const QString &) { return QStringList{"usb-K2918_B"}; },
     true,
     {1},
     [](const QStringList &, const QString &) { return QStringList{"usb-K2918_B"}; }},
    {"Glob",
     [](const QStringList &, const QString &d) { return QStringList{d + "/*K2918*"}; },
     false,
     {0, 1},
     [](const QStringList &, const QString &d) {
         return QStringList{d + "/usb-K2918_A", d + "/usb-K2918_B"};
     }},
    // One headset under three names is one job, shown under the first name.
    {"SameHeadsetThrice",
     [](const QStringList &p, const QString &d) {
         return QStringList{d + "/usb-K2918_A", pts_of(p[0]), p[0]};
     },
     false,
     {0},
     [](const QStringList &, const QString &d) { return QStringList{d + "/usb-K2918_A"}; }},
    {"GlobMatchingNothing",
     [](const QStringList &, const QString &d) { return QStringList{d + "/*Nokia*"}; },
     false,
     {},
     nullptr},
    {"DanglingLink",
     [](const QStringList &, const QString &d) { return QStringList{d + "/usb-gone"}; },
     false,
     {},
     nullptr},
    // A link to a file that is no listed port (the folder's settings).
    {"LinkToNoPort",
     [](const QStringList &, const QString &d) { return QStringList{d + "/usb-Other"}; },
     false,
     {},
     nullptr},
};

} // namespace

TEST_P(StationPortName, SelectsTheSameHeadsetAndShowsTheGivenName)
{
    const NameCase &c = GetParam();
    QStringList ports;
    for (const char *name : {"COM1", "COM2", "COM3"}) {
        emu::Headset *hs = add_headset(name, "k2918-PU");
        ASSERT_TRUE(hs);
        ports.append(hs->path());
    }
    link("usb-K2918_A", ports[0]);
    link("usb-K2918_B", pts_of(ports[1])); // straight to the device
    link("usb-gone", tempPath() + "/ports/COM9");
    link("usb-Other", tempPath() + "/settings");

    const StationRun run = configure_from(c.fromById ? byId : tempPath(), c.names(ports, byId));
    ASSERT_TRUE(run.finished);
    for (int i = 0; i < int(headsets.size()); ++i) {
        SCOPED_TRACE(i);
        const bool wanted = c.configured.contains(i);
        EXPECT_EQ(headsets[i]->count_frames(0xE2) > 0, wanted) << run.out.toStdString();
    }
    if (c.configured.isEmpty()) {
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains("unknown port " + c.names(ports, byId).first()))
            << run.err.toStdString();
        EXPECT_TRUE(run.events("result").isEmpty());
        return;
    }
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    QStringList shown = c.shown(ports, byId);
    shown.sort();
    EXPECT_EQ(result_ports(run), shown);
    QStringList devices;
    for (const QJsonObject &e : run.events("device"))
        devices.append(e.value("port").toString());
    devices.sort();
    EXPECT_EQ(devices, shown);
}

INSTANTIATE_TEST_SUITE_P(Names, StationPortName, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase> &param) {
                             return std::string(param.param.name);
                         });

// The record keeps the scanner's name of the port, whatever name the job was started by: rows of
// one headset stay together.
TEST_F(StationPortNames, TheRecordKeepsTheListedName)
{
    emu::Headset *hs = add_headset("COM1", "k2918-PU");
    ASSERT_TRUE(hs);
    const QString byLink = link("usb-K2918_A", hs->path());
    const StationRun run = configure_from(tempPath(), {byLink});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QList<ServiceEntry> list = rows();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].port, hs->path());
}
