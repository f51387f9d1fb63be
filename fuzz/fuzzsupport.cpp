#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
void quiet_handler(QtMsgType, const QMessageLogContext &, const QString &) {}
} // namespace

void fuzz_init_quiet()
{
    qInstallMessageHandler(quiet_handler);
}

void fuzz_absolute_args(int *argc, char ***argv)
{
    // The new texts live until the process ends, as argv's own do.
    for (int i = 1; i < *argc; ++i) {
        const QByteArray arg((*argv)[i]);
        QByteArray prefix;
        QByteArray path = arg;
        for (const char *flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
            if (arg.startsWith(flag)) {
                prefix = flag;
                path = arg.mid(int(strlen(flag)));
            }
        }
        if (path.isEmpty() || (prefix.isEmpty() && arg.startsWith('-')) || path.startsWith('/'))
            continue;
        QByteArray absolute =
            QDir::current().absoluteFilePath(QString::fromLocal8Bit(path)).toLocal8Bit();
        // an artifact prefix is a path prefix, often ending in '/': keep that ending
        if (path.endsWith('/') && !absolute.endsWith('/'))
            absolute += '/';
        (*argv)[i] = strdup((prefix + absolute).constData());
    }
}

QString fuzz_workdir()
{
    // Removed when libFuzzer ends the process through exit() (time or run limit reached); a
    // crashing input leaves it behind for a look.
    static QTemporaryDir *dir = nullptr;
    if (!dir) {
        dir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/k2918fuzz-XXXXXX"));
        if (!dir->isValid() || !QDir::setCurrent(dir->path())) {
            fprintf(stderr, "cannot make a working folder\n");
            abort();
        }
        std::atexit([] {
            QDir::setCurrent(QDir::tempPath());
            delete dir;
            dir = nullptr;
        });
    }
    return dir->path();
}

bool fuzz_write_file(const QString &path, const uint8_t *data, size_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const qint64 written =
        size ? file.write(reinterpret_cast<const char *>(data), qint64(size)) : 0;
    file.close();
    return written == qint64(size);
}

void fuzz_fail(const char *what, const char *file, int line)
{
    fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    fflush(stderr);
    abort();
}
