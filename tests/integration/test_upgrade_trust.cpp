// The signed catalogue through the upgrade worker, against the headset emulator: with a trusted
// key installed every file a switch uses must be listed under its own path with its content's
// SHA-256 in a list signed by that key, or the switch is refused before the first byte; the
// bytes used later are the bytes checked; without a key the switch runs as it always did.
#include "Module/firmwaretrust.h"
#include "trusttestfiles.h"
#include "upgradefixture.h"

#include <QDateTime>

namespace {

using namespace upgtest;

const QString kCatalogue = QStringLiteral("./internal_upg/UPG");

class UpgradeTrustTest : public UpgradeTest
{
protected:
    void SetUp() override
    {
        UpgradeTest::SetUp();
        write_rtx_files(_folder, {{0x00000000, pattern_bytes(3000, 31)}});
        write_bytes(mcu_path(), pattern_bytes(4096, 4));
        ASSERT_TRUE(trusttest::make_key_pair("keys", "publisher"));
        ASSERT_TRUE(trusttest::make_key_pair("other", "stranger"));
        qputenv("K2918_FIRMWARE_KEYS", QDir("keys").absolutePath().toUtf8());
    }
    void TearDown() override
    {
        qputenv("K2918_FIRMWARE_KEYS", "");
        UpgradeTest::TearDown();
    }
    QString mcu_path() const { return _folder + "/MCU/app.bin"; }
    QString spihex_path() const { return _folder + "/RTX/K2918_RTX.spihex"; }
    QString flashloader_path() const { return _folder + "/RTX/flash_loader.bin"; }
    static UpgradeRequest both_request()
    {
        UpgradeRequest r = rtx_request();
        r.currentMcuVersion = "V0.0.0.0";
        return r;
    }
    // Nothing at all reached the headset: no frame, no raw byte, no chunk on its line.
    void expect_nothing_sent() const
    {
        EXPECT_TRUE(_headset->frames().isEmpty());
        EXPECT_TRUE(_headset->rtx_raw_received().isEmpty());
        EXPECT_TRUE(_headset->wire_marks().isEmpty());
        EXPECT_TRUE(_rec->progress.isEmpty());
    }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// ---------------------------------------------------------------- refusals

struct RefusalCase
{
    const char *name;
    enum Change
    {
        FlashLoaderLeftOut, // the list names the other three files only
        SpihexRewritten,    // after signing: other valid firmware
        SignatureRemoved,
        SignedByStranger,
        ListEdited, // after signing: a line added
        CommentEdited
    } change;
    Trust reason;
    bool namesMcu; // the line names the MCU image (the first file), else the changed one
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class TrustRefusal : public UpgradeTrustTest, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(TrustRefusal, RefusedBeforeTheFirstByteWithTheReason)
{
    const RefusalCase &c = GetParam();
    QString changed = mcu_path();
    const QString secret =
        c.change == RefusalCase::SignedByStranger ? "other/stranger.sec" : "keys/publisher.sec";
    if (c.change == RefusalCase::FlashLoaderLeftOut) {
        QStringList files = trusttest::firmware_files(kCatalogue);
        files.removeAll("MASTER_HEADSET/H1/RTX/flash_loader.bin");
        ASSERT_EQ(files.size(), 3);
        ASSERT_TRUE(trusttest::write_sums(kCatalogue, files));
        ASSERT_TRUE(trusttest::sign(secret, kCatalogue + "/SHA256SUMS"));
        changed = flashloader_path();
    } else {
        ASSERT_TRUE(trusttest::publish(kCatalogue, secret));
    }
    const QString sig = kCatalogue + "/SHA256SUMS.minisig";
    switch (c.change) {
    case RefusalCase::SpihexRewritten:
        write_bytes(spihex_path(), make_spihex({{0x00000000, pattern_bytes(3000, 32)}}));
        changed = spihex_path();
        break;
    case RefusalCase::SignatureRemoved:
        ASSERT_TRUE(QFile::remove(sig));
        break;
    case RefusalCase::ListEdited:
        write_bytes(kCatalogue + "/SHA256SUMS",
                    read(kCatalogue + "/SHA256SUMS") + QByteArray(64, 'a') + "  extra.bin\n");
        break;
    case RefusalCase::CommentEdited: {
        QList<QByteArray> lines = read(sig).split('\n');
        lines[2] = "trusted comment: another release";
        write_bytes(sig, lines.join('\n'));
        break;
    }
    default:
        break;
    }
    start_headset();
    make_dev();
    LogCapture log;
    ASSERT_EQ(_dev->Start(both_request()), 0);
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_rec->finished, QList<bool>{false});

