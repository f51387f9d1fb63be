// The hidden settings-file editor: its form, what it shows, and what each way of closing it
// leaves in the encoded settings file and the plain copy.
#include "Module/settingmanage.h"
#include "testsupport.h"
#include "windows/settingsfiledialog.h"

#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QTest>
#include <QTranslator>

#include <memory>

namespace {

const char kIniPath[] = "settings/azI5MTcuaW5p";
const char kTmpPath[] = "settings/tmp";

QByteArray read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The plain text inside the encoded settings file.
QByteArray encoded_payload()
{
    return QByteArray::fromBase64(read_file(kIniPath));
}

class SettingsFileDialogTest : public TempDirTest
{
protected:
    void TearDown() override
    {
        delete _dialog.data();
        SettingManage::destroy_instance();
        TempDirTest::TearDown();
    }

    // Opens the editor the way the main window does.
    SettingsFileDialog *open_editor()
    {
        auto *dialog = new SettingsFileDialog(nullptr);
        dialog->setWindowTitle(QStringLiteral("ini文件编辑"));
        dialog->setModal(true);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        _dialog = dialog;
        return dialog;
    }

    QPlainTextEdit *editor() const { return _dialog->findChild<QPlainTextEdit *>("txed_File"); }
    QPushButton *button(const char *name) const { return _dialog->findChild<QPushButton *>(name); }

    // Processes events until the closed editor has deleted itself.
    bool editor_gone()
    {
        // Deferred deletes wait for an event loop level that tests never enter: deliver them.
        return wait_until(
            [this] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return _dialog.isNull();
            },
            10000);
    }

    QPointer<SettingsFileDialog> _dialog;
};

TEST_F(SettingsFileDialogTest, FormMatchesTheLayout)
{
    SettingsFileDialog dialog;
    EXPECT_EQ(dialog.objectName(), "SettingsFileDialog");
    EXPECT_EQ(dialog.size(), QSize(818, 722));
    EXPECT_EQ(dialog.windowTitle(), "Dialog");
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);

    auto *grid = dialog.findChild<QGridLayout *>("gridLayout");
    ASSERT_NE(grid, nullptr);
    auto *text = dialog.findChild<QPlainTextEdit *>("txed_File");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->styleSheet(), QStringLiteral("font: 15pt \"新宋体\";"));
    ASSERT_NE(grid->itemAtPosition(0, 0), nullptr);
    EXPECT_EQ(grid->itemAtPosition(0, 0)->widget(), text);

    auto *row = dialog.findChild<QHBoxLayout *>("horizontalLayout");
    ASSERT_NE(row, nullptr);
    ASSERT_NE(grid->itemAtPosition(1, 0), nullptr);
    EXPECT_EQ(grid->itemAtPosition(1, 0)->layout(), row);
    ASSERT_EQ(row->count(), 5);
    const char *const buttons[] = {"pb_SaveFile", "pb_Cancle"};
    const char *const texts[] = {"保存", "取消"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        QLayoutItem *item = row->itemAt(i);
        if (i % 2 == 0) {
            QSpacerItem *spacer = item->spacerItem();
            ASSERT_NE(spacer, nullptr);
            EXPECT_EQ(spacer->sizeHint(), QSize(40, 20));
            EXPECT_EQ(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
            EXPECT_EQ(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
        } else {
            auto *pb = qobject_cast<QPushButton *>(item->widget());
            ASSERT_NE(pb, nullptr);
            EXPECT_EQ(pb->objectName(), buttons[i / 2]);
            EXPECT_EQ(pb->text(), QString::fromUtf8(texts[i / 2]));
        }
    }
}

TEST_F(SettingsFileDialogTest, EnglishButtonTexts)
{
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(":/tr/qlumo_EN.qm")));
    QCoreApplication::installTranslator(&translator);
    {
        SettingsFileDialog dialog;
        EXPECT_EQ(dialog.findChild<QPushButton *>("pb_SaveFile")->text(), "Save");
        EXPECT_EQ(dialog.findChild<QPushButton *>("pb_Cancle")->text(), "Quit");
        EXPECT_EQ(dialog.windowTitle(), "Dialog");
    }
    QCoreApplication::removeTranslator(&translator);
}

struct OpenCase
{
    const char *name;
    QByteArray payload; // plain text inside the encoded file
    QString shown;      // what the editor shows
};

void PrintTo(const OpenCase &c, std::ostream *os)
{
    *os << c.name;
}

