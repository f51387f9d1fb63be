// The upgrade catalogue: version records read from K2917_upg.ini and the firmware file lookup.
#include "App/shutdown.h"
#include "Module/settingmanage.h"
#include "Module/upgvermanage.h"
#include "oddfiles.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <tuple>

namespace {

const QByteArray kUpgPath = "CAT";
// The two slashes in ".//internal_upg/CAT" are intended: the tests compare returned paths as plain
// strings, so tidying this one would break them.
const QString kFolder = QStringLiteral("./") + QStringLiteral("/internal_upg/") + kUpgPath;

// Order matters in these tests: settings first, then the catalogue, then the first get_instance,
// because the manager reads the catalogue while it is constructed. Firmware files may be created
// later, as those lookups go to the disk when called.
class UpgVerManageTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        write_encoded_settings("[Config]\nUpgPath=" + kUpgPath + "\n");
    }
    void TearDown() override
    {
        // The managers are singletons, so they are shut down between tests; the next test then
        // starts from its own settings and catalogue.
        shutdown_managers();
        TempDirTest::TearDown();
    }
    static void write_catalogue(const QByteArray &text)
    {
        // Opening with WriteOnly truncates, so a second call replaces the catalogue. A manager
        // that already exists keeps the records it has read until it is destroyed. A failed ASSERT
        // leaves this helper, not the calling test.
        QDir().mkpath(kFolder);
        QFile f(kFolder + "/K2917_upg.ini");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    static void touch(const QString &path)
    {
        // Creates the missing parent folders from everything before the last slash, so path has to
        // contain one.
        QDir().mkpath(path.left(path.lastIndexOf('/')));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // A catalogue group for key with versions derived from the key, so a test can tell records
    // apart.
    static QByteArray group(const QByteArray &key)
    {
        // Key A gives pm-A, pr-A, bm-A and br-A: p or b for PU or BS, m or r for MCU or RTX. The
        // prefix adds three bytes, so a key longer than 12 bytes yields versions above the 15-byte
        // limit of a record.
        return "[" + key + "]\nPU_MCU_APP=pm-" + key + "\nPU_RTX_APP=pr-" + key +
               "\nBS_MCU_APP=bm-" + key + "\nBS_RTX_APP=br-" + key + "\n";
    }
    // Messages after the first line of a tagged message: its items.
    static QStringList items_of(const QStringList &messages)
    {
        // Everything after the first line break is kept, including the leading space, which is why
        // expected items begin with one. A message without a line break is passed on whole.
        QStringList out;
        for (const QString &m : messages)
            out << (m.contains('\n') ? m.section('\n', 1) : m);
        return out;
    }
};

TEST_F(UpgVerManageTest, RecordsLoggedFiveLinesEachInCatalogueOrder)
{
    write_catalogue("[upgrade]\nlist=A%B\n" + group("A") + group("B"));
    // Capturing has to start before get_instance, since the records are logged during
    // construction.
    LogCapture log;
    UpgVerManage::get_instance();
    QStringList plain;
    // Record lines carry no tag and so no line break; this drops the tagged message about the
    // catalogue file, which is counted on its own at the end.
    for (const QString &m : log.messages())
        if (!m.contains('\n'))
            plain << m;
    const QStringList expected = {"dev_hd_ver:A",         "pu_soft_app_ver:pm-A",
                                  "pu_soft_rtx_ver:pr-A", "bs_soft_app_ver:bm-A",
                                  "bs_soft_rtx_ver:br-A", "dev_hd_ver:B",
                                  "pu_soft_app_ver:pm-B", "pu_soft_rtx_ver:pr-B",
                                  "bs_soft_app_ver:bm-B", "bs_soft_rtx_ver:br-B"};
    EXPECT_EQ(plain, expected);
    EXPECT_EQ(log.countContaining("file exist, path = "), 1);
}

// Role 0 is answered from the BS_ settings of the matching record and role 1 from its PU_
// settings. An empty expected text covers a null result too, as QString compares the two as equal.
struct VersionCase
{
    const char *name;
    QByteArray list;   // upgrade/list
    QByteArray groups; // the groups written
    QString hw;
    int role;
    QString app; // expected get_soft_app_ver
    QString rtx; // expected get_soft_rtx_ver
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const VersionCase &c, std::ostream *os)
{
    *os << c.name;
}

class VersionLookup : public UpgVerManageTest, public ::testing::WithParamInterface<VersionCase>
{
};

TEST_P(VersionLookup, Lookup)
{
    const VersionCase &c = GetParam();
    // The catalogue has to be on disk before get_instance, which reads it once.
    write_catalogue("[upgrade]\nlist=" + c.list + "\n" + c.groups);
    UpgVerManage *m = UpgVerManage::get_instance();
    EXPECT_EQ(m->get_soft_app_ver(c.hw, c.role), c.app);
    EXPECT_EQ(m->get_soft_rtx_ver(c.hw, c.role), c.rtx);
}

// V1 is contained in V1.2, so hardware "V1.2" matches both groups and the digits in the answer
// (bm1 or bm12) tell which record was used.
const QByteArray kV1 = "[V1]\nPU_MCU_APP=pm1\nPU_RTX_APP=pr1\nBS_MCU_APP=bm1\nBS_RTX_APP=br1\n";
const QByteArray kV12 =
    "[V1.2]\nPU_MCU_APP=pm12\nPU_RTX_APP=pr12\nBS_MCU_APP=bm12\nBS_RTX_APP=br12\n";
// The empty key's four settings live outside any group.
const QByteArray kEmptyKey =
    "[General]\nPU_MCU_APP=pm0\nPU_RTX_APP=pr0\nBS_MCU_APP=bm0\nBS_RTX_APP=br0\n";

INSTANTIATE_TEST_SUITE_P(
    Catalogue, VersionLookup,
    ::testing::Values(
        VersionCase{"FirstOverlappingKeyWins", "V1%V1.2", kV1 + kV12, "V1.2", 0, "bm1", "br1"},
        VersionCase{"OrderDecides", "V1.2%V1", kV1 + kV12, "V1.2", 0, "bm12", "br12"},
        VersionCase{"ContainmentNotEquality", "V1.2%V1", kV1 + kV12, "xxV1.25", 1, "pm12", "pr12"},
        VersionCase{"SlaveRole", "V1%V1.2", kV1 + kV12, "V1", 1, "pm1", "pr1"},
        VersionCase{"MasterRole", "V1%V1.2", kV1 + kV12, "V1", 0, "bm1", "br1"},
        VersionCase{"CaseSensitive", "V1", kV1, "v1", 0, "", ""},
        VersionCase{"NoMatch", "V1%V1.2", kV1 + kV12, "H9", 0, "", ""},
        VersionCase{"UnknownRoleMatched", "V1", kV1, "V1", 2, "V0.0.0.0", "V0.0.0.0"},
        VersionCase{"UnknownRoleUnmatched", "V1", kV1, "H9", 2, "", ""},
        VersionCase{"EmptyKeyMatchesAll", "V1.2%%V1", kV1 + kV12 + kEmptyKey, "H9", 0, "bm0",
                    "br0"},
        VersionCase{"TrailingPercentEmptyKey", "V1.2%", kV12 + kEmptyKey, "Q", 1, "pm0", "pr0"},
        VersionCase{"MissingVersionReadsEmpty", "V1", "[V1]\nPU_MCU_APP=pm1\n", "V1", 0, "", ""},
        VersionCase{"EmptyList", "", kV1, "V1", 0, "", ""}),
    [](const ::testing::TestParamInfo<VersionCase> &param) {
        return std::string(param.param.name);
    });

TEST_F(UpgVerManageTest, TooLongTextRefusesThatRecordWithOneLogLine)
{
    // 16-byte version in the first record, 16-byte key in the second: both refused; the
    // third record is kept.
    write_catalogue(
        "[upgrade]\nlist=V1%H123456789012345%V2\n"
        "[V1]\nPU_MCU_APP=V1.2.3.4.5.6.7.89\nPU_RTX_APP=a\nBS_MCU_APP=b\nBS_RTX_APP=c\n" +
        group("H123456789012345") + group("V2"));
    LogCapture log;
    UpgVerManage *m = UpgVerManage::get_instance();
    EXPECT_EQ(log.count("upg record V1 refused: a text is longer than 15 bytes"), 1);
    EXPECT_EQ(log.count("upg record H123456789012345 refused: a text is longer than 15 bytes"), 1);
    // A refused record logs none of its five lines, so a single hardware line remains, that of V2.
    EXPECT_EQ(log.countContaining("dev_hd_ver:"), 1);
    EXPECT_TRUE(log.contains("dev_hd_ver:V2"));
    // The refused V1 record does not shadow anything; V2 still answers.
    EXPECT_EQ(m->get_soft_app_ver("V1", 0), QString());
    EXPECT_EQ(m->get_soft_app_ver("V2", 0), "bm-V2");
    // Exactly 15 bytes fit.
    UpgVerManage::destroy_instance();
    // The old instance had to go first, because it would keep answering from the earlier
    // catalogue. Key and version are 15 bytes each; the three versions left out read as empty and
    // do not cause a refusal.
    write_catalogue("[upgrade]\nlist=H12345678901234\n[H12345678901234]\n"
                    "BS_MCU_APP=V1234567890.234\n");
    // Fetched again because destroy_instance left m pointing at a destroyed object.
    m = UpgVerManage::get_instance();
    EXPECT_EQ(m->get_soft_app_ver("H12345678901234", 0), "V1234567890.234");
}

TEST_F(UpgVerManageTest, MissingCatalogue)
{
    LogCapture log;
    UpgVerManage *m = UpgVerManage::get_instance();
    EXPECT_EQ(m->get_internal_upg_config_path(), QString());
    EXPECT_EQ(m->get_soft_app_ver("V1", 0), QString());
    // The first message comes from the constructor, which already looks for the catalogue; the
    // direct call above adds its own after it.
    const QStringList msgs = log.messages();
    ASSERT_FALSE(msgs.isEmpty());
    EXPECT_TRUE(msgs.first().contains(": get_internal_upg_config_path "));
    // The second space before the quoted path is part of the logged text, so it has to stay in the
    // expected one.
    EXPECT_EQ(items_of(msgs).first(),
              QString(" file not exist, path =  \"%1/K2917_upg.ini\"").arg(kFolder));
    // The firmware lookup still works.
    touch(kFolder + "/MASTER_HEADSET/H1/MCU/app.bin");
    // Firmware files are found by folder and name alone, so the lookup needs no version record.
    EXPECT_EQ(m->get_internal_upg_mcu_file("H1", 0), kFolder + "/MASTER_HEADSET/H1/MCU/app.bin");
}

TEST_F(UpgVerManageTest, EmptyUpgPathPutsCatalogueIntoInternalUpg)
{
    // Replaces the settings from SetUp, and must happen before the first get_instance.
    write_encoded_settings("[Config]\nUpgPath=\n");
    QDir().mkpath("internal_upg");
    QFile f("internal_upg/K2917_upg.ini");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[upgrade]\nlist=V1\n" + kV1);
    // Closing flushes the buffered text; f lives until the end of the test, so without this the
    // manager could read an empty catalogue.
    f.close();
    UpgVerManage *m = UpgVerManage::get_instance();
    // The empty UpgPath leaves its two neighbouring slashes side by side:
    // ".//internal_upg//K2917_upg.ini".
    EXPECT_EQ(m->get_internal_upg_config_path(), "./"
                                                 "/internal_upg/"
                                                 "/K2917_upg.ini");
    EXPECT_EQ(m->get_soft_rtx_ver("V1", 1), "pr1");
}

// An expected "MCU/" means that the folder exists but no name in it matches, and the lookup then
// returns the folder with its slash. "-" stands for an empty result: folder missing, role unknown
// or hardware name refused.
struct FileCase
{
    const char *name;
    QStringList files; // created below the role's hardware folder, e.g. "MCU/b.bin"
    int which;         // 0 mcu, 1 rtx, 2 pre-loader, 3 flash loader
    int role;
    QString hw;
    QString expected; // relative to the hardware folder; "-" for an empty result
    QString logPart;  // text that one message must contain
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FileCase &c, std::ostream *os)
{
    *os << c.name;
}

class FileLookup : public UpgVerManageTest, public ::testing::WithParamInterface<FileCase>
{
};

TEST_P(FileLookup, Lookup)
{
    const FileCase &c = GetParam();
    // Any role other than 1 puts its files below the master folder, including the unknown role 5,
    // whose lookup must still return nothing.
    const QString roleFolder = c.role == 1 ? "/SLAVE_HEADSET/" : "/MASTER_HEADSET/";
    for (const QString &f : c.files)
        touch(kFolder + roleFolder + "H1/" + f);
    // Created before the capture starts, so that the constructor's line about the missing
    // catalogue does not count towards the single message expected below.
    UpgVerManage *m = UpgVerManage::get_instance();
    LogCapture log;
    QString got;
    switch (c.which) {
    case 0:
        got = m->get_internal_upg_mcu_file(c.hw, c.role);
        break;
    case 1:
        got = m->get_internal_upg_rtx_file(c.hw, c.role);
        break;
    case 2:
        got = m->get_internal_upg_rtx_preloader_file(c.hw, c.role);
        break;
    default:
        got = m->get_internal_upg_rtx_flashloader_file(c.hw, c.role);
        break;
    }
    if (c.expected == "-")
        EXPECT_EQ(got, QString());
    else
        EXPECT_EQ(got, kFolder + roleFolder + "H1/" + c.expected);
    EXPECT_EQ(log.messages().size(), 1) << log.messages().join("|").toStdString();
    EXPECT_EQ(log.countContaining(c.logPart), 1) << log.messages().join("|").toStdString();
}

// The files are created below H1 whatever hardware name is asked for, so the refused names are
// tried with a filled folder next to them. In SpihexInRtx the pre-loader sorts first but has the
// wrong suffix for the radio lookup, so fw.spihex is returned.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, FileLookup,
    ::testing::Values(
        FileCase{"NameSortIgnoresCase",
                 {"MCU/b.bin", "MCU/A.bin"},
                 0,
                 0,
                 "H1",
                 "MCU/A.bin",
                 "file exist, path = "},
        FileCase{
            "NameTestIsCaseSensitive", {"MCU/X.BIN"}, 0, 0, "H1", "MCU/", "file exist, path = "},
        FileCase{
            "SlaveFolder", {"MCU/s.bin"}, 0, 1, "H1", "MCU/s.bin", ": get_internal_upg_mcu_file "},
        FileCase{"SpihexInRtx",
                 {"RTX/fw.spihex", "RTX/a_pre_loader.bin"},
                 1,
                 0,
                 "H1",
                 "RTX/fw.spihex",
                 ": get_internal_upg_rtx_file "},
        FileCase{"PreLoader",
                 {"RTX/fw.spihex", "RTX/pre_loader.bin", "RTX/flash_loader.bin"},
                 2,
                 0,
                 "H1",
                 "RTX/pre_loader.bin",
                 ": get_internal_upg_rtx_preloader_file "},
        FileCase{"FlashLoaderSubstring",
                 {"RTX/rtx_flash_loader.bin"},
                 3,
                 1,
                 "H1",
                 "RTX/rtx_flash_loader.bin",
                 ": get_internal_upg_rtx_flashloader_file "},
        FileCase{"MissingFolder", {}, 0, 0, "H1", "-", "file not exist, path = "},
        FileCase{"UnknownDevType", {"MCU/a.bin"}, 1, 5, "H1", "-", "Unknown Dev Type"},
        FileCase{"TraversalRefused",
                 {"MCU/a.bin"},
                 0,
                 0,
                 "../../x",
                 "-",
                 "hardware version is not a plain folder name:"},
        FileCase{"EmptyHwRefused",
                 {"MCU/a.bin"},
                 0,
                 0,
                 "",
                 "-",
                 "hardware version is not a plain folder name:"},
        FileCase{"DotRefused",
                 {"MCU/a.bin"},
                 0,
                 0,
                 ".",
                 "-",
                 "hardware version is not a plain folder name:"},
        FileCase{"DotDotRefused",
                 {"MCU/a.bin"},
                 0,
                 0,
                 "..",
                 "-",
                 "hardware version is not a plain folder name:"},
        FileCase{"BackslashRefused",
                 {"MCU/a.bin"},
                 0,
                 0,
                 "H1\\..",
                 "-",
                 "hardware version is not a plain folder name:"},
        FileCase{"ControlCharRefused",
                 {"MCU/a.bin"},
                 0,
                 0,
                 QString("H1") + QChar(0x01),
                 "-",
                 "hardware version is not a plain folder name:"}),
    [](const ::testing::TestParamInfo<FileCase> &param) { return std::string(param.param.name); });

