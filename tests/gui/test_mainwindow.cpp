// The main window: its form, the scan state table, the dots animation, drag and click, the
// hidden access to the settings-file editor, and the close sequence.
#include "App/uartprobe.h"
#include "Module/buffmanage.h"
#include "Module/communication.h"
#include "Module/settingmanage.h"
#include "Module/upgvermanage.h"
#include "Utilities/myfontloader.h"
#include "testsupport.h"
#include "windows/devcarddialog.h"
#include "windows/mainwindow.h"
#include "windows/settingsfiledialog.h"
#include "windows/uimanage.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#include <cstring>
#include <memory>

namespace {

// The status texts without their dots, as shown when no translator is installed.
// EnglishStatusTexts checks the translated ones.
const QString kConnect = QStringLiteral("请连接设备");
const QString kClickToScan = QStringLiteral("点击屏幕扫描");
const QString kExiting = QStringLiteral("正在退出");

// Generous bound for anything that waits on the scanner's thread or the event loop.
constexpr int kWaitMs = 20000;

// Owns the window and the log capture for one test, and takes the tool down again afterwards,
// because the scanner, the card manager and the stores are singletons that would carry their state
// into the next test.
class MainWindowTest : public TempDirTest
{
protected:
    // The settings must be in the temporary folder before a window is made, so tests call
    // make_window themselves and may rewrite the file first.
    void SetUp() override
    {
        TempDirTest::SetUp();
        write_encoded_settings("[Config]\nLogo=0\nMS_Func=1\n");
    }

    // Editors go first because they are modal and would stand before the window. The window is
    // closed here unless the test did so, since closing runs the shutdown sequence; the temporary
    // folder goes last, after whatever still writes into it.
    void TearDown() override
    {
        close_editors();
        if (_window && !_closed)
            _window->close();
        _window.reset();
        // Whatever the test left (a window never made, or a close that failed).
        shutdown_tool();
        TempDirTest::TearDown();
    }

    // Replaces a window held from before, so a test that makes several should close the earlier
    // one first, as LogoSettingChoosesTheLogo does.
    MainWindow *make_window()
    {
        _window = std::make_unique<MainWindow>();
        _window->show();
        return _window.get();
    }

    // Closes without destroying: the object stays, so a test can still read its label and timers.
    // The flag keeps TearDown from closing it a second time.
    void close_window()
    {
        _window->close();
        _closed = true;
    }

    QLabel *note() const { return _window->findChild<QLabel *>("lb_LinkNote"); }

    // The status text as the dots animation shows it (the label minus its dots), read from
    // the next tick on.
    QString status_after_next_tick()
    {
        // Emptying the label makes the next non-empty text the work of a later tick, not a
        // leftover from before the state changed. If no tick comes within the limit, the result is
        // empty and matches none of the expected texts.
        note()->clear();
        if (!wait_until([this] { return !note()->text().isEmpty(); }, kWaitMs))
            return QString();
        QString text = note()->text();
        // The number of dots depends on the tick, so all are cut: a label of kConnect with two
        // dots gives kConnect.
        while (text.endsWith(QLatin1Char('.')))
            text.chop(1);
        return text;
    }

    // The scanner tells its own state: a Start while started logs "Already started!".
    bool scanner_running()
    {
        // Counts before and after instead of searching for the line, because an earlier call may
        // already have logged it. A scanner that was stopped is really started for a moment, which
        // is why tests tend to ask this last.
        const int before = _log.countContaining(QStringLiteral("Already started!"));
        UartProbe::get_instance()->Start();
        if (_log.countContaining(QStringLiteral("Already started!")) > before)
            return true;
        UartProbe::get_instance()->Stop(); // undo the probe's own start
        return false;
    }

    // The scanner reports a find on its own thread (the card manager's blocking connection
    // must not be entered from the user-interface thread).
    void report_find()
    {
        std::unique_ptr<QThread> thread(
            QThread::create([] { emit UartProbe::get_instance()->signal_find_dev(); }));
        thread->start();
        // wait_until is used rather than a blocking join of the thread: the emitting thread may be
        // held until the user-interface thread has handled the signal, and if that thread were
        // blocked here neither could go on.
        ASSERT_TRUE(wait_until([&] { return thread->isFinished(); }, kWaitMs));
    }

