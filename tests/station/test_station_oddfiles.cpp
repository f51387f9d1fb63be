// Entries of the working folder that are no regular files, and a settings file that is no Base64
// text: the station never waits on one (a FIFO opened for reading would block it for good), never
// writes the settings, and never flashes a file behind one named like the image.
#include "oddfiles.h"
#include "stationfixture.h"
#include "workfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const char kUpg[] = "/internal_upg/K2918";
const char kSettings[] = "/settings/azI5MTcuaW5p";
// A run that blocked on a FIFO is released by the watch at once; this only bounds a run that
// blocks elsewhere.
constexpr int kRunMs = 60000;

class StationOddFiles : public StationTest
{
protected:
    QByteArray read_file(const QString &path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The log the runs since the last call added to the working folder's debuglog.txt.
    QString new_log()
    {
        const QByteArray all = read_file(tempPath() + "/debuglog.txt");
        const QString added = QString::fromUtf8(all.mid(_logSeen));
        _logSeen = all.size();
        return added;
    }
    // No headset saw anything but the scan's probes.
    void expect_only_probes() const
    {
        for (const auto &hs : headsets)
            EXPECT_EQ(hs->frames().size(), hs->count_frames(0xB1)) << hs->path().toStdString();
    }

private:
    int _logSeen = 0;
};

class StationSettingsReadOnly : public StationTest
{
};

} // namespace

TEST_F(StationOddFiles, CatalogueFifoIsNeverOpenedAndCountsAsNoCatalogue)
{
    ASSERT_TRUE(add_headset(QStringLiteral("COM5"), "k2918-PU", "H1"));
    const QString catalogue = tempPath() + kUpg + "/K2917_upg.ini";
    ASSERT_TRUE(QFile::remove(catalogue));
    oddfiles::FifoWatch fifo(catalogue);
    ASSERT_TRUE(fifo.made());

    const StationRun list = run_station({"list", "--json", "--dir", tempPath()}, kRunMs);
    ASSERT_TRUE(list.finished);
    EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
    const QList<QJsonObject> devices = list.events(QStringLiteral("device"));
    ASSERT_EQ(devices.size(), 1) << list.out.toStdString();
    EXPECT_TRUE(devices[0].value("master_mcu").isNull());
    EXPECT_EQ(fifo.readers(), 0) << "list opened the catalogue FIFO";
    EXPECT_EQ(new_log().count(" file is not a regular file, path = "), 1);

    const StationRun sw = run_station({"switch", "--to", "master", "--all"}, kRunMs);
    ASSERT_TRUE(sw.finished);
    EXPECT_EQ(sw.exitCode, 2);
    EXPECT_TRUE(sw.err.contains("no upgrade catalogue")) << sw.err.toStdString();
    EXPECT_EQ(fifo.readers(), 0) << "switch opened the catalogue FIFO";
    expect_only_probes();
    EXPECT_TRUE(oddfiles::is_fifo(catalogue));
}

TEST_F(StationOddFiles, SettingsFifosAreNeverOpened)
{
    ASSERT_TRUE(add_headset(QStringLiteral("COM5"), "k2918-PU", "H1"));
    const QString settings = tempPath() + kSettings;
    const QString plainCopy = tempPath() + "/settings/tmp";
    ASSERT_TRUE(QFile::remove(settings));
    oddfiles::FifoWatch settingsFifo(settings);
    oddfiles::FifoWatch plainFifo(plainCopy);
    ASSERT_TRUE(settingsFifo.made() && plainFifo.made());

    for (const QStringList &args :
         {QStringList{"configure", "--all"}, QStringList{"switch", "--to", "master", "--all"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const StationRun run = run_station(args, kRunMs);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_FALSE(run.err.isEmpty());
        EXPECT_EQ(settingsFifo.readers(), 0) << "the settings FIFO was opened for reading";
        EXPECT_EQ(plainFifo.readers(), 0) << "the plain copy's FIFO was opened for reading";
        EXPECT_EQ(new_log().count("Settings file ./settings/azI5MTcuaW5p not read: not a regular "
                                  "file"),
                  1);
    }
    expect_only_probes();
    EXPECT_TRUE(oddfiles::is_fifo(settings));
    EXPECT_TRUE(oddfiles::is_fifo(plainCopy));
}

// Plain ini text where the encoded settings belong: a lenient decoder made garbage of it, which
// every run wrote back over the file.
TEST_F(StationOddFiles, SettingsThatAreNoBase64AreLeftByteForByte)
{
    ASSERT_TRUE(add_headset(QStringLiteral("COM5"), "k2918-PU", "H1"));
    const QString settings = tempPath() + kSettings;
    const QByteArray plain = "[Config]\r\nUpgPath=K2918\r\nCountryCodeChose=China\r\n"
                             "[CountryCode]\r\nChina=1A\r\n";
    {
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(plain), plain.size());
    }
    const struct
    {
        QStringList args;
        int exitCode;
    } runs[] = {
        {{"list"}, 0},
        {{"configure", "--all"}, 2},
        {{"list", "--json"}, 0},
    };
    for (const auto &r : runs) {
        SCOPED_TRACE(r.args.join(' ').toStdString());
        const StationRun run = run_station(r.args, kRunMs);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, r.exitCode) << run.err.toStdString();
        EXPECT_EQ(read_file(settings), plain);
        EXPECT_EQ(
            new_log().count("Settings file ./settings/azI5MTcuaW5p not read: not Base64 text"), 1);
        EXPECT_EQ(QDir(tempPath() + "/settings").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{"azI5MTcuaW5p"});
    }
    expect_only_probes();
}

// A FIFO named like the MCU image, sorting before the real one: the station refuses the switch
// for want of a usable file, instead of flashing the next name that matches.
TEST_F(StationOddFiles, FirmwareFifoNamedLikeTheImageIsRefusedNotSkipped)
{
    emu::Headset *hs = add_headset(QStringLiteral("COM5"), "k2918-PU", "H1");
    ASSERT_TRUE(hs);
    const QString fifoPath = tempPath() + kUpg + "/MASTER_HEADSET/H1/MCU/A.bin";
    oddfiles::FifoWatch fifo(fifoPath);
    ASSERT_TRUE(fifo.made());

    const StationRun run = run_station({"switch", "--to", "master", hs->path()}, kRunMs);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains("no firmware file MCU image (.bin) for hardware H1"))
        << run.err.toStdString();
    EXPECT_EQ(fifo.readers(), 0) << "the firmware FIFO was opened for reading";
    expect_only_probes();
    EXPECT_FALSE(QFile::exists(tempPath() + "/records/service.db"));
}

// The station only reads the settings: a run that configures headsets leaves the settings
// folder byte for byte and file for file as it found it.
TEST_F(StationSettingsReadOnly, ConfigureLeavesTheSettingsFolderAsItWas)
{
    emu::Headset *hs = add_headset("COM5", "k2918-PU", "H1");
    ASSERT_TRUE(hs);
    const QString folder = tempPath() + "/settings";
    const auto snapshot = [&folder] {
        QStringList entries;
        for (const QFileInfo &f : QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) {
            QFile file(f.filePath());
            entries << f.fileName() + ':' +
                           (file.open(QIODevice::ReadOnly) ? file.readAll().toBase64() : "?") +
                           ':' + f.lastModified().toString(Qt::ISODateWithMs);
        }
        return entries;
    };
    const QStringList before = snapshot();
    ASSERT_FALSE(before.isEmpty());
    const StationRun run = run_station({"configure", hs->path(), "--dir", tempPath()});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(hs->count_frames(0xE2), 1);
    EXPECT_EQ(snapshot(), before);
}
