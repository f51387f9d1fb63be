// The settings store never deserialises a value and never loses the settings: values that
// begin with '@' (in every spelling the ini syntax allows) read as the plain text they are while
// the rest of the file stays usable, and a full disk leaves the previous files whole.
#include "Module/settingmanage.h"
#include "Module/settingsplaintext.h"
#include "testsupport.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QVariant>

namespace {

const QString kIni = QStringLiteral("settings/azI5MTcuaW5p");
const QString kTmp = QStringLiteral("settings/tmp");

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The QDataStream of a QVariantList that announces two billion items, as ini text: QSettings
// would ask for that much memory for "@Variant(" + this + ")" and end the program.
QByteArray list_bomb()
{
    QByteArray stream;
    QDataStream out(&stream, QIODevice::WriteOnly);
    out << quint32(QMetaType::QVariantList) << quint8(0) << quint32(0x7FFFFFF0);
    QByteArray escaped;
    for (char c : stream)
        escaped += c == 0 ? QByteArray("\\0") : QByteArray(1, c);
    return escaped;
}

struct AtSignCase
{
    const char *name;
    QByteArray raw;    // the value as written after "Odd="
    bool escaped;      // the store reports it (one log line) and reads it as plain text
    QStringList reads; // what it reads as: one text, or the elements of a list
};

class AtSignValueTest : public TempDirTest, public ::testing::WithParamInterface<AtSignCase>
{
protected:
    void TearDown() override
    {
        SettingManage::destroy_instance();
        TempDirTest::TearDown();
    }
};

TEST_P(AtSignValueTest, ReadsAsPlainTextAndTheRestStaysUsable)
{
    const AtSignCase &c = GetParam();
    const QByteArray ini = "[Config]\nLanguage=1\nOdd=" + c.raw + "\nUpgPath=K2918\n";
    write_encoded_settings(ini);
    LogCapture log;
    SettingManage *store = SettingManage::get_instance();

    EXPECT_EQ(store->get_value(QStringLiteral("Config/Language")).toInt(), 1);
    EXPECT_EQ(store->get_value(QStringLiteral("Config/UpgPath")).toString(),
              QStringLiteral("K2918"));
    EXPECT_TRUE(store->has_settings());
    const QVariant odd = store->get_value(QStringLiteral("Config/Odd"));
    if (c.reads.size() == 1) {
        ASSERT_EQ(odd.userType(), int(QMetaType::QString));
        EXPECT_EQ(odd.toString(), c.reads.first());
    } else {
        ASSERT_EQ(odd.userType(), int(QMetaType::QStringList));
        EXPECT_EQ(odd.toStringList(), c.reads);
    }
    EXPECT_EQ(log.count(QStringLiteral("Setting Config/Odd begins with '@': read as plain text")),
              c.escaped ? 1 : 0);

    // The text itself is never changed: it is encoded back as it was, and only the plain copy
    // is left to remove.
    SettingManage::destroy_instance();
    EXPECT_EQ(QByteArray::fromBase64(read_file(kIni)), ini);
    EXPECT_EQ(QDir(QStringLiteral("settings")).entryList(QDir::Files),
              QStringList{QStringLiteral("azI5MTcuaW5p")});
}

// The bomb as text (UTF-8, as QSettings reads it; NULs included).
const QString kBombText = QString::fromUtf8("Variant(\0\0\0\t\0\x7F\xFF\xFF\xF0)", 18);

INSTANTIATE_TEST_SUITE_P(
    Spellings, AtSignValueTest,
    ::testing::Values(
        AtSignCase{"SerialisedListBomb",
                   "@Variant(" + list_bomb() + ")",
                   true,
                   {QLatin1Char('@') + kBombText}},
        AtSignCase{"DateTimeBomb",
                   "@DateTime(" + list_bomb() + ")",
                   true,
                   {QStringLiteral("@DateTime(") + kBombText.mid(8)}},
        AtSignCase{"HexEscapedAt",
                   "\\x40Variant(" + list_bomb() + ")",
                   true,
                   {QLatin1Char('@') + kBombText}},
        AtSignCase{"LongHexEscapeKeepsLow16Bits",
                   "\\x10040Variant(" + list_bomb() + ")",
                   true,
                   {QLatin1Char('@') + kBombText}},
        AtSignCase{"OctalEscapedAt",
                   "\\100Variant(" + list_bomb() + ")",
                   true,
                   {QLatin1Char('@') + kBombText}},
        AtSignCase{
            "Quoted", "\"@Variant(" + list_bomb() + ")\"", true, {QLatin1Char('@') + kBombText}},
        AtSignCase{"EmptyQuotesAndSpaceFirst",
                   "\"\" @Variant(" + list_bomb() + ")",
                   true,
                   {QLatin1Char('@') + kBombText}},
        AtSignCase{"DroppedEscapeFirst",
                   "\\q@Variant(" + list_bomb() + ")",
                   true,
                   {QLatin1Char('@') + kBombText}},
        AtSignCase{"EscapedCommaFirst",
                   "\\,@Variant(" + list_bomb() + ")",
                   true,
                   {QLatin1Char('@') + kBombText}},
        AtSignCase{"ContinuedLine",
                   "\\\n@Variant(" + list_bomb() + ")",
                   true,
                   {QLatin1Char('@') + kBombText}},
        AtSignCase{"ListElement",
                   "a, @Variant(" + list_bomb() + ")",
                   true,
                   {QStringLiteral("a"), QLatin1Char('@') + kBombText}},
        AtSignCase{"ByteArrayForm", "@ByteArray(abc)", true, {QStringLiteral("@ByteArray(abc)")}},
        AtSignCase{"RectForm", "@Rect(1 2 3 4)", true, {QStringLiteral("@Rect(1 2 3 4)")}},
        AtSignCase{"DoubleAt", "@@x", true, {QStringLiteral("@@x")}},
        // Not at the start: QSettings reads these as text anyway, and nothing else is lost.
        AtSignCase{
            "InsideAVersionText", "V1.0@Variant(x)", false, {QStringLiteral("V1.0@Variant(x)")}},
        AtSignCase{"EscapedAtInside", "x\\x40y", false, {QStringLiteral("x@y")}},
        AtSignCase{"AfterQuotedText", "\"a\"@Variant(x)", false, {QStringLiteral("a@Variant(x)")}},
        AtSignCase{"CommentAfterTheValue", "abc ;@Variant(x)", false, {QStringLiteral("abc")}}),
    [](const ::testing::TestParamInfo<AtSignCase> &param) {
        return std::string(param.param.name);
    });

class SettingsSafetyTest : public TempDirTest
{
protected:
    void TearDown() override
    {
        SettingManage::destroy_instance();
        TempDirTest::TearDown();
    }
};

// A quote inside a comment line opens nothing: the line after it is still a setting of its own.
TEST_F(SettingsSafetyTest, QuoteInACommentDoesNotHideTheNextLine)
{
    QStringList keys;
    const QByteArray text = settings_text_as_plain(
        "[Config]\r\n; a \"comment\r\nOdd=@Variant(x)\r\n[Other]\r\nK = \"\"@y\r\n", &keys);
    EXPECT_EQ(text, QByteArray("[Config]\r\n; a \"comment\r\nOdd=@@Variant(x)\r\n[Other]\r\nK = "
                               "\"\"@@y\r\n"));
    EXPECT_EQ(keys, (QStringList{QStringLiteral("Config/Odd"), QStringLiteral("Other/K")}));
}

// The old guard refused the whole file for one serialised value; now only that value is
// read literally and every other setting reads as written.
TEST_F(SettingsSafetyTest, OneOddValueLeavesTheOthersReadable)
{
    write_encoded_settings(
        "[Config]\nLanguage=1\nMS_Func=1\nLogo=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\0\\x5)"
        "\n[Version]\nV=V3.4\n");
    SettingManage *store = SettingManage::get_instance();
    EXPECT_EQ(store->get_value(QStringLiteral("Config/MS_Func")).toInt(), 1);
    EXPECT_EQ(store->get_value(QStringLiteral("Version/V")).toString(), QStringLiteral("V3.4"));
    // An int serialised as 5 would have read 5; as text it is no number.
    EXPECT_EQ(store->get_value(QStringLiteral("Config/Logo")).toInt(), 0);
}

// The disk fills while the store writes its plain copy at start: the copy is not half written,
// and the store's end does not encode a half copy over the settings.
TEST_F(SettingsSafetyTest, FullDiskAtStartKeepsTheSettings)
{
    const QByteArray ini =
        "[Config]\nLanguage=1\nLogo=1\n[Version]\nV=" + QByteArray(3000, 'v') + "\n";
    write_encoded_settings(ini);
    const QByteArray encoded = read_file(kIni);
    {
        FileSizeLimit full(1024);
        ASSERT_TRUE(full.active());
        LogCapture log;
        SettingManage::get_instance()->get_value(QStringLiteral("Config/Language"));
        EXPECT_EQ(log.countContaining(QStringLiteral("Settings file ./settings/tmp not written")),
                  1);
        SettingManage::destroy_instance();
    }
    EXPECT_EQ(read_file(kIni), encoded);
    EXPECT_FALSE(QFile::exists(kTmp));
    // Nothing was lost: the next start reads every setting.
    EXPECT_EQ(SettingManage::get_instance()->get_value(QStringLiteral("Version/V")).toString(),
              QString(3000, QLatin1Char('v')));
}

// The disk fills while the store encodes its plain copy back at its end: the previous encoded
// file stays whole, the plain copy (holding the newer text) is kept, and one line says why.
TEST_F(SettingsSafetyTest, FullDiskAtTheEndKeepsThePreviousFileAndThePlainCopy)
{
    write_encoded_settings("[Config]\nLanguage=1\n");
    const QByteArray encoded = read_file(kIni);
    SettingManage::get_instance();
    const QByteArray edited = "[Config]\r\nLanguage=0\r\nV=" + QByteArray(3000, 'e') + "\r\n";
    write_file(kTmp, edited);
    {
        FileSizeLimit full(3500); // the plain copy fits, its Base64 (4000 bytes) does not
        ASSERT_TRUE(full.active());
        LogCapture log;
        SettingManage::destroy_instance();
        EXPECT_EQ(log.countContaining(
                      QStringLiteral("Settings file ./settings/azI5MTcuaW5p not written")),
                  1);
    }
    EXPECT_EQ(read_file(kIni), encoded);
    EXPECT_EQ(read_file(kTmp), edited);
    // No temporary file of the failed write is left beside them.
    EXPECT_EQ(QDir(QStringLiteral("settings")).entryList(QDir::Files).size(), 2);
}

} // namespace