    // Takes a global position and derives the local one from where the window is now. During a
    // drag the window moves between events, so a fixed local position would describe a different
    // point of the screen.
    void send_mouse(QEvent::Type type, Qt::MouseButton button, const QPoint &global)
    {
        // A release reports no button as still held, while a press and a move report the given
        // one. This is how a real mouse reports a single button, and a move without it would not
        // look like a drag.
        const Qt::MouseButtons buttons =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, QPointF(_window->mapFromGlobal(global)), QPointF(global), button,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(_window.get(), &event);
    }

    // Press and release at one point with no move between them, which the window treats as a
    // click. The events go straight to the window, so no child widget under the point takes part.
    void click(Qt::MouseButton button = Qt::LeftButton)
    {
        const QPoint at = _window->mapToGlobal(QPoint(300, 150));
        send_mouse(QEvent::MouseButtonPress, button, at);
        send_mouse(QEvent::MouseButtonRelease, button, at);
    }

    // Hidden editors are passed over: one that was closed may still exist until its deferred
    // deletion is carried out, and it must not count as open.
    static SettingsFileDialog *open_editor()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<SettingsFileDialog *>(w))
                if (d->isVisible())
                    return d;
        return nullptr;
    }

    static void close_editors()
    {
        // Runs until no visible editor is left. Each one deletes itself some time after close, so
        // the guard is watched and deferred deletions are sent by hand; returning earlier would
        // leave a dying dialog to the next step.
        while (SettingsFileDialog *d = open_editor()) {
            QPointer<SettingsFileDialog> guard(d);
            d->close();
            wait_until(
                [&] {
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                    return guard.isNull();
                },
                kWaitMs);
        }
    }

    // Declared before the window, so it is set up first and destroyed last, and captures what the
    // window logs in between.
    LogCapture _log;
    std::unique_ptr<MainWindow> _window;
    // Tells TearDown that the close sequence has already been started. A test that closes the
    // window by another way than close_window must set it itself.
    bool _closed = false;
};

