#include "Module/upgvermanage.h"
#include "Module/settingmanage.h"
#include "Utilities/loghandler.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstring>

namespace {

const char *const kPlaceholderVersion = "V0.0.0.0";

// Folder holding the catalogue and the firmware folders; Config/UpgPath is read anew each time
// so that a changed setting moves the lookups at once.
QString catalogue_folder()
{
    // get_instance creates the settings store if none exists, so constructing this class or
    // looking up a file can bring the store to life.
    const QString upgPath =
        SettingManage::get_instance()->get_value(QStringLiteral("Config/UpgPath")).toString();
    // The path is relative to the working directory, not to the executable. A setting of "A" gives
    // ".//internal_upg/A", where the doubled slash counts as one.
    return QStringLiteral("./") + QStringLiteral("/internal_upg/") + upgPath;
}

// Copies text into a 16-byte record field; false when its UTF-8 form does not fit with its NUL.
bool fill_field(char (&field)[16], const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // Counts UTF-8 bytes, not characters: 15 bytes fit and 16 are refused, so five three-byte
    // characters fill the field exactly. A refusal leaves the field as it was.
    if (utf8.size() > int(sizeof(field)) - 1)
        return false;
    // The zeroing supplies the closing NUL, since memcpy brings over only the bytes of the text.
    memset(field, 0, sizeof(field));
    memcpy(field, utf8.constData(), size_t(utf8.size()));
    return true;
}

} // namespace

K2918_SINGLETON_IMPL(UpgVerManage)

UpgVerManage::UpgVerManage()
{
    // Without a catalogue file _pSettings stays null and the list empty: the object is still
    // usable, and its version queries return empty strings.
    _cfgPath = get_internal_upg_config_path();
    if (_cfgPath.isEmpty())
        return;
    _pSettings = new QSettings(_cfgPath, QSettings::IniFormat);
    // Set before the first value is read, so that non-ASCII text in the catalogue is decoded as
    // UTF-8.
    _pSettings->setIniCodec("UTF-8");
    read_upg_list(_upgList);
    for (const UpgVerInfo &info : qAsConst(_upgList)) {
        qDebug("dev_hd_ver:%s", info.dev_hd_ver);
        qDebug("pu_soft_app_ver:%s", info.pu_soft_app_ver);
        qDebug("pu_soft_rtx_ver:%s", info.pu_soft_rtx_ver);
        qDebug("bs_soft_app_ver:%s", info.bs_soft_app_ver);
        qDebug("bs_soft_rtx_ver:%s", info.bs_soft_rtx_ver);
    }
}

UpgVerManage::~UpgVerManage()
{
    delete _pSettings;
    _pSettings = nullptr;
}