class SettingsFileDialogOpen : public SettingsFileDialogTest,
                               public ::testing::WithParamInterface<OpenCase>
{
};

TEST_P(SettingsFileDialogOpen, ShowsTheDecodedText)
{
    const OpenCase &c = GetParam();
    write_encoded_settings(c.payload);
    SettingManage::get_instance();
    ASSERT_TRUE(SettingManage::is_valid());
    LogCapture log;

    open_editor();
    EXPECT_EQ(editor()->toPlainText(), c.shown);
    // The store was released: it logged its end and no longer answers reads.
    EXPECT_EQ(log.countContaining(QStringLiteral("delete")), 2);
    EXPECT_FALSE(SettingManage::is_valid());
    EXPECT_TRUE(QFile::exists(kTmpPath));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SettingsFileDialogOpen,
    ::testing::Values(
        OpenCase{"lf", "[Config]\nLanguage=1\n", QStringLiteral("[Config]\nLanguage=1\n")},
        OpenCase{"crlf", "[Config]\r\nLogo=2\r\n", QStringLiteral("[Config]\nLogo=2\n")},
        OpenCase{"bom", "\xEF\xBB\xBF[Config]\nLanguage=0\n",
                 QStringLiteral("[Config]\nLanguage=0\n")},
        OpenCase{"chinese", "[Config]\nCountryCodeChose=中国\n",
                 QStringLiteral("[Config]\nCountryCodeChose=中国\n")},
        OpenCase{"nul", QByteArray("[Config]\nLogo=1\n\0junk", 21),
                 QStringLiteral("[Config]\nLogo=1\n")}),
    [](const ::testing::TestParamInfo<OpenCase> &param) { return std::string(param.param.name); });

TEST_F(SettingsFileDialogTest, SaveWritesTheEditedTextWithLfLineEnds)
{
    write_encoded_settings("[Config]\r\nLanguage=0\r\n");
    open_editor();
    const QString edited = QStringLiteral("[Config]\nLanguage=1\nLogo=2\n[Version]\nV=V2.3\n");
    editor()->setPlainText(edited);
    QTest::mouseClick(button("pb_SaveFile"), Qt::LeftButton);
    ASSERT_TRUE(editor_gone());

    EXPECT_EQ(read_file(kIniPath), edited.toUtf8().toBase64());
    EXPECT_FALSE(QFile::exists(kTmpPath));

    // The next store reads the saved values.
    EXPECT_EQ(SettingManage::get_instance()->get_value("Config/Logo").toInt(), 2);
    EXPECT_EQ(SettingManage::get_instance()->get_value("Version/V").toString(), "V2.3");
}

TEST_F(SettingsFileDialogTest, SaveDropsTheByteOrderMark)
{
    write_encoded_settings("\xEF\xBB\xBF[Config]\nLanguage=1\n");
    SettingManage::get_instance(); // as at start-up
    open_editor();
    QTest::mouseClick(button("pb_SaveFile"), Qt::LeftButton);
    ASSERT_TRUE(editor_gone());
    EXPECT_EQ(encoded_payload(), QByteArray("[Config]\nLanguage=1\n"));
}

TEST_F(SettingsFileDialogTest, SavedTextIsShownAtTheNextOpening)
{
    write_encoded_settings("[Config]\nLanguage=0\n");
    open_editor();
    editor()->setPlainText(QStringLiteral("[Config]\nLanguage=1\n名字=耳机\n"));
    QTest::mouseClick(button("pb_SaveFile"), Qt::LeftButton);
    ASSERT_TRUE(editor_gone());

    open_editor();
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("[Config]\nLanguage=1\n名字=耳机\n"));
}

// Every close but Save writes back the text shown at opening, whatever was typed meanwhile.
struct CloseCase
{
    const char *name;
    std::function<void(SettingsFileDialog *)> close;
};

void PrintTo(const CloseCase &c, std::ostream *os)
{
    *os << c.name;
}

class SettingsFileDialogClose : public SettingsFileDialogTest,
                                public ::testing::WithParamInterface<CloseCase>
{
};

