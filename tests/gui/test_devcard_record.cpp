// A card's jobs in the window add their rows to the service record: the scanner finds the
// headset, the card configures it and switches its role, and each row is in the file by the
// time the card shows the outcome.
#include "App/uartprobe.h"
#include "Module/buffmanage.h"
#include "Module/communication.h"
#include "Module/servicerecord.h"
#include "Module/servicestore.h"
#include "Module/settingmanage.h"
#include "Module/upgvermanage.h"
#include "headset.h"
#include "testsupport.h"
#include "windows/devcarddialog.h"
#include "windows/uimanage.h"
#include "workfolder.h"

#include <QApplication>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

namespace {

constexpr int kWaitMs = 180000; // generous: machines may be slow and loaded
// Index in the card's stackedWidget that this test takes as the success page. It has to follow the
// order of the pages in the card's form.
constexpr int kSuccessPage = 4;

class CardRecord : public TempDirTest
{
protected:
    // The scanner stops before the card manager, so no find arrives while the cards go. No event
    // loop runs here, so deferred deletions are carried out by hand before the singletons are
    // destroyed. The base class comes last because the work folder belongs to it.
    void TearDown() override
    {
        UartProbe::get_instance()->Stop();
        UiManage::get_instance()->Stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        UartProbe::destroy_instance();
        UiManage::destroy_instance();
        _headset.reset();
        Communication::destroy_instance();
        BuffManage::destroy_instance();
        UpgVerManage::destroy_instance();
        SettingManage::destroy_instance();
        ServiceRecord::destroy_instance();
        // The environment outlives the test, and a later scan in this process would otherwise look
        // for a port that is gone.
        qunsetenv("K2918_EXTRA_PORTS");
        TempDirTest::TearDown();
    }
    // Reads the file afresh on each call, so the count is what is on disk at that moment and not
    // what the program holds in memory.
    static int row_count()
    {
        QList<ServiceEntry> list;
        QString error;
        ServiceStore::read_local(ServiceRecord::local_path(), QString(), &list, &error);
        return list.size();
    }
    static void click(DevCardDialog *card, const char *name)
    {
        auto *button = card->findChild<QPushButton *>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        // A button on a page that is not current is not visible, so clicking too early fails here
        // with the button's name.
        ASSERT_TRUE(button->isVisible()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    std::unique_ptr<emu::Headset> _headset;
};

} // namespace

TEST_F(CardRecord, ConfigurationAndSwitchFromTheCardAreRecorded)
{
    ASSERT_TRUE(emu::make_work_folder(tempPath()));
    emu::HeadsetConfig cfg;
    cfg.dir = tempPath();
    cfg.devType = "k2918-PU";
    _headset = std::make_unique<emu::Headset>(cfg);
    ASSERT_TRUE(_headset->start());
    // Set before the scanner starts, so that its first pass can already find the emulated port.
    qputenv("K2918_EXTRA_PORTS", _headset->path().toUtf8());
    ASSERT_EQ(UiManage::get_instance()->Start(), 0);
    ASSERT_EQ(UartProbe::get_instance()->Start(), 0);
    DevCardDialog *card = nullptr;
    ASSERT_TRUE(wait_until(
        [&] {
            // Leaves the dialog in card as a side effect. With no match the cast leaves it null,
            // and the next poll looks again.
            for (QWidget *w : QApplication::topLevelWidgets())
                if ((card = qobject_cast<DevCardDialog *>(w)))
                    return true;
            return false;
        },
        kWaitMs));
    UartProbe::get_instance()->Stop();

    // The rows in the file each time the card shows its success page.
    QList<int> rowsAtSuccess;
    auto *stack = card->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    // Sender and receiver share a thread, so the lambda runs inside the page change itself. A row
    // written after the page was shown would be missing from the count.
    QObject::connect(stack, &QStackedWidget::currentChanged, stack, [&](int page) {
        if (page == kSuccessPage)
            rowsAtSuccess << row_count();
    });

    click(card, "pb_SetCountryCode_Yes");
    ASSERT_TRUE(wait_until([&] { return rowsAtSuccess.size() == 1; }, kWaitMs));
    // The next buttons become visible once the card is back on page 0; click would fail on the
    // success page.
    ASSERT_TRUE(wait_until([&] { return stack->currentIndex() == 0; }, kWaitMs));
    click(card, "pb_SlaveDev");
    click(card, "pb_MS_Master");
    ASSERT_TRUE(wait_until([&] { return rowsAtSuccess.size() == 2; }, kWaitMs));
    // One row at the first success and two at the second: each job had written exactly one row
    // before its page appeared.
    EXPECT_EQ(rowsAtSuccess, (QList<int>{1, 2}));

    QList<ServiceEntry> list;
    QString error;
    ASSERT_TRUE(ServiceStore::read_local(ServiceRecord::local_path(), QString(), &list, &error));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].job, "configure");
    EXPECT_EQ(list[0].result, "ok");
    EXPECT_EQ(list[0].type, "k2918-PU");
    EXPECT_EQ(list[1].job, "switch");
    EXPECT_EQ(list[1].result, "ok");
    EXPECT_EQ(list[1].roleBefore, "slave");
    EXPECT_EQ(list[1].target, "master");
    EXPECT_EQ(list[1].mcuAfter, emu::catalogue_mcu_version(0, 0));
    EXPECT_EQ(list[1].port, _headset->path());
}