    const QString line = QStringLiteral("upgrade refused, firmware not trusted: %1 (%2)")
                             .arg(c.namesMcu ? mcu_path() : changed, trust_reason(c.reason));
    EXPECT_EQ(log.countContaining("upgrade refused"), 1) << log.messages().join("|").toStdString();
    EXPECT_EQ(log.countContaining(line), 1) << line.toStdString();
    EXPECT_EQ(log.countContaining("firmware signatures not checked"), 0);
    expect_nothing_sent();

    const JobReport report = _dev->last_report();
    EXPECT_EQ(report.stage, Stage::Preflight);
    EXPECT_EQ(report.error, trust_error(c.reason));
    EXPECT_EQ(report.error_text(),
              QStringLiteral("firmware not trusted: ") + trust_reason(c.reason));
    EXPECT_EQ(report.headset, HeadsetLeft::Unchanged);
    EXPECT_TRUE(report.endLine.contains(line)) << report.endLine.toStdString();
}

const RefusalCase kRefusals[] = {
    {"NotListed", RefusalCase::FlashLoaderLeftOut, Trust::NotListed, false},
    {"ChecksumDiffers", RefusalCase::SpihexRewritten, Trust::ChecksumDiffers, false},
    {"NoSignature", RefusalCase::SignatureRemoved, Trust::NoSignature, true},
    {"UntrustedKey", RefusalCase::SignedByStranger, Trust::UntrustedKey, true},
    {"SignatureInvalid", RefusalCase::ListEdited, Trust::SignatureInvalid, true},
    {"CommentAltered", RefusalCase::CommentEdited, Trust::CommentAltered, true},
};

INSTANTIATE_TEST_SUITE_P(Upgrade, TrustRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase> &p) {
                             return std::string(p.param.name);
                         });

// Two listed images, the master's replaced by the slave's: its bytes are in the list, but under
// the other path, so the master's path finds another checksum.
TEST_F(UpgradeTrustTest, SwappedFileIsRefused)
{
    const QString slave = make_upgrade_folder("UPG", 1, kHw);
    write_rtx_files(slave, {{0x00000000, pattern_bytes(3000, 41)}});
    write_bytes(slave + "/MCU/app.bin", pattern_bytes(4096, 42));
    ASSERT_TRUE(trusttest::publish(kCatalogue, "keys/publisher.sec"));
    write_bytes(mcu_path(), read(slave + "/MCU/app.bin"));
    start_headset();
    make_dev();
    LogCapture log;
    ASSERT_EQ(_dev->Start(mcu_request()), 0);
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_rec->finished, QList<bool>{false});
    EXPECT_EQ(log.countContaining(
                  QStringLiteral("upgrade refused, firmware not trusted: %1 (checksum differs)")
                      .arg(mcu_path())),
              1)
        << log.messages().join("|").toStdString();
    expect_nothing_sent();
}

// ---------------------------------------------------------------- the bytes checked are sent

struct ChangedCase
{
    const char *name;
    const char *file; // below the hardware folder
    bool mcuStep;
};

void PrintTo(const ChangedCase &c, std::ostream *os)
{
    *os << c.name;
}

class TrustChangedAfterCheck : public UpgradeTrustTest,
                               public ::testing::WithParamInterface<ChangedCase>
{
};

// Rewritten after the check with the same size and modification time: only its content tells,
// and with a signature in force the content is compared.
TEST_P(TrustChangedAfterCheck, CaughtBeforeItsFirstByte)
{
    const ChangedCase &c = GetParam();
    ASSERT_TRUE(trusttest::publish(kCatalogue, "keys/publisher.sec"));
    start_headset();
    make_dev();
    _dev->set_request(both_request(), UpgradeDev::UPG_MCU | UpgradeDev::UPG_RTX);
    ASSERT_TRUE(_dev->preflight());

    const QString path = _folder + "/" + c.file;
    const UpgradeFile before = UpgradeFile::take(path);
    QByteArray bytes = read(path);
    // The spihex stays a valid file: one data digit changed.
    const int at = path.endsWith(".spihex") ? bytes.indexOf('\n') + 12 : 100;
    bytes[at] = bytes[at] == '0' ? '1' : '0';
    write_bytes(path, bytes);
    {
        QFile touched(path);
        ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
        ASSERT_TRUE(touched.setFileTime(before.modified, QFileDevice::FileModificationTime));
    }
    const UpgradeFile after = UpgradeFile::take(path);
    ASSERT_EQ(after.size, before.size);
    ASSERT_EQ(after.modified, before.modified) << "the test must keep the time the check saw";

    LogCapture log;
    EXPECT_EQ(c.mcuStep ? _dev->mcu_burn() : _dev->DeviceUpgradeRtxFirmware(), -1);
    EXPECT_EQ(log.countContaining(
                  QStringLiteral("upgrade stopped, file changed since the pre-flight: ") + path),
              1)
        << log.messages().join("|").toStdString();
    EXPECT_TRUE(_headset->frames().isEmpty());
    EXPECT_TRUE(_headset->rtx_raw_received().isEmpty());
}

