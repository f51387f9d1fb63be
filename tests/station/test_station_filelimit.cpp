// A file size limit the log has reached never ends a job: a write past the limit fails (and the
// log misses its lines) instead of the program ending in the middle of a role switch.
#include "stationfixture.h"

#include <QFile>

namespace {

class StationFileLimit : public StationTest
{
};

} // namespace

TEST_F(StationFileLimit, SwitchEndsWhenTheLogReachesTheLimit)
{
    emu::Headset *hs = add_headset("COM5", "k2918-PU", "H1");
    ASSERT_TRUE(hs);
    // The log is a few bytes short of the process's limit: its first lines reach it.
    constexpr qint64 kLimit = 4 * 1024 * 1024;
    {
        QFile log(tempPath() + "/debuglog.txt");
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        ASSERT_TRUE(log.resize(kLimit - 64));
    }
    QProcess p;
    p.setProcessEnvironment(station_env());
    p.setWorkingDirectory(tempPath());
    p.start(QStringLiteral("prlimit"),
            {QStringLiteral("--fsize=%1").arg(kLimit), station_program(), "switch", "--to",
             "master", hs->path(), "--json", "--dir", tempPath()});
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    EXPECT_TRUE(p.readAllStandardOutput().contains("\"result\":\"ok\""));
    // The headset was switched whole: its radio is out of its boot mode, with the master's
    // firmware.
    EXPECT_EQ(hs->dev_type(), QByteArray("k2918-BS"));
    EXPECT_TRUE(hs->violations().isEmpty());
    EXPECT_LE(QFile(tempPath() + "/debuglog.txt").size(), kLimit);
}
