// The pre-flight of the upgrade worker: before the first byte goes to the headset, the files the
// request needs are taken from the catalogue once and checked, so that no switch starts that
// cannot end in a correct headset (a refusal found half-way would leave the MCU on the other
// role and the radio in boot mode or erased).
#include "App/upgradedev.h"

#include "App/spihexflash.h"
#include "Module/firmwaretrust.h"
#include "Module/upgvermanage.h"
#include "Utilities/loghandler.h"

#include <QCryptographicHash>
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
    if (now.exists != exists || now.size != size || now.modified != modified)
        return true;
    return !sha256.isEmpty() && FirmwareTrust::file_sha256(path) != sha256;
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
    // The keys and the signed list are read for each switch: a key installed or a catalogue
    // re-signed counts from the next switch on.
    FirmwareTrust trust;
    trust.load(UpgVerManage::get_instance()->get_internal_upg_folder());
    if (!trust.in_force())
        KLOG_TAG_IN("preflight") << "firmware signatures not checked: no trusted key";
    if ((_needFlags & UPG_MCU) && !preflight_mcu())
        return false;
    if ((_needFlags & UPG_RTX) && !preflight_radio())
        return false;
    return preflight_trust(trust);
}

bool UpgradeDev::preflight_trust(const FirmwareTrust &trust)
{
    if (!trust.in_force())
        return true;
    for (UpgradeFile *file :
         {&_files.mcu, &_files.preloader, &_files.flashloader, &_files.spihex}) {
        if (file->path.isEmpty())
            continue; // not one the request needs
        QByteArray sha256;
        const Trust state = trust.check_file(file->path, &sha256);
        if (state != Trust::Trusted) {
            refuse(QStringLiteral("upgrade refused, firmware not trusted: %1 (%2)")
                       .arg(file->path, QLatin1String(trust_reason(state))));
            _trail.set_cause(trust_error(state));
            return false;
        }
        // From now on every use compares the content with what was checked.
        file->sha256 = sha256;
    }
    return true;
}

int UpgradeDev::need_flags(const UpgradeRequest &request)
{
    int flags = 0;
    if (request.targetMcuVersion.indexOf(request.currentMcuVersion, 0, Qt::CaseSensitive) == -1)
        flags |= UPG_MCU;
    if (request.targetRtxVersion.indexOf(request.currentRtxVersion, 0, Qt::CaseSensitive) == -1)
        flags |= UPG_RTX;
    return flags;
}

bool UpgradeDev::dry_run(const UpgradeRequest &request, UpgradeFiles *files, QString *refusal)
{
    _request = request;
    _needFlags = need_flags(request);
    // The trail keeps this thread's lines: the last one is the refusal.
    _trail.begin();
    _trail.set_stage(Stage::Preflight);
    const bool ok = preflight();
    if (!ok)
        *refusal = _trail.end_line();
    _trail.end();
    *files = _files;
    return ok;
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

bool UpgradeDev::sent_as_checked(const UpgradeFile &file, const QByteArray &sentSha256)
{
    if (file.sha256.isEmpty() || sentSha256 == file.sha256)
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
    const bool otherContent =
        !file.sha256.isEmpty() &&
        QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex() != file.sha256;
    if (image.size() != file.size || otherContent) {
        log_changed(file);
        return false;
    }
    return file_unchanged(file);
}
