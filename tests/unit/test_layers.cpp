// The layers of ARCHITECTURE.md hold in the sources: no include of src/User goes up a layer, and
// the system's own headers are included only by the platform's code (and the FIFO module's POSIX
// threads), so that a port replaces one folder.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

const QString kUser = QStringLiteral(K2918_SOURCE_DIR "/src/User/");

// Files of the hub; the rest of Module/ (outside cmd_test/) is catalogue, settings and records.
const char *const kHub[] = {"Module/buffmanage", "Module/communication", "Module/fifomsg",
                            "Module/sessionwait"};

// The layer of a file below src/User, from the bottom up, as ARCHITECTURE.md's table has them.
int layer_of(const QString &path)
{
    if (path.startsWith(QLatin1String("platform/")) || path.startsWith(QLatin1String("Utilities/")))
        return 0;
    if (path.startsWith(QLatin1String("transport/")))
        return 1;
    if (path.startsWith(QLatin1String("Module/cmd_test/")) ||
        path.startsWith(QLatin1String("App/")))
        return 4;
    if (path.startsWith(QLatin1String("Module/"))) {
        for (const char *hub : kHub) {
            if (path.startsWith(QLatin1String(hub) + QLatin1Char('.')))
                return 2;
        }
        return 3;
    }
    if (path.startsWith(QLatin1String("windows/")))
        return 5;
    return -1;
}

struct Include
{
    QString file;   // below src/User
    QString target; // as the include names it
};

QList<Include> includes(const QRegularExpression &form)
{
    QList<Include> found;
    QDirIterator it(kUser, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString file_name = path.mid(kUser.size());
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            const QRegularExpressionMatch m = form.match(line);
            if (m.hasMatch())
                found.append({file_name, m.captured(1)});
        }
    }
    return found;
}

} // namespace

TEST(LayersTest, EveryFileHasALayer)
{
    const QList<Include> all =
        includes(QRegularExpression(QStringLiteral("^#include [\"<](.+)[\">]")));
    ASSERT_FALSE(all.isEmpty()) << "no sources found below " << kUser.toStdString();
    for (const Include &inc : all)
        EXPECT_GE(layer_of(inc.file), 0) << inc.file.toStdString();
}

TEST(LayersTest, NoIncludeGoesUpALayer)
{
    const QList<Include> ours = includes(QRegularExpression(QStringLiteral("^#include \"(.+)\"")));
    int checked = 0;
    for (const Include &inc : ours) {
        const int to = layer_of(inc.target);
        if (to < 0)
            continue; // a generated form header (ui_*.h) or another folder's own file
        ++checked;
        EXPECT_LE(to, layer_of(inc.file))
            << inc.file.toStdString() << " includes " << inc.target.toStdString();
    }
    EXPECT_GT(checked, 100);
}

TEST(LayersTest, SystemHeadersOnlyInThePlatformsCode)
{
    // POSIX and Linux headers; the standard C and C++ headers and Qt's are the same everywhere.
    const QRegularExpression system(
        QStringLiteral("^(unistd|poll|fcntl|termios|malloc|pthread|dlfcn|signal)\\.h$|^sys/|^linux/"
                       "|^windows\\.h$"));
    const QList<Include> all = includes(QRegularExpression(QStringLiteral("^#include <(.+)>")));
    for (const Include &inc : all) {
        if (!system.match(inc.target).hasMatch())
            continue;
        const bool platformCode = inc.file.startsWith(QLatin1String("platform/")) &&
                                  inc.file.count(QLatin1Char('/')) == 2;
        // The FIFO module runs on POSIX threads (README, "Porting").
        const bool fifoThreads = inc.file == QLatin1String("transport/fifo.cpp") &&
                                 inc.target == QLatin1String("pthread.h");
        EXPECT_TRUE(platformCode || fifoThreads)
            << inc.file.toStdString() << " includes <" << inc.target.toStdString() << ">";
    }
}
