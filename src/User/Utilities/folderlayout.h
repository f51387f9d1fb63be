#ifndef FOLDERLAYOUT_H
#define FOLDERLAYOUT_H

#include <QString>
#include <QStringList>

// The working folder's layout, which the tool and the station both read: settings/ holds the
// settings file, internal_upg/ the publisher's firmware folder with its catalogue, records/
// the service record. The desktop launcher and the station's init make it.
class FolderLayout
{
public:
    // "settings", "internal_upg", "records"
    static QStringList parts();
    // The parts that the publisher's files go into and that dir lacks or holds empty
    // (settings, internal_upg): a tool started there finds no settings or no firmware.
    static QStringList missing(const QString &dir);
    // Makes dir and each of its parts that is not there yet (nothing in them is touched);
    // false with a one-line reason when a part cannot be made.
    static bool make(const QString &dir, QString *error);
    // Where the publisher's firmware and settings go in dir, for a person to read.
    static QString guide(const QString &dir);
};

#endif // FOLDERLAYOUT_H