bool UpgVerManage::read_upg_list(QList<UpgVerInfo> &list)
{
    if (!_pSettings)
        return false;
    // Cleared only once there are settings to read: a null _pSettings leaves the caller's list
    // alone, while an empty "upgrade/list" leaves it empty.
    list.clear();
    const QString text = _pSettings->value(QStringLiteral("upgrade/list")).toString();
    if (text.isEmpty())
        return false;
    const QStringList keys = text.split(QLatin1Char('%'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (keys.isEmpty())
        return false;
    // Each key is both the text matched against the hardware and the name of its own ini section:
    // "A%B" reads "A/PU_MCU_APP" and so on, then the same entries under B. A missing entry reads
    // as an empty text, which fits, so the record stays with that version empty.
    for (const QString &key : keys) {
        UpgVerInfo info;
        // A text cut to fit could match the wrong hardware: a record that does not fit is
        // left out whole.
        const bool fits =
            fill_field(info.dev_hd_ver, key) &&
            fill_field(info.pu_soft_app_ver,
                       _pSettings->value(key + QStringLiteral("/PU_MCU_APP")).toString()) &&
            fill_field(info.pu_soft_rtx_ver,
                       _pSettings->value(key + QStringLiteral("/PU_RTX_APP")).toString()) &&
            fill_field(info.bs_soft_app_ver,
                       _pSettings->value(key + QStringLiteral("/BS_MCU_APP")).toString()) &&
            fill_field(info.bs_soft_rtx_ver,
                       _pSettings->value(key + QStringLiteral("/BS_RTX_APP")).toString());
        // The && chain stops at the first text that does not fit, which leaves the later fields of
        // info uninitialised; nothing may read them before the record is dropped.
        if (!fits) {
            qDebug("upg record %s refused: a text is longer than 15 bytes",
                   key.toUtf8().constData());
            continue;
        }
        list.append(info);
    }
    return true;
}

const UpgVerInfo *UpgVerManage::find_record(const QString &hwVersion) const
{
    // The key is searched for inside hwVersion, not the reverse, and catalogue order decides: with
    // keys "V1" and "V1.2" listed in that order, "V1.2.0" gets the "V1" record. The returned
    // pointer refers into _upgList and holds only while that list is unchanged.
    for (const UpgVerInfo &info : _upgList) {
        if (hwVersion.indexOf(QString::fromUtf8(info.dev_hd_ver), 0, Qt::CaseSensitive) != -1)
            return &info;
    }
    return nullptr;
}

QString UpgVerManage::get_soft_app_ver(const QString &hwVersion, int role) const
{
    const UpgVerInfo *info = find_record(hwVersion);
    if (!info)
        return QString();
    if (role == 0)
        return QString::fromUtf8(info->bs_soft_app_ver);
    if (role == 1)
        return QString::fromUtf8(info->pu_soft_app_ver);
    // Reached only when the hardware has a record but the role is neither 0 nor 1; hardware
    // without a record has already given an empty string.
    return QString::fromLatin1(kPlaceholderVersion);
}

QString UpgVerManage::get_soft_rtx_ver(const QString &hwVersion, int role) const
{
    const UpgVerInfo *info = find_record(hwVersion);
    if (!info)
        return QString();
    if (role == 0)
        return QString::fromUtf8(info->bs_soft_rtx_ver);
    if (role == 1)
        return QString::fromUtf8(info->pu_soft_rtx_ver);
    return QString::fromLatin1(kPlaceholderVersion);
}

QString UpgVerManage::get_internal_upg_config_path() const
{
    QString path = catalogue_folder() + QStringLiteral("/K2917_upg.ini");
    const QFileInfo info(path);
    // QSettings opens whatever is there: a FIFO would block it for ever (and the program with
    // it), so anything but a regular file counts as no catalogue.
    if (info.exists() && !info.isFile()) {
        KLOG_TAG_IN("get_internal_upg_config_path")
            << "file is not a regular file, path = " << path;
        return QString();
    }
    if (info.exists()) {
        KLOG_TAG_IN("get_internal_upg_config_path") << "file exist, path = " << path;
        return path;
    }
    KLOG_TAG_IN("get_internal_upg_config_path") << "file not exist, path = " << path;
    return QString();
}

QString UpgVerManage::get_internal_upg_folder() const
{
    return catalogue_folder();
}

QStringList UpgVerManage::hardware_keys() const
{
    QStringList keys;
    for (const UpgVerInfo &info : _upgList)
        keys.append(QString::fromUtf8(info.dev_hd_ver));
    return keys;
}

bool UpgVerManage::is_safe_folder_name(const QString &name)
{
    // Only the whole names "." and ".." are refused here, so "V1..2" passes.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QString UpgVerManage::find_firmware_file(const QString &hwVersion, int role,
                                         const QString &subFolder, const QString &nameTest,
                                         const char *func) const
{
    QString path = catalogue_folder();
    if (role == 0) {
        path += QStringLiteral("/MASTER_HEADSET/");
    } else if (role == 1) {
        path += QStringLiteral("/SLAVE_HEADSET/");
    } else {
        KLOG_TAG_IN(func) << "Unknown Dev Type";
        return QString();
    }
    // The text comes from the headset: never let it lead the lookup out of the catalogue.
    if (!is_safe_folder_name(hwVersion)) {
        KLOG_TAG_IN(func) << "hardware version is not a plain folder name:" << hwVersion;
        return QString();
    }
    path += hwVersion + subFolder;

    // FIFOs, sockets, devices and dangling links are listed too (QDir::System): skipping them
    // would hand out the next name that matches, a file nobody meant to flash. The pre-flight
    // refuses such an entry by its name.
    const QStringList names =
        QDir(path).entryList(QDir::AllEntries | QDir::System, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : names) {
        if (name.contains(nameTest, Qt::CaseSensitive)) {
            path += name;
            break;
        }
    }
    const QFileInfo found(path);
    if (found.exists() || found.isSymLink()) {
        KLOG_TAG_IN(func) << "file exist, path = " << path;
        return path;
    }
    KLOG_TAG_IN(func) << "file not exist, path = " << path;
    return QString();
}

QString UpgVerManage::get_internal_upg_mcu_file(const QString &hwVersion, int role) const
{
    return find_firmware_file(hwVersion, role, QStringLiteral("/MCU/"), QStringLiteral(".bin"),
                              "get_internal_upg_mcu_file");
}

QString UpgVerManage::get_internal_upg_rtx_file(const QString &hwVersion, int role) const
{
    // Three lookups share the RTX folder and differ only in the name test, so the file names there
    // must keep these texts distinct.
    return find_firmware_file(hwVersion, role, QStringLiteral("/RTX/"), QStringLiteral(".spihex"),
                              "get_internal_upg_rtx_file");
}

QString UpgVerManage::get_internal_upg_rtx_preloader_file(const QString &hwVersion, int role) const
{
    return find_firmware_file(hwVersion, role, QStringLiteral("/RTX/"),
                              QStringLiteral("pre_loader.bin"),
                              "get_internal_upg_rtx_preloader_file");
}

QString UpgVerManage::get_internal_upg_rtx_flashloader_file(const QString &hwVersion,
                                                            int role) const
{
    return find_firmware_file(hwVersion, role, QStringLiteral("/RTX/"),
                              QStringLiteral("flash_loader.bin"),
                              "get_internal_upg_rtx_flashloader_file");
}
