// The device card without its workers: the form, the pages and their title strip, the main
// page in both languages, the role switch page, the progress slots, closing and Escape.
#include "Utilities/myfontloader.h"
#include "cardsamples.h"
#include "testsupport.h"
#include "windows/devcarddialog.h"
#include "windows/k2918resources.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <memory>

namespace {

// Searches the whole tree below the card, so widgets nested in a page are found as well as the
// window's own. A name that is missing, or that belongs to another class than T, is recorded as a
// non-fatal failure with the name printed, and null still goes back to the caller.
template <typename T> T *child(QWidget *card, const char *name)
{
    T *w = card->findChild<T *>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

int current_page(QWidget *card)
{
    return child<QStackedWidget>(card, "stackedWidget")->currentIndex();
}

// Reads the widget's own hidden flag and not isVisible(), which is false for everything in a card
// that was never shown. The answer therefore holds on cards that are only constructed, and a
// widget on a page that is not current still counts as shown unless it was hidden itself.
bool shown(QWidget *card, const char *name)
{
    return !child<QWidget>(card, name)->isHidden();
}

// The test body runs outside any event loop, where Qt delivers deferred deletes only on request.
bool wait_deleted(const QPointer<DevCardDialog> &card)
{
    // The guard turns null only once the card's destructor has run, so this waits for the real
    // deletion and not merely for the window to disappear.
    return wait_until(
        [&] {
            // A null receiver means the deferred deletes of every object. WA_DeleteOnClose posts
            // such a delete when the card closes instead of deleting it on the spot.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return card.isNull();
        },
        10000);
}

// Shared base of the form tests, the parameterized ones included; the temporary folder it inherits
// is used by the test that copies the program.
class DevCardFormTest : public TempDirTest
{
protected:
    // The caller owns the card, which dies with the test's scope. Tests in which the card closes
    // itself set WA_DeleteOnClose and create it with new instead, since a unique_ptr would delete
    // it a second time.
    std::unique_ptr<DevCardDialog> make(const CardInfo &info)
    {
        auto card = std::make_unique<DevCardDialog>(info);
        return card;
    }
};

} // namespace

TEST_F(DevCardFormTest, NewCardAsksToConfigureFirst)
{
    // The first page must not depend on the role, and no show_page call comes before the check:
    // the constructor alone has to choose it.
    for (int role : {0, 1, 2}) {
        SCOPED_TRACE(role);
        auto card = make(sample_info(role, 0));
        EXPECT_EQ(current_page(card.get()), DevCardDialog::PAGE_SET_COUNTRY_CODE);
        // This test installs no Translation, so the Chinese text expected here is the form's own
        // untranslated one.
        EXPECT_EQ(child<QLabel>(card.get(), "lb_SetCountryCode_Notice")->text(),
                  QStringLiteral("配置耳机?"));
        EXPECT_TRUE(shown(card.get(), "pb_Close"));
        EXPECT_TRUE(shown(card.get(), "pb_Minimize"));
    }
}

TEST_F(DevCardFormTest, WindowIsFramelessTranslucentAndFixed)
{
    auto card = make(sample_info(0, 0));
    EXPECT_EQ(card->objectName(), QStringLiteral("DevCardDialog"));
    // Equal minimum and maximum sizes make the window fixed. The numbers follow from the children:
    // 5 + 600 + 5 pixels across, and 5 + 48 (title strip) + 272 (pages) + 5 down, which leaves a
    // 5-pixel margin on each side.
    EXPECT_EQ(card->minimumSize(), QSize(610, 330));
    EXPECT_EQ(card->maximumSize(), QSize(610, 330));
    EXPECT_TRUE(card->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(card->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_NE(card->graphicsEffect(), nullptr);
    EXPECT_EQ(child<QStackedWidget>(card.get(), "stackedWidget")->count(), 11);
}

// The form: object names, classes, geometry and stacking order of the window's own children.
TEST_F(DevCardFormTest, WindowChildrenInStackingOrder)
{
    auto card = make(sample_info(0, 0));
    struct Row
    {
        const char *name;
        // The exact class expected. The lookup goes through QWidget and would accept any widget of
        // that name, so the class is compared separately.
        const char *cls;
        QRect geometry;
    };
    const Row rows[] = {
        {"lb_Top", "QLabel", QRect(5, 5, 600, 48)},
        {"lb_Logo_TavRin", "QLabel", QRect(20, 18, 23, 23)},
        {"pb_Minimize", "QPushButton", QRect(530, 23, 14, 14)},
        {"pb_Close", "QPushButton", QRect(565, 23, 14, 14)},
        {"stackedWidget", "QStackedWidget", QRect(5, 53, 600, 272)},
        {"lb_Logo_VESK", "QLabel", QRect(20, 18, 36, 23)},
    };
    // Qt keeps a widget's children in stacking order, lowest first, and raise() or lower() moves
    // them within the list. Children that are not widgets are skipped. Comparing the whole list
    // also catches an extra or missing child, which the lookups by name would not.
    QStringList order;
    for (QObject *o : card->children())
        if (o->isWidgetType())
            order << o->objectName();
    QStringList expected;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        expected << QLatin1String(row.name);
        QWidget *w = child<QWidget>(card.get(), row.name);
        EXPECT_STREQ(w->metaObject()->className(), row.cls);
        EXPECT_EQ(w->geometry(), row.geometry);
    }
    EXPECT_EQ(order, expected);
}

TEST_F(DevCardFormTest, PagesInIndexOrder)
{
    auto card = make(sample_info(0, 0));
    // The position in this list is the number show_page takes. A page inserted in the middle would
    // shift the bare page numbers that other tests here use.
    const char *names[] = {
        "pg_Main",           "pg_UpgradeNotice",      "pg_Upgrading",   "pg_Upgrade_Fail",
        "pg_Upgrade_Ok",     "pg_MS_Switch",          "pg_Unknown_Dev", "pg_UnknownDev_Chose",
        "pg_SetCountryCode", "pg_Common_ProgressBar", "pg_Common_fail"};
    auto *stack = child<QStackedWidget>(card.get(), "stackedWidget");
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(stack->widget(i)->objectName(), QLatin1String(names[i])) << i;
}

// Pages that run a job or show its outcome hide the close and minimise buttons and turn the
// title strip white; the others show them on the dark strip with one logo.
TEST_F(DevCardFormTest, TitleStripPerPage)
{
    // True for pages 2, 4, 9 and 10. Page 3, pg_Upgrade_Fail, is not among them although it shows
    // an outcome: it keeps its buttons. The Escape test expects the same four pages to ignore the
    // key.
    const bool busy[11] = {false, false, true, false, true, false, false, false, false, true, true};
    for (int logo : {0, 1}) {
        // One card walks through all the pages in order, so the strip is checked in both
        // directions: going from 2 to 3 must bring back what page 2 hid, and going from 3 to 4
        // must hide it again. A fresh card per page would miss a state left behind by the page
        // before.
        auto card = make(sample_info(0, 0, 1, logo));
        for (int page = 0; page < 11; ++page) {
            if (page == 1)
                continue; // no event shows page 1; it keeps the strip as it was
            SCOPED_TRACE(QStringLiteral("logo %1 page %2").arg(logo).arg(page).toStdString());
            ASSERT_EQ(card->show_page(page), 0);
            EXPECT_EQ(current_page(card.get()), page);
            EXPECT_EQ(shown(card.get(), "pb_Close"), !busy[page]);
            EXPECT_EQ(shown(card.get(), "pb_Minimize"), !busy[page]);
            // Both logo labels start at the same point, 20, 18, so an idle page must show exactly
            // one of them and a busy page neither.
            EXPECT_EQ(shown(card.get(), "lb_Logo_TavRin"), !busy[page] && logo == 1);
            EXPECT_EQ(shown(card.get(), "lb_Logo_VESK"), !busy[page] && logo != 1);
            const QString style = child<QLabel>(card.get(), "lb_Top")->styleSheet();
            // Only the colour is looked for, so the rest of the style sheet may change without
            // breaking this test.
            EXPECT_TRUE(style.contains(busy[page] ? QStringLiteral("rgb(255, 255, 255)")
                                                  : QStringLiteral("rgb(9, 7, 35)")))
                << style.toStdString();
        }
    }
}

TEST_F(DevCardFormTest, ShowPageOutOfRangeChangesNothing)
{
    auto card = make(sample_info(0, 0));
    // Starts from a busy page, whose close button is hidden. A refused index that still touched
    // the title strip would show up in the button check below, even if the page itself had stayed.
    card->show_page(DevCardDialog::PAGE_CONFIGURING);
    // 11 is the first index past the last page, 10, and so tests the edge; -1 and 100 lie clearly
    // outside on either side.
    for (int index : {11, -1, 100}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(card->show_page(index), -1);
        EXPECT_EQ(current_page(card.get()), DevCardDialog::PAGE_CONFIGURING);
        EXPECT_FALSE(shown(card.get(), "pb_Close"));
    }
}

// Page 0 in Chinese and in English: name label, badge and its geometry, firmware line.
struct MainPageCase
{
    int language;
    int role;
    const char *badge;
    // The badge of the opposite role, which must be hidden because both badges belong to the same
    // page.
    const char *hiddenBadge;
    QRect geometry;
    const char *badgeText;
    const char *mcuLine;
};

class MainPageTest : public DevCardFormTest, public ::testing::WithParamInterface<MainPageCase>
{
};

TEST_P(MainPageTest, Looks)
{
    const MainPageCase &c = GetParam();
    // Installed before the card is built, so that its texts are already looked up through the
    // translator. Locals are destroyed in reverse order, so the card is gone before the translator
    // is removed.
    Translation translation(c.language);
    ASSERT_TRUE(translation.loaded());
    auto card = make(sample_info(c.role, c.language));
    ASSERT_EQ(card->show_page(0), 0);
    // Config/Language 1 is English; any other value is Chinese, product name and badge too.
    EXPECT_EQ(shown(card.get(), "lb_DevLogoName_CH"), c.language != 1);
    EXPECT_EQ(shown(card.get(), "lb_DevLogoName_EN"), c.language == 1);
    EXPECT_TRUE(shown(card.get(), c.badge));
    EXPECT_FALSE(shown(card.get(), c.hiddenBadge));
    auto *badge = child<QPushButton>(card.get(), c.badge);
    EXPECT_EQ(badge->geometry(), c.geometry);
    EXPECT_EQ(badge->text(), QString::fromUtf8(c.badgeText));
    EXPECT_EQ(child<QLabel>(card.get(), "lb_DevMcuVer")->text(), QString::fromUtf8(c.mcuLine));
    EXPECT_FALSE(shown(card.get(), "lb_LatestMcuVer"));
    EXPECT_EQ(child<QLabel>(card.get(), "lb_AppVer")->text(), QStringLiteral("V3.4"));
    // The badge text must fit its badge in either language.
    EXPECT_LE(badge->fontMetrics().horizontalAdvance(badge->text()), badge->width());
}

// Role 2 must look just like role 1 on this page, and languages 2 and -1 just like 0. The English
// badge is wider, 180 pixels instead of 100, because its text is longer, and it sits at another
// place.
INSTANTIATE_TEST_SUITE_P(
    Languages, MainPageTest,
    ::testing::Values(MainPageCase{0, 0, "pb_MasterDev", "pb_SlaveDev", QRect(323, 56, 100, 30),
                                   "主耳机", "固件版本：V1.2.0.7"},
                      MainPageCase{0, 1, "pb_SlaveDev", "pb_MasterDev", QRect(323, 56, 100, 30),
                                   "从耳机", "固件版本：V1.2.0.7"},
                      MainPageCase{0, 2, "pb_SlaveDev", "pb_MasterDev", QRect(323, 56, 100, 30),
                                   "从耳机", "固件版本：V1.2.0.7"},
                      MainPageCase{1, 0, "pb_MasterDev", "pb_SlaveDev", QRect(366, 64, 180, 30),
                                   "Master Headset", "Firmware version:V1.2.0.7"},
                      MainPageCase{1, 1, "pb_SlaveDev", "pb_MasterDev", QRect(366, 64, 180, 30),
                                   "Slave Headset", "Firmware version:V1.2.0.7"},
                      MainPageCase{2, 0, "pb_MasterDev", "pb_SlaveDev", QRect(323, 56, 100, 30),
                                   "主耳机", "固件版本：V1.2.0.7"},
                      MainPageCase{-1, 1, "pb_SlaveDev", "pb_MasterDev", QRect(323, 56, 100, 30),
                                   "从耳机", "固件版本：V1.2.0.7"}));

// The version string comes from the headset, so markup in it must be displayed as characters and
// not interpreted.
TEST_F(DevCardFormTest, HeadsetTextsShownAsPlainText)
{
    CardInfo info = sample_info(0, 0);
    info.mcuVersion = QStringLiteral("<b>V9</b>");
    auto card = make(info);
    card->show_page(0);
    auto *label = child<QLabel>(card.get(), "lb_DevMcuVer");
    // This is the check that decides. text() returns the raw string whatever the format, while a
    // label left on Qt's automatic format would take the <b> for rich text and draw a bold V9.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QStringLiteral("固件版本：<b>V9</b>"));
}

// The badge opens the role switch page only with msFunc 1; there the current role shows as a
// selected headset, whose click returns to page 0.
struct BadgeCase
{
    int role;
    int msFunc;
    const char *badge;
};

class BadgeTest : public DevCardFormTest, public ::testing::WithParamInterface<BadgeCase>
{
};

TEST_P(BadgeTest, OpensRoleSwitchOnlyWithMsFunc)
{
    const BadgeCase &c = GetParam();
    auto card = make(sample_info(c.role, 0, c.msFunc));
    card->show();
    card->show_page(0);
    QTest::mouseClick(child<QPushButton>(card.get(), c.badge), Qt::LeftButton);
    // Without msFunc 1 the click must have no effect, and the switch page checks below do not
    // apply.
    if (c.msFunc != 1) {
        EXPECT_EQ(current_page(card.get()), DevCardDialog::PAGE_MAIN);
        return;
    }
    ASSERT_EQ(current_page(card.get()), DevCardDialog::PAGE_MS_SWITCH);
    // For role 0 the page shows pb_MS_M as selected and offers pb_MS_Slave, with pb_MS_S and
    // pb_MS_Master hidden. For role 1 it is the mirror image: pb_MS_S selected, pb_MS_Master
    // offered. Only the role that the headset does not have can be chosen.
    const char *selected = c.role == 0 ? "pb_MS_M" : "pb_MS_S";
    const char *other = c.role == 0 ? "pb_MS_S" : "pb_MS_M";
    const char *choice = c.role == 0 ? "pb_MS_Slave" : "pb_MS_Master";
    const char *coveredChoice = c.role == 0 ? "pb_MS_Master" : "pb_MS_Slave";
    EXPECT_TRUE(shown(card.get(), selected));
    EXPECT_FALSE(shown(card.get(), other));
    EXPECT_TRUE(shown(card.get(), choice));
    EXPECT_FALSE(shown(card.get(), coveredChoice));
    // Clicking the current role is the way back: it starts no switch.
    QTest::mouseClick(child<QPushButton>(card.get(), selected), Qt::LeftButton);
    EXPECT_EQ(current_page(card.get()), DevCardDialog::PAGE_MAIN);
}

INSTANTIATE_TEST_SUITE_P(Roles, BadgeTest,
                         ::testing::Values(BadgeCase{0, 0, "pb_MasterDev"},
                                           BadgeCase{1, 0, "pb_SlaveDev"},
                                           BadgeCase{0, 1, "pb_MasterDev"},
                                           BadgeCase{1, 1, "pb_SlaveDev"}));

// With role 2 neither headset is selected and so neither choice is covered. The main page differs
// here: it shows pb_SlaveDev for the same role.
TEST_F(DevCardFormTest, RoleSwitchPageOfUnknownRoleOffersBothChoices)
{
    auto card = make(sample_info(2, 0));
    card->show_page(DevCardDialog::PAGE_MS_SWITCH);
    EXPECT_FALSE(shown(card.get(), "pb_MS_M"));
    EXPECT_FALSE(shown(card.get(), "pb_MS_S"));
    EXPECT_TRUE(shown(card.get(), "pb_MS_Master"));
    EXPECT_TRUE(shown(card.get(), "pb_MS_Slave"));
}

// The upgrade worker refuses a switch whose target versions hold the current ones; the card
// then stays on its page and sets no switch flag.
TEST_F(DevCardFormTest, SwitchNotStartedKeepsThePage)
{
    struct Row
    {
        int role;
        const char *badge;
        const char *choice;
    };
    // Each row clicks from the current role to the opposite one, so both directions are refused
    // once.
    const Row rows[] = {{1, "pb_SlaveDev", "pb_MS_Master"}, {0, "pb_MasterDev", "pb_MS_Slave"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.choice);
        CardInfo info = sample_info(row.role, 0);
        info.masterMcuVersion = info.masterRtxVersion = QStringLiteral("V0.0.0.0");
        info.slaveMcuVersion = info.slaveRtxVersion = QStringLiteral("V0.0.0.0");
        auto card = make(info);
        card->show();
        card->show_page(0);
        QTest::mouseClick(child<QPushButton>(card.get(), row.badge), Qt::LeftButton);
        ASSERT_EQ(current_page(card.get()), DevCardDialog::PAGE_MS_SWITCH);
        QTest::mouseClick(child<QPushButton>(card.get(), row.choice), Qt::LeftButton);
        EXPECT_EQ(current_page(card.get()), DevCardDialog::PAGE_MS_SWITCH);
        // A flag left set after a refused click would make the card look as if a switch were under
        // way.
        EXPECT_FALSE(card->to_master());
        EXPECT_FALSE(card->to_slave());
    }
}

TEST_F(DevCardFormTest, ConfigureNoLeadsToMainPage)
{
    auto card = make(sample_info(1, 0));
    card->show();
    QTest::mouseClick(child<QPushButton>(card.get(), "pb_SetCountryCode_No"), Qt::LeftButton);
    EXPECT_EQ(current_page(card.get()), DevCardDialog::PAGE_MAIN);
    // The badge follows the role given at construction, here 1, although the page was reached by
    // the button and not by a direct show_page call.
    EXPECT_TRUE(shown(card.get(), "pb_SlaveDev"));
}

TEST_F(DevCardFormTest, ProgressShownOnBothBars)
{
    auto card = make(sample_info(0, 0));
    card->show_page(DevCardDialog::PAGE_UPGRADING);
    // Nothing has reported progress yet, so opening the page must itself leave both the bar and
    // its label at zero.
    EXPECT_EQ(child<QProgressBar>(card.get(), "prgBar_Upg")->value(), 0);
    EXPECT_EQ(child<QLabel>(card.get(), "lb_Upging_PgValue")->text(), QStringLiteral("0%"));
    EXPECT_EQ(child<QLabel>(card.get(), "lb_Upging_NewMcuVer")->text(),
              QStringLiteral("升级固件版本为V1.3.0.0"));
    for (int value : {1, 37, 100}) {
        // No worker runs in this test, so the slot is called directly. It has to keep the bar and
        // the separate percent label in step.
        card->slot_set_upgrade_progressBar_value(value);
        EXPECT_EQ(child<QProgressBar>(card.get(), "prgBar_Upg")->value(), value);
        EXPECT_EQ(child<QLabel>(card.get(), "lb_Upging_PgValue")->text(),
                  QString::number(value) + QLatin1Char('%'));
    }
    card->show_page(DevCardDialog::PAGE_CONFIGURING);
    // The other bar has just been left at 100, so a zero here also shows that the two bars and
    // their slots are independent.
    EXPECT_EQ(child<QProgressBar>(card.get(), "prgBar_Common")->value(), 0);
    EXPECT_EQ(child<QLabel>(card.get(), "lb_PgValue_Common")->text(), QStringLiteral("0%"));
    for (int value : {50, 75}) {
        card->slot_set_common_progressBar_value(value);
        EXPECT_EQ(child<QProgressBar>(card.get(), "prgBar_Common")->value(), value);
        EXPECT_EQ(child<QLabel>(card.get(), "lb_PgValue_Common")->text(),
                  QString::number(value) + QLatin1Char('%'));
    }
}

// Escape and window-system close requests: ignored on busy pages; on idle pages Escape closes
// the card like its close button, so that the manager hears of it.
TEST_F(DevCardFormTest, EscapeOnIdleAndBusyPages)
{
    struct Row
    {
        int page;
        bool closes;
    };
    // Page 1 is left out, as in the title strip test. Each row uses a fresh card, since a page
    // that closes destroys it.
    const Row rows[] = {{0, true}, {2, false}, {3, true}, {4, false}, {5, true},
                        {6, true}, {7, true},  {8, true}, {9, false}, {10, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.page);
        auto *card = new DevCardDialog(sample_info(0, 0));
        card->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<DevCardDialog> guard(card);
        // The signal is emitted while the key press is being handled, so the count can be read
        // right after the click. The recorded arguments are read before the card is deleted.
        QSignalSpy finished(card, &DevCardDialog::signal_Dialog_finished);
        card->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(card));
        card->show_page(row.page);
        QTest::keyClick(card, Qt::Key_Escape);
        EXPECT_EQ(finished.count(), row.closes ? 1 : 0);
        if (row.closes) {
            // The signal carries the card's address as a void pointer, by which the receiver can
            // tell which card has finished.
            EXPECT_EQ(finished.at(0).at(0).value<void *>(), static_cast<void *>(card));
            EXPECT_TRUE(wait_deleted(guard));
            continue;
        }
        EXPECT_TRUE(card->isVisible());
        // A close request from outside (the window system's) is ignored as well...
        QCloseEvent outside;
        // A new QCloseEvent starts out accepted, so finding it not accepted proves that the card
        // refused it. Sending the event directly bypasses the card's own closing slot, which is
        // tried afterwards.
        QCoreApplication::sendEvent(card, &outside);
        EXPECT_FALSE(outside.isAccepted());
        EXPECT_EQ(finished.count(), 0);
        EXPECT_TRUE(card->isVisible());
        // ...while the card's own close (the manager's stop) goes through.
        card->slot_close();
        // Exactly one signal in total: the ignored Escape and the ignored close request added
        // none.
        EXPECT_EQ(finished.count(), 1);
        EXPECT_TRUE(wait_deleted(guard));
    }
}

TEST_F(DevCardFormTest, CloseButtonEmitsFinishedWithTheCard)
{
    auto *card = new DevCardDialog(sample_info(0, 0));
    card->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<DevCardDialog> guard(card);
    QSignalSpy finished(card, &DevCardDialog::signal_Dialog_finished);
    card->show();
    card->show_page(0);
    QTest::mouseClick(child<QPushButton>(card, "pb_Close"), Qt::LeftButton);
    // Fatal, because the next line reads the first recorded signal and needs one to exist.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).value<void *>(), static_cast<void *>(card));
    EXPECT_TRUE(wait_deleted(guard));
}

// Closing through the slot must work on a page that refuses Escape, and must still emit the
// finished signal and delete the card.
TEST_F(DevCardFormTest, SlotCloseClosesEvenABusyCard)
{
    auto *card = new DevCardDialog(sample_info(0, 0));
    card->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<DevCardDialog> guard(card);
    QSignalSpy finished(card, &DevCardDialog::signal_Dialog_finished);
    card->show();
    card->show_page(DevCardDialog::PAGE_CONFIGURING);
    card->slot_close();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(wait_deleted(guard));
}

TEST_F(DevCardFormTest, DragMovesTheCard)
{
    auto card = make(sample_info(0, 0));
    card->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(card.get()));
    card->move(100, 100);
    // The position is read back and not assumed to be 100, 100, so the check depends only on how
    // far the card moved.
    const QPoint start = card->pos();
    // The drag starts on the page stack, which covers most of the card, and must still move the
    // whole window.
    auto *page = child<QWidget>(card.get(), "stackedWidget");
    QTest::mousePress(page, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    // Built by hand to state that no button changed while the left one is held down. The global
    // position is computed before the card moves. From 10, 10 to 40, 30 the pointer travels 30
    // right and 20 down, and the card must travel the same.
    QMouseEvent move(QEvent::MouseMove, QPoint(40, 30), page->mapToGlobal(QPoint(40, 30)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page, &move);
    QTest::mouseRelease(page, Qt::LeftButton, Qt::NoModifier, QPoint(40, 30));
    EXPECT_EQ(card->pos(), start + QPoint(30, 20));
}

// The font table: face and pixel size per widget. Without a face's font file the widgets get the
// application's default family instead.
void check_font_table(DevCardDialog *card)
{
    // The expected family of each face is worked out from the loader itself, so the same table
    // serves with and without the font files.
    QString families[3];
    for (int index = 0; index < 3; ++index) {
        const QStringList names = QFontDatabase::applicationFontFamilies(
            MyFontLoader::get_instance()->get_font_id(index));
        // A face that did not load has no families, and asking for the first of an empty list
        // would be invalid; the application's default takes its place.
        families[index] = names.isEmpty() ? QApplication::font().family() : names.first();
    }
    struct Row
    {
        int face;
        int pixelSize;
        // Object names separated by single spaces; the loop below splits on that one character.
        const char *widgets;
    };
    const Row rows[] = {
        {0, 36, "lb_DevLogoName_CH"},
        {0, 35, "lb_DevLogoName_EN"},
        {1, 21, "pb_MasterDev pb_SlaveDev"},
        {2, 22,
         "lb_DevMcuVer lb_Upg_Notice_2 lb_Unknown_dev lb_UnknownDev_Chose "
         "lb_SetCountryCode_Notice"},
        {2, 14, "lb_LatestMcuVer"},
        {2, 10, "lb_AppVer"},
        {2, 15, "lb_Upg_McuVer lb_Upg_NewMcuVer"},
        {2, 24, "lb_Upg_Notice lb_Upging_NewMcuVer lb_Fail_Notice_Common"},
        {2, 20,
         "pb_Upg_Yes pb_Upg_No pb_Upg_No_2 pb_Upg_Yes_2 pb_UnknownDev_Chose_No "
         "pb_UnknownDev_Chose_Yes lb_MS_Master lb_MS_Slave lb_UnknownDev_M lb_UnknownDev_S "
         "pb_SetCountryCode_No pb_SetCountryCode_Yes"},
        {2, 18, "lb_Upging_PgValue lb_PgValue_Common"},
    };
    QStringList covered;
    for (const Row &row : rows) {
        for (const QString &name : QString::fromLatin1(row.widgets).split(QLatin1Char(' '))) {
            SCOPED_TRACE(name.toStdString());
            covered << name;
            QWidget *w = card->findChild<QWidget *>(name);
            // Fatal because the pointer is used right after. It ends only this helper, and the
            // calling test goes on.
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->font().family(), families[row.face]);
            EXPECT_EQ(w->font().pixelSize(), row.pixelSize);
            EXPECT_EQ(w->font().styleStrategy(), QFont::PreferAntialias);
            EXPECT_FALSE(w->font().italic());
        }
    }
    // Widgets outside the table keep the window's font.
    for (const char *name : {"lb_Top", "label_4", "pb_Close", "pb_MS_M"}) {
        SCOPED_TRACE(name);
        // Compares the complete font, so a changed size or style is noticed as well as a changed
        // family.
        EXPECT_EQ(child<QWidget>(card, name)->font(), card->font());
    }
}

TEST_F(DevCardFormTest, FontTable)
{
    // Must exist before the card, because the font line counted at the end is written while the
    // card is being built.
    LogCapture log;
    auto card = make(sample_info(0, 0));
    // Without this the test could pass on fallback fonts alone, since the table check accepts the
    // default family for a face that is not loaded. It also guarantees that the list read below
    // has a first entry.
    ASSERT_NE(MyFontLoader::get_instance()->get_font_id(2), -1) << "the Font folder is built";
    check_font_table(card.get());
    const QString regular =
        QFontDatabase::applicationFontFamilies(MyFontLoader::get_instance()->get_font_id(2))
            .first();
    EXPECT_EQ(log.count(QStringLiteral("msyh_r =  \"%1\"").arg(regular)), 1);
}

// Without the Font folder (the test runs a copy of this program that has none beside it) every
// widget of the table gets the application's default family, at the table's pixel size.
TEST_F(DevCardFormTest, FallbackWithoutFontFiles)
{
    // The test plays two parts. Started normally it copies the program and runs the copy; the
    // variable tells the copy to do the actual checks, and keeps it from copying itself again.
    if (!qEnvironmentVariableIsEmpty("K2918_CARD_FONT_CHILD")) {
        // The copy: no face can load here.
        ASSERT_EQ(MyFontLoader::get_instance()->get_font_id(0), -1);
        LogCapture log;
        auto card = make(sample_info(0, 0));
        check_font_table(card.get());
        // States the fallback outright for one widget, independently of the family list that the
        // table check derives from the loader.
        EXPECT_EQ(child<QLabel>(card.get(), "lb_DevLogoName_CH")->font().family(),
                  QApplication::font().family());
        EXPECT_EQ(log.count(QStringLiteral("msyh_m =  \"%1\"").arg(QApplication::font().family())),
                  1);
        return;
    }
    // The font loader is shared by the whole process, so the case without fonts needs a process of
    // its own. The temporary folder has no Font folder beside the copy.
    const QString copy = tempPath() + QStringLiteral("/card_font_child");
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QProcess child;
    // Starts from the parent's environment so that the copy keeps whatever settings the program
    // needs to run, then adds the marker and a platform that needs no display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("K2918_CARD_FONT_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start(copy, {QStringLiteral("--gtest_filter=DevCardFormTest.FallbackWithoutFontFiles")});
    // Waits up to two minutes, since the copy has to start up and build a card before it can
    // finish.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray out = child.readAllStandardOutput();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // The exit code alone is not enough: a filter that matches no test also ends with 0. The
    // summary line proves that one test really ran and passed, and the child's output is printed
    // if it did not.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}
