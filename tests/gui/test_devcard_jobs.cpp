// The device card with its two workers against the headset emulator: the configuration offer,
// the role switch with its success and failure pages, the retry, and the unknown-role path.
#include "cardfixture.h"

#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTimer>

using namespace cardtest;

// Configure: yes runs the job (page 9 with its progress), then success for 3 s and page 0;
// a refused configuration shows the failure notice for 3 s and asks again.
struct ConfigureCase
{
    bool refuse;
    int noticePage;
    int endPage;
    int progress; // last progress of the job: 50 once the 0xE2 command was accepted
};

class CardConfigure : public CardJobTest, public ::testing::WithParamInterface<ConfigureCase>
{
};

TEST_P(CardConfigure, YesRunsTheJob)
{
    const ConfigureCase &c = GetParam();
    emu::Fault fault;
    fault.refuseConfig = c.refuse;
    DevCardDialog *card = open_card(0, 1, fault);
    ASSERT_NE(card, nullptr);
    PageLog log(card);
    ASSERT_EQ(page(card), DevCardDialog::PAGE_SET_COUNTRY_CODE);
    click(card, "pb_SetCountryCode_Yes");
    EXPECT_EQ(page(card), DevCardDialog::PAGE_CONFIGURING);
    EXPECT_FALSE(widget(card, "pb_Close")->isVisible());
    EXPECT_FALSE(widget(card, "pb_Minimize")->isVisible());
    ASSERT_TRUE(log.wait_for({DevCardDialog::PAGE_CONFIGURING, c.noticePage, c.endPage}));
    EXPECT_GE(log.stay(c.noticePage), 2990);
    EXPECT_EQ(_headset->config_payloads().size(), 1);
    // The job's progress reached the configuration bar and its label.
    EXPECT_EQ(static_cast<QProgressBar *>(widget(card, "prgBar_Common"))->value(), c.progress);
    EXPECT_EQ(text(card, "lb_PgValue_Common"), QStringLiteral("%1%").arg(c.progress));
    EXPECT_TRUE(widget(card, "pb_Close")->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, CardConfigure,
                         ::testing::Values(ConfigureCase{false, DevCardDialog::PAGE_SUCCESS,
                                                         DevCardDialog::PAGE_MAIN, 50},
                                           ConfigureCase{true, DevCardDialog::PAGE_FAIL_NOTICE,
                                                         DevCardDialog::PAGE_SET_COUNTRY_CODE, 0}));

// A configuration that cannot even start (no answer on a vanished port) still ends the busy page.
TEST_F(CardJobTest, ConfigureOnUnpluggedHeadsetFails)
{
    DevCardDialog *card = open_card(1);
    ASSERT_NE(card, nullptr);
    PageLog log(card);
    _headset->unplug();
    click(card, "pb_SetCountryCode_Yes");
    ASSERT_TRUE(
        log.wait_for({DevCardDialog::PAGE_FAIL_NOTICE, DevCardDialog::PAGE_SET_COUNTRY_CODE}));
}

// A role switch: the other role's firmware is written with "V0.0.0.0" as the current versions,
// then the card shows success for 3 s and the main page of the new role.
struct SwitchCase
{
    int fromRole;
    const char *badge;
    const char *choice;
    int toRole;
    const char *newBadge;
    const char *newBadgeText;
};

class CardSwitch : public CardJobTest, public ::testing::WithParamInterface<SwitchCase>
{
};

TEST_P(CardSwitch, SucceedsAndUpdatesRoleAndVersions)
{
    const SwitchCase &c = GetParam();
    DevCardDialog *card = open_card(c.fromRole);
    ASSERT_NE(card, nullptr);
    PageLog log(card);
    click(card, "pb_SetCountryCode_No");
    ASSERT_EQ(page(card), DevCardDialog::PAGE_MAIN);
    click(card, c.badge);
    ASSERT_EQ(page(card), DevCardDialog::PAGE_MS_SWITCH);
    click(card, c.choice);
    ASSERT_EQ(page(card), DevCardDialog::PAGE_UPGRADING);
    EXPECT_EQ(card->to_master(), c.toRole == 0);
    EXPECT_EQ(card->to_slave(), c.toRole == 1);
    const QString target =
        c.toRole == 0 ? card->info().masterMcuVersion : card->info().slaveMcuVersion;
    ASSERT_FALSE(target.isEmpty());
    // the page names the version being written, the other role's, not the current target
    EXPECT_NE(target, card->info().targetMcuVersion);
    EXPECT_EQ(text(card, "lb_Upging_NewMcuVer"), QStringLiteral("升级固件版本为") + target);

    QList<int> bar;
    QObject::connect(static_cast<QProgressBar *>(widget(card, "prgBar_Upg")),
                     &QProgressBar::valueChanged, card, [&bar](int v) { bar << v; });
    ASSERT_TRUE(log.wait_for(
        {DevCardDialog::PAGE_UPGRADING, DevCardDialog::PAGE_SUCCESS, DevCardDialog::PAGE_MAIN}));
    EXPECT_GE(log.stay(DevCardDialog::PAGE_SUCCESS), 2990);
    // The progress went up to 100 on the upgrade bar.
    ASSERT_FALSE(bar.isEmpty());
    EXPECT_EQ(bar.last(), 100);
    EXPECT_EQ(text(card, "lb_Upging_PgValue"), QStringLiteral("100%"));

    EXPECT_EQ(card->info().role, c.toRole);
    EXPECT_EQ(card->info().mcuVersion, target);
    EXPECT_FALSE(card->to_master());
    EXPECT_FALSE(card->to_slave());
    EXPECT_TRUE(widget(card, c.newBadge)->isVisible());
    EXPECT_EQ(text(card, c.newBadge), QString::fromUtf8(c.newBadgeText));
    EXPECT_EQ(text(card, "lb_DevMcuVer"), QStringLiteral("固件版本：") + target);
    // The headset received the other role's MCU image.
    EXPECT_EQ(_headset->mcu_image(), mcu_file(c.toRole));
}

INSTANTIATE_TEST_SUITE_P(
    Roles, CardSwitch,
    ::testing::Values(SwitchCase{1, "pb_SlaveDev", "pb_MS_Master", 0, "pb_MasterDev", "主耳机"},
                      SwitchCase{0, "pb_MasterDev", "pb_MS_Slave", 1, "pb_SlaveDev", "从耳机"}));

// A failed switch shows "upgrade failed" after half a second, keeping the switch flag; yes
// repeats the same switch.
TEST_F(CardJobTest, FailedSwitchRetried)
{
    emu::Fault fault;
    fault.unplugAt = QStringLiteral("mcu_block:3");
    DevCardDialog *card = open_card(1, 1, fault);
    ASSERT_NE(card, nullptr);
    PageLog log(card);
    click(card, "pb_SetCountryCode_No");
    click(card, "pb_SlaveDev");
    click(card, "pb_MS_Master");
    ASSERT_TRUE(log.wait_for({DevCardDialog::PAGE_UPGRADING, DevCardDialog::PAGE_UPGRADE_FAIL}));
    EXPECT_TRUE(card->to_master());
    EXPECT_EQ(card->info().role, 1);
    EXPECT_EQ(text(card, "lb_Upg_Notice_2"), QStringLiteral("升级失败！是否重新升级？"));
    EXPECT_TRUE(widget(card, "pb_Close")->isVisible());

    emu::Fault none;
    _headset->set_fault(none);
    _headset->replug();
    _headset->clear_records();
    click(card, "pb_Upg_Yes_2");
    EXPECT_EQ(page(card), DevCardDialog::PAGE_UPGRADING);
    ASSERT_TRUE(log.wait_for(
        {DevCardDialog::PAGE_UPGRADING, DevCardDialog::PAGE_SUCCESS, DevCardDialog::PAGE_MAIN}));
    EXPECT_EQ(card->info().role, 0);
    EXPECT_EQ(_headset->mcu_image(), mcu_file(0));
    EXPECT_TRUE(widget(card, "pb_MasterDev")->isVisible());
}

// "No" after a failed switch: back to the main page of the unchanged role, flags cleared.
TEST_F(CardJobTest, FailedSwitchDeclined)
{
    emu::Fault fault;
    fault.unplugAt = QStringLiteral("mcu_block:1");
    DevCardDialog *card = open_card(0, 1, fault);
    ASSERT_NE(card, nullptr);
    PageLog log(card);
    click(card, "pb_SetCountryCode_No");
    click(card, "pb_MasterDev");
    click(card, "pb_MS_Slave");
    ASSERT_TRUE(log.wait_for({DevCardDialog::PAGE_UPGRADING, DevCardDialog::PAGE_UPGRADE_FAIL}));
    EXPECT_TRUE(card->to_slave());
    click(card, "pb_Upg_No_2");
    EXPECT_EQ(page(card), DevCardDialog::PAGE_MAIN);
    EXPECT_FALSE(card->to_master());
    EXPECT_FALSE(card->to_slave());
    EXPECT_EQ(card->info().role, 0);
    EXPECT_TRUE(widget(card, "pb_MasterDev")->isVisible());
    EXPECT_EQ(text(card, "lb_DevMcuVer"), QStringLiteral("固件版本：V1.0.0.1"));
}

// A headset of unknown type: a failed switch declined leads to the unknown-device page, where
// the role is chosen, confirmed (or not) and then written.
TEST_F(CardJobTest, UnknownRolePath)
{
    emu::Fault fault;
    fault.unplugAt = QStringLiteral("mcu_block:1");
    DevCardDialog *card = open_card(2, 1, fault);
    ASSERT_NE(card, nullptr);
    PageLog log(card);
    click(card, "pb_SetCountryCode_No");
    // Unknown type shows the slave badge; its role switch page offers both roles.
    click(card, "pb_SlaveDev");
    ASSERT_EQ(page(card), DevCardDialog::PAGE_MS_SWITCH);
    click(card, "pb_MS_Slave");
    ASSERT_TRUE(log.wait_for({DevCardDialog::PAGE_UPGRADING, DevCardDialog::PAGE_UPGRADE_FAIL}));
    click(card, "pb_Upg_No_2");
    ASSERT_EQ(page(card), DevCardDialog::PAGE_UNKNOWN_DEV);
    EXPECT_EQ(text(card, "lb_Unknown_dev"), QStringLiteral("设备类型未知，请选择！"));

    click(card, "pb_UnknownDev_S");
    ASSERT_EQ(page(card), DevCardDialog::PAGE_UNKNOWN_CHOSE);
    EXPECT_EQ(text(card, "lb_UnknownDev_Chose"), QStringLiteral("将耳机设置为从耳机？"));
    click(card, "pb_UnknownDev_Chose_No");
    ASSERT_EQ(page(card), DevCardDialog::PAGE_UNKNOWN_DEV);
    click(card, "pb_UnknownDev_M");
    ASSERT_EQ(page(card), DevCardDialog::PAGE_UNKNOWN_CHOSE);
    EXPECT_EQ(text(card, "lb_UnknownDev_Chose"), QStringLiteral("将耳机设置为主耳机？"));

    _headset->set_fault(emu::Fault());
    _headset->replug();
    _headset->clear_records();
    click(card, "pb_UnknownDev_Chose_Yes");
    ASSERT_EQ(page(card), DevCardDialog::PAGE_UPGRADING);
    EXPECT_TRUE(card->to_master());
    ASSERT_TRUE(log.wait_for(
        {DevCardDialog::PAGE_UPGRADING, DevCardDialog::PAGE_SUCCESS, DevCardDialog::PAGE_MAIN}));
    EXPECT_EQ(card->info().role, 0);
    EXPECT_EQ(_headset->mcu_image(), mcu_file(0));
    EXPECT_TRUE(widget(card, "pb_MasterDev")->isVisible());
}

// The manager's stop closes a card in the middle of a job: the worker stops and the card goes.
TEST_F(CardJobTest, StopClosesACardWhileItUpgrades)
{
    DevCardDialog *card = open_card(1);
    ASSERT_NE(card, nullptr);
    PageLog log(card);
    QPointer<DevCardDialog> guard(card);
    click(card, "pb_SetCountryCode_No");
    click(card, "pb_SlaveDev");
    click(card, "pb_MS_Master");
    ASSERT_EQ(page(card), DevCardDialog::PAGE_UPGRADING);
    ASSERT_TRUE(wait_until([&] { return _headset->count_frames(0xA3) > 2; }, kWaitMs));
    ASSERT_EQ(UiManage::get_instance()->Start(), 0);
    LogCapture capture;
    ASSERT_EQ(UiManage::get_instance()->Stop(), 0);
    EXPECT_EQ(capture.countContaining(QStringLiteral("DevCardDialog finished:")), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

// The manager's stop while the card waits on its success notice: the card goes at once and the
// wait it was in ends without touching it again.
TEST_F(CardJobTest, StopDuringTheSuccessNotice)
{
    DevCardDialog *card = open_card(0);
    ASSERT_NE(card, nullptr);
    QPointer<DevCardDialog> guard(card);
    ASSERT_EQ(UiManage::get_instance()->Start(), 0);
    QSignalSpy allFinished(UiManage::get_instance(), &UiManage::signal_UiList_all_finished);
    auto *stack = card->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    bool stopped = false;
    QObject::connect(stack, &QStackedWidget::currentChanged, stack, [&stopped](int index) {
        if (index != DevCardDialog::PAGE_SUCCESS)
            return;
        // Runs on this thread inside the card's 3-second wait.
        QTimer::singleShot(300, [&stopped] {
            UiManage::get_instance()->Stop();
            stopped = true;
        });
    });
    click(card, "pb_SetCountryCode_Yes");
    ASSERT_TRUE(wait_until([&] { return stopped; }, kWaitMs));
    ASSERT_TRUE(wait_until(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return guard.isNull();
        },
        kWaitMs));
    EXPECT_EQ(allFinished.count(), 1);
}

// A headset on a long port path: the scanner finds it, its card opens on the whole path, and the
// card configures it and switches its role, both workers opening that port by its whole name.
using CardLongPortPath = LongPortPathTest<CardJobTest>;

TEST_P(CardLongPortPath, FoundConfiguredAndSwitched)
{
    const QString dir = port_folder(QStringLiteral("COM5"));
    if (dir.isEmpty())
        return;
    DevCardDialog *card = scan_card(1, dir);
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(_headset->path().toUtf8().size(), GetParam().length);
    EXPECT_EQ(card->info().port, _headset->path());
    PageLog log(card);

    click(card, "pb_SetCountryCode_Yes");
    ASSERT_TRUE(log.wait_for(
        {DevCardDialog::PAGE_CONFIGURING, DevCardDialog::PAGE_SUCCESS, DevCardDialog::PAGE_MAIN}));
    EXPECT_EQ(_headset->config_payloads().size(), 1);

    click(card, "pb_SlaveDev");
    click(card, "pb_MS_Master");
    ASSERT_TRUE(log.wait_for(
        {DevCardDialog::PAGE_UPGRADING, DevCardDialog::PAGE_SUCCESS, DevCardDialog::PAGE_MAIN}));
    EXPECT_EQ(card->info().role, 0);
    EXPECT_EQ(_headset->mcu_image(), mcu_file(0));
}

INSTANTIATE_TEST_SUITE_P(Paths, CardLongPortPath, ::testing::ValuesIn(LONG_PORT_PATHS),
                         long_port_path_name);
