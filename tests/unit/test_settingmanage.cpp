// The settings store and the whole-file Base64 codec.
#include "Module/settingmanage.h"
#include "oddfiles.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// A missing file and an empty one both give an empty array, so tests that care about the
// difference also ask QFile::exists.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Returns void because ASSERT_TRUE needs that. A failed open leaves only this helper, and the
// calling test runs on. Without QIODevice::Text the line ends reach the disk exactly as given, and
// the QFile destructor closes the file before the store reads it.
void write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

const QString kIni = QStringLiteral("settings/azI5MTcuaW5p");
const QString kTmp = QStringLiteral("settings/tmp");

class SettingManageTest : public TempDirTest
{
protected:
    void TearDown() override
    {
        SettingManage::destroy_instance();
        SettingManage::set_read_only(false);
        TempDirTest::TearDown();
    }
};

} // namespace

TEST_F(SettingManageTest, TwoLineIniReadsLanguageOneAndPlainCopyHasCrLf)
{
    write_encoded_settings("[Config]\nLanguage=1\n");
    EXPECT_EQ(SettingManage::get_instance()->get_value("Config/Language").toInt(), 1);
    EXPECT_TRUE(SettingManage::is_valid());
    // The source text has bare line feeds; the carriage returns are added when the plain copy is
    // written.
    EXPECT_EQ(read_file(kTmp), QByteArray("[Config]\r\nLanguage=1\r\n"));
}

TEST_F(SettingManageTest, DestroyEncodesThePlainTextWithoutCrAndRemovesIt)
{
    write_encoded_settings("[Config]\nLanguage=1\n");
    // Called only for its side effect: creating the store writes the plain copy that is replaced
    // next.
    SettingManage::get_instance();
    // an edit of the plain copy while the store lives becomes the new encoded file
    write_file(kTmp, "[Config]\r\nLanguage=0\r\nLogo=2\r\n");
    SettingManage::destroy_instance();
    EXPECT_FALSE(QFile::exists(kTmp));
    EXPECT_FALSE(SettingManage::is_valid());
    EXPECT_EQ(read_file(kIni), QByteArray("[Config]\nLanguage=0\nLogo=2\n").toBase64());
}

TEST_F(SettingManageTest, CodecRoundTripKeepsTheLineEndRules)
{
    QDir().mkpath("settings");
    const QByteArray crlfText = "[Version]\r\nV=V1.2\r\n[Config]\r\nUpgPath=A\r\n";
    write_file("plain.txt", crlfText);
    FileCodeBase64::encode_file("plain.txt", "encoded.txt");
    const QByteArray encoded = read_file("encoded.txt");
    // replace() edits in place, so it works on a copy and crlfText stays intact for the round-trip
    // check at the end.
    EXPECT_EQ(QByteArray::fromBase64(encoded), QByteArray(crlfText).replace("\r", ""));
    EXPECT_FALSE(encoded.contains('\n'));
    FileCodeBase64::decode_file("encoded.txt", "decoded.txt");
    // The encoded form holds no carriage returns, so decoding has to put each one back for this to
    // match.
    EXPECT_EQ(read_file("decoded.txt"), crlfText);
}

TEST_F(SettingManageTest, CodecLeavesTheTargetAloneForAMissingOrEmptySource)
{
    write_file("target.txt", "keep");
    write_file("empty.txt", "");
    FileCodeBase64::encode_file("missing.txt", "target.txt");
    FileCodeBase64::encode_file("empty.txt", "target.txt");
    FileCodeBase64::decode_file("missing.txt", "target.txt");
    FileCodeBase64::decode_file("empty.txt", "target.txt");
    // Four calls with nothing to copy leave the old bytes, so the target must not be truncated
    // before the source is known to have content.
    EXPECT_EQ(read_file("target.txt"), QByteArray("keep"));
    FileCodeBase64::encode_file("missing.txt", "never.txt");
    EXPECT_FALSE(QFile::exists("never.txt"));
}

TEST_F(SettingManageTest, NoSettingsFolderReadsEmptyAndCreatesNothing)
{
    // The pointer is usable even though is_valid() is false; lookups then give an invalid
    // QVariant, which converts to 0 or an empty string.
    SettingManage *store = SettingManage::get_instance();
    EXPECT_FALSE(SettingManage::is_valid());
    EXPECT_EQ(store->get_value("Config/Language").toInt(), 0);
    EXPECT_TRUE(store->get_value("Version/V").toString().isEmpty());
    EXPECT_FALSE(store->get_value("Config/Logo").isValid());
    // Destroyed before the listing, so that files written at the end of the store's life would be
    // caught too.
    SettingManage::destroy_instance();
    QStringList created = QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    created.removeAll(QStringLiteral("debuglog.txt")); // the log file, opened by the first message
    EXPECT_TRUE(created.isEmpty()) << created.join(' ').toStdString();
}