TEST_F(MainWindowTest, FormMatchesTheLayout)
{
    MainWindow *w = make_window();
    EXPECT_EQ(w->objectName(), "MainWindow");
    // The same size as minimum and maximum is what makes the window fixed.
    EXPECT_EQ(w->size(), QSize(610, 330));
    EXPECT_EQ(w->minimumSize(), QSize(610, 330));
    EXPECT_EQ(w->maximumSize(), QSize(610, 330));
    EXPECT_EQ(w->styleSheet(), "border-radius:15px;\n\n\n");
    EXPECT_EQ(w->windowTitle(), "MainWindow");
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w->testAttribute(Qt::WA_TranslucentBackground));

    auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(w->graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->offset(), QPointF(0, 0));
    EXPECT_EQ(shadow->color(), QColor("#444444"));
    EXPECT_EQ(shadow->blurRadius(), 10);

    QWidget *central = w->centralWidget();
    ASSERT_NE(central, nullptr);
    EXPECT_EQ(central->objectName(), "centralWidget");
    EXPECT_TRUE(central->styleSheet().isEmpty());

    // The order of the rows matters: they are compared by index with the central widget's
    // children, whose order is the stacking order. A widget moved to another layer fails even if
    // its geometry is unchanged.
    const struct
    {
        const char *name;
        const char *cls;
        QRect geometry;
        const char *style;
    } widgets[] = {
        {"frame", "QFrame", QRect(5, 5, 600, 320),
         "QFrame{\n\tborder-radius:15px;\n\tborder-image: url(:/pic/bg.png);\n\tbackground-color: "
         "rgb(9, 7, 35);\n}\n"},
        {"pb_Close", "QPushButton", QRect(565, 25, 14, 14),
         "QPushButton {\n\tborder-image: url(:/pic/关闭-白色.png);\n}\n\nQPushButton:hover{\n\t"
         "border-image: url(:/pic/关闭-蓝色.png);\n}"},
        {"pb_Minimize", "QPushButton", QRect(535, 25, 14, 14),
         "QPushButton {\n\tborder-image: url(:/pic/mini2.png);\n}\n\nQPushButton:hover{\n\t"
         "border-image: url(:/pic/mini.png);\n}"},
        {"lb_LinkNote", "QLabel", QRect(10, 280, 601, 30),
         "background: rgba(0,0,0,0);\ncolor: rgb(252, 252, 252);"},
        {"lb_Manu_TV", "QLabel", QRect(120, 115, 325, 86),
         "border-image: url(:/pic/logo-tavrin-主界面.png);"},
        {"lb_Menu_VK", "QLabel", QRect(120, 58, 351, 187),
         "border-image: url(:/pic/logo-vesk-主界面.png);"},
    };
    // The children of the central widget, bottom to top, are exactly these.
    QList<QWidget *> stack;
    // Children that are not widgets are skipped, which also makes the static cast valid.
    for (QObject *child : central->children())
        if (child->isWidgetType())
            stack.append(static_cast<QWidget *>(child));
    // Must stop the test on a mismatch, since the loop below indexes six entries in both lists.
    ASSERT_EQ(stack.size(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(widgets[i].name);
        QWidget *child = stack[i];
        EXPECT_EQ(child->objectName(), widgets[i].name);
        EXPECT_STREQ(child->metaObject()->className(), widgets[i].cls);
        EXPECT_EQ(child->geometry(), widgets[i].geometry);
        // The style sheets name pictures with Chinese file names, so the literals are decoded as
        // UTF-8 before the comparison.
        EXPECT_EQ(child->styleSheet(), QString::fromUtf8(widgets[i].style));
    }
    for (const char *name : {"pb_Close", "pb_Minimize"}) {
        auto *pb = w->findChild<QPushButton *>(name);
        EXPECT_FALSE(pb->isFlat());
        EXPECT_TRUE(pb->text().isEmpty());
    }
    for (const char *name : {"lb_Manu_TV", "lb_Menu_VK"})
        EXPECT_TRUE(w->findChild<QLabel *>(name)->text().isEmpty());
    auto *frame = w->findChild<QFrame *>("frame");
    EXPECT_EQ(frame->frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(frame->frameShadow(), QFrame::Raised);
    QLabel *label = note();
    EXPECT_FALSE(label->autoFillBackground());
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    EXPECT_EQ(label->font().pixelSize(), 12);
    const QStringList families =
        QFontDatabase::applicationFontFamilies(MyFontLoader::get_instance()->get_font_id(2));
    // An empty list means the font did not load, and first() must not be called on it.
    ASSERT_FALSE(families.isEmpty());
    EXPECT_EQ(label->font().family(), families.first());
    // The family name is put into the expected line, so the log has to report the very font the
    // label uses, and exactly once for the one window made here.
    EXPECT_EQ(_log.count(QStringLiteral("msyh_r =  \"%1\"").arg(families.first())), 1);
}

// A style sheet that names a missing picture draws nothing and raises no error, so the resources
// are loaded directly. A default QSize is not valid and marks the pictures whose size is not
// checked, only their presence.
TEST_F(MainWindowTest, PicturesOfTheStyleSheetsAreCompiledIn)
{
    const struct
    {
        const char *path;
        QSize size;
    } pictures[] = {{":/pic/bg.png", QSize(600, 320)},
                    {":/pic/logo-vesk-主界面.png", QSize(351, 187)},
                    {":/pic/logo-tavrin-主界面.png", QSize(325, 86)},
                    {":/pic/关闭-白色.png", QSize()},
                    {":/pic/关闭-蓝色.png", QSize()},
                    {":/pic/mini.png", QSize()},
                    {":/pic/mini2.png", QSize()}};
    for (const auto &p : pictures) {
        SCOPED_TRACE(p.path);
        QImage image(QString::fromUtf8(p.path));
        ASSERT_FALSE(image.isNull());
        if (p.size.isValid()) {
            EXPECT_EQ(image.size(), p.size);
        }
    }
}

// Logo 0, a missing key and a value that is not a number all show lb_Menu_VK; 1 and 2 show
// lb_Manu_TV. Exactly one of the two labels is shown in every case.
TEST_F(MainWindowTest, LogoSettingChoosesTheLogo)
{
    const struct
    {
        QByteArray ini;
        bool maker; // lb_Manu_TV shown, lb_Menu_VK hidden
    } cases[] = {
        {"[Config]\nLogo=0\n", false},   {"[Config]\nLogo=1\n", true},
        {"[Config]\nLogo=2\n", true},    {"[Config]\nLanguage=1\n", false}, // missing
        {"[Config]\nLogo=abc\n", false},                                    // not a number
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ini.constData());
        write_encoded_settings(c.ini);
        // No settings store may survive into this round, or the window could be built from the
        // values of an earlier case.
        SettingManage::destroy_instance();
        MainWindow *w = make_window();
        // isHidden tells the label's own state, whatever the visibility of its parents.
        EXPECT_EQ(!w->findChild<QLabel *>("lb_Manu_TV")->isHidden(), c.maker);
        EXPECT_EQ(!w->findChild<QLabel *>("lb_Menu_VK")->isHidden(), !c.maker);
        close_window();
        _window.reset();
        // The next round's window is open again as far as TearDown is concerned; without this an
        // assertion failing there would leave it unclosed.
        _closed = false;
    }
}

