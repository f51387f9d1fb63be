#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {
void quiet_handler(QtMsgType, const QMessageLogContext &, const QString &) {}
} // namespace

void fuzz_init_quiet()
{
    qInstallMessageHandler(quiet_handler);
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
    const qint64 written = size ? file.write(reinterpret_cast<const char *>(data), qint64(size)) : 0;
    file.close();
    return written == qint64(size);
}

void fuzz_fail(const char *what, const char *file, int line)
{
    fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    fflush(stderr);
    abort();
}
