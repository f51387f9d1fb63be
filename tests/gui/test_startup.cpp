// Start-up: the language choice, the compiled-in translations and the start-up lines of the
// real program.
#include "Module/settingmanage.h"
#include "Utilities/inputdatamanage.h"
#include "testsupport.h"
#include "windows/k2918resources.h"
#include "workfolder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTranslator>

namespace {

// Covers the path from the Language setting to a translation file, loading both translations from
// the binary, what the real program writes at launch, and a singleton's teardown. The in-process
// language cases read the setting through SettingManage and destroy it after each read, so no case
// sees values held for another. The launch cases run the program as a child in a temporary folder,
// without a display or extra ports. They poll its debuglog.txt until a marker shows that the
// wanted lines are there, then kill it and judge the captured text.
class StartupTest : public TempDirTest
{
protected:
    void TearDown() override
    {
        SettingManage::destroy_instance();
        TempDirTest::TearDown();
    }
};

// A null ini writes no settings file at all. Nothing here removes a file written by an earlier
// call, so a missing-file case has to come before the others. Destroying the manager makes the
// next call build a new one.
QString language_file_for(const QByteArray &ini)
{
    if (!ini.isNull())
        write_encoded_settings(ini);
    const int language = SettingManage::get_instance()->get_value("Config/Language").toInt();
    SettingManage::destroy_instance();
    return k2918_translation_path(language);
}

} // namespace

TEST_F(StartupTest, LanguageSettingChoosesTheTranslation)
{
    // Only 1 selects English here; 2 is out of range and falls back to Chinese, and "abc" does too
    // because toInt() gives 0 for it.
    const struct
    {
        QByteArray ini;
        const char *file;
    } cases[] = {
        {QByteArray(), ":/tr/qlumo_zh_CN.qm"},
        {"[Config]\nLanguage=0\n", ":/tr/qlumo_zh_CN.qm"},
        {"[Config]\nLanguage=2\n", ":/tr/qlumo_zh_CN.qm"},
        {"[Config]\nLanguage=abc\n", ":/tr/qlumo_zh_CN.qm"},
        {"[Config]\nLanguage=1\n", ":/tr/qlumo_EN.qm"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ini.constData());
        EXPECT_EQ(language_file_for(c.ini), QString::fromLatin1(c.file));
    }
}

TEST_F(StartupTest, BothTranslationsAreCompiledIn)
{
    QTranslator english;
    ASSERT_TRUE(english.load(k2918_translation_path(1)));
    EXPECT_EQ(english.translate("MainWindow", "请连接设备"),
              QStringLiteral("Please connect the device"));
    QTranslator chinese;
    ASSERT_TRUE(chinese.load(k2918_translation_path(0)));
    // The source text is Chinese already, but QTranslator::translate returns a null string when it
    // has no entry, so this equality proves that the entry exists.
    EXPECT_EQ(chinese.translate("MainWindow", "请连接设备"), QString::fromUtf8("请连接设备"));
}

