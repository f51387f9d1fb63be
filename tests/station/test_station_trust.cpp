// What the station tells of the firmware before it flashes any: the firmware command's listing
// and status, switch --dry-run (the identity probe and nothing else on the line), and a switch
// the signed catalogue refuses, with its reason in the result.
#include "stationfixture.h"
#include "trusttestfiles.h"
#include "upgtestfiles.h"
#include "workfolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace {

// Fixture for the tests here. It starts with a key pair on disk, the catalogue unsigned and no key
// installed; each test picks its own state by calling publish(), or by setting firmwareKeys alone,
// before it runs the station.
class StationTrust : public StationTest
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // key pair.
    void SetUp() override
    {
        StationTest::SetUp();
        _catalogue = tempPath() + "/internal_upg/" + emu::WorkFolderOptions().upgPath;
        ASSERT_TRUE(trusttest::make_key_pair(tempPath() + "/keys", "publisher"));
    }
    // The publisher's key installed and the whole catalogue signed with it.
    void publish()
    {
        // The folder holds both halves of the pair: the station gets it as its key folder, and the
        // .sec file in it signs the catalogue.
        firmwareKeys = tempPath() + "/keys";
        ASSERT_TRUE(trusttest::publish(_catalogue, tempPath() + "/keys/publisher.sec", false,
                                       "release 12"));
    }
    // The ID is the last space-separated word of the public key file's first line: a line "a b
    // C12" would give "C12". An unreadable file gives an empty string.
    QString key_id() const
    {
        QFile f(tempPath() + "/keys/publisher.pub");
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromLatin1(f.readLine().trimmed()).section(' ', -1);
    }
    // Hashes the file on disk independently of the station, as lower-case hex, the form the JSON
    // events are compared in. An unreadable file gives an empty string.
    static QString sha256_of(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromLatin1(
            QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
    }
    // The headset saw the identity probe (0xB1) and nothing else.
    static void expect_probe_only(const emu::Headset &hs)
    {
        // At least one, not exactly one: the probe may be repeated.
        EXPECT_GE(hs.count_frames(0xB1), 1);
        // Equal totals leave no room for another command: two probes give 2 and 2, a probe and one
        // 0xA1 frame give 2 and 1.
        EXPECT_EQ(hs.frames().size(), hs.count_frames(0xB1));
        EXPECT_TRUE(hs.rtx_raw_received().isEmpty());
    }
    // Set in SetUp and kept without a trailing slash, so users add "/" before a path below it.
    QString _catalogue;
};

