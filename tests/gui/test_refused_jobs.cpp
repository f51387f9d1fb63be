// Jobs refused before their first byte, through the device card on the headset emulator: a role
// switch whose firmware files cannot end in a correct headset, and a configuration whose country
// the settings do not define. For each row the headset receives no byte of the job, the card
// shows its failure page, one log line says why, and once the files or settings are mended the
// retry offered by the card goes through.
#include "cardfixture.h"

namespace {

using namespace cardtest;

// What a row breaks, and how it is mended again.
enum class Breaks
{
    Spihex,
    PreLoader,
    FlashLoader,
    ChosenCountry,
    CountryValue,
};

struct RefusedCase
{
    const char *name;
    Breaks breaks;
    QByteArray content; // the broken file's content, or the broken setting's value
    const char *log;    // the one log line says this
};

void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.name;
}

class RefusedJob : public CardJobTest, public ::testing::WithParamInterface<RefusedCase>
{
protected:
    static bool is_switch(Breaks b)
    {
        return b != Breaks::ChosenCountry && b != Breaks::CountryValue;
    }

    // The file of the slave role's firmware a row breaks.
    static QString file_of(Breaks b)
    {
        UpgVerManage *catalogue = UpgVerManage::get_instance();
        switch (b) {
        case Breaks::Spihex:
            return catalogue->get_internal_upg_rtx_file(kHw, 1);
        case Breaks::PreLoader:
            return catalogue->get_internal_upg_rtx_preloader_file(kHw, 1);
        default:
            return catalogue->get_internal_upg_rtx_flashloader_file(kHw, 1);
        }
    }
    static QString key_of(Breaks b)
    {
        return b == Breaks::ChosenCountry ? QStringLiteral("Config/CountryCodeChose")
                                          : QStringLiteral("CountryCode/China");
    }
};

TEST_P(RefusedJob, NothingSentFailurePageOneLogLineAndTheRetryGoesThrough)
{
    const RefusedCase &c = GetParam();
    DevCardDialog *card = open_card(0);
    ASSERT_NE(card, nullptr);
    PageLog pages(card);
    ASSERT_EQ(page(card), DevCardDialog::PAGE_SET_COUNTRY_CODE);

    const bool roleSwitch = is_switch(c.breaks);
    QString path;
    QByteArray good;
    QVariant goodValue;
    if (roleSwitch) {
        path = file_of(c.breaks);
        good = file_bytes(path);
        ASSERT_FALSE(good.isEmpty()) << path.toStdString();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.content);
    } else {
        goodValue = SettingManage::get_instance()->get_value(key_of(c.breaks));
        ASSERT_TRUE(goodValue.isValid());
        SettingManage::get_instance()->set_value(key_of(c.breaks), QString::fromUtf8(c.content));
    }
    _headset->clear_records();

    LogCapture log;
    int busyPage, failPage;
    if (roleSwitch) {
        click(card, "pb_SetCountryCode_No");
        click(card, "pb_MasterDev");
        click(card, "pb_MS_Slave");
        busyPage = DevCardDialog::PAGE_UPGRADING;
        failPage = DevCardDialog::PAGE_UPGRADE_FAIL;
    } else {
        click(card, "pb_SetCountryCode_Yes");
        busyPage = DevCardDialog::PAGE_CONFIGURING;
        failPage = DevCardDialog::PAGE_FAIL_NOTICE;
    }
    qint64 at = 0;
    ASSERT_EQ(outcome_page(pages, busyPage, at), failPage);

    EXPECT_EQ(log.countContaining(QString::fromUtf8(c.log)), 1)
        << log.messages().join(QStringLiteral(" | ")).toStdString();
    if (roleSwitch) {
        const QStringList lines = log.messages().filter(QString::fromUtf8(c.log));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].contains(path)) << lines[0].toStdString();
    }
    EXPECT_TRUE(_headset->frames().isEmpty());
    EXPECT_TRUE(_headset->rtx_raw_received().isEmpty());
    EXPECT_TRUE(_headset->config_payloads().isEmpty());

    // Mended, and retried the way the card offers it.
    if (roleSwitch) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(good);
        f.close();
        click(card, "pb_Upg_Yes_2");
        ASSERT_TRUE(pages.wait_for({DevCardDialog::PAGE_UPGRADING, DevCardDialog::PAGE_SUCCESS,
                                    DevCardDialog::PAGE_MAIN}));
        EXPECT_EQ(card->info().role, 1);
        EXPECT_EQ(_headset->mcu_image(), mcu_file(1));
    } else {
        SettingManage::get_instance()->set_value(key_of(c.breaks), goodValue);
        // The failure notice stays 3 s, then the card asks again.
        ASSERT_TRUE(pages.wait_for({failPage, DevCardDialog::PAGE_SET_COUNTRY_CODE}));
        click(card, "pb_SetCountryCode_Yes");
        ASSERT_TRUE(pages.wait_for({DevCardDialog::PAGE_CONFIGURING, DevCardDialog::PAGE_SUCCESS,
                                    DevCardDialog::PAGE_MAIN}));
        ASSERT_EQ(_headset->config_payloads().size(), 1);
        EXPECT_EQ(quint8(_headset->config_payloads().first()[1]), 0x1A);
    }
    EXPECT_TRUE(_headset->violations().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Refused, RefusedJob,
    ::testing::Values(
        RefusedCase{"SpihexOnlyAnEndRecord", Breaks::Spihex, ":00000001FF\n",
                    "(no data to program)"},
        RefusedCase{"SpihexOnlyAddressRecords", Breaks::Spihex,
                    ":020000040000FA\n:020000040001F9\n:00000001FF\n", "(no data to program)"},
        RefusedCase{"SpihexOnlyEmptyDataRecords", Breaks::Spihex,
                    ":020000040000FA\n:00010000FF\n:00000001FF\n", "(no data to program)"},
        RefusedCase{"SpihexShortExtendedLinearAddress", Breaks::Spihex,
                    ":0100000401FA\n:0400000001020304F2\n:00000001FF\n",
                    "extended linear address record of 1 bytes, not 2"},
        RefusedCase{"SpihexExtendedSegmentBase", Breaks::Spihex,
                    ":020000021000EC\n:0400000001020304F2\n:00000001FF\n",
                    "extended segment address record with a non-zero base"},
        RefusedCase{"PreLoaderOver65535Bytes", Breaks::PreLoader, QByteArray(70000, '\x5A'),
                    "RTX pre-loader too large for its 16-bit size field"},
        RefusedCase{"FlashLoaderOver65535Bytes", Breaks::FlashLoader, QByteArray(65536, '\x5A'),
                    "RTX flash loader too large for its 16-bit size field"},
        RefusedCase{"PreLoaderTooLongFor19200Baud", Breaks::PreLoader, QByteArray(8000, '\x5A'),
                    "RTX pre-loader too large to pass at 19200 baud"},
        RefusedCase{"CountryWithoutEntry", Breaks::ChosenCountry, "Atlantis",
                    "no country code defined for the chosen country \"Atlantis\""},
        RefusedCase{"CountryCodeNotHexadecimal", Breaks::CountryValue, "1G",
                    "no country code defined for the chosen country \"China\""}),
    [](const ::testing::TestParamInfo<RefusedCase> &param) {
        return std::string(param.param.name);
    });

} // namespace