TEST_F(MainWindowTest, StartsScanning)
{
    MainWindow *w = make_window();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(status_after_next_tick(), kConnect);
    ASSERT_NE(w->probe_timer(), nullptr);
    EXPECT_TRUE(w->probe_timer()->isActive());
    // The limit is 120000 ms, two minutes. The timer repeats, so it is the window that has to stop
    // it when it runs out, which TimeLimitStopsTheScanner relies on.
    EXPECT_EQ(w->probe_timer()->interval(), 120000);
    EXPECT_FALSE(w->probe_timer()->isSingleShot());
    EXPECT_TRUE(scanner_running());
    // The card manager was started too: a second start only logs.
    UiManage::get_instance()->Start();
    EXPECT_TRUE(_log.contains(QStringLiteral("Already started")));
}

TEST_F(MainWindowTest, FindHidesTheWindowAndStopsTheScanner)
{
    MainWindow *w = make_window();
    report_find();
    // The find comes from another thread, so its effect on the window is awaited. The checks after
    // it need no wait of their own for the hiding.
    EXPECT_TRUE(wait_until([&] { return !w->isVisible(); }, kWaitMs));
    EXPECT_FALSE(w->probe_timer()->isActive());
    EXPECT_EQ(status_after_next_tick(), kClickToScan);
    EXPECT_FALSE(scanner_running());
}

TEST_F(MainWindowTest, LastCardClosedShowsTheWindowWithoutScanning)
{
    MainWindow *w = make_window();
    report_find();
    ASSERT_TRUE(wait_until([&] { return !w->isVisible(); }, kWaitMs));
    // Emitted from the user-interface thread, so the window has reacted by the time emit returns
    // and can be checked at once. It comes back with the click prompt, and the scanner stays
    // stopped until the user asks for it.
    emit UiManage::get_instance()->signal_UiList_all_finished();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(status_after_next_tick(), kClickToScan);
    EXPECT_FALSE(w->probe_timer()->isActive());
    EXPECT_FALSE(scanner_running());
}

TEST_F(MainWindowTest, TimeLimitStopsTheScanner)
{
    MainWindow *w = make_window();
    // Let the limit run out now instead of in two minutes.
    w->probe_timer()->start(1);
    ASSERT_TRUE(wait_until([&] { return !w->probe_timer()->isActive(); }, kWaitMs));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(status_after_next_tick(), kClickToScan);
    EXPECT_FALSE(scanner_running());
}

