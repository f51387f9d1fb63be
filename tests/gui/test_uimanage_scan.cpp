// The card manager fed by the real port scanner: emulated headsets offered through
// K2918_EXTRA_PORTS turn into cards, one per port, and the manager's stop closes them all.
#include "App/uartprobe.h"
#include "Module/buffmanage.h"
#include "Module/communication.h"
#include "Module/settingmanage.h"
#include "Module/upgvermanage.h"
#include "headset.h"
#include "testsupport.h"
#include "windows/devcarddialog.h"
#include "windows/uimanage.h"
#include "workfolder.h"

#include <QApplication>
#include <QSignalSpy>

#include <memory>
#include <vector>

namespace {

constexpr int kWaitMs = 60000; // generous: machines may be slow and loaded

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

class UiManageScanTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_TRUE(emu::make_work_folder(tempPath()));
    }
    void TearDown() override
    {
        shutdown_tool();
        _headsets.clear();
        qunsetenv("K2918_EXTRA_PORTS");
        TempDirTest::TearDown();
    }
    emu::Headset *add_headset(const QString &name, const QByteArray &devType)
    {
        emu::HeadsetConfig cfg;
        cfg.dir = tempPath();
        cfg.name = name;
        cfg.devType = devType;
        auto hs = std::make_unique<emu::Headset>(cfg);
        if (!hs->start())
            return nullptr;
        _headsets.push_back(std::move(hs));
        offer_ports();
        return _headsets.back().get();
    }
    // The scanner reads the extra ports at every cycle.
    void offer_ports()
    {
        QStringList paths;
        for (const auto &hs : _headsets)
            paths << hs->path();
        qputenv("K2918_EXTRA_PORTS", paths.join(QLatin1Char(':')).toUtf8());
    }
    std::vector<std::unique_ptr<emu::Headset>> _headsets;
};

} // namespace

TEST_F(UiManageScanTest, FindOpensOneCardPerHeadsetAndStopClosesThemAll)
{
    const QList<QByteArray> types = {"k2918-BS", "k2918-PU", "k2918-XX"};
    for (int i = 0; i < types.size(); ++i)
        ASSERT_NE(add_headset(QStringLiteral("COM%1").arg(i + 1), types[i]), nullptr);
    UiManage *manage = UiManage::get_instance();
    ASSERT_EQ(manage->Start(), 0);
    ASSERT_EQ(UartProbe::get_instance()->Start(), 0);
    ASSERT_TRUE(wait_until([] { return open_cards().size() == 3; }, kWaitMs));
    // Further cycles probe none of the ports that have a card, and open no second card.
    ASSERT_EQ(UartProbe::get_instance()->Stop(), 0);
    for (const auto &hs : _headsets)
        EXPECT_EQ(hs->count_frames(0xB1), 1) << hs->path().toStdString();
    EXPECT_EQ(open_cards().size(), 3);
    for (int i = 0; i < types.size(); ++i) {
        DevCardDialog *card = card_for(_headsets[size_t(i)]->path());
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->info().role, i);
        EXPECT_TRUE(manage->has_card(_headsets[size_t(i)]->path()));
    }

    QSignalSpy allFinished(manage, &UiManage::signal_UiList_all_finished);
    LogCapture log;
    QStringList expected;
    for (DevCardDialog *card : open_cards())
        expected << QString::asprintf("DevCardDialog finished:%p", static_cast<void *>(card));
    ASSERT_EQ(manage->Stop(), 0);
    EXPECT_EQ(log.countContaining(QStringLiteral("DevCardDialog finished:")), 3);
    for (const QString &line : expected)
        EXPECT_EQ(log.count(line), 1) << line.toStdString();
    EXPECT_EQ(allFinished.count(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(open_cards().isEmpty());
    for (const auto &hs : _headsets)
        EXPECT_FALSE(manage->has_card(hs->path()));
}

// A card open on COM1 must not keep the scanner away from COM12: the port names are compared
// whole, so the headset plugged in on COM12 gets its own card.
TEST_F(UiManageScanTest, CardOnCom1DoesNotHideCom12)
{
    emu::Headset *com1 = add_headset(QStringLiteral("COM1"), "k2918-BS");
    ASSERT_NE(com1, nullptr);
    UiManage *manage = UiManage::get_instance();
    ASSERT_EQ(manage->Start(), 0);
    ASSERT_EQ(UartProbe::get_instance()->Start(), 0);
    ASSERT_TRUE(wait_until([&] { return card_for(com1->path()) != nullptr; }, kWaitMs));

    emu::Headset *com12 = add_headset(QStringLiteral("COM12"), "k2918-PU");
    ASSERT_NE(com12, nullptr);
    ASSERT_TRUE(com12->path().contains(com1->path()));
    ASSERT_TRUE(wait_until([&] { return card_for(com12->path()) != nullptr; }, kWaitMs));
    ASSERT_EQ(UartProbe::get_instance()->Stop(), 0);
    EXPECT_EQ(com1->count_frames(0xB1), 1);
    EXPECT_EQ(com12->count_frames(0xB1), 1);
    EXPECT_EQ(open_cards().size(), 2);
}
