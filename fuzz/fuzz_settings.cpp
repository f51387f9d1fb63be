// The settings decoding: arbitrary bytes as the encoded settings file, decoded by the store's
// construction and read through QSettings with every key the program reads, then re-encoded
// by its destruction. A file that is no Base64 text is not read, and left as it is.
//
// Beyond "no crash": nothing is ever deserialised (every value reads as a text or a list of
// texts, whatever '@' forms the input holds), and the plain text must survive the round trip. After
// the store is gone the encoded file holds the Base64 of the decoded text with every CR dropped
// (the store only reads), or is unchanged when nothing was decoded; the plain copy is removed.
#include "Module/settingmanage.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QVariant>

namespace {

const char *const kKeys[] = {
    "Config/Language",          "Config/Logo",
    "Config/MS_Func",           "Version/V",
    "Config/UpgPath",           "Config/CountryCodeChose",
    "Config/RTXNvsDefaultFlag", "CountryCode/",
    "CountryCode/China",
};

QByteArray read_all(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz_init_quiet();
    fuzz_absolute_args(argc, argv);
    fuzz_workdir();
    QDir().mkpath(QStringLiteral("settings"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString ini = QStringLiteral("settings/azI5MTcuaW5p");
    const QString tmp = QStringLiteral("settings/tmp");
    QFile::remove(tmp);
    if (!fuzz_write_file(ini, data, size))
        return 0;

    // The store reads a file that is Base64 text, white space (and the CRs a text read drops)
    // anywhere; any other file stays as it is.
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    QByteArray compact;
    for (const char c : input) {
        if (c != '\r' && c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f')
            compact += c;
    }
    const QByteArray::FromBase64Result decoding =
        QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    const bool read = size != 0 && bool(decoding);

    SettingManage *store = SettingManage::get_instance();
    FUZZ_CHECK(SettingManage::is_valid() == read);
    for (const char *key : kKeys) {
        const QVariant v = store->get_value(QString::fromLatin1(key));
        FUZZ_CHECK(!v.isValid() || v.userType() == QMetaType::QString ||
                   v.userType() == QMetaType::QStringList);
        // The conversions the program applies to what it reads.
        (void)v.toInt();
        const QString text = v.toString();
        bool ok = false;
        (void)text.toInt(&ok, 16);
        (void)text.toInt(&ok, 10);
        (void)text.toUtf8();
    }
    const QString chosen = store->get_value(QStringLiteral("Config/CountryCodeChose")).toString();
    (void)store->get_value(QStringLiteral("CountryCode/") + chosen).toString().toInt(nullptr, 16);
    SettingManage::destroy_instance();

    FUZZ_CHECK(!QFile::exists(tmp));
    // Not read, or nothing decoded (an empty plain copy is never encoded): the file is as it
    // was. Otherwise it holds the decoded text with every CR dropped, even when that leaves
    // nothing.
    const QByteArray decoded = read ? decoding.decoded : QByteArray();
    const QByteArray expected =
        decoded.isEmpty() ? input : QByteArray(decoded).replace('\r', QByteArray()).toBase64();
    FUZZ_CHECK(read_all(ini) == expected);
    return 0;
}