TEST_F(MainWindowTest, ClickScansAgainWithAFreshTimeLimit)
{
    MainWindow *w = make_window();
    w->probe_timer()->start(1);
    ASSERT_TRUE(wait_until([&] { return !w->probe_timer()->isActive(); }, kWaitMs));
    ASSERT_EQ(status_after_next_tick(), kClickToScan);

    click();
    EXPECT_TRUE(w->probe_timer()->isActive());
    // The timer was last run with 1 ms. Seeing 120000 again proves that the click sets the full
    // limit and does not merely restart the timer with its last interval.
    EXPECT_EQ(w->probe_timer()->interval(), 120000);
    EXPECT_EQ(status_after_next_tick(), kConnect);
    EXPECT_TRUE(scanner_running());
}

TEST_F(MainWindowTest, ClickWhileScanningRestartsTheTimeLimit)
{
    MainWindow *w = make_window();
    // Lets more than two seconds of the 120000 ms pass. The remaining time before the click is
    // then below 118000, and a restart lifts it clearly above that; without the wait the two
    // values could be too close to tell apart.
    ASSERT_TRUE(wait_until([&] { return w->probe_timer()->remainingTime() < 118000; }, kWaitMs));
    const int before = w->probe_timer()->remainingTime();
    click();
    EXPECT_GT(w->probe_timer()->remainingTime(), before);
    // The scanner was running already and answers the second start with its log.
    EXPECT_GE(_log.countContaining(QStringLiteral("Already started!")), 1);
    EXPECT_TRUE(scanner_running());
}

TEST_F(MainWindowTest, DragMovesTheWindowAndStartsNothing)
{
    MainWindow *w = make_window();
    // Scanning is ended first, so that a scan wrongly started by the drag would show in the timer,
    // the text and the scanner.
    w->probe_timer()->start(1);
    ASSERT_TRUE(wait_until([&] { return !w->probe_timer()->isActive(); }, kWaitMs));

    const QPoint start = w->pos();
    const QPoint grab = w->mapToGlobal(QPoint(100, 100));
    send_mouse(QEvent::MouseButtonPress, Qt::LeftButton, grab);
    send_mouse(QEvent::MouseMove, Qt::LeftButton, grab + QPoint(40, 25));
    send_mouse(QEvent::MouseMove, Qt::LeftButton, grab + QPoint(70, 30));
    send_mouse(QEvent::MouseButtonRelease, Qt::LeftButton, grab + QPoint(70, 30));
    // The window follows the pointer's distance from the press. The second move ends at (70, 30)
    // from it, so the window has moved by exactly that, not by the sum of both offsets, (110, 55).
    EXPECT_EQ(w->pos(), start + QPoint(70, 30));
    EXPECT_FALSE(w->probe_timer()->isActive());
    EXPECT_EQ(status_after_next_tick(), kClickToScan);

    // After a drag, another button's release does nothing either.
    send_mouse(QEvent::MouseButtonRelease, Qt::RightButton, grab);
    EXPECT_FALSE(w->probe_timer()->isActive());
    EXPECT_FALSE(scanner_running());
}

TEST_F(MainWindowTest, OtherButtonsOnlyCountOnRelease)
{
    MainWindow *w = make_window();
    w->probe_timer()->start(1);
    ASSERT_TRUE(wait_until([&] { return !w->probe_timer()->isActive(); }, kWaitMs));

    // A right press is ignored: it neither starts a drag nor a scan.
    const QPoint at = w->mapToGlobal(QPoint(200, 100));
    send_mouse(QEvent::MouseButtonPress, Qt::RightButton, at);
    send_mouse(QEvent::MouseMove, Qt::RightButton, at + QPoint(50, 50));
    // The same local point still maps to the same place on the screen, so the window has not
    // moved.
    EXPECT_EQ(w->mapToGlobal(QPoint(200, 100)), at);
    EXPECT_FALSE(w->probe_timer()->isActive());

    // Its release after a click (no drag since) scans.
    send_mouse(QEvent::MouseButtonRelease, Qt::RightButton, at);
    EXPECT_TRUE(w->probe_timer()->isActive());
    EXPECT_EQ(status_after_next_tick(), kConnect);
    EXPECT_TRUE(scanner_running());
}