TEST_P(SettingsFileDialogClose, WritesBackTheTextShownAtOpening)
{
    // CR LF inside the payload comes back as LF.
    write_encoded_settings("\xEF\xBB\xBF[Config]\r\nLanguage=1\r\n");
    SettingsFileDialog *dialog = open_editor();
    editor()->setPlainText(QStringLiteral("[Config]\nLanguage=0\n"));
    GetParam().close(dialog);
    ASSERT_TRUE(editor_gone());

    EXPECT_EQ(encoded_payload(), QByteArray("\xEF\xBB\xBF[Config]\nLanguage=1\n"));
    EXPECT_FALSE(QFile::exists(kTmpPath));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SettingsFileDialogClose,
    ::testing::Values(CloseCase{"cancel",
                                [](SettingsFileDialog *d) {
                                    QTest::mouseClick(d->findChild<QPushButton *>("pb_Cancle"),
                                                      Qt::LeftButton);
                                }},
                      // the window system's close button arrives as a close request
                      CloseCase{"window_close", [](SettingsFileDialog *d) { d->close(); }},
                      CloseCase{"escape",
                                [](SettingsFileDialog *d) { QTest::keyClick(d, Qt::Key_Escape); }}),
    [](const ::testing::TestParamInfo<CloseCase> &param) { return std::string(param.param.name); });

// A Save that would lose the settings (an emptied text, a plain file that cannot be written, an
// encoded file that cannot be written) is refused: one log line, a message, the editor stays
// open, and the previous settings stay in both files.
struct RefusedSaveCase
{
    const char *name;
    QByteArray text;     // typed into the editor
    qint64 fileLimit;    // largest file this process may write then; -1: no limit
    const char *logLine; // the one line logged
    const char *message; // the English message shown
};

class RefusedSaveTest : public SettingsFileDialogTest,
                        public ::testing::WithParamInterface<RefusedSaveCase>
{
};

TEST_P(RefusedSaveTest, TellsTheUserAndKeepsThePreviousSettings)
{
    const RefusedSaveCase &c = GetParam();
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(":/tr/qlumo_EN.qm")));
    QCoreApplication::installTranslator(&english);
    write_encoded_settings("[Config]\nLanguage=1\n");
    const QByteArray before = read_file(kIniPath);
    open_editor();
    const QByteArray plainBefore = read_file(kTmpPath);
    editor()->setPlainText(QString::fromUtf8(c.text));
    {
        std::unique_ptr<FileSizeLimit> full;
        if (c.fileLimit >= 0) {
            full = std::make_unique<FileSizeLimit>(c.fileLimit);
            ASSERT_TRUE(full->active());
        }
        LogCapture log;
        QTest::mouseClick(button("pb_SaveFile"), Qt::LeftButton);
        EXPECT_EQ(log.countContaining(QString::fromUtf8(c.logLine)), 1);
    }
    QCoreApplication::removeTranslator(&english);
    ASSERT_FALSE(_dialog.isNull());
    EXPECT_TRUE(_dialog->isVisible());
    auto *box = _dialog->findChild<QMessageBox *>(QStringLiteral("msg_SaveError"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), QString::fromUtf8(c.message));
    EXPECT_EQ(read_file(kIniPath), before);
    box->accept();

    // The editor is still usable; leaving it keeps the settings as they were.
    QTest::mouseClick(button("pb_Cancle"), Qt::LeftButton);
    ASSERT_TRUE(editor_gone());
    EXPECT_EQ(read_file(kIniPath), before);
    EXPECT_FALSE(QFile::exists(kTmpPath));
    EXPECT_FALSE(plainBefore.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Refused, RefusedSaveTest,
    ::testing::Values(
        RefusedSaveCase{"EmptiedText", "", -1, "Settings not saved: the text is empty",
                        "Settings not saved: the text is empty."},
        RefusedSaveCase{"BlankText", "  \n\n", -1, "Settings not saved: the text is empty",
                        "Settings not saved: the text is empty."},
        RefusedSaveCase{"FullDiskForThePlainFile", "[Config]\nV=" + QByteArray(3000, 'p') + "\n",
                        1000, "Settings not saved: ./settings/tmp cannot be written",
                        "Settings not saved: the settings file cannot be written."},
        // The plain text fits, its Base64 does not.
        RefusedSaveCase{"FullDiskForTheEncodedFile", "[Config]\nV=" + QByteArray(3000, 'p') + "\n",
                        3500, "Settings file ./settings/azI5MTcuaW5p not written",
                        "Settings not saved: the settings file cannot be written."}),
    [](const ::testing::TestParamInfo<RefusedSaveCase> &param) {
        return std::string(param.param.name);
    });

