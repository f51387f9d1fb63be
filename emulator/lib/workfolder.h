#ifndef EMU_WORKFOLDER_H
#define EMU_WORKFOLDER_H

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace emu {

// What make_work_folder writes; the defaults make a folder the tool can run a role switch from.
struct WorkFolderOptions
{
    QString upgPath = "K2918";             // Config/UpgPath, folder under internal_upg
    QStringList hwVersions = {"H1", "H2"}; // catalogue keys and firmware folders
    int language = 0;                      // Config/Language (1 English)
    int logo = 0;                          // Config/Logo
    int msFunc = 1;                        // Config/MS_Func
    QString version = "V1.0.0";            // Version/V
    QString country = "China";             // Config/CountryCodeChose (its code in the table: 1A)
    int rtxNvsDefaultFlag = 1;             // Config/RTXNvsDefaultFlag
    int mcuImageSize = 20 * 1024 + 300;    // bytes of each MCU image (not a multiple of 1024)
};

// The ini text of the settings file that make_work_folder encodes (LF line ends).
QByteArray settings_ini_text(const WorkFolderOptions &opt = WorkFolderOptions());

// Latest versions the catalogue names for hardware version index i (0-based) and role
// (0 master, 1 slave).
QString catalogue_mcu_version(int hwIndex, int role);
QString catalogue_rtx_version(int hwIndex, int role);

// The generated radio firmware as spihex text for a firmware version: three extended-address
// segments (three flash regions), a gap inside a frame, an odd-sized short last frame, LF ends.
QByteArray make_spihex(const QString &rtxVersion, quint32 seed);

// Writes settings/azI5MTcuaW5p and internal_upg/<UpgPath>/... into dir; false on a write error.
bool make_work_folder(const QString &dir, const WorkFolderOptions &opt = WorkFolderOptions());

} // namespace emu

#endif // EMU_WORKFOLDER_H
