// The device card manager: its list of open cards, has_card, opening cards for device
// records (start data, placement, one card per port) and their removal when they close.
#include "App/uartprobe.h"
#include "Module/settingmanage.h"
#include "Module/upgvermanage.h"
#include "testsupport.h"
#include "windows/devcarddialog.h"
#include "windows/uimanage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QThread>

#include <cstring>

namespace {

DevInfo record(const char *com, quint8 type, const char *mcu = "V1.0.0.1", const char *hd = "H1",
               const char *rtx = "V2.0.0.1")
{
    DevInfo rec;
    std::memset(&rec, 0, sizeof(rec));
    std::strncpy(rec.com, com, sizeof(rec.com) - 1);
    std::strncpy(rec.dev,
                 type == 0   ? "k2918-BS"
                 : type == 1 ? "k2918-PU"
                             : "k2918-XX",
                 sizeof(rec.dev) - 1);
    std::strncpy(rec.mcu, mcu, sizeof(rec.mcu) - 1);
    std::strncpy(rec.hd, hd, sizeof(rec.hd) - 1);
    std::strncpy(rec.rtx, rtx, sizeof(rec.rtx) - 1);
    rec.type = type;
    return rec;
}

// The open cards, oldest first (top-level widgets come in no particular order).
QList<DevCardDialog *> open_cards()
{
    QList<DevCardDialog *> cards;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *card = qobject_cast<DevCardDialog *>(w);
        if (card && card->isVisible())
            cards << card;
    }
    return cards;
}

DevCardDialog *card_for(const QString &port)
{
    for (DevCardDialog *card : open_cards())
        if (card->info().port == port)
            return card;
    return nullptr;
}

// The test body runs outside any event loop, where Qt delivers deferred deletes only on request.
void flush_deletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class UiManageTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        write_encoded_settings(settings_text());
        QDir().mkpath(QStringLiteral("internal_upg/CAT"));
        QFile cat(QStringLiteral("internal_upg/CAT/K2917_upg.ini"));
        ASSERT_TRUE(cat.open(QIODevice::WriteOnly));
        cat.write("[upgrade]\nlist=H1%H2\n"
                  "[H1]\nPU_MCU_APP=V5.1.0.1\nPU_RTX_APP=V6.1.0.1\n"
                  "BS_MCU_APP=V5.0.0.1\nBS_RTX_APP=V6.0.0.1\n"
                  "[H2]\nPU_MCU_APP=V7.1.0.2\nPU_RTX_APP=V8.1.0.2\n"
                  "BS_MCU_APP=V7.0.0.2\nBS_RTX_APP=V8.0.0.2\n");
    }
    void TearDown() override
    {
        shutdown_tool();
        TempDirTest::TearDown();
    }
    virtual QByteArray settings_text() const
    {
        return "[Config]\nUpgPath=CAT\nMS_Func=1\nLanguage=1\nLogo=1\n[Version]\nV=V3.2.1\n";
    }
    static UiManage *manage() { return UiManage::get_instance(); }
    static void close_card(DevCardDialog *card)
    {
        QPointer<DevCardDialog> guard(card);
        card->slot_close();
        flush_deletes();
        EXPECT_TRUE(guard.isNull());
    }
};

} // namespace

TEST_F(UiManageTest, FirstAskedForOnTheScannerThreadStillLivesOnTheUiThread)
{
    UiManage::destroy_instance();
    QThread *scanner = QThread::create([] { UiManage::get_instance()->has_card("COM3"); });
    scanner->start();
    ASSERT_TRUE(scanner->wait(10000));
    delete scanner;
    EXPECT_EQ(manage()->thread(), QCoreApplication::instance()->thread());
}

TEST_F(UiManageTest, NoCardNoPortHasOne)
{
    for (const char *port : {"COM1", "COM12", "", "/dev/ttyS0"})
        EXPECT_FALSE(manage()->has_card(QString::fromLatin1(port))) << port;
}

// has_card compares whole port names: a card on COM1 must not hide COM12 from the scanner.
TEST_F(UiManageTest, HasCardComparesWholeNames)
{
    ASSERT_EQ(manage()->add_card(record("COM1", 0)), 0);
    ASSERT_EQ(manage()->add_card(record("/tmp/emu/COM3", 1)), 0);
    struct Row
    {
        const char *port;
        bool has;
    };
    const Row rows[] = {{"COM1", true},          {"COM12", false},          {"COM", false},
                        {"XCOM1", false},        {"com1", false},           {"COM3", false},
                        {"/tmp/emu/COM3", true}, {"/tmp/emu/COM33", false}, {"", false}};
    for (const Row &row : rows)
        EXPECT_EQ(manage()->has_card(QString::fromLatin1(row.port)), row.has) << row.port;
}

