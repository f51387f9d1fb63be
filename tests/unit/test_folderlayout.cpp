// The working folder's layout as the station's init and the desktop launcher make it, and what
// a folder lacks for the publisher's files.
#include "Utilities/folderlayout.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

class FolderLayoutTest : public TempDirTest
{
};

} // namespace

TEST_F(FolderLayoutTest, MakesEveryPartAndKeepsWhatIsThere)
{
    const QString dir = QDir(tempPath()).filePath(QStringLiteral("a/b/k2918"));
    EXPECT_EQ(FolderLayout::missing(dir), (QStringList{"settings", "internal_upg"}));
    QString error;
    ASSERT_TRUE(FolderLayout::make(dir, &error)) << error.toStdString();
    for (const QString &part : FolderLayout::parts())
        EXPECT_TRUE(QFileInfo(QDir(dir).filePath(part)).isDir()) << part.toStdString();
    // Laid out, it still has nothing of the publisher's.
    EXPECT_EQ(FolderLayout::missing(dir), (QStringList{"settings", "internal_upg"}));
    QFile file(QDir(dir).filePath(QStringLiteral("settings/azI5MTcuaW5p")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("kept");
    file.close();
    EXPECT_EQ(FolderLayout::missing(dir), QStringList{"internal_upg"});
    ASSERT_TRUE(QDir(dir).mkpath(QStringLiteral("internal_upg/K2918")));
    EXPECT_TRUE(FolderLayout::missing(dir).isEmpty());
    // A second run keeps the publisher's files in place.
    ASSERT_TRUE(FolderLayout::make(dir, &error)) << error.toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("kept"));
}

TEST_F(FolderLayoutTest, MissingNamesOnlyThePartsThatAreNoFoldersOrEmpty)
{
    const QDir dir(tempPath());
    ASSERT_TRUE(dir.mkpath(QStringLiteral("internal_upg/K2918")));
    // A file of the part's name holds nothing the tool could read.
    QFile file(dir.filePath(QStringLiteral("settings")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(FolderLayout::missing(tempPath()), QStringList{"settings"});
    QString error;
    EXPECT_FALSE(FolderLayout::make(tempPath(), &error));
    EXPECT_EQ(error, QStringLiteral("cannot make the folder ") + dir.filePath("settings"));
}

TEST_F(FolderLayoutTest, GuideNamesWhereThePublishersFilesGo)
{
    const QString guide = FolderLayout::guide(tempPath());
    EXPECT_TRUE(guide.startsWith(QStringLiteral("Working folder %1:\n").arg(tempPath())));
    EXPECT_TRUE(guide.contains(QStringLiteral("\n  internal_upg/  the publisher's firmware")));
    EXPECT_TRUE(guide.contains(QStringLiteral("\n  settings/      the publisher's settings")));
    EXPECT_TRUE(guide.contains(QStringLiteral("\n  records/ ")));
}
