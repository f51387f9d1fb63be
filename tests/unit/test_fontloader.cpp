// The font loader: faces beside the executable, registered once, retried while missing.
#include "Utilities/myfontloader.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QProcess>

namespace {

// What one run of the child program printed, sorted into ids and log lines, each in the order of
// the calls.
struct FontRun
{
    QList<int> ids;
    QStringList log;
};

// Asks for the faces in a separate process, because the loader in this one is a single shared
// instance that keeps what it has registered. The child prints "id=N" for each result; other
// non-empty lines are taken as its log.
FontRun run_font_child(const QString &program, const QStringList &indexes)
{
    QProcess child;
    child.setWorkingDirectory(QDir::currentPath());
    child.start(program, indexes);
    FontRun run;
    // If the child does not start or takes over 60 seconds, the run stays empty, and the callers'
    // checks on the ids then fail.
    if (!child.waitForFinished(60000))
        return run;
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
    for (const QString &line : lines) {
        // "id=-1" gives -1 from its fourth character on. The empty string after the last newline
        // falls through both branches.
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
    // The loader is shared by all tests of this process, so the face may already be registered;
    // only the equality of the two ids is relied on.
    const int first = loader->get_font_id(2);
    ASSERT_NE(first, -1);
    EXPECT_EQ(loader->get_font_id(2), first);
    // The second call reuses the id but still writes its log line, hence two.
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

// Ink of a text drawn with a font made from a face's first family at the default weight.
static int ink_of_face(int fontId)
{
    const QStringList families = QFontDatabase::applicationFontFamilies(fontId);
    // Kept apart from 0, which would mean that the font was found but drew nothing dark.
    if (families.isEmpty())
        return -1;
    QFont font(families.first());
    font.setPixelSize(40);
    QImage image(200, 60, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, QString::fromUtf8("主耳机"));
    painter.end();
    // Counts pixels darker than mid-grey, so the pale edges of smoothed strokes are left out and a
    // heavier face gives a higher number.
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += qGray(image.pixel(x, y)) < 128;
    return ink;
}

TEST_F(FontLoaderTest, FontFromEachFirstFamilyDrawsThatFace)
{
    MyFontLoader *loader = MyFontLoader::get_instance();
    QStringList families;
    for (int index = 0; index < 3; ++index) {
        const QStringList names =
            QFontDatabase::applicationFontFamilies(loader->get_font_id(index));
        ASSERT_FALSE(names.isEmpty());
        EXPECT_TRUE(names.first().startsWith(QStringLiteral("Noto Sans CJK SC")));
        // The first names must differ: a font is made from the family name alone, so two files
        // sharing a name could not be told apart.
        EXPECT_FALSE(families.contains(names.first())) << names.first().toStdString();
        families.append(names.first());
    }
    // the default weight of each family draws that file's own face: bold > medium > regular
    const int medium = ink_of_face(loader->get_font_id(0));
    const int bold = ink_of_face(loader->get_font_id(1));
    const int regular = ink_of_face(loader->get_font_id(2));
    EXPECT_GT(medium, regular);
    EXPECT_GT(bold, medium);
}

TEST_F(FontLoaderTest, IndexOutOfRangeGivesMinusOneAndLogsNothing)
{
    MyFontLoader *loader = MyFontLoader::get_instance();
    LogCapture log;
    // One below the range, the first index past the last face, and one far outside.
    for (int index : {-1, 3, 100}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(loader->get_font_id(index), -1);
    }
    // A missing face also gives -1 but logs it; the silence is what marks an index that is not
    // valid.
    EXPECT_TRUE(log.messages().isEmpty());
}

TEST_F(FontLoaderTest, StartedFromAnotherWorkingFolderStillFindsTheFaces)
{
    // The child runs in the test's folder, not beside its program, so looking for the fonts in the
    // working folder would give -1.
    const FontRun run =
        run_font_child(QStringLiteral(K2918_BIN_DIR "/font_child"), {"0", "1", "2"});
    ASSERT_EQ(run.ids.size(), 3);
    for (int id : run.ids)
        EXPECT_NE(id, -1);
}

TEST_F(FontLoaderTest, MissingFontFolderIsRetriedAtEveryCall)
{
    // A copy of the program in a folder without Font/ beside it.
    const QString copy = QDir::current().filePath("font_child");
    // QFile::copy carries the permissions over, so the copy can be run.
    ASSERT_TRUE(QFile::copy(QStringLiteral(K2918_BIN_DIR "/font_child"), copy));
    // Index 2 is asked for twice to show that a failed call does not silence the next: each gives
    // -1 and its own log line.
    const FontRun run = run_font_child(copy, {"2", "2", "0"});
    EXPECT_EQ(run.ids, (QList<int>{-1, -1, -1}));
    EXPECT_EQ(run.log, (QStringList{"FontId_R:-1", "FontId_R:-1", "FontId_M:-1"}));
}