TEST_F(UpgVerManageTest, TraversalReachesNothingOutsideTheCatalogue)
{
    // "../../x" below MASTER_HEADSET would resolve to a folder that does exist here.
    touch(kFolder + "/../x/MCU/evil.bin");
    UpgVerManage *m = UpgVerManage::get_instance();
    // Unrefused, this would climb from CAT/MASTER_HEADSET over CAT to internal_upg and end in
    // internal_upg/x, where evil.bin lies.
    EXPECT_EQ(m->get_internal_upg_mcu_file("../../x", 0), QString());
    EXPECT_EQ(m->get_internal_upg_mcu_file("../x", 0), QString());
}

TEST_F(UpgVerManageTest, LookupFollowsAChangedUpgPath)
{
    touch("internal_upg/OTHER/MASTER_HEADSET/H1/MCU/o.bin");
    UpgVerManage *m = UpgVerManage::get_instance();
    // Changed after the manager was built: the firmware lookup must read UpgPath at the time of
    // the call, not keep the value CAT from construction.
    SettingManage::get_instance()->set_value("Config/UpgPath", "OTHER");
    EXPECT_EQ(m->get_internal_upg_mcu_file("H1", 0), "./"
                                                     "/internal_upg/"
                                                     "OTHER/MASTER_HEADSET/H1/MCU/o.bin");
}

