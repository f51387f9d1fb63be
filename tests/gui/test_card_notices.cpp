// A card's notices keep their length whatever the other cards do: eight cards finish their jobs
// together, one shortly after another, so that each finishes while the others' notices run, and
// each shows its 3-second success or failure notice, or waits its half second before the
// failed-upgrade page, for its stated time (within 150 ms).
#include "App/upgradedev.h"
#include "cardfixture.h"

#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace cardtest;

constexpr int kCards = 8;
constexpr int kToleranceMs = 150;

enum class Job
{
    Configure, // yes on the configuration offer
    Switch,    // no, the role badge, the other role
};

struct NoticeCase
{
    const char *name;
    Job job;
    emu::Fault fault;
    int noticePage; // the page whose stay is measured
    int nextPage;   // the page after it
    int ms;         // its stated time
    int staggerMs;  // card i starts its job i times this after the first: all end inside the
                    // first one's notice
};

class CardNoticeTest : public CardJobTest, public ::testing::WithParamInterface<NoticeCase>
{
protected:
    void TearDown() override
    {
        shutdown_tool();
        _headsets.clear();
        CardJobTest::TearDown();
    }

    // Eight headsets of the slave role, each with its card opened through the card manager.
    QList<DevCardDialog *> open_cards(const NoticeCase &c)
    {
        emu::WorkFolderOptions opt;
        opt.msFunc = 1;
        opt.hwVersions = QStringList{kHw};
        EXPECT_TRUE(emu::make_work_folder(tempPath(), opt));
        for (int i = 0; i < kCards; ++i) {
            emu::HeadsetConfig cfg;
            cfg.dir = tempPath();
            cfg.name = QStringLiteral("COM%1").arg(10 + i);
            cfg.devType = "k2918-PU";
            cfg.hwVersion = kHw.toUtf8();
            cfg.fault = c.fault;
            _headsets.push_back(std::make_unique<emu::Headset>(cfg));
            EXPECT_TRUE(_headsets.back()->start());

            DevInfo rec;
            std::memset(&rec, 0, sizeof(rec));
            const QByteArray port = _headsets.back()->path().toUtf8();
            std::memcpy(rec.com, port.constData(), size_t(qMin(port.size(), 63)));
            std::strcpy(rec.dev, "k2918-PU");
            std::strcpy(rec.mcu, "V1.0.0.1");
            std::strcpy(rec.hd, "H1");
            std::strcpy(rec.rtx, "V2.0.0.1");
            rec.type = 1;
            EXPECT_EQ(UiManage::get_instance()->add_card(rec), 0);
        }
        QList<DevCardDialog *> cards;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *card = qobject_cast<DevCardDialog *>(w))
                cards << card;
        return cards;
    }

    std::vector<std::unique_ptr<emu::Headset>> _headsets;
};

TEST_P(CardNoticeTest, EachCardKeepsItsOwnTime)
{
    const NoticeCase &c = GetParam();
    const QList<DevCardDialog *> cards = open_cards(c);
    ASSERT_EQ(cards.size(), kCards);
    std::vector<std::unique_ptr<PageLog>> logs;
    // On the emulator's clock: when each card's wait began (its notice page came, or it took
    // the failed switch), when the page after it came, and when a probe timer of the same
    // length, started with the wait, fired.
    QVector<qint64> beganAt(kCards, -1);
    QVector<qint64> nextAt(kCards, -1);
    QVector<qint64> probeAt(kCards, -1);
    auto begin_wait = [&](int i) {
        beganAt[i] = emu::now_ms();
        QTimer::singleShot(c.ms, Qt::PreciseTimer, cards[i],
                           [&, i] { probeAt[i] = emu::now_ms(); });
    };
    for (int i = 0; i < kCards; ++i) {
        logs.push_back(std::make_unique<PageLog>(cards[i]));
        if (c.job == Job::Switch) {
            // Runs on this thread right after the card's own slot took the result (both are
            // queued, in the order they were connected).
            QObject::connect(cards[i]->upgrade_worker(), &UpgradeDev::signal_upg_finished, cards[i],
                             [&, i] { begin_wait(i); });
        }
        auto *stack = cards[i]->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
        QObject::connect(stack, &QStackedWidget::currentChanged, stack, [&, i](int index) {
            if (index == c.noticePage && c.job == Job::Configure)
                begin_wait(i);
            else if (index == c.nextPage && beganAt[i] >= 0)
                nextAt[i] = emu::now_ms();
        });
    }

    for (int i = 0; i < kCards; ++i) {
        DevCardDialog *card = cards[i];
        QTimer::singleShot(i * c.staggerMs, card, [card, job = c.job] {
            if (job == Job::Configure) {
                click(card, "pb_SetCountryCode_Yes");
            } else {
                click(card, "pb_SetCountryCode_No");
                click(card, "pb_SlaveDev");
                click(card, "pb_MS_Master");
            }
        });
    }
    for (const auto &log : logs)
        ASSERT_TRUE(log->wait_for({c.noticePage, c.nextPage}));
    ASSERT_TRUE(wait_until([&] { return !probeAt.contains(-1); }, kWaitMs));

    // A card's own wait may be late only as late as any timer of this thread was (a machine
    // short of time runs every timer late); waits nested in other cards' waits would stretch
    // it beyond that.
    std::vector<qint64> stays;
    std::vector<qint64> ownStays;
    for (int i = 0; i < kCards; ++i) {
        const qint64 stay = nextAt[i] - beganAt[i];
        const qint64 threadLate = qMax<qint64>(0, probeAt[i] - beganAt[i] - c.ms);
        stays.push_back(stay);
        ownStays.push_back(stay - threadLate);
    }
    const auto [shortest, longest] = std::minmax_element(stays.begin(), stays.end());
    const auto [ownShortest, ownLongest] = std::minmax_element(ownStays.begin(), ownStays.end());
    std::printf("%s: %d cards, notice %d ms, measured %lld to %lld ms (%lld to %lld ms without "
                "the thread's own lateness)\n",
                c.name, kCards, c.ms, static_cast<long long>(*shortest),
                static_cast<long long>(*longest), static_cast<long long>(*ownShortest),
                static_cast<long long>(*ownLongest));
    for (int i = 0; i < kCards; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(stays[size_t(i)], c.ms - kToleranceMs);
        EXPECT_LE(ownStays[size_t(i)], c.ms + kToleranceMs);
    }
}

emu::Fault refusing()
{
    emu::Fault f;
    f.refuseConfig = true;
    return f;
}

// The headset goes at the file information, a few seconds into the switch: by then every card
// has been clicked, and the cards fail one after another.
emu::Fault unplugged_at_file_info()
{
    emu::Fault f;
    f.unplugAt = QStringLiteral("mcu_info");
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    EightCards, CardNoticeTest,
    ::testing::Values(NoticeCase{"SuccessNotice", Job::Configure, emu::Fault(),
                                 DevCardDialog::PAGE_SUCCESS, DevCardDialog::PAGE_MAIN, 3000, 150},
                      NoticeCase{"FailureNotice", Job::Configure, refusing(),
                                 DevCardDialog::PAGE_FAIL_NOTICE,
                                 DevCardDialog::PAGE_SET_COUNTRY_CODE, 3000, 150},
                      NoticeCase{"FailedSwitchPause", Job::Switch, unplugged_at_file_info(),
                                 DevCardDialog::PAGE_UPGRADING, DevCardDialog::PAGE_UPGRADE_FAIL,
                                 500, 60}),
    [](const ::testing::TestParamInfo<NoticeCase> &param) {
        return std::string(param.param.name);
    });

} // namespace