TEST_F(MainWindowTest, DotsCycleEveryHalfSecond)
{
    MainWindow *w = make_window();
    const QTimer *dots = nullptr;
    // The animation timer has no accessor and is recognised by its 500 ms interval; the scan limit
    // runs at 120000 ms and cannot be mistaken for it.
    for (QTimer *t : w->findChildren<QTimer *>())
        if (t->interval() == 500)
            dots = t;
    ASSERT_NE(dots, nullptr);
    EXPECT_TRUE(dots->isActive());
    EXPECT_FALSE(dots->isSingleShot());

    // Eight ticks in a row: each shows the status with one dot more, modulo four. The
    // animation goes on while the window is hidden.
    int previous = -1;
    // Eight ticks cover the cycle of four twice, so the step from three dots back to none is seen
    // whatever the first tick shows. The first tick has nothing to compare with, which previous =
    // -1 marks.
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        if (i == 4)
            w->hide();
        note()->clear();
        ASSERT_TRUE(wait_until([&] { return !note()->text().isEmpty(); }, kWaitMs));
        const QString text = note()->text();
        ASSERT_TRUE(text.startsWith(kConnect)) << text.toStdString();
        const QString tail = text.mid(kConnect.size());
        ASSERT_EQ(tail, QString(tail.size(), QLatin1Char('.')));
        ASSERT_LE(tail.size(), 3);
        if (previous >= 0) {
            // One dot is followed by two, and three by none: (3 + 1) % 4 = 0.
            EXPECT_EQ(tail.size(), (previous + 1) % 4);
        }
        previous = tail.size();
    }
}

struct KeyCase
{
    const char *name;
    // Steps: text typed, "\n" for Enter (Return), "\r" for the keypad's Enter, "^" for a
    // Shift press without text; "%" is the code, "%1" and "%2" its two halves, "%lower" the
    // code in lower case.
    const char *steps;
    // True if the whole sequence must open the editor exactly once, false if it must not open at
    // all.
    bool opens;
};

// GoogleTest finds this overload by its name and prints a failing case by its label; by default it
// would print the bytes of the struct.
void PrintTo(const KeyCase &c, std::ostream *os)
{
    *os << c.name;
}

class MainWindowKeys : public MainWindowTest, public ::testing::WithParamInterface<KeyCase>
{
};

TEST_P(MainWindowKeys, AccessCodeOpensTheEditor)
{
    const KeyCase &c = GetParam();
    const QString code = k2918_access_code();
    // With an empty code the placeholders would vanish and the cases would no longer type what
    // they describe.
    ASSERT_FALSE(code.isEmpty());
    QString steps = QString::fromUtf8(c.steps);
    if (QString::fromUtf8(c.name) == QLatin1String("lower_case") && code.toLower() == code)
        GTEST_SKIP() << "the code has no upper-case letters";
    // The longer placeholders are replaced first. Replacing the bare % earlier would turn %1 into
    // the whole code followed by a 1. For a code such as ABCDE the halves are AB and CDE, and
    // %1^%2 becomes AB^CDE.
    steps.replace(QLatin1String("%lower"), code.toLower());
    steps.replace(QLatin1String("%1"), code.left(code.size() / 2));
    steps.replace(QLatin1String("%2"), code.mid(code.size() / 2));
    steps.replace(QLatin1String("%"), code);

    MainWindow *w = make_window();
    // Forget whatever earlier tests typed (the typed text is one for the process; an earlier
    // case may have left the code without Enter, which this Enter then honours).
    QTest::keyClick(w, Qt::Key_Return);
    close_editors();
    ASSERT_EQ(open_editor(), nullptr);

    int editors = 0;
    for (const QChar ch : steps) {
        if (ch == QLatin1Char('\n')) {
            QTest::keyClick(w, Qt::Key_Return);
        } else if (ch == QLatin1Char('\r')) {
            QTest::keyClick(w, Qt::Key_Enter, Qt::KeypadModifier);
        } else if (ch == QLatin1Char('^')) {
            QTest::keyClick(w, Qt::Key_Shift);
        } else {
            QTest::keyClicks(w, QString(ch));
        }
        // Looked for after every key, not at the end, because an open editor is modal and has to
        // be gone before the next key is typed.
        if (SettingsFileDialog *d = open_editor()) {
            ++editors;
            EXPECT_EQ(d->windowTitle(), QStringLiteral("ini文件编辑"));
            EXPECT_TRUE(d->isModal());
            EXPECT_TRUE(d->testAttribute(Qt::WA_DeleteOnClose));
            EXPECT_EQ(d->parent(), nullptr);
            close_editors();
        }
    }
    // Counting catches a second opening as well: in enter_clears_the_typed_text the first Enter
    // opens the editor, and the Enter after xy must not open it again.
    EXPECT_EQ(editors, c.opens ? 1 : 0);
}