TEST_F(SettingsFileDialogTest, StoreRecreatedWhileOpenKeepsItsPlainFile)
{
    write_encoded_settings("[Config]\nLogo=0\n");
    open_editor();
    // A worker reads a setting while the editor is open: the store comes back on the same copy.
    EXPECT_EQ(SettingManage::get_instance()->get_value("Config/Logo").toInt(), 0);
    ASSERT_TRUE(SettingManage::is_valid());

    editor()->setPlainText(QStringLiteral("[Config]\nLogo=1\n"));
    QTest::mouseClick(button("pb_SaveFile"), Qt::LeftButton);
    ASSERT_TRUE(editor_gone());

    EXPECT_EQ(encoded_payload(), QByteArray("[Config]\nLogo=1\n"));
    EXPECT_EQ(read_file(kTmpPath), QByteArray("[Config]\r\nLogo=1\r\n"));

    // The store writes the copy back and removes it at its own end.
    SettingManage::destroy_instance();
    EXPECT_FALSE(QFile::exists(kTmpPath));
    EXPECT_EQ(encoded_payload(), QByteArray("[Config]\nLogo=1\n"));
}

TEST_F(SettingsFileDialogTest, NoSettingsFolderShowsEmptyTextAndWritesNothing)
{
    open_editor();
    EXPECT_TRUE(editor()->toPlainText().isEmpty());
    editor()->setPlainText(QStringLiteral("[Config]\nLanguage=1\n"));
    LogCapture log;
    QTest::mouseClick(button("pb_SaveFile"), Qt::LeftButton);
    // Nowhere to save: the user is told, and the editor stays for a Cancel.
    EXPECT_EQ(
        log.countContaining(QStringLiteral("Settings not saved: ./settings/tmp cannot be written")),
        1);
    ASSERT_FALSE(_dialog.isNull());
    EXPECT_NE(_dialog->findChild<QMessageBox *>(QStringLiteral("msg_SaveError")), nullptr);
    QTest::mouseClick(button("pb_Cancle"), Qt::LeftButton);
    ASSERT_TRUE(editor_gone());
    EXPECT_FALSE(QDir(QStringLiteral("settings")).exists());
}

TEST_F(SettingsFileDialogTest, MissingEncodedFileSaveCreatesIt)
{
    QDir().mkpath(QStringLiteral("settings"));
    open_editor();
    EXPECT_TRUE(editor()->toPlainText().isEmpty());
    editor()->setPlainText(QStringLiteral("[Config]\nMS_Func=1\n"));
    QTest::mouseClick(button("pb_SaveFile"), Qt::LeftButton);
    ASSERT_TRUE(editor_gone());
    EXPECT_EQ(encoded_payload(), QByteArray("[Config]\nMS_Func=1\n"));
    EXPECT_FALSE(QFile::exists(kTmpPath));
}

// A settings file that is no Base64 text (plain ini text put in its place) is neither decoded
// into garbage for the editor nor written back by a close that is no Save: it stays byte for
// byte, and the editor shows nothing of it.
TEST_F(SettingsFileDialogTest, UndecodableFileIsLeftAsItIsUnlessSaved)
{
    QDir().mkpath(QStringLiteral("settings"));
    const QByteArray plain = "[Config]\r\nLanguage=1\r\nLogo=2\r\n";
    {
        QFile f(kIniPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(plain);
    }
    SettingManage::get_instance(); // as at start-up
    EXPECT_FALSE(SettingManage::is_valid());
    LogCapture log;
    open_editor();
    EXPECT_TRUE(editor()->toPlainText().isEmpty()) << editor()->toPlainText().toStdString();
    EXPECT_EQ(log.count(QStringLiteral(
                  "Settings file ./settings/azI5MTcuaW5p not read: not Base64 text")),
              1);
    QTest::mouseClick(button("pb_Cancle"), Qt::LeftButton);
    ASSERT_TRUE(editor_gone());
    EXPECT_EQ(read_file(kIniPath), plain);
    EXPECT_FALSE(QFile::exists(kTmpPath));

    // A Save replaces it with the text typed, as for a missing file.
    open_editor();
    editor()->setPlainText(QStringLiteral("[Config]\nLanguage=1\n"));
    QTest::mouseClick(button("pb_SaveFile"), Qt::LeftButton);
    ASSERT_TRUE(editor_gone());
    EXPECT_EQ(encoded_payload(), QByteArray("[Config]\nLanguage=1\n"));
    EXPECT_EQ(SettingManage::get_instance()->get_value("Config/Language").toInt(), 1);
}

} // namespace