// The store writes back only the text it read itself: a plain copy some earlier run left is
// neither read nor encoded over the settings file, whatever that file holds.
TEST_F(SettingManageTest, LeftoverPlainFileIsNeitherReadNorWrittenBack)
{
    const QByteArray cases[] = {QByteArray(), "[Config]\nLanguage=0\n", "%%% no Base64 %%%"};
    for (const QByteArray &ini : cases) {
        SCOPED_TRACE(ini.constData());
        QDir().mkpath("settings");
        write_file(kIni, ini);
        write_file(kTmp, "[Config]\r\nLanguage=1\r\n");
        EXPECT_EQ(SettingManage::get_instance()->get_value("Config/Language").toInt(), 0);
        EXPECT_FALSE(SettingManage::get_instance()->has_settings());
        SettingManage::destroy_instance();
        EXPECT_EQ(read_file(kIni), ini);
        EXPECT_EQ(read_file(kTmp), QByteArray("[Config]\r\nLanguage=1\r\n"));
    }
}

TEST_F(SettingManageTest, MissingKeysReadEmptyAndLeaveTheFileUnchanged)
{
    write_encoded_settings("[Config]\nCountryCodeChose=\n[CountryCode]\nEU=1A\n");
    const QByteArray before = read_file(kIni);
    SettingManage *store = SettingManage::get_instance();
    EXPECT_EQ(store->get_value("Nope/Key").toInt(), 0);
    EXPECT_TRUE(store->get_value("Config/Nope").toString().isEmpty());
    const QString chosen = store->get_value("Config/CountryCodeChose").toString();
    EXPECT_TRUE(chosen.isEmpty());
    bool ok = false;
    // An empty choice makes the key "CountryCode/", which has no value, and the empty text
    // converts to 0. The ok pointer is passed because base 16 is the second parameter; "1A" below
    // then gives 26.
    EXPECT_EQ(store->get_value("CountryCode/" + chosen).toString().toInt(&ok, 16), 0);
    EXPECT_EQ(store->get_value("CountryCode/EU").toString().toInt(&ok, 16), 0x1A);
    SettingManage::destroy_instance();
    EXPECT_EQ(read_file(kIni), before);
}

TEST_F(SettingManageTest, WhiteSpaceInsideTheBase64IsSkippedAndAnythingElseRefused)
{
    QDir().mkpath("settings");
    // Line breaks, spaces and tabs anywhere (a text another tool wrapped) are skipped.
    const QByteArray good = QByteArray("[Config]\nLogo=2\n").toBase64();
    write_file(kIni, good.left(8) + "\n \t\r\n" + good.mid(8) + "\n");
    EXPECT_EQ(SettingManage::get_instance()->get_value("Config/Logo").toInt(), 2);
    SettingManage::destroy_instance();

    // Any other character makes it no Base64 text: nothing is read, and the file stays.
    const QByteArray stray = good.left(8) + "!!" + good.mid(8);
    write_file(kIni, stray);
    LogCapture log;
    EXPECT_EQ(SettingManage::get_instance()->get_value("Config/Logo").toInt(), 0);
    EXPECT_FALSE(SettingManage::is_valid());
    EXPECT_EQ(log.messages(),
              QStringList{"Settings file ./settings/azI5MTcuaW5p not read: not Base64 text"});
    SettingManage::destroy_instance();
    EXPECT_EQ(read_file(kIni), stray);
    EXPECT_FALSE(QFile::exists(kTmp));
}

// A settings file that is no regular file is never opened (a FIFO would block the program for
// good) nor replaced: it reads as no settings, with one line.
TEST_F(SettingManageTest, SettingsFileThatIsNoRegularFileIsNeitherOpenedNorReplaced)
{
    using oddfiles::Kind;
    const QString line = "Settings file ./settings/azI5MTcuaW5p not read: not a regular file";
    QDir().mkpath("settings");
    {
        SCOPED_TRACE("FIFO");
        oddfiles::FifoWatch fifo(kIni);
        ASSERT_TRUE(fifo.made());
        LogCapture log;
        SettingManage *store = SettingManage::get_instance();
        EXPECT_FALSE(SettingManage::is_valid());
        EXPECT_FALSE(store->has_settings());
        EXPECT_FALSE(store->get_value("Config/Language").isValid());
        EXPECT_EQ(log.messages(), QStringList{line});
        SettingManage::destroy_instance();
        EXPECT_EQ(fifo.readers(), 0) << "the settings FIFO was opened for reading";
        EXPECT_TRUE(oddfiles::is_fifo(kIni));
        EXPECT_FALSE(QFile::exists(kTmp));
        QFile::remove(kIni);
    }
    for (const Kind kind : {Kind::Socket, Kind::DeviceLink, Kind::DanglingLink}) {
        SCOPED_TRACE(oddfiles::kind_name(kind));
        ASSERT_TRUE(oddfiles::make_entry(kind, kIni));
        const QString target = QFileInfo(kIni).symLinkTarget();
        LogCapture log;
        EXPECT_FALSE(SettingManage::get_instance()->has_settings());
        EXPECT_EQ(log.messages(), QStringList{line});
        SettingManage::destroy_instance();
        EXPECT_FALSE(QFileInfo(kIni).isFile());
        EXPECT_EQ(QFileInfo(kIni).symLinkTarget(), target);
        EXPECT_FALSE(QFile::exists(kTmp));
        QFile::remove(kIni);
    }
}

