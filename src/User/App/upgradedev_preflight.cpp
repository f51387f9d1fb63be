// The pre-flight of the upgrade worker: before the first byte goes to the headset, the files the
// request needs are taken from the catalogue once and checked, so that no switch starts that
// cannot end in a correct headset (a refusal found half-way would leave the MCU on the other
// role and the radio in boot mode or erased).
#include "App/upgradedev.h"

#include "App/spihexflash.h"
#include "Module/upgvermanage.h"
#include "Utilities/loghandler.h"

#include <QFile>
#include <QFileInfo>

namespace {

bool usable(const UpgradeFile &file)
{
    return UpgradeFile::usable(file.path);
}

// The file's path for a log line, or what was looked for when the catalogue named none (or
// handed out the folder it looked in).
QString shown(const UpgradeFile &file, const char *lookedFor, const QString &hw)
{
    if (file.path.isEmpty())
        return QString::fromLatin1(lookedFor) + QStringLiteral(" for ") + hw;
    if (QFileInfo(file.path).isDir())
        return QString::fromLatin1(lookedFor) + QStringLiteral(" in ") + file.path;
    return file.path;
}

// Why the entry the catalogue named is no file at all, or empty when it is one (or is missing,
// or is the folder the catalogue hands out when no name matches). Its name matched, so it is
// refused as it is: reading a FIFO or a socket would wait for a writer, and a device is no image.
QString not_regular(const UpgradeFile &file)
{
    if (file.path.isEmpty())
        return QString();
    const QFileInfo info(file.path);
    if (info.isSymLink() && !info.exists())
        return QStringLiteral("a dangling symbolic link");
    if (info.exists() && !info.isFile() && !info.isDir())
        return QStringLiteral("a FIFO, socket or device");
    return QString();
}

void log_changed(const UpgradeFile &file)
{
    KLOG_TAG_IN("file_unchanged") << ("upgrade stopped, file changed since the pre-flight: " +
                                      file.path)
                                         .toUtf8()
                                         .constData();
}

void refuse(const QString &text)
{
    KLOG_TAG_IN("preflight") << text.toUtf8().constData();
}

// True, after its one log line, when the file is not one an upgrade can use; what names the
// file in that line, lookedFor the name the catalogue looked for.
bool refused_unusable(const UpgradeFile &file, const char *what, const char *lookedFor,
                      const QString &hw)
{
    if (usable(file))
        return false;
    const QString why = not_regular(file);
    if (!why.isEmpty()) {
        refuse(QStringLiteral("upgrade refused, %1 not a regular file: %2 (%3)")
                   .arg(QLatin1String(what), file.path, why));
        return true;
    }
    refuse(QStringLiteral("upgrade refused, ") + QLatin1String(what) +
           QStringLiteral(" missing or empty: ") + shown(file, lookedFor, hw));
    return true;
}

} // namespace

UpgradeFile UpgradeFile::take(const QString &path)
{
    UpgradeFile file;
    file.path = path;
    const QFileInfo info(path);
    file.exists = !path.isEmpty() && info.exists();
    if (file.exists) {
        file.size = info.size();
        file.modified = info.lastModified();
    }
    return file;
}

bool UpgradeFile::usable(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isReadable() && info.size() > 0;
}

bool UpgradeFile::changed() const
{
    const UpgradeFile now = take(path);
    return now.exists != exists || now.size != size || now.modified != modified;
}

qint64 UpgradeDev::preloader_size_limit()
{
    return qint64(RAW_ACK_POLLS - PRELOADER_MARGIN_MS) * (BOOT_BAUD / 10) / 1000;
}

void UpgradeDev::take_files()
{
    UpgVerManage *catalogue = UpgVerManage::get_instance();
    const QString &hw = _request.hardwareVersion;
    const int role = _request.role;
    _files = UpgradeFiles();
    if (_needFlags & UPG_MCU)
        _files.mcu = UpgradeFile::take(catalogue->get_internal_upg_mcu_file(hw, role));
    if (_needFlags & UPG_RTX) {
        _files.preloader =
            UpgradeFile::take(catalogue->get_internal_upg_rtx_preloader_file(hw, role));
        _files.flashloader =
            UpgradeFile::take(catalogue->get_internal_upg_rtx_flashloader_file(hw, role));
        _files.spihex = UpgradeFile::take(catalogue->get_internal_upg_rtx_file(hw, role));
    }
}

