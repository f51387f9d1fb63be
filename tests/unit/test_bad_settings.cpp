// Damaged and empty settings files: whatever the encoded file holds, the store neither crashes
// nor loses the text (it is encoded again, CRs dropped, when the store goes, or, when it is no
// Base64 text, left byte for byte as it is); a serialised value reads as plain text and the
// other settings as written.
#include "Module/settingmanage.h"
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

void write_raw(const QByteArray &bytes)
{
    QDir().mkpath(QStringLiteral("settings"));
    QFile f(kIni);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// "@Variant(" followed by a QDataStream of a QVariantList that announces count items.
QByteArray variant_list_bomb(quint32 count)
{
    QByteArray stream;
    QDataStream out(&stream, QIODevice::WriteOnly);
    out << quint32(QMetaType::QVariantList) << quint8(0) << count;
    QByteArray escaped;
    for (char c : stream)
        escaped += c == 0 ? QByteArray("\\0") : QByteArray(1, c);
    return "[Config]\nLanguage=1\nLogo=@Variant(" + escaped + ")\n";
}

struct DamagedCase
{
    const char *name;
    QByteArray encoded;  // the bytes of the encoded settings file
    int language;        // what Config/Language reads as
    const char *logLine; // a log line the store writes, or empty
    bool read = true;    // false: the store reads nothing and leaves the file as it is
};

class DamagedSettingsTest : public TempDirTest, public ::testing::WithParamInterface<DamagedCase>
{
protected:
    void TearDown() override
    {
        SettingManage::destroy_instance();
        TempDirTest::TearDown();
    }
};

TEST_P(DamagedSettingsTest, ReadsWithoutCrashAndKeepsTheText)
{
    const DamagedCase &c = GetParam();
    write_raw(c.encoded);
    LogCapture log;
    SettingManage *store = SettingManage::get_instance();
    EXPECT_EQ(SettingManage::is_valid(), c.read);
    if (!c.read) {
        EXPECT_FALSE(store->has_settings());
    }
    EXPECT_EQ(store->get_value(QStringLiteral("Config/Language")).toInt(), c.language);
    for (const char *key : {"Config/Logo", "Config/MS_Func", "Version/V", "Config/UpgPath",
                            "Config/CountryCodeChose", "Config/RTXNvsDefaultFlag"})
        (void)store->get_value(QString::fromLatin1(key)).toString().toInt(nullptr, 16);
    if (*c.logLine) {
        EXPECT_EQ(log.countContaining(QString::fromUtf8(c.logLine)), 1);
    }
    SettingManage::destroy_instance();

    // Nothing was lost: the decoded text comes back encoded with its CRs dropped, or, when
    // nothing was read or decoded, the file is untouched.
    const QByteArray plain = QByteArray::fromBase64(QByteArray(c.encoded).replace('\r', ""));
    EXPECT_EQ(read_file(kIni), !c.read || plain.isEmpty()
                                   ? c.encoded
                                   : QByteArray(plain).replace('\r', "").toBase64());
    EXPECT_FALSE(QFile::exists(kTmp));
}

const char kSerialised[] = "begins with '@': read as plain text";
const char kNotBase64[] = "Settings file ./settings/azI5MTcuaW5p not read: not Base64 text";

INSTANTIATE_TEST_SUITE_P(
    BadFiles, DamagedSettingsTest,
    ::testing::Values(
        DamagedCase{"Empty", QByteArray(), 0, "", false},
        // Texts that are no Base64: a lenient decoder would make garbage of them, which the
        // store would write back over the file.
        DamagedCase{"PlainIniInsteadOfBase64", "[Config]\nLanguage=1\n", 0, kNotBase64, false},
        DamagedCase{"PlainIniWithCrLf", "[Config]\r\nLanguage=1\r\nLogo=2\r\n", 0, kNotBase64,
                    false},
        DamagedCase{"NotBase64AtAll", "%%%% not base64 at all %%%%", 0, kNotBase64, false},
        DamagedCase{"StrayCharacterInside",
                    QByteArray("[Config]\nLanguage=1\n").toBase64().insert(12, "."), 0, kNotBase64,
                    false},
        DamagedCase{"PaddingInTheMiddle",
                    QByteArray("[Config]\nLogo=1\n").toBase64() +
                        QByteArray("Language=1\n").toBase64(),
                    0, kNotBase64, false},
        DamagedCase{"Utf8TextAroundBase64", "é" + QByteArray("[Config]\nLanguage=1\n").toBase64(),
                    0, kNotBase64, false},
        DamagedCase{"SpacesAndTabsInside",
                    QByteArray("[Config]\nLanguage=1\n").toBase64().insert(4, " \t ").append(" \n"),
                    1, ""},
        DamagedCase{"BinaryJunk", QByteArray::fromHex("00ff10fe7f80c3a9e28241ff00").toBase64(), 0,
                    ""},
        DamagedCase{"TruncatedBase64",
                    QByteArray("[Config]\nLanguage=1\nLogo=1\n").toBase64().left(30), 1, ""},
        DamagedCase{"CrLfWrappedBase64",
                    QByteArray("[Config]\nLanguage=1\n").toBase64().insert(8, "\r\n"), 1, ""},
        DamagedCase{"NulInsideTheText", QByteArray("[Config]\nLanguage=1\nV=a\0b\n", 25).toBase64(),
                    1, ""},
        DamagedCase{"MebibyteLongValue",
                    ("[Config]\nLanguage=1\nLogo=" + QByteArray(1 << 20, 'x') + "\n").toBase64(), 1,
                    ""},
        DamagedCase{"SerialisedListOfTwoBillionItems", variant_list_bomb(0x7FFFFFF0).toBase64(), 1,
                    kSerialised},
        // As the settings fuzzer found it: a list of 0xF6E66696 items.
        DamagedCase{"SerialisedListAsFound",
                    "WXBnUGF0aD0iXFxjIgpMb2dvPUBWYXJpYW50KFwwXDBcMFx0NvbmZpZ10NCkxhbmd1YWdlPTENCk1T"
                    "X0Z1b4N2YpCg==",
                    0, kSerialised},
        DamagedCase{
            "SerialisedText",
            QByteArray("[Config]\nLanguage=1\nV=@Variant(\\0\\0\\0\\n\\0\\0\\0\\0)\n").toBase64(),
            1, kSerialised}),
    [](const ::testing::TestParamInfo<DamagedCase> &param) {
        return std::string(param.param.name);
    });

} // namespace