// A plain copy left as a FIFO is never opened either, whether or not there are settings to read
// (a store that decodes them replaces the copy with its own).
TEST_F(SettingManageTest, LeftoverPlainCopyThatIsAFifoIsNeverOpened)
{
    const struct
    {
        const char *name;
        QByteArray ini; // the encoded file's bytes; null: no file
        int language;
    } cases[] = {
        {"no settings file", QByteArray(), 0},
        {"no Base64 text", "[Config]\nLanguage=1\n", 0},
        {"good settings", QByteArray("[Config]\nLanguage=1\n").toBase64(), 1},
    };
    QDir().mkpath("settings");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.ini.isNull())
            write_file(kIni, c.ini);
        oddfiles::FifoWatch fifo(kTmp);
        ASSERT_TRUE(fifo.made());
        EXPECT_EQ(SettingManage::get_instance()->get_value("Config/Language").toInt(), c.language);
        SettingManage::destroy_instance();
        EXPECT_EQ(fifo.readers(), 0) << "the plain copy's FIFO was opened for reading";
        if (c.language == 0) {
            EXPECT_TRUE(oddfiles::is_fifo(kTmp));
        }
        QFile::remove(kTmp);
        QFile::remove(kIni);
    }
}

// The station only reads: in read-only mode the store leaves every file of settings/ as it is,
// even where writing back would change the bytes (a wrapped text, CR LF line ends inside), and
// still reads every setting, '@' values as plain text.
TEST_F(SettingManageTest, ReadOnlyStoreReadsEverythingAndWritesNothing)
{
    QDir().mkpath("settings");
    const QByteArray plain = "[Config]\r\nLanguage=1\r\nOdd=@Variant(x)\r\n[Version]\r\nV=V7\r\n";
    QByteArray wrapped = plain.toBase64();
    wrapped.insert(20, "\n");
    wrapped += "\n";
    write_file(kIni, wrapped);
    write_file(kTmp, "leftover");
    SettingManage::set_read_only(true);
    SettingManage *store = SettingManage::get_instance();
    EXPECT_TRUE(SettingManage::is_valid());
    EXPECT_TRUE(store->has_settings());
    EXPECT_EQ(store->get_value("Config/Language").toInt(), 1);
    EXPECT_EQ(store->get_value("Version/V").toString(), "V7");
    EXPECT_EQ(store->get_value("Config/Odd").toString(), "@Variant(x)");
    // Nothing new beside the two files while the store lives.
    EXPECT_EQ(QDir("settings").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"azI5MTcuaW5p", "tmp"}));
    store->set_value("Config/Language", 0);
    SettingManage::destroy_instance();
    SettingManage::set_read_only(false);
    EXPECT_EQ(read_file(kIni), wrapped);
    EXPECT_EQ(read_file(kTmp), QByteArray("leftover"));
    EXPECT_EQ(QDir("settings").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"azI5MTcuaW5p", "tmp"}));

    // The same file read by a store that writes: it is written back as it decoded.
    EXPECT_EQ(SettingManage::get_instance()->get_value("Version/V").toString(), "V7");
    SettingManage::destroy_instance();
    EXPECT_EQ(read_file(kIni), QByteArray(plain).replace("\r", "").toBase64());
}

TEST_F(SettingManageTest, DestroyTwiceLogsDeleteOnceEach)
{
    write_encoded_settings("[Config]\nLanguage=1\n");
    SettingManage::get_instance();
    // Capture starts after the store exists, which keeps start-up messages out of the count.
    LogCapture log;
    SettingManage::destroy_instance();
    SettingManage::destroy_instance();
    const QStringList messages = log.messages();
    // Both messages come from the first destroy, one from the function and one from the
    // destructor; the second call finds no store and logs nothing. An ASSERT is needed because the
    // list is indexed below.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[0].contains(": destroy_instance \"")) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains("User/Module/settingmanage.cpp"));
    EXPECT_TRUE(messages[0].endsWith("] \n delete"));
    EXPECT_TRUE(messages[1].contains(": ~SettingManage \"")) << messages[1].toStdString();
    EXPECT_TRUE(messages[1].endsWith("] \n delete"));
}

TEST_F(SettingManageTest, NewInstanceAfterDestroySeesTheFileAsItIsThen)
{
    write_encoded_settings("[Config]\nMS_Func=0\n");
    EXPECT_EQ(SettingManage::get_instance()->get_value("Config/MS_Func").toInt(), 0);
    // Must come before the new file is written, or the old plain copy would be encoded over it.
    SettingManage::destroy_instance();
    // Qt's ini reader keeps a file it read before and takes it again unread when its size and
    // modification time (in ms) are unchanged; a test this fast must change the size.
    write_encoded_settings("[Config]\nMS_Func=1\nLogo=2\n");
    EXPECT_EQ(SettingManage::get_instance()->get_value("Config/MS_Func").toInt(), 1);
    EXPECT_EQ(SettingManage::get_instance()->get_value("Config/Logo").toInt(), 2);
}
