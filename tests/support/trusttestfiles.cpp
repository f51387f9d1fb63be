/*
 * Signs a firmware folder by running minisign and sha256sum as child processes. Both go through
 * one helper, so a program that cannot start, runs too long or exits non-zero comes back as false.
 * Publishing collects the files, hashes them into SHA256SUMS and signs that list, with a secret
 * key that must already exist.
 */
#include "trusttestfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

namespace trusttest {

namespace {

// Runs program in dir with no standard input (minisign would ask for a password there); true
// when it ended with status 0. stdoutFile receives its standard output when not empty.
bool run(const QString &dir, const QString &program, const QStringList &args,
         const QString &stdoutFile = QString())
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setStandardInputFile(QProcess::nullDevice());
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile);
    p.start(program, args);
    // On a timeout the QProcess destructor kills a child that is still running.
    if (!p.waitForStarted(30000) || !p.waitForFinished(60000))
        return false;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

bool make_key_pair(const QString &dir, const QString &name)
{
    // The folder becomes the child's working directory, so it has to exist before the start.
    QDir().mkpath(dir);
    return run(dir, QStringLiteral("minisign"),
               {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"),
                name + QStringLiteral(".pub"), QStringLiteral("-s"),
                name + QStringLiteral(".sec")});
}

bool sign(const QString &secretKey, const QString &file, bool legacy, const QString &comment)
{
    QStringList args = {QStringLiteral("-S"), QStringLiteral("-s"),
                        QDir().absoluteFilePath(secretKey), QStringLiteral("-m"),
                        QDir().absoluteFilePath(file)};
    if (legacy)
        args << QStringLiteral("-l");
    if (!comment.isEmpty())
        args << QStringLiteral("-t") << comment;
    return run(QDir::currentPath(), QStringLiteral("minisign"), args);
}

bool write_sums(const QString &folder, const QStringList &files)
{
    return run(folder, QStringLiteral("sha256sum"), files,
               QDir(folder).absoluteFilePath(QStringLiteral("SHA256SUMS")));
}

QStringList firmware_files(const QString &folder)
{
    const QDir root(QDir(folder).absolutePath());
    QStringList files;
    QDirIterator it(root.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = root.relativeFilePath(it.next());
        // Paths are relative to the root, so only top-level names match: sub/K2917_upg.ini is
        // still listed. The prefix also covers SHA256SUMS.minisig, so publishing again doesn't
        // list the earlier output.
        if (relative == QLatin1String("K2917_upg.ini") || relative.startsWith("SHA256SUMS"))
            continue;
        files << relative;
    }
    // QDirIterator promises no order; sorting keeps the list reproducible.
    files.sort();
    return files;
}

bool publish(const QString &folder, const QString &secretKey, bool legacy, const QString &comment)
{
    // The signature covers the list's bytes, so the list is written first, and a failure there
    // skips signing.
    return write_sums(folder, firmware_files(folder)) &&
           sign(secretKey, QDir(folder).filePath(QStringLiteral("SHA256SUMS")), legacy, comment);
}

} // namespace trusttest
