#ifndef UPGRADEDEV_FILES_H
#define UPGRADEDEV_FILES_H

#include <QDateTime>
#include <QString>

// One firmware file of an upgrade as the pre-flight found it: its path, taken once from the
// catalogue, and what identifies its content then (size and modification time, and its SHA-256
// once the signed catalogue vouched for it), so that every later use can tell whether it still
// reads the file that was checked.
struct UpgradeFile
{
    QString path;
    bool exists = false;
    qint64 size = -1;
    QDateTime modified;
    // The content's SHA-256 (hex) the trust check passed; empty without a trusted key. A file
    // can be rewritten with its size and time kept: with a signature in force the content counts.
    QByteArray sha256;

    // The file at path as it is now.
    static UpgradeFile take(const QString &path);
    // True when the file at path is no longer the one taken (appeared, vanished, other size,
    // other modification time, other content when sha256 is known).
    bool changed() const;
    // A file an upgrade can use: a readable regular file with content (the catalogue hands out
    // the folder itself when no name matches, which must not pass).
    static bool usable(const QString &path);
};

// The four files of an upgrade: the MCU image, and the radio's pre-loader, flash loader and
// firmware (spihex). Only those the request needs are taken; the others keep empty paths.
struct UpgradeFiles
{
    // The largest MCU image the pre-flight lets through (4 MiB, documented in README.md). The
    // file information (0xA2) could announce up to 4 GiB in its 32-bit size field, but a real
    // image is a few hundred KiB and this bound lies well above any image of this headset: a
    // larger file is none, and streaming it would keep the headset in its boot code for hours.
    static constexpr qint64 MCU_IMAGE_SIZE_MAX = qint64(4) * 1024 * 1024;

    UpgradeFile mcu;
    UpgradeFile preloader;
    UpgradeFile flashloader;
    UpgradeFile spihex;
};

#endif // UPGRADEDEV_FILES_H