// ---- entries that are no regular files ----

using oddfiles::Kind;

// Combined with the four lookups below, these give 16 cases.
const Kind kKinds[] = {Kind::Fifo, Kind::Socket, Kind::DeviceLink, Kind::DanglingLink};

// One of the four lookups, the entry made to match it first, and a regular file that matches it
// too but sorts after that entry.
struct LookupName
{
    const char *name;
    int which; // 0 mcu, 1 rtx, 2 pre-loader, 3 flash loader
    const char *entry;
    const char *decoy;
};

// The leading a_ puts the entry before its decoy, as in a_pre_loader.bin before pre_loader.bin,
// while both names still satisfy the same lookup. A new row has to keep that order, or the test no
// longer shows that nothing is skipped.
const LookupName kLookups[] = {
    {"Mcu", 0, "MCU/a.bin", "MCU/b.bin"},
    {"Spihex", 1, "RTX/a.spihex", "RTX/b.spihex"},
    {"PreLoader", 2, "RTX/a_pre_loader.bin", "RTX/pre_loader.bin"},
    {"FlashLoader", 3, "RTX/a_flash_loader.bin", "RTX/flash_loader.bin"},
};

class OddEntryLookup : public UpgVerManageTest,
                       public ::testing::WithParamInterface<std::tuple<Kind, LookupName>>
{
};

