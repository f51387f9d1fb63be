// The font loader: faces beside the executable, registered once, retried while missing.
#include "myfontloader.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QProcess>

namespace {

struct FontRun
{
    QList<int> ids;
    QStringList log;
};

FontRun run_font_child(const QString &program, const QStringList &indexes)
{
    QProcess child;
    child.setWorkingDirectory(QDir::currentPath());
    child.start(program, indexes);
    FontRun run;
    if (!child.waitForFinished(60000))
        return run;
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
    for (const QString &line : lines) {
        if (line.startsWith("id="))
            run.ids.append(line.mid(3).toInt());
        else if (!line.isEmpty())
            run.log.append(line);
    }
    return run;
}

class FontLoaderTest : public TempDirTest
{
};

} // namespace

TEST_F(FontLoaderTest, RegistersOnceAndLogsEveryCall)
{
    MyFontLoader *loader = MyFontLoader::get_instance();
    LogCapture log;
    const int first = loader->get_font_id(2);
    ASSERT_NE(first, -1);
    EXPECT_EQ(loader->get_font_id(2), first);
    EXPECT_EQ(log.count(QStringLiteral("FontId_R:%1").arg(first)), 2);
    const QStringList families = QFontDatabase::applicationFontFamilies(first);
    ASSERT_FALSE(families.isEmpty());
    EXPECT_EQ(families.first(), QStringLiteral("Noto Sans CJK SC"));
}

TEST_F(FontLoaderTest, EachFaceHasItsOwnIdAndLabel)
{
    MyFontLoader *loader = MyFontLoader::get_instance();
    LogCapture log;
    const int medium = loader->get_font_id(0);
    const int bold = loader->get_font_id(1);
    const int regular = loader->get_font_id(2);
    EXPECT_NE(medium, -1);
    EXPECT_NE(bold, -1);
    EXPECT_NE(regular, -1);
    EXPECT_NE(medium, bold);
    EXPECT_NE(bold, regular);
    EXPECT_TRUE(log.contains(QStringLiteral("FontId_M:%1").arg(medium)));
    EXPECT_TRUE(log.contains(QStringLiteral("FontId_B:%1").arg(bold)));
    EXPECT_TRUE(log.contains(QStringLiteral("FontId_R:%1").arg(regular)));
}

TEST_F(FontLoaderTest, IndexOutOfRangeGivesMinusOneAndLogsNothing)
{
    MyFontLoader *loader = MyFontLoader::get_instance();
    LogCapture log;
    for (int index : {-1, 3, 100}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(loader->get_font_id(index), -1);
    }
    EXPECT_TRUE(log.messages().isEmpty());
}

TEST_F(FontLoaderTest, StartedFromAnotherWorkingFolderStillFindsTheFaces)
{
    const FontRun run = run_font_child(QStringLiteral(K2918_BIN_DIR "/font_child"), {"0", "1", "2"});
    ASSERT_EQ(run.ids.size(), 3);
    for (int id : run.ids)
        EXPECT_NE(id, -1);
}

TEST_F(FontLoaderTest, MissingFontFolderIsRetriedAtEveryCall)
{
    // A copy of the program in a folder without Font/ beside it.
    const QString copy = QDir::current().filePath("font_child");
    ASSERT_TRUE(QFile::copy(QStringLiteral(K2918_BIN_DIR "/font_child"), copy));
    const FontRun run = run_font_child(copy, {"2", "2", "0"});
    EXPECT_EQ(run.ids, (QList<int>{-1, -1, -1}));
    EXPECT_EQ(run.log, (QStringList{"FontId_R:-1", "FontId_R:-1", "FontId_M:-1"}));
}