// Together the rows fix the rule: Enter opens the editor if the code stands anywhere in the text
// typed since the last Enter, with its case respected. The case names become part of the test
// names, so they use letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, MainWindowKeys,
    ::testing::Values(
        KeyCase{"code_alone", "%\n", true}, KeyCase{"code_after_other_characters", "ab9%\n", true},
        KeyCase{"code_then_more_characters", "%zz\n", true}, KeyCase{"keypad_enter", "%\r", true},
        KeyCase{"shift_inside_the_code", "%1^%2\n", true},
        KeyCase{"code_split_by_enter", "%1\n%2\n", false}, KeyCase{"lower_case", "%lower\n", false},
        KeyCase{"no_enter", "%", false}, KeyCase{"enter_clears_the_typed_text", "%\nxy\n", true},
        KeyCase{"only_the_part_after_enter_counts", "x%1\n%2\n", false}),
    [](const ::testing::TestParamInfo<KeyCase> &param) { return std::string(param.param.name); });

// Declared ahead because the next test uses it before its definition further down.
int delete_line(const QStringList &messages, const char *file);

// The window's own close and minimise buttons answer the mouse only: neither Return, keypad
// Enter nor Space (after Tab, as a user moves the focus) presses them.
TEST_F(MainWindowTest, KeysPressNeitherCloseNorMinimise)
{
    MainWindow *w = make_window();
    QWindow *window = w->windowHandle();
    ASSERT_NE(window, nullptr);
    const struct
    {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{"Return", Qt::Key_Return, Qt::NoModifier},
                {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
                {"Space", Qt::Key_Space, Qt::NoModifier}};
    for (const auto &k : keys) {
        SCOPED_TRACE(k.name);
        // Each key is pressed after no, one and two further Tabs. The focus is not reset between
        // rounds, so the nine presses meet it in different places.
        for (int tabs = 0; tabs < 3; ++tabs) {
            for (int i = 0; i < tabs; ++i)
                QTest::keyClick(window, Qt::Key_Tab);
            QTest::keyClick(window, k.key, k.modifiers);
            QCoreApplication::processEvents();
            ASSERT_TRUE(w->isVisible());
            ASSERT_FALSE(w->windowState() & Qt::WindowMinimized);
        }
    }
    // The settings store is the last singleton destroyed when the window closes; no delete line
    // from it means that the close sequence did not run to its end.
    EXPECT_EQ(delete_line(_log.messages(), "settingmanage"), -1);
}

TEST_F(MainWindowTest, EnglishStatusTexts)
{
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(":/tr/qlumo_EN.qm")));
    // Installed before the window is made, so that its first status text is already translated.
    QCoreApplication::installTranslator(&translator);
    MainWindow *w = make_window();
    EXPECT_EQ(status_after_next_tick(), QStringLiteral("Please connect the device"));
    w->probe_timer()->start(1);
    ASSERT_TRUE(wait_until([&] { return !w->probe_timer()->isActive(); }, kWaitMs));
    EXPECT_EQ(status_after_next_tick(), QStringLiteral("Please click to start scanning"));
    EXPECT_EQ(w->windowTitle(), "MainWindow");
    close_window();
    // The closed window still exists and its dots still tick, so the exit text can be read from
    // the label.
    EXPECT_EQ(status_after_next_tick(), QStringLiteral("Exiting"));
    // Later tests in the same process expect the untranslated texts.
    QCoreApplication::removeTranslator(&translator);
}