TEST_F(UiManageTest, CardFilledFromRecordSettingsAndCatalogue)
{
    LogCapture log;
    ASSERT_EQ(manage()->add_card(record("COM4", 1, "V1.1.1.1", "H2", "V2.2.2.2")), 0);
    DevCardDialog *card = card_for(QStringLiteral("COM4"));
    ASSERT_NE(card, nullptr);
    const CardInfo &info = card->info();
    EXPECT_EQ(info.msFunc, 1);
    EXPECT_EQ(info.logo, 1);
    EXPECT_EQ(info.language, 1);
    EXPECT_EQ(info.role, 1);
    EXPECT_EQ(info.mcuVersion, QStringLiteral("V1.1.1.1"));
    EXPECT_EQ(info.rtxVersion, QStringLiteral("V2.2.2.2"));
    EXPECT_EQ(info.hwVersion, QStringLiteral("H2"));
    EXPECT_EQ(info.targetMcuVersion, QStringLiteral("V7.1.0.2"));
    EXPECT_EQ(info.targetRtxVersion, QStringLiteral("V8.1.0.2"));
    EXPECT_EQ(info.slaveMcuVersion, QStringLiteral("V7.1.0.2"));
    EXPECT_EQ(info.slaveRtxVersion, QStringLiteral("V8.1.0.2"));
    EXPECT_EQ(info.masterMcuVersion, QStringLiteral("V7.0.0.2"));
    EXPECT_EQ(info.masterRtxVersion, QStringLiteral("V8.0.0.2"));
    EXPECT_EQ(info.appVersion, QStringLiteral("V3.2.1"));
    EXPECT_FALSE(card->isModal());
    EXPECT_TRUE(card->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(card->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"))->currentIndex(),
              DevCardDialog::PAGE_SET_COUNTRY_CODE);
    const QString added = QString::asprintf("Add a DevCardDialog:%p", static_cast<void *>(card));
    EXPECT_EQ(log.count(added), 1);
}

// Three records for three ports: three cards, each shifted 20 pixels per card already open.
TEST_F(UiManageTest, CardsShiftedByOpenCount)
{
    const char *ports[] = {"COM5", "COM6", "COM7"};
    for (const char *port : ports)
        ASSERT_EQ(manage()->add_card(record(port, 0)), 0) << port;
    ASSERT_EQ(open_cards().size(), 3);
    // A lone card shows where the window system places it; the test learns that place from a
    // card of its own.
    DevCardDialog probe(CardInfo{});
    probe.show();
    const QPoint base = probe.pos();
    probe.hide();
    for (int i = 0; i < 3; ++i) {
        DevCardDialog *card = card_for(QLatin1String(ports[i]));
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->pos(), base + QPoint(20 * i, 0)) << ports[i];
    }
    // The index counts the cards open now: with one of them closed the next card is shifted
    // by two steps, not three.
    close_card(card_for(QStringLiteral("COM5")));
    ASSERT_EQ(manage()->add_card(record("COM8", 0)), 0);
    EXPECT_EQ(card_for(QStringLiteral("COM8"))->pos(), base + QPoint(40, 0));
    close_card(card_for(QStringLiteral("COM6")));
    close_card(card_for(QStringLiteral("COM7")));
    ASSERT_EQ(manage()->add_card(record("COM9", 0)), 0);
    EXPECT_EQ(card_for(QStringLiteral("COM9"))->pos(), base + QPoint(20, 0));
}

TEST_F(UiManageTest, OneCardPerPort)
{
    LogCapture log;
    ASSERT_EQ(manage()->add_card(record("COM1", 0)), 0);
    EXPECT_EQ(manage()->add_card(record("COM1", 1)), -1);
    EXPECT_EQ(open_cards().size(), 1);
    EXPECT_EQ(log.countContaining(QStringLiteral("Add a DevCardDialog:")), 1);
    // Whole names here too: COM12 gets its own card next to COM1's.
    EXPECT_EQ(manage()->add_card(record("COM12", 1)), 0);
    EXPECT_EQ(open_cards().size(), 2);
    // Once its card has closed, the port can have a card again.
    close_card(card_for(QStringLiteral("COM1")));
    EXPECT_FALSE(manage()->has_card(QStringLiteral("COM1")));
    EXPECT_EQ(manage()->add_card(record("COM1", 0)), 0);
}

// A port name that fills the record's whole field without a NUL is read no further than the field.
TEST_F(UiManageTest, FullWidthPortName)
{
    DevInfo rec = record("", 0);
    std::memset(rec.com, 'A', sizeof(rec.com));
    ASSERT_EQ(manage()->add_card(rec), 0);
    EXPECT_TRUE(manage()->has_card(QString(int(sizeof(rec.com)), QLatin1Char('A'))));
    EXPECT_EQ(manage()->add_card(rec), -1);
}

TEST_F(UiManageTest, ClosingCardsEmptiesTheList)
{
    ASSERT_EQ(manage()->add_card(record("COM1", 0)), 0);
    ASSERT_EQ(manage()->add_card(record("COM2", 1)), 0);
    QSignalSpy allFinished(manage(), &UiManage::signal_UiList_all_finished);
    LogCapture log;
    DevCardDialog *first = card_for(QStringLiteral("COM1"));
    const QString firstText =
        QString::asprintf("DevCardDialog finished:%p", static_cast<void *>(first));
    close_card(first);
    EXPECT_EQ(log.count(firstText), 1);
    EXPECT_EQ(allFinished.count(), 0);
    EXPECT_FALSE(manage()->has_card(QStringLiteral("COM1")));
    EXPECT_TRUE(manage()->has_card(QStringLiteral("COM2")));
    close_card(card_for(QStringLiteral("COM2")));
    EXPECT_EQ(allFinished.count(), 1);
    EXPECT_FALSE(manage()->has_card(QStringLiteral("COM2")));
}

