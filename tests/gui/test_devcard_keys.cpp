// No key starts a job: Return, keypad Enter and Space (after Tab, as a user moves the focus)
// press no button of a device card on any of its pages, and neither minimise nor close it; the
// emulated headset's record is the verdict. The mouse still works afterwards.
#include "cardfixture.h"

#include <QWindow>

namespace {

using namespace cardtest;

struct KeyPress
{
    const char *name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

const KeyPress kKeys[] = {
    {"Return", Qt::Key_Return, Qt::NoModifier},
    {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
    {"Space", Qt::Key_Space, Qt::NoModifier},
};

class CardKeysTest : public CardJobTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(CardKeysTest, NoKeyPressesAButton)
{
    const int shownPage = GetParam();
    DevCardDialog *card = open_card(1);
    ASSERT_NE(card, nullptr);
    QPointer<DevCardDialog> guard(card);
    ASSERT_EQ(card->show_page(shownPage), 0);
    QWindow *window = card->windowHandle();
    ASSERT_NE(window, nullptr);

    // Keys go where the window system sends them: to the card's window, which hands them to
    // its focus widget. Each key twice: after a configuration, two Returns once started a
    // whole role switch.
    for (const KeyPress &k : kKeys) {
        SCOPED_TRACE(k.name);
        for (int round = 0; round < 2; ++round) {
            QTest::keyClick(window, Qt::Key_Tab);
            QTest::keyClick(window, k.key, k.modifiers);
            QCoreApplication::processEvents();
            // The first key that does something ends the case: the card may be gone.
            ASSERT_FALSE(guard.isNull());
            ASSERT_TRUE(card->isVisible());
            ASSERT_FALSE(card->isMinimized());
            ASSERT_EQ(page(card), shownPage);
        }
    }

    // The mouse still works: the configuration offer's yes sends the configuration. Had a key
    // started a job, its commands would stand before these, or its port would be taken.
    card->show_page(DevCardDialog::PAGE_SET_COUNTRY_CODE);
    PageLog log(card);
    click(card, "pb_SetCountryCode_Yes");
    ASSERT_TRUE(log.wait_for({DevCardDialog::PAGE_CONFIGURING, DevCardDialog::PAGE_SUCCESS}));
    QList<quint8> commands;
    for (const emu::RxFrame &f : _headset->frames())
        commands << f.cmd;
    EXPECT_EQ(commands, (QList<quint8>{0xE2, 0xF1}));
}

INSTANTIATE_TEST_SUITE_P(EveryPage, CardKeysTest, ::testing::Range(0, 11),
                         [](const ::testing::TestParamInfo<int> &param) {
                             return "page" + std::to_string(param.param);
                         });

} // namespace
