#ifndef CARDFIXTURE_H
#define CARDFIXTURE_H

// A device card opened through the card manager on one emulated headset, with the helpers that
// drive it the way a technician does (visible buttons only) and a log of the pages it showed.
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
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <cstring>
#include <memory>

namespace cardtest {

inline constexpr int kWaitMs = 180000; // generous: machines may be slow and loaded
inline const QString kHw = QStringLiteral("H1");

// Every page the card showed, with the time it showed it.
class PageLog
{
public:
    explicit PageLog(DevCardDialog *card)
    {
        _timer.start();
        auto *stack = card->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
        _pages << stack->currentIndex();
        _at << 0;
        QObject::connect(stack, &QStackedWidget::currentChanged, stack, [this](int index) {
            _pages << index;
            _at << _timer.elapsed();
        });
    }
    const QList<int> &pages() const { return _pages; }
    // Time from the n-th entry of page a to the entry that follows it.
    qint64 stay(int page) const
    {
        for (int i = _pages.size() - 2; i >= 0; --i)
            if (_pages[i] == page)
                return _at[i + 1] - _at[i];
        return -1;
    }
    // Time of the last entry into page, from the log's start; -1 when it was never shown.
    qint64 entered(int page) const
    {
        const int i = _pages.lastIndexOf(page);
        return i < 0 ? -1 : _at[i];
    }
    qint64 elapsed() const { return _timer.elapsed(); }
    // The page that followed the last entry into page and when it came (from the log's start);
    // -1 while page is still shown. The card runs its notices in nested waits, so a check made
    // after a wait has ended may already see the page after next.
    int next_after(int page, qint64 *at = nullptr) const
    {
        const int i = _pages.lastIndexOf(page);
        if (i < 0 || i + 1 >= _pages.size())
            return -1;
        if (at)
            *at = _at[i + 1];
        return _pages[i + 1];
    }
    bool wait_for(const QList<int> &tail) const
    {
        return wait_until([&] { return ends_with(tail); }, kWaitMs);
    }
    bool ends_with(const QList<int> &tail) const
    {
        return _pages.mid(_pages.size() - tail.size()) == tail;
    }

private:
    QList<int> _pages;
    QList<qint64> _at;
    QElapsedTimer _timer;
};

// Waits until the card leaves busyPage (a job's page); the page it went to and when (from the
// log's start), or -1 when it never left.
inline int outcome_page(const PageLog &log, int busyPage, qint64 &at)
{
    if (!wait_until([&] { return log.next_after(busyPage) >= 0; }, kWaitMs))
        return -1;
    return log.next_after(busyPage, &at);
}

class CardJobTest : public TempDirTest
{
protected:
    void TearDown() override
    {
        shutdown_tool();
        qunsetenv("K2918_EXTRA_PORTS");
        _headset.reset();
        TempDirTest::TearDown();
    }

    // Writes the working folder, starts one emulated headset of the role and opens its card
    // through the card manager, as a find of the scanner would.
    DevCardDialog *open_card(int role, int msFunc = 1, const emu::Fault &fault = emu::Fault())
    {
        const emu::HeadsetConfig cfg = start_headset(role, msFunc, fault, tempPath());
        DevInfo rec;
        std::memset(&rec, 0, sizeof(rec));
        EXPECT_TRUE(port_name_store(rec.com, _headset->path()));
        std::memcpy(rec.dev, cfg.devType.constData(), size_t(cfg.devType.size()));
        std::strcpy(rec.mcu, "V1.0.0.1");
        std::strcpy(rec.hd, "H1");
        std::strcpy(rec.rtx, "V2.0.0.1");
        rec.type = quint8(role);
        EXPECT_EQ(UiManage::get_instance()->add_card(rec), 0);
        return first_card();
    }

    // The same with the headset's port link in dir, and the card opened as the program opens
    // it: the scanner finds the headset, the card manager opens its card, the scanner stops.
    DevCardDialog *scan_card(int role, const QString &dir)
    {
        start_headset(role, 1, emu::Fault(), dir);
        qputenv("K2918_EXTRA_PORTS", _headset->path().toUtf8());
        EXPECT_EQ(UiManage::get_instance()->Start(), 0);
        EXPECT_EQ(UartProbe::get_instance()->Start(), 0);
        const bool opened = wait_until([] { return first_card() != nullptr; }, kWaitMs);
        EXPECT_EQ(UartProbe::get_instance()->Stop(), 0);
        return opened ? first_card() : nullptr;
    }

    static DevCardDialog *first_card()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *card = qobject_cast<DevCardDialog *>(w))
                return card;
        return nullptr;
    }

    // Writes the working folder and starts one emulated headset of the role, its port link in
    // dir.
    emu::HeadsetConfig start_headset(int role, int msFunc, const emu::Fault &fault,
                                     const QString &dir)
    {
        emu::WorkFolderOptions opt;
        opt.msFunc = msFunc;
        opt.hwVersions = QStringList{kHw};
        EXPECT_TRUE(emu::make_work_folder(tempPath(), opt));
        emu::HeadsetConfig cfg;
        cfg.dir = dir;
        cfg.name = QStringLiteral("COM5");
        cfg.devType = role == 0 ? "k2918-BS" : role == 1 ? "k2918-PU" : "k2918-XX";
        cfg.hwVersion = kHw.toUtf8();
        cfg.mcuVersion = "V1.0.0.1";
        cfg.rtxVersion = "V2.0.0.1";
        cfg.fault = fault;
        _headset = std::make_unique<emu::Headset>(cfg);
        EXPECT_TRUE(_headset->start());
        return cfg;
    }

    static QWidget *widget(DevCardDialog *card, const char *name)
    {
        QWidget *w = card->findChild<QWidget *>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static QString text(DevCardDialog *card, const char *name)
    {
        auto *label = card->findChild<QLabel *>(QLatin1String(name));
        if (label)
            return label->text();
        auto *button = card->findChild<QPushButton *>(QLatin1String(name));
        return button ? button->text() : QString();
    }
    static int page(DevCardDialog *card)
    {
        return card->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"))->currentIndex();
    }
    // Clicks a button the user can see.
    static void click(DevCardDialog *card, const char *name)
    {
        QWidget *w = widget(card, name);
        ASSERT_TRUE(w->isVisible()) << name;
        QTest::mouseClick(w, Qt::LeftButton);
    }
    static QByteArray file_bytes(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QByteArray mcu_file(int role) const
    {
        return file_bytes(UpgVerManage::get_instance()->get_internal_upg_mcu_file(kHw, role));
    }

    std::unique_ptr<emu::Headset> _headset;
};

} // namespace cardtest

#endif // CARDFIXTURE_H