TEST_F(UiManageTest, UnknownCardPointerRemovesNothing)
{
    ASSERT_EQ(manage()->add_card(record("COM1", 0)), 0);
    QSignalSpy allFinished(manage(), &UiManage::signal_UiList_all_finished);
    int other = 0;
    manage()->slot_Dialog_finished(&other);
    EXPECT_TRUE(manage()->has_card(QStringLiteral("COM1")));
    EXPECT_EQ(allFinished.count(), 0);
    close_card(card_for(QStringLiteral("COM1")));
    EXPECT_EQ(allFinished.count(), 1);
    // With the list empty an unknown pointer still reports the empty list.
    manage()->slot_Dialog_finished(&other);
    EXPECT_EQ(allFinished.count(), 2);
}

// Escape on an idle card ends it through its close handler, so the manager hears of it.
TEST_F(UiManageTest, EscapeOnIdleCardReachesTheManager)
{
    ASSERT_EQ(manage()->add_card(record("COM1", 0)), 0);
    QSignalSpy allFinished(manage(), &UiManage::signal_UiList_all_finished);
    DevCardDialog *card = card_for(QStringLiteral("COM1"));
    QPointer<DevCardDialog> guard(card);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(card, &escape);
    flush_deletes();
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(allFinished.count(), 1);
    EXPECT_FALSE(manage()->has_card(QStringLiteral("COM1")));
}

// Without settings or catalogue the card opens with zeros and empty versions.
class UiManageBareTest : public UiManageTest
{
protected:
    QByteArray settings_text() const override { return "[Config]\n"; }
};

TEST_F(UiManageBareTest, MissingSettingsReadAsZeroAndEmpty)
{
    ASSERT_EQ(manage()->add_card(record("COM2", 2, "V1.0.0.0", "H9")), 0);
    DevCardDialog *card = card_for(QStringLiteral("COM2"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->info().msFunc, 0);
    EXPECT_EQ(card->info().logo, 0);
    EXPECT_EQ(card->info().language, 0);
    EXPECT_EQ(card->info().role, 2);
    EXPECT_TRUE(card->info().appVersion.isEmpty());
    EXPECT_TRUE(card->info().masterMcuVersion.isEmpty());
}

TEST_F(UiManageTest, StartAndStopOnlyLogWhenRepeated)
{
    LogCapture log;
    EXPECT_EQ(manage()->Stop(), 0);
    EXPECT_EQ(log.count(QStringLiteral("Not Start")), 1);
    EXPECT_EQ(manage()->Start(), 0);
    EXPECT_EQ(log.count(QStringLiteral("Already started")), 0);
    EXPECT_EQ(manage()->Start(), 0);
    EXPECT_EQ(log.count(QStringLiteral("Already started")), 1);
    EXPECT_EQ(manage()->Stop(), 0);
    EXPECT_EQ(log.count(QStringLiteral("Not Start")), 1);
    EXPECT_EQ(manage()->Stop(), 0);
    EXPECT_EQ(log.count(QStringLiteral("Not Start")), 2);
}

// Stop closes every open card, busy or not; each comes back through slot_Dialog_finished and
// the empty list is reported once.
TEST_F(UiManageTest, StopClosesAllCards)
{
    for (const char *port : {"COM1", "COM2", "COM3"})
        ASSERT_EQ(manage()->add_card(record(port, 1)), 0);
    card_for(QStringLiteral("COM2"))->show_page(DevCardDialog::PAGE_CONFIGURING);
    QStringList expected;
    QList<QPointer<DevCardDialog>> guards;
    for (DevCardDialog *card : open_cards()) {
        expected << QString::asprintf("DevCardDialog finished:%p", static_cast<void *>(card));
        guards << card;
    }
    ASSERT_EQ(manage()->Start(), 0);
    QSignalSpy allFinished(manage(), &UiManage::signal_UiList_all_finished);
    LogCapture log;
    ASSERT_EQ(manage()->Stop(), 0);
    EXPECT_EQ(log.countContaining(QStringLiteral("DevCardDialog finished:")), 3);
    for (const QString &line : expected)
        EXPECT_EQ(log.count(line), 1) << line.toStdString();
    EXPECT_EQ(allFinished.count(), 1);
    flush_deletes();
    for (const QPointer<DevCardDialog> &guard : guards)
        EXPECT_TRUE(guard.isNull());
    for (const char *port : {"COM1", "COM2", "COM3"})
        EXPECT_FALSE(manage()->has_card(QLatin1String(port)));
    // Stopped: a second stop closes nothing and only logs.
    EXPECT_EQ(manage()->Stop(), 0);
    EXPECT_EQ(allFinished.count(), 1);
}