TEST_F(MainWindowTest, MinimizeButton)
{
    MainWindow *w = make_window();
    QTest::mouseClick(w->findChild<QPushButton *>("pb_Minimize"), Qt::LeftButton);
    // The window state is a set of flags, so the minimised one is tested alone.
    EXPECT_TRUE(w->windowState() & Qt::WindowMinimized);
}

// The index in the log of the "delete" line of a singleton's source file.
int delete_line(const QStringList &messages, const char *file)
{
    // Returns the first matching line, or -1 if there is none. The file name, the function name
    // and the ending must all match, since other lines of the same source file may be in the log.
    for (int i = 0; i < messages.size(); ++i)
        if (messages[i].contains(QLatin1String(file)) && messages[i].contains("destroy_instance") &&
            messages[i].endsWith(QLatin1String(" delete")))
            return i;
    return -1;
}

DevInfo record(const char *port, const char *dev, quint8 type)
{
    DevInfo rec;
    // Zeroing first is what ends the strings: strncpy copies at most one byte less than each field
    // holds, so the last byte stays zero and a longer text is cut.
    std::memset(&rec, 0, sizeof rec);
    std::strncpy(rec.com, port, sizeof rec.com - 1);
    std::strncpy(rec.dev, dev, sizeof rec.dev - 1);
    std::strncpy(rec.mcu, "V1.0.0.1", sizeof rec.mcu - 1);
    std::strncpy(rec.hd, "H1", sizeof rec.hd - 1);
    std::strncpy(rec.rtx, "V2.0.0.1", sizeof rec.rtx - 1);
    rec.type = type;
    return rec;
}

TEST_F(MainWindowTest, CloseWithCardsOpenStopsEverythingInOrder)
{
    MainWindow *w = make_window();
    report_find();
    ASSERT_TRUE(wait_until([&] { return !w->isVisible(); }, kWaitMs));
    ASSERT_EQ(UiManage::get_instance()->add_card(record("/dev/k2918-a", "k2918-BS", 0)), 0);
    ASSERT_EQ(UiManage::get_instance()->add_card(record("/dev/k2918-b", "k2918-PU", 1)), 0);
    // Guarded pointers turn null when their dialog is deleted, so the list can be asked later
    // which cards are really gone.
    QList<QPointer<QWidget>> cards;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (qobject_cast<DevCardDialog *>(top))
            cards.append(top);
    ASSERT_EQ(cards.size(), 2);

    // Cleared so that the lines checked below come from the close and not from the set-up.
    _log.clear();
    close_window();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(_log.countContaining(QStringLiteral("DevCardDialog finished:")), 2);
    // Closing a card only schedules its deletion, so the deferred events are delivered until both
    // pointers are null.
    EXPECT_TRUE(wait_until(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            for (const auto &card : cards)
                if (!card.isNull())
                    return false;
            return true;
        },
        kWaitMs));

    const QStringList messages = _log.messages();
    // The required order of destruction, scanner first and settings store last. Each position in
    // the log must lie strictly behind the one before it.
    const char *const order[] = {"uartprobe",  "uimanage",     "communication",
                                 "buffmanage", "upgvermanage", "settingmanage"};
    int previous = -1;
    for (const char *file : order) {
        SCOPED_TRACE(file);
        const int at = delete_line(messages, file);
        // A singleton that was never destroyed gives -1 and ends the test here.
        ASSERT_GE(at, 0);
        EXPECT_GT(at, previous);
        previous = at;
    }
    // The settings store wrote its plain copy back and removed it.
    EXPECT_FALSE(QFile::exists("settings/tmp"));
    EXPECT_EQ(status_after_next_tick(), kExiting);
}

TEST_F(MainWindowTest, CloseButtonCloses)
{
    MainWindow *w = make_window();
    QTest::mouseClick(w->findChild<QPushButton *>("pb_Close"), Qt::LeftButton);
    // The button closed the window without close_window, so the flag is set by hand for TearDown.
    _closed = true;
    EXPECT_FALSE(w->isVisible());
    // Shows that the button runs the full close sequence and does not merely hide the window.
    EXPECT_GE(delete_line(_log.messages(), "settingmanage"), 0);
}

} // namespace