const ChangedCase kChanged[] = {
    {"McuImage", "MCU/app.bin", true},
    {"PreLoader", "RTX/pre_loader.bin", false},
    {"FlashLoader", "RTX/flash_loader.bin", false},
    {"Spihex", "RTX/K2918_RTX.spihex", false},
};

INSTANTIATE_TEST_SUITE_P(Upgrade, TrustChangedAfterCheck, ::testing::ValuesIn(kChanged),
                         [](const ::testing::TestParamInfo<ChangedCase> &p) {
                             return std::string(p.param.name);
                         });

// Rewritten in place while its blocks go out, its size and time kept: the bytes streamed are not
// the ones checked, so the end command that would make the headset run them never goes.
TEST_F(UpgradeTrustTest, McuImageRewrittenWhileStreamedIsNeverEnded)
{
    const int size = 200 * 1024;
    write_bytes(mcu_path(), pattern_bytes(size, 8));
    ASSERT_TRUE(trusttest::publish(kCatalogue, "keys/publisher.sec"));
    const UpgradeFile before = UpgradeFile::take(mcu_path());
    // Each answer 20 ms late: the 200 blocks take four seconds at least, the rewrite lands among
    // them.
    emu::Fault slow;
    slow.latencyMs = 20;
    start_headset(slow);
    make_dev();
    LogCapture log;
    ASSERT_EQ(_dev->Start(mcu_request()), 0);
    ASSERT_TRUE(wait_until([this] { return _headset->count_frames(0xA3) >= 2; }, kWaitMs));
    ASSERT_LT(_headset->count_frames(0xA3), size / 1024 / 2) << "the rewrite came too late";
    {
        QFile f(mcu_path());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(size - 1000));
        ASSERT_EQ(f.write(pattern_bytes(1000, 9)), 1000);
        f.flush();
        ASSERT_TRUE(f.setFileTime(before.modified, QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_rec->finished, QList<bool>{false});
    const UpgradeFile after = UpgradeFile::take(mcu_path());
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.modified, before.modified);
    EXPECT_EQ(
        log.countContaining(QStringLiteral("upgrade stopped, file changed since the pre-flight: ") +
                            mcu_path()),
        1)
        << log.messages().join("|").toStdString();
    EXPECT_EQ(_headset->count_frames(0xA3), size / 1024) << "every block went out";
    EXPECT_EQ(_headset->count_frames(0xA4), 0);
}

// ---------------------------------------------------------------- switches that go through

class TrustAlgorithm : public UpgradeTrustTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(TrustAlgorithm, SignedFirmwareIsWritten)
{
    const bool legacy = GetParam();
    ASSERT_TRUE(trusttest::publish(kCatalogue, "keys/publisher.sec", legacy));
    start_headset();
    make_dev();
    LogCapture log;
    ASSERT_EQ(_dev->Start(mcu_request()), 0);
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_rec->finished, QList<bool>{true});
    const QByteArray image = read(mcu_path());
    EXPECT_TRUE(_headset->mcu_image().left(image.size()) == image);
    EXPECT_EQ(log.countContaining("upgrade refused"), 0);
    EXPECT_EQ(log.countContaining("firmware signatures not checked"), 0);
}

INSTANTIATE_TEST_SUITE_P(Upgrade, TrustAlgorithm, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             return std::string(p.param ? "Legacy" : "PreHashed");
                         });

// No key installed: the files are not checked at all (even a list that would fail), and the
// switch says so once.
TEST_F(UpgradeTrustTest, NoKeyWritesAsBeforeAndSaysSoOnce)
{
    ASSERT_TRUE(trusttest::publish(kCatalogue, "other/stranger.sec"));
    write_bytes(mcu_path(), pattern_bytes(4096, 5));
    qputenv("K2918_FIRMWARE_KEYS", QDir("nokeys").absolutePath().toUtf8());
    start_headset();
    make_dev();
    LogCapture log;
    ASSERT_EQ(_dev->Start(mcu_request()), 0);
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_rec->finished, QList<bool>{true});
    const QByteArray image = read(mcu_path());
    EXPECT_TRUE(_headset->mcu_image().left(image.size()) == image);
    EXPECT_EQ(log.countContaining("firmware signatures not checked: no trusted key"), 1)
        << log.messages().join("|").toStdString();
    EXPECT_EQ(log.countContaining("not trusted"), 0);
}

} // namespace