TEST_F(StartupTest, ProgramWritesTheStartupLinesFirst)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Set to empty so that a value inherited from the test's own environment cannot offer ports to
    // the child.
    env.insert("K2918_EXTRA_PORTS", "");
    tool.setProcessEnvironment(env);
    tool.setWorkingDirectory(tempPath());
    tool.start(QStringLiteral(K2918_BIN_DIR "/k2918tool"), QStringList());
    ASSERT_TRUE(tool.waitForStarted(30000));
    QByteArray log;
    const bool written = wait_until(
        [&] {
            QFile file("debuglog.txt");
            if (file.open(QIODevice::ReadOnly))
                log = file.readAll();
            // This marker ends the build line and the empty line after it, so a match means the
            // whole start-up block has been written.
            return log.contains("headset service \n\n");
        },
        30000);
    tool.kill();
    tool.waitForFinished(10000);
    ASSERT_TRUE(written) << log.constData();

    // an empty line, the 26-line banner (1546 bytes, CR LF), the build line, an empty line
    ASSERT_TRUE(log.startsWith("\n"));
    const int buildLine = log.indexOf("\r\n app build  time is ");
    ASSERT_GT(buildLine, 0);
    // Index 0 is the leading empty line, and buildLine points at the CR that ends the banner. The
    // slice takes that CR LF too: 1546 bytes from index 1 put buildLine at 1545 and the build line
    // at 1547.
    const QByteArray banner = log.mid(1, buildLine + 2 - 1);
    EXPECT_EQ(banner.size(), 1546);
    EXPECT_EQ(banner.count("\r\n"), 26);
    const int end = log.indexOf("\n\n", buildLine + 2);
    // The slice keeps the first of the two closing newlines; the pattern still matches, since $
    // also matches just before a final newline.
    const QString line = QString::fromLatin1(log.mid(buildLine + 2, end + 1 - (buildLine + 2)));
    const QRegularExpression form(
        QStringLiteral("^ app build  time is  [A-Z][a-z]{2} [ \\d]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d  "
                       "K2918 headset service $"));
    EXPECT_TRUE(form.match(line).hasMatch()) << line.toStdString();
}

// A folder without the publisher's files: the windows are the same, but the log and standard
// error say where the files go; a laid-out folder with them says nothing of it.
TEST_F(StartupTest, EmptyFolderIsToldOnStandardErrorAndInTheLog)
{
    for (const bool filled : {false, true}) {
        SCOPED_TRACE(filled ? "filled" : "empty");
        // Each run gets its own subfolder, so the filled run cannot read the log left by the empty
        // one.
        const QString dir = tempPath() + (filled ? "/filled" : "/empty");
        ASSERT_TRUE(QDir().mkpath(dir));
        if (filled) {
            ASSERT_TRUE(emu::make_work_folder(dir));
        }
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("K2918_EXTRA_PORTS", "");
        tool.setProcessEnvironment(env);
        tool.setWorkingDirectory(dir);
        tool.start(QStringLiteral(K2918_BIN_DIR "/k2918tool"), QStringList());
        ASSERT_TRUE(tool.waitForStarted(30000));
        // The main window's font comes after the folder's word, if any.
        QByteArray log;
        const bool scanned = wait_until(
            [&] {
                QFile file(dir + "/debuglog.txt");
                if (file.open(QIODevice::ReadOnly))
                    log = file.readAll();
                return log.contains("FontId_R:");
            },
            30000);
        tool.kill();
        tool.waitForFinished(10000);
        ASSERT_TRUE(scanned) << log.constData();
        // Read once the process has ended, when its error output has been collected.
        const QString err = QString::fromUtf8(tool.readAllStandardError());
        const QString word =
            QStringLiteral("Warning: working folder %1: settings/, internal_upg/ missing or empty; "
                           "k2918-station init DIR lays a folder out")
                .arg(dir);
        EXPECT_EQ(log.contains(word.toUtf8()), !filled) << log.constData();
        EXPECT_EQ(err.contains(QStringLiteral("Working folder %1:\n  internal_upg/  the "
                                              "publisher's firmware folder")
                                   .arg(dir)),
                  !filled)
            << err.toStdString();
    }
}

TEST(SingletonConvention, DestroyTwiceLogsDeleteOnce)
{
    // Stored so that the last check can tell a fresh instance from the destroyed one.
    InputDataManage::get_instance()->set_value("k", 5);
    EXPECT_EQ(InputDataManage::get_instance()->get_value("k").toInt(), 5);
    LogCapture log;
    InputDataManage::destroy_instance();
    InputDataManage::destroy_instance();
    // Exactly one message after two calls shows that destroying an absent instance logs nothing.
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_TRUE(log.messages()[0].contains("User/Utilities/inputdatamanage.cpp"));
    EXPECT_TRUE(log.messages()[0].endsWith("] \n delete"));
    EXPECT_FALSE(InputDataManage::get_instance()->contains("k"));
}