// The entry whose name matches first is handed out whatever it is, so that the pre-flight
// refuses it by its name; skipping it would hand out the decoy behind it, which then would be
// flashed.
TEST_P(OddEntryLookup, FirstMatchingNameIsHandedOutNotSkipped)
{
    const Kind kind = std::get<0>(GetParam());
    const LookupName &l = std::get<1>(GetParam());
    const QString hwFolder = kFolder + "/MASTER_HEADSET/H1/";
    // Writing the decoy first also creates the hardware folder in which the odd entry is then
    // placed.
    touch(hwFolder + l.decoy);
    ASSERT_TRUE(oddfiles::make_entry(kind, hwFolder + l.entry));
    UpgVerManage *m = UpgVerManage::get_instance();
    LogCapture log;
    QString got;
    switch (l.which) {
    case 0:
        got = m->get_internal_upg_mcu_file("H1", 0);
        break;
    case 1:
        got = m->get_internal_upg_rtx_file("H1", 0);
        break;
    case 2:
        got = m->get_internal_upg_rtx_preloader_file("H1", 0);
        break;
    default:
        got = m->get_internal_upg_rtx_flashloader_file("H1", 0);
        break;
    }
    // The path of the entry itself is expected, not the target of a link, and the log reports it
    // as an existing file.
    EXPECT_EQ(got, hwFolder + l.entry);
    EXPECT_EQ(log.messages().size(), 1);
    EXPECT_EQ(log.countContaining("file exist, path = "), 1)
        << log.messages().join("|").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Catalogue, OddEntryLookup,
                         ::testing::Combine(::testing::ValuesIn(kKinds),
                                            ::testing::ValuesIn(kLookups)),
                         [](const ::testing::TestParamInfo<std::tuple<Kind, LookupName>> &param) {
                             // The two parts are joined without a separator, so both have to be
                             // made of characters that GoogleTest allows in a test name.
                             return std::string(oddfiles::kind_name(std::get<0>(param.param))) +
                                    std::get<1>(param.param).name;
                         });

