#include "stationports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fnmatch.h>
#include <glob.h>

namespace {

// The path of a listed port: extra ports are listed by their path, system ports by their name
// under /dev.
QString path_of(const QString &listed)
{
    return listed.startsWith(QLatin1Char('/')) ? listed : QStringLiteral("/dev/") + listed;
}

// The path with every link resolved, or empty when it leads nowhere.
QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

QString absolute(const QString &name, const QString &base)
{
    return QDir::isAbsolutePath(name) ? name : QDir(base).absoluteFilePath(name);
}

// The listed port a path leads to (its own name, or the same canonical path), or empty.
QString listed_for(const QString &path, const QStringList &listed)
{
    for (const QString &port : listed) {
        if (port == path || path_of(port) == path)
            return port;
    }
    const QString target = canonical(path);
    if (target.isEmpty())
        return QString();
    for (const QString &port : listed) {
        if (canonical(path_of(port)) == target)
            return port;
    }
    return QString();
}

QStringList glob_paths(const QString &pattern)
{
    QStringList paths;
    glob_t found;
    if (::glob(QFile::encodeName(pattern).constData(), 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i)
            paths.append(QFile::decodeName(found.gl_pathv[i]));
    }
    ::globfree(&found);
    return paths;
}

// As the shell matches: a '*' or '?' never stands for a '/'.
bool fn_match(const QString &pattern, const QString &text)
{
    return ::fnmatch(QFile::encodeName(pattern).constData(), QFile::encodeName(text).constData(),
                     FNM_PATHNAME) == 0;
}

void add_once(QList<NamedPort> *out, const QString &listed, const QString &given)
{
    for (const NamedPort &p : qAsConst(*out)) {
        if (p.listed == listed)
            return;
    }
    out->append({listed, given});
}

} // namespace

bool is_port_glob(const QString &name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?')) ||
           name.contains(QLatin1Char('['));
}

QList<NamedPort> ports_named(const QString &name, const QStringList &listed, const QString &base)
{
    QList<NamedPort> out;
    if (name.isEmpty())
        return out;
    if (!is_port_glob(name)) {
        // The scanner's own name first: it needs no file behind it.
        QString port;
        for (const QString &p : listed) {
            if (p == name || path_of(p) == name)
                port = p;
        }
        if (port.isEmpty())
            port = listed_for(absolute(name, base), listed);
        if (!port.isEmpty())
            out.append({port, name});
        return out;
    }
    // Paths on the file system the glob matches, then listed names it matches as they are
    // ('ttyUSB*' for the system's ports, a glob over the extra ports' paths).
    for (const QString &path : glob_paths(absolute(name, base))) {
        const QString port = listed_for(path, listed);
        if (!port.isEmpty())
            add_once(&out, port, path);
    }
    for (const QString &port : listed) {
        if (fn_match(name, port) || fn_match(absolute(name, base), path_of(port)))
            add_once(&out, port, port);
    }
    return out;
}
