// The device card under the signed firmware catalogue: a switch the catalogue refuses shows the
// failure page with nothing sent to the headset, and its retry, once the catalogue is signed by
// the trusted key, writes the firmware.
#include "cardfixture.h"
#include "trusttestfiles.h"

using namespace cardtest;

namespace {

class CardTrust : public CardJobTest
{
protected:
    void SetUp() override
    {
        CardJobTest::SetUp();
        ASSERT_TRUE(trusttest::make_key_pair(tempPath() + "/keys", "publisher"));
        ASSERT_TRUE(trusttest::make_key_pair(tempPath() + "/other", "stranger"));
        qputenv("K2918_FIRMWARE_KEYS", (tempPath() + "/keys").toUtf8());
    }
    void TearDown() override
    {
        qputenv("K2918_FIRMWARE_KEYS", "");
        CardJobTest::TearDown();
    }
    QString catalogue() const { return tempPath() + "/internal_upg/K2918"; }
};

} // namespace

TEST_F(CardTrust, RefusedSwitchShowsTheFailurePageAndTheSignedRetryWrites)
{
    DevCardDialog *card = open_card(1);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(trusttest::publish(catalogue(), tempPath() + "/other/stranger.sec"));
    PageLog pages(card);
    click(card, "pb_SetCountryCode_No");
    click(card, "pb_SlaveDev");
    _headset->clear_records();
    LogCapture log;
    click(card, "pb_MS_Master");
    ASSERT_TRUE(pages.wait_for({DevCardDialog::PAGE_UPGRADING, DevCardDialog::PAGE_UPGRADE_FAIL}));
    EXPECT_EQ(text(card, "lb_Upg_Notice_2"), QStringLiteral("升级失败！是否重新升级？"));
    EXPECT_EQ(log.countContaining("upgrade refused, firmware not trusted: "), 1);
    EXPECT_EQ(log.countContaining("(signature by an untrusted key)"), 1);
    EXPECT_TRUE(_headset->frames().isEmpty());
    EXPECT_TRUE(_headset->rtx_raw_received().isEmpty());
    EXPECT_EQ(card->info().role, 1);

    ASSERT_TRUE(trusttest::publish(catalogue(), tempPath() + "/keys/publisher.sec"));
    click(card, "pb_Upg_Yes_2");
    ASSERT_TRUE(pages.wait_for(
        {DevCardDialog::PAGE_UPGRADING, DevCardDialog::PAGE_SUCCESS, DevCardDialog::PAGE_MAIN}));
    EXPECT_EQ(card->info().role, 0);
    EXPECT_EQ(_headset->mcu_image(), mcu_file(0));
}