// QSettings would open whatever lies there as the catalogue: a FIFO would block the program for
// good. Anything but a regular file counts as no catalogue, with one line, and is never opened.
TEST_F(UpgVerManageTest, CatalogueThatIsNoRegularFileCountsAsMissingAndIsNeverOpened)
{
    // A dangling link is reported as not existing, because the check follows the link and finds no
    // target; the other kinds exist but are not regular files. The FIFO is handled separately,
    // since it also needs a watch on its readers.
    const struct
    {
        const char *name;
        std::function<bool(const QString &)> make;
        const char *line;
    } cases[] = {
        {"socket", [](const QString &p) { return oddfiles::make_entry(Kind::Socket, p); },
         " file is not a regular file, path = "},
        {"link to a device",
         [](const QString &p) { return oddfiles::make_entry(Kind::DeviceLink, p); },
         " file is not a regular file, path = "},
        {"folder", [](const QString &p) { return QDir().mkpath(p); },
         " file is not a regular file, path = "},
        {"dangling link",
         [](const QString &p) { return oddfiles::make_entry(Kind::DanglingLink, p); },
         " file not exist, path = "},
    };
    // Only the folder is made, so the catalogue's own path stays free for the entry under test.
    QDir().mkpath(kFolder);
    const QString path = kFolder + "/K2917_upg.ini";
    {
        SCOPED_TRACE("FIFO");
        oddfiles::FifoWatch fifo(path);
        ASSERT_TRUE(fifo.made());
        LogCapture log;
        UpgVerManage *m = UpgVerManage::get_instance();
        EXPECT_EQ(m->get_internal_upg_config_path(), QString());
        EXPECT_EQ(m->get_soft_app_ver("H1", 0), QString());
        // A reader count of zero shows that the type was checked before any open; opening a FIFO
        // for reading blocks until a writer appears.
        EXPECT_EQ(fifo.readers(), 0) << "the catalogue FIFO was opened for reading";
        // The constructor's line and the one of the call above.
        const QString line = QString(" file is not a regular file, path =  \"%1\"").arg(path);
        // Two lines for three calls: construction and get_internal_upg_config_path log one each,
        // while get_soft_app_ver answers from the empty record list and logs nothing.
        EXPECT_EQ(items_of(log.messages()), (QStringList{line, line}));
        // The next case needs a fresh instance, as the catalogue is examined during construction,
        // and a free path for its own entry.
        UpgVerManage::destroy_instance();
        QFile::remove(path);
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make(path));
        LogCapture log;
        UpgVerManage *m = UpgVerManage::get_instance();
        EXPECT_EQ(m->get_soft_app_ver("H1", 0), QString());
        // One line here, not two, because this loop does not call get_internal_upg_config_path.
        EXPECT_EQ(items_of(log.messages()),
                  QStringList{QString(c.line) + QString(" \"%1\"").arg(path)});
        UpgVerManage::destroy_instance();
        // The folder case needs a recursive removal; for the links, QFile::remove deletes the link
        // and leaves its target alone.
        QFileInfo(path).isDir() ? (void)QDir(path).removeRecursively() : (void)QFile::remove(path);
    }
}

} // namespace
