// The command-line emulator as the demo uses it: headsets on the named ports until SIGTERM, and
// the working-folder subcommand.
#include "emuclient.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace {

// The build must define K2918_BIN_DIR as a string literal, since the compiler joins it with the
// file name here.
const QString kEmu = QStringLiteral(K2918_BIN_DIR "/k2918-emu");

class EmuCli : public TempDirTest
{
};

} // namespace

TEST_F(EmuCli, RunsTheHeadsetsUntilTerminated)
{
    const QString ports = tempPath() + "/ports";
    QProcess emu;
    // In each headset value the first field names the port, the second is the device type and the
    // fourth the hardware version; the checks below expect these back.
    emu.start(kEmu, {"--dir", ports, "--headset", "COM5:k2918-BS:V1.0.0.1:H1:V2.0.0.1", "--headset",
                     "COM6:k2918-PU:V1.0.0.9:H2:V2.0.0.9", "--latency", "10"});
    ASSERT_TRUE(emu.waitForStarted(10000));
    // Each pass builds a new QFileInfo, because one kept object would cache its first look at the
    // path.
    ASSERT_TRUE(wait_until(
        [&] { return emu.canReadLine() && QFileInfo(ports + "/COM6").isSymLink(); }, 10000));
    const QString out = QString::fromLocal8Bit(emu.readAllStandardOutput());
    EXPECT_TRUE(out.contains("COM5 " + ports + "/COM5")) << out.toStdString();
    EXPECT_TRUE(out.contains("COM6 " + ports + "/COM6")) << out.toStdString();

    struct Expect
    {
        const char *port;
        QByteArray dev;
        QByteArray hw;
    };
    for (const Expect &e : {Expect{"COM5", "k2918-BS", "H1"}, Expect{"COM6", "k2918-PU", "H2"}}) {
        SCOPED_TRACE(e.port);
        EmuClient client;
        ASSERT_TRUE(client.open(ports + "/" + e.port));
        ASSERT_TRUE(client.send(EmuClient::kdp(0xB1)));
        quint8 cmd = 0;
        QByteArray payload;
        ASSERT_TRUE(client.read_kdp(cmd, payload));
        // The device type fills the first 8 bytes of the answer to 0xB1, and the hardware version
        // starts at byte 32. Only as many bytes as expected are compared: for H1 that is bytes 32
        // and 33, so what follows is not checked.
        EXPECT_EQ(payload.left(8), e.dev);
        EXPECT_EQ(payload.mid(32, e.hw.size()), e.hw);
    }
    emu.terminate(); // SIGTERM
    ASSERT_TRUE(emu.waitForFinished(10000));
    // A process that SIGTERM kills by default is reported as CrashExit, so a normal exit with code
    // 0 shows that the emulator caught the signal and ended by itself.
    EXPECT_EQ(emu.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(emu.exitCode(), 0);
    // isSymLink() looks at the link itself. exists() follows it, and would also be false for a
    // link left behind with its target gone.
    EXPECT_FALSE(QFileInfo(ports + "/COM5").isSymLink());
    EXPECT_FALSE(QFileInfo(ports + "/COM6").isSymLink());
}

// Arguments it cannot take end it at once with the usage text and exit code 2: a value that is
// not a number is never read as 0.
TEST_F(EmuCli, RefusesBadArguments)
{
    const QString dir = tempPath();
    // A complete argument list, so that in the cases built on it the appended part is the only
    // reason to refuse.
    const QStringList good = {"--dir", dir, "--headset", "COM5:k2918-BS:V1.0.0.1:H1:V2.0.0.1"};
    struct Case
    {
        const char *name;
        QStringList args;
        const char *says; // part of the first error line, or empty
    };
    const Case cases[] = {
        {"HeadsetWithTooFewFields", {"--dir", dir, "--headset", "COM5:k2918-BS"}, "--headset"},
        {"LatencyNotANumber", good + QStringList{"--latency", "abc"}, "--latency"},
        {"LatencyPartlyANumber", good + QStringList{"--latency", "10ms"}, "--latency"},
        {"ReplugNegative", good + QStringList{"--replug-after", "-5"}, "--replug-after"},
        {"JunkNotHex", good + QStringList{"--junk", "zz"}, "--junk"},
        {"JunkOddDigits", good + QStringList{"--junk", "aab"}, "--junk"},
        {"LatencyWithoutValue", good + QStringList{"--latency"}, ""},
        {"UnknownOption", good + QStringList{"--nope"}, "nope"},
        {"NoDir", {"--headset", "COM5:k2918-BS:V1.0.0.1:H1:V2.0.0.1"}, ""},
        {"MakeFolderWithAnOption", {"make-folder", dir + "/f", "--silent"}, ""},
        {"StrayArgument", good + QStringList{"extra"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess emu;
        emu.start(kEmu, c.args);
        // An emulator that took the arguments would go on running its headsets, so a wrongly
        // accepted case fails here after ten seconds.
        ASSERT_TRUE(emu.waitForFinished(10000));
        EXPECT_EQ(emu.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(emu.exitCode(), 2);
        const QString err = QString::fromLocal8Bit(emu.readAllStandardError());
        // Either the general usage line or the message about a headset value will do.
        EXPECT_TRUE(err.contains("usage: k2918-emu") || err.contains("--headset wants"))
            << err.toStdString();
        EXPECT_TRUE(err.contains(QLatin1String(c.says))) << err.toStdString();
        // Here --dir is the temporary folder itself, so a port would appear directly in it, not
        // under ports.
        EXPECT_FALSE(QFileInfo(dir + "/COM5").exists());
    }
}

TEST_F(EmuCli, MakeFolderWritesAWorkingFolder)
{
    QProcess emu;
    emu.start(kEmu, {"make-folder", tempPath() + "/folder"});
    ASSERT_TRUE(emu.waitForFinished(30000));
    EXPECT_EQ(emu.exitCode(), 0);
    // Only the presence of the files is checked, not their content: one under settings and two at
    // different depths under internal_upg.
    EXPECT_TRUE(QFileInfo::exists(tempPath() + "/folder/settings/azI5MTcuaW5p"));
    EXPECT_TRUE(QFileInfo::exists(tempPath() + "/folder/internal_upg/K2918/K2917_upg.ini"));
    EXPECT_TRUE(QFileInfo::exists(
        tempPath() + "/folder/internal_upg/K2918/SLAVE_HEADSET/H2/RTX/flash_loader.bin"));
}