// With no key installed the firmware cannot be judged, which is no failure: the state is "not
// checked" and the exit code 0. An installed key with no signature is the different case tested
// further down.
TEST_F(StationTrust, FirmwareWithoutAKeyListsEveryFileNotCheckedAndExitsZero)
{
    const StationRun run = run_station({"firmware", "--json"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QList<QJsonObject> catalogue = run.events("catalogue");
    ASSERT_EQ(catalogue.size(), 1);
    EXPECT_FALSE(catalogue[0].value("signatures_checked").toBool());
    EXPECT_EQ(catalogue[0].value("signature").toString(), "not checked");
    const QList<QJsonObject> files = run.events("firmware");
    // Two hardware keys, two roles, four files each.
    ASSERT_EQ(files.size(), 16) << run.out.toStdString();
    for (const QJsonObject &f : files) {
        SCOPED_TRACE(f.value("path").toString().toStdString());
        EXPECT_EQ(f.value("trust").toString(), "not checked");
        // The station reports paths relative to its work folder, so the folder is put in front to
        // reach the file.
        const QString path = tempPath() + "/" + f.value("path").toString();
        EXPECT_EQ(f.value("sha256").toString(), sha256_of(path));
        EXPECT_EQ(f.value("size").toInt(), QFileInfo(path).size());
    }
    // The order of the listing is part of the check: entries 0 to 3 are the files of H1's master
    // role, from the MCU image to the spihex file. The version helpers take the hardware index
    // first, then the role index.
    EXPECT_EQ(files[0].value("hw").toString(), "H1");
    EXPECT_EQ(files[0].value("role").toString(), "master");
    EXPECT_EQ(files[0].value("mcu").toString(), emu::catalogue_mcu_version(0, 0));
    EXPECT_EQ(files[0].value("rtx").toString(), emu::catalogue_rtx_version(0, 0));
    EXPECT_EQ(files[0].value("file").toString(), "mcu");
    EXPECT_EQ(files[3].value("file").toString(), "spihex");
}

struct FirmwareCase
{
    // Also the suffix of the generated test's name, so it has to be unique and keep to letters,
    // digits and underscores.
    const char *name;
    const char *rewritten; // below the catalogue folder, after signing; nullptr: none
    // Read only for the rewritten file; the other files are expected to be "trusted" whatever
    // stands here.
    const char *trust;     // that file's state then
    int exitCode;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in its messages
// instead of the struct's raw bytes.
void PrintTo(const FirmwareCase &c, std::ostream *os)
{
    *os << c.name;
}

// WithParamInterface rather than TestWithParam, because the fixture already derives from
// ::testing::Test and a second such base would clash.
class StationFirmware : public StationTrust, public ::testing::WithParamInterface<FirmwareCase>
{
};

TEST_P(StationFirmware, TableAndJsonTellEachFilesTrust)
{
    const FirmwareCase &c = GetParam();
    publish();
    // The rewrite has to follow publish(): done before it, the new bytes would be signed along
    // with the rest. The catalogue's signature stays trusted, and just this file's state changes.
    if (c.rewritten)
        write_bytes(_catalogue + "/" + c.rewritten, pattern_bytes(333, 7));
    for (const bool json : {true, false}) {
        SCOPED_TRACE(json ? "json" : "table");
        const StationRun run =
            run_station(json ? QStringList{"firmware", "--json"} : QStringList{"firmware"});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString() << run.out.toStdString();
        if (!json) {
            EXPECT_TRUE(run.out.contains("signature trusted, key " + key_id() +
                                         ", trusted comment \"release 12\""))
                << run.out.toStdString();
            const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
            // The signature line, the column header and 16 files make 18 lines; SkipEmptyParts
            // drops the empty piece after the last newline.
            ASSERT_EQ(lines.size(), 1 + 1 + 16) << run.out.toStdString();
            EXPECT_TRUE(lines[1].startsWith("HW  ROLE"));
            for (const QString &line : lines.mid(2)) {
                // A row ends with the file's path. The case's path includes role and hardware
                // folders, so that H1's pre_loader.bin does not match the one rewritten for H2.
                const bool changed = c.rewritten && line.endsWith(c.rewritten);
                // The spaces around "trusted" make it a column of its own, so a longer word such
                // as "untrusted" does not pass.
                EXPECT_TRUE(line.contains(changed ? c.trust : "  trusted  ")) << line.toStdString();
            }
            continue;
        }
        // value(0) gives an empty object when the event is absent, so the checks below fail
        // instead of indexing past the end.
        const QJsonObject catalogue = run.events("catalogue").value(0);
        EXPECT_TRUE(catalogue.value("signatures_checked").toBool());
        EXPECT_EQ(catalogue.value("signature").toString(), "trusted");
        EXPECT_EQ(catalogue.value("key_id").toString(), key_id());
        EXPECT_EQ(catalogue.value("trusted_comment").toString(), "release 12");
        const QList<QJsonObject> files = run.events("firmware");
        ASSERT_EQ(files.size(), 16);
        for (const QJsonObject &f : files) {
            const bool changed = c.rewritten && f.value("path").toString().endsWith(c.rewritten);
            EXPECT_EQ(f.value("trust").toString(), changed ? c.trust : "trusted")
                << f.value("path").toString().toStdString();
        }
        // One file out of 16 that is not trusted is enough to turn the summary false and the exit
        // code to 1.
        EXPECT_EQ(run.events("summary").value(0).value("trusted").toBool(), c.exitCode == 0);
    }
}

const FirmwareCase kFirmwareCases[] = {
    {"AllSigned", nullptr, "trusted", 0},
    {"OneRewritten", "SLAVE_HEADSET/H2/RTX/pre_loader.bin", "checksum differs", 1},
};

INSTANTIATE_TEST_SUITE_P(Station, StationFirmware, ::testing::ValuesIn(kFirmwareCases),
                         [](const ::testing::TestParamInfo<FirmwareCase> &p) {
                             return std::string(p.param.name);
                         });

TEST_F(StationTrust, FirmwareWithAKeyAndNoSignatureExitsOne)
{
    // The key is installed without publish(), so the catalogue has no signature to check against
    // it.
    firmwareKeys = tempPath() + "/keys";
    const StationRun run = run_station({"firmware", "--json"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.events("catalogue").value(0).value("signature").toString(), "no signature");
    for (const QJsonObject &f : run.events("firmware"))
        EXPECT_EQ(f.value("trust").toString(), "unsigned");
}

// ---------------------------------------------------------------- switch --dry-run

struct DryRunCase
{
    const char *name;
    // True runs publish(), which installs the key as well; false therefore means neither a key nor
    // a signature.
    bool signedCatalogue;
    const char *rewritten; // below the hardware folder of the target role; nullptr: none
    const char *trust;     // every file's state, or the rewritten one's
    // Decides the exit code, the verdict's "ok" and whether its error is null. A case with false
    // must also name a rewritten file, since the expected reason is built from it.
    bool ok;
};

void PrintTo(const DryRunCase &c, std::ostream *os)
{
    *os << c.name;
}

class StationDryRun : public StationTrust, public ::testing::WithParamInterface<DryRunCase>
{
};

TEST_P(StationDryRun, TellsWhatWouldBeFlashedAndSendsOnlyTheProbe)
{
    const DryRunCase &c = GetParam();
    if (c.signedCatalogue)
        publish();
    // The folder of the role switched to, not of the role the headset has now.
    const QString folder = _catalogue + "/MASTER_HEADSET/H1";
    if (c.rewritten)
        write_bytes(folder + "/" + c.rewritten, pattern_bytes(4444, 3));
    emu::Headset *hs = add_headset("COM5", "k2918-PU", "H1");
    ASSERT_NE(hs, nullptr);

    const StationRun run =
        run_station({"switch", "--to", "master", "--dry-run", "--json", "--all"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, c.ok ? 0 : 1) << run.err.toStdString() << run.out.toStdString();
    const QList<QJsonObject> flash = run.events("flash");
    ASSERT_EQ(flash.size(), 4) << run.out.toStdString();
    // The order matters: event i is compared with kind i.
    const char *const kinds[] = {"mcu", "preloader", "flashloader", "spihex"};
    for (int i = 0; i < 4; ++i) {
        const QJsonObject &f = flash[i];
        SCOPED_TRACE(kinds[i]);
        EXPECT_EQ(f.value("port").toString(), hs->path());
        EXPECT_EQ(f.value("to").toString(), "master");
        EXPECT_EQ(f.value("file").toString(), kinds[i]);
        const QString path = tempPath() + "/" + f.value("path").toString();
        EXPECT_TRUE(path.startsWith(QDir::cleanPath(folder) + "/")) << path.toStdString();
        EXPECT_EQ(f.value("sha256").toString(), sha256_of(path));
        EXPECT_EQ(f.value("size").toInt(), QFileInfo(path).size());
        const bool changed = c.rewritten && path.endsWith(c.rewritten);
        // With nothing rewritten all four files have the case's state. In McuImageRewritten the
        // MCU image is "checksum differs" and the other three stay "trusted".
        EXPECT_EQ(f.value("trust").toString(),
                  c.rewritten && !changed ? "trusted" : QString::fromLatin1(c.trust));
    }
    const QJsonObject verdict = run.events("dry-run").value(0);
    EXPECT_EQ(verdict.value("ok").toBool(), c.ok);
    // The versions are told even when the upgrade is refused.
    EXPECT_EQ(verdict.value("mcu").toString(), emu::catalogue_mcu_version(0, 0));
    EXPECT_EQ(verdict.value("rtx").toString(), emu::catalogue_rtx_version(0, 0));
    if (c.ok) {
        EXPECT_TRUE(verdict.value("error").isNull());
    } else {
        EXPECT_TRUE(
            verdict.value("error").toString().startsWith("upgrade refused, firmware not trusted: "))
            << verdict.value("error").toString().toStdString();
        // For McuImageRewritten the text ends in "MCU/K2918_BS_MCU_V1.1.0.2.bin (checksum
        // differs)".
        EXPECT_TRUE(verdict.value("error").toString().endsWith(
            QStringLiteral("%1 (%2)").arg(c.rewritten, c.trust)));
    }
    EXPECT_TRUE(run.events("result").isEmpty());
    expect_probe_only(*hs);
    EXPECT_TRUE(rows().isEmpty()) << "a dry run is no job and leaves no row";
}

// The MCU file name carries a version and must be the one the catalogue has for H1's master role;
// under another name the write would leave all four files as signed.
const DryRunCase kDryRuns[] = {
    {"NoKey", false, nullptr, "not checked", true},
    {"Signed", true, nullptr, "trusted", true},
    {"McuImageRewritten", true, "MCU/K2918_BS_MCU_V1.1.0.2.bin", "checksum differs", false},
};

INSTANTIATE_TEST_SUITE_P(Station, StationDryRun, ::testing::ValuesIn(kDryRuns),
                         [](const ::testing::TestParamInfo<DryRunCase> &p) {
                             return std::string(p.param.name);
                         });

// ---------------------------------------------------------------- a switch refused

TEST_F(StationTrust, SwitchRefusedByTheCatalogueFailsWithTheReasonAndSendsOnlyTheProbe)
{
    // Signed by a key that is not the one installed.
    ASSERT_TRUE(trusttest::make_key_pair(tempPath() + "/other", "stranger"));
    // The stranger's pair has its own folder, because the keys folder is what the station is given
    // as installed keys.
    ASSERT_TRUE(trusttest::publish(_catalogue, tempPath() + "/other/stranger.sec"));
    firmwareKeys = tempPath() + "/keys";
    emu::Headset *hs = add_headset("COM5", "k2918-PU", "H1");
    ASSERT_NE(hs, nullptr);

    const StationRun run = run_station({"switch", "--to", "master", "--json", hs->path()});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QJsonObject result = run.events("result").value(0);
    EXPECT_EQ(result.value("result").toString(), "failed") << run.out.toStdString();
    // The signature as a whole is refused here, so the reason names no file, unlike a single
    // file's differing checksum.
    EXPECT_EQ(result.value("error").toString(),
              "firmware not trusted: signature by an untrusted key");
    EXPECT_EQ(result.value("stage").toString(), "pre-flight checks");
    EXPECT_EQ(result.value("headset").toString(), "unchanged");
    expect_probe_only(*hs);
    // Unlike a dry run, a refused switch is a job, and it leaves one row with the same reason as
    // the result.
    const QList<ServiceEntry> recorded = rows();
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded[0].error, "firmware not trusted: signature by an untrusted key");
}

} // namespace
