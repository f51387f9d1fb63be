#ifndef UPGVERMANAGE_H
#define UPGVERMANAGE_H

#include "Utilities/singleton.h"

#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>

// One catalogue record: a hardware version key and the latest firmware versions for it, each a
// NUL-terminated UTF-8 text of at most 15 bytes.
struct UpgVerInfo
{
    char dev_hd_ver[16];
    char pu_soft_app_ver[16];
    char pu_soft_rtx_ver[16];
    char bs_soft_app_ver[16];
    char bs_soft_rtx_ver[16];
};

// The upgrade catalogue: the latest versions per hardware version and role, read once from
// "K2917_upg.ini", and the lookup of the firmware files below the catalogue folder.
class UpgVerManage : public QObject
{
    Q_OBJECT
    K2918_SINGLETON(UpgVerManage)
public:
    QString get_soft_app_ver(const QString &hwVersion, int role) const;
    QString get_soft_rtx_ver(const QString &hwVersion, int role) const;

    QString get_internal_upg_mcu_file(const QString &hwVersion, int role) const;
    QString get_internal_upg_rtx_file(const QString &hwVersion, int role) const;
    QString get_internal_upg_rtx_preloader_file(const QString &hwVersion, int role) const;
    QString get_internal_upg_rtx_flashloader_file(const QString &hwVersion, int role) const;

    QString get_internal_upg_config_path() const;
    // The folder of K2917_upg.ini and the firmware folders (and of the signed list of them).
    QString get_internal_upg_folder() const;
    // The hardware version keys of the catalogue's records, in their order.
    QStringList hardware_keys() const;

    // The hardware version text goes into file paths: it is usable only as one plain folder
    // name (not empty, no separator, not "." or "..", no control character).
    static bool is_safe_folder_name(const QString &name);

private:
    UpgVerManage();
    ~UpgVerManage() override;

    bool read_upg_list(QList<UpgVerInfo> &list);
    // The first record whose key occurs in hwVersion, or null.
    const UpgVerInfo *find_record(const QString &hwVersion) const;
    // The lookup shared by the four firmware files; func names the caller in the log.
    QString find_firmware_file(const QString &hwVersion, int role, const QString &subFolder,
                               const QString &nameTest, const char *func) const;

    QSettings *_pSettings = nullptr;
    QString _cfgPath;
    QList<UpgVerInfo> _upgList;
};

#endif // UPGVERMANAGE_H