bool UpgradeDev::preflight()
{
    take_files();
    if ((_needFlags & UPG_MCU) && !preflight_mcu())
        return false;
    return !(_needFlags & UPG_RTX) || preflight_radio();
}

bool UpgradeDev::preflight_mcu()
{
    const UpgradeFile &mcu = _files.mcu;
    if (refused_unusable(mcu, "MCU image", "*.bin", _request.hardwareVersion))
        return false;
    if (mcu.size > UpgradeFiles::MCU_IMAGE_SIZE_MAX) {
        refuse(QStringLiteral("upgrade refused, MCU image too large: %1 (%2 bytes, at most %3)")
                   .arg(mcu.path)
                   .arg(mcu.size)
                   .arg(UpgradeFiles::MCU_IMAGE_SIZE_MAX));
        return false;
    }
    return true;
}

bool UpgradeDev::preflight_radio()
{
    const QString &hw = _request.hardwareVersion;
    const UpgradeFile &pre = _files.preloader;
    if (refused_unusable(pre, "RTX pre-loader", "pre_loader.bin", hw))
        return false;
    if (pre.size > LOADER_SIZE_MAX) {
        refuse(QStringLiteral("upgrade refused, RTX pre-loader too large for its 16-bit size "
                              "field: %1 (%2 bytes)")
                   .arg(pre.path)
                   .arg(pre.size));
        return false;
    }
    // The boot code answers the image's check byte only after the last byte arrived, and the
    // wait for it starts when the image is handed to the port: a longer image fails every time.
    if (pre.size > preloader_size_limit()) {
        refuse(QStringLiteral("upgrade refused, RTX pre-loader too large to pass at %1 baud "
                              "inside its %2 ms check: %3 (%4 bytes, at most %5)")
                   .arg(BOOT_BAUD)
                   .arg(RAW_ACK_POLLS)
                   .arg(pre.path)
                   .arg(pre.size)
                   .arg(preloader_size_limit()));
        return false;
    }
    const UpgradeFile &flash = _files.flashloader;
    if (refused_unusable(flash, "RTX flash loader", "flash_loader.bin", hw))
        return false;
    if (flash.size > LOADER_SIZE_MAX) {
        refuse(QStringLiteral("upgrade refused, RTX flash loader too large for its 16-bit size "
                              "field: %1 (%2 bytes)")
                   .arg(flash.path)
                   .arg(flash.size));
        return false;
    }
    const UpgradeFile &spihex = _files.spihex;
    if (refused_unusable(spihex, "RTX firmware", "*.spihex", hw))
        return false;
    // The whole file is scanned now: a broken one found later would leave the MCU on the other
    // role and the radio erased.
    SpihexFlashWriter writer;
    if (!writer.check_file(spihex.path)) {
        refuse(QStringLiteral("upgrade refused, RTX firmware unusable: %1 (%2)")
                   .arg(spihex.path, writer.refusal()));
        return false;
    }
    // A file rewritten while it was scanned is not the file that passed.
    return file_unchanged(spihex);
}

bool UpgradeDev::file_unchanged(const UpgradeFile &file)
{
    if (!file.changed())
        return true;
    log_changed(file);
    return false;
}

bool UpgradeDev::read_taken_file(const UpgradeFile &file, QByteArray &image)
{
    if (!file_unchanged(file))
        return false;
    QFile reader(file.path);
    if (!reader.open(QIODevice::ReadOnly))
        return false;
    image = reader.readAll();
    // Rewritten while it was read: what was read is not the checked file either.
    if (image.size() != file.size) {
        log_changed(file);
        return false;
    }
    return file_unchanged(file);
}
