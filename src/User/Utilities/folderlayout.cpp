#include "Utilities/folderlayout.h"

#include <QDir>
#include <QFileInfo>

QStringList FolderLayout::parts()
{
    return {QStringLiteral("settings"), QStringLiteral("internal_upg"), QStringLiteral("records")};
}

QStringList FolderLayout::missing(const QString &dir)
{
    QStringList out;
    // records/ is made by the service record's first row: its absence says nothing.
    for (const QString &part : {QStringLiteral("settings"), QStringLiteral("internal_upg")}) {
        const QDir folder(QDir(dir).filePath(part));
        if (!QFileInfo(folder.path()).isDir() ||
            folder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            out.append(part);
    }
    return out;
}

bool FolderLayout::make(const QString &dir, QString *error)
{
    if (!QDir().mkpath(dir) || !QFileInfo(dir).isDir()) {
        *error = QStringLiteral("cannot make the folder ") + dir;
        return false;
    }
    for (const QString &part : parts()) {
        const QString path = QDir(dir).filePath(part);
        if (!QDir().mkpath(path) || !QFileInfo(path).isDir()) {
            *error = QStringLiteral("cannot make the folder ") + path;
            return false;
        }
    }
    return true;
}

QString FolderLayout::guide(const QString &dir)
{
    return QStringLiteral("Working folder %1:\n"
                          "  internal_upg/  the publisher's firmware folder: its K2917_upg.ini and "
                          "the files it names\n"
                          "  settings/      the publisher's settings file\n"
                          "  records/       the service record, kept by the tool and the station\n")
        .arg(QDir(dir).absolutePath());
}
