#include "windows/uimanage.h"
#include "App/shutdown.h"
#include "App/uartprobe.h"
#include "Module/settingmanage.h"
#include "Module/upgvermanage.h"
#include "Utilities/loghandler.h"
#include "Utilities/tsanhandoff.h"
#include "platform/heap.h"
#include "transport/fixedtext.h"
#include "windows/devcarddialog.h"

#include <QApplication>
#include <QEvent>
#include <QMutexLocker>
#include <QPointer>
#include <QTimer>

K2918_SINGLETON_IMPL(UiManage)

UiManage::UiManage()
{
    // The scanner's thread may be the first to ask for the manager (through has_card); the
    // manager, its slots and its cards belong to the user-interface thread whoever created it.
    QCoreApplication *app = QCoreApplication::instance();
    if (app && thread() != app->thread())
        moveToThread(app->thread());
    // From now on the scanner skips the ports of this manager's cards.
    UartProbe::set_card_registry(this);
}

UiManage::~UiManage()
{
    // The scanner normally goes first; should it still run, it no longer asks this manager.
    UartProbe::set_card_registry(nullptr);
    QMutexLocker locker(&_listMutex);
    _cardList.clear();
}

int UiManage::Start()
{
    QMutexLocker locker(&_stateMutex);
    if (_bStarted) {
        locker.unlock();
        qDebug("Already started");
        return 0;
    }
    // The scanner emits from its own thread and waits until every card of the find exists;
    // slot_find_dev runs on the user-interface thread.
    connect(UartProbe::get_instance(), &UartProbe::signal_find_dev, this, &UiManage::slot_find_dev,
            Qt::BlockingQueuedConnection);
    _bStarted = true;
    return 0;
}

int UiManage::Stop()
{
    QMutexLocker locker(&_stateMutex);
    if (!_bStarted) {
        locker.unlock();
        qDebug("Not Start");
        return 0;
    }
    disconnect(UartProbe::get_instance(), &UartProbe::signal_find_dev, this,
               &UiManage::slot_find_dev);
    stop_card_jobs();
    // Every card closes inside this emit (direct connections on this thread) and comes back
    // through slot_Dialog_finished, which takes only _listMutex.
    emit signal_stop();
    _bStarted = false;
    return 0;
}

void UiManage::stop_card_jobs()
{
    QList<QPointer<DevCardDialog>> cards;
    {
        QMutexLocker locker(&_listMutex);
        for (const CardEntry &entry : qAsConst(_cardList))
            cards.append(entry.card);
    }
    // All jobs are asked first, so that they wind down together; then each is waited for. No
    // event is handled meanwhile, so no card goes and no new job starts.
    for (const QPointer<DevCardDialog> &card : qAsConst(cards))
        if (card)
            card->request_stop_jobs();
    for (const QPointer<DevCardDialog> &card : qAsConst(cards))
        if (card)
            card->wait_jobs();
}

bool UiManage::has_card(const QString &port)
{
    QMutexLocker locker(&_listMutex);
    for (const CardEntry &entry : qAsConst(_cardList)) {
        // Whole names: a card on COM1 must not hide the headset on COM12 from the scanner.
        if (entry.port == port)
            return true;
    }
    return false;
}

int UiManage::add_card(const DevInfo &rec)
{
    SettingManage *settings = SettingManage::get_instance();
    const int msFunc = settings->get_value(QStringLiteral("Config/MS_Func")).toInt();
    const int language = settings->get_value(QStringLiteral("Config/Language")).toInt();
    const int logo = settings->get_value(QStringLiteral("Config/Logo")).toInt();

    CardInfo info;
    info.msFunc = msFunc;
    info.logo = logo;
    info.language = language;
    info.role = rec.type;
    info.port = port_name_load(rec.com);
    info.mcuVersion = fixed_text(rec.mcu);
    info.rtxVersion = fixed_text(rec.rtx);
    info.hwVersion = fixed_text(rec.hd);
    UpgVerManage *catalogue = UpgVerManage::get_instance();
    info.targetMcuVersion = catalogue->get_soft_app_ver(info.hwVersion, info.role);
    info.targetRtxVersion = catalogue->get_soft_rtx_ver(info.hwVersion, info.role);
    info.slaveMcuVersion = catalogue->get_soft_app_ver(info.hwVersion, 1);
    info.slaveRtxVersion = catalogue->get_soft_rtx_ver(info.hwVersion, 1);
    info.masterMcuVersion = catalogue->get_soft_app_ver(info.hwVersion, 0);
    info.masterRtxVersion = catalogue->get_soft_rtx_ver(info.hwVersion, 0);
    info.appVersion = settings->get_value(QStringLiteral("Version/V")).toString();

    QMutexLocker locker(&_listMutex);
    for (const CardEntry &entry : qAsConst(_cardList)) {
        if (entry.port == info.port)
            return -1;
    }
    const int index = _cardList.size();
    auto *card = new DevCardDialog(info);
    card->setModal(false);
    card->setAttribute(Qt::WA_DeleteOnClose);
    connect(card, &DevCardDialog::signal_Dialog_finished, this, &UiManage::slot_Dialog_finished);
    connect(this, &UiManage::signal_stop, card, &DevCardDialog::slot_close);
    // The last card object gone (closed cards delete themselves later), the memory its windows
    // and job threads freed goes back to the system: otherwise the allocator keeps it, and the
    // resident size of a tool that opened and closed many cards wanders by megabytes. Runs on
    // this (the user-interface) thread.
    ++_liveCards;
    connect(card, &QObject::destroyed, this, [this] {
        // What the window system frees after the card object (its backing store) goes first.
        if (--_liveCards == 0)
            QTimer::singleShot(0, this, [] { heap_release_free_pages(); });
    });
    CardEntry entry;
    entry.card = card;
    entry.port = info.port;
    _cardList.append(entry);
    qDebug("Add a DevCardDialog:%p", static_cast<void *>(card));
    locker.unlock();

    // Cards opened while others are open step 20 pixels to the right per open card.
    card->show();
    const QPoint shown = card->pos();
    card->move(shown.x() + 20 * index, shown.y());
    return 0;
}

void UiManage::slot_find_dev()
{
    const QList<DevInfo> devices = UartProbe::get_instance()->device_list();
    for (const DevInfo &rec : devices)
        add_card(rec);
}

void UiManage::slot_not_find_dev() {}

bool UiManage::event(QEvent *event)
{
    const bool handled = QObject::event(event);
    // The scanner's blocking queued call has run its slot: it may go on (see tsanhandoff.h).
    if (event->type() == QEvent::MetaCall)
        tsan_blocking_slot_done();
    return handled;
}

void UiManage::slot_Dialog_finished(void *pUi)
{
    qDebug("DevCardDialog finished:%p", pUi);
    QMutexLocker locker(&_listMutex);
    for (int i = 0; i < _cardList.size(); ++i) {
        DevCardDialog *card = _cardList.at(i).card;
        if (card != pUi)
            continue;
        disconnect(card, &DevCardDialog::signal_Dialog_finished, this,
                   &UiManage::slot_Dialog_finished);
        disconnect(this, &UiManage::signal_stop, card, &DevCardDialog::slot_close);
        _cardList.removeAt(i);
        break;
    }
    const bool empty = _cardList.isEmpty();
    locker.unlock();
    if (empty)
        emit signal_UiList_all_finished();
}

void shutdown_tool()
{
    ShutdownSteps steps;
    steps.stop_jobs = [] {
        // Closes every card of the manager; their workers end before the cards close.
        if (UiManage::has_instance())
            UiManage::get_instance()->Stop();
        // A card the manager does not list (never entered, or already closed) has its jobs
        // ended too.
        QList<DevCardDialog *> cards;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *card = qobject_cast<DevCardDialog *>(widget))
                cards.append(card);
        for (DevCardDialog *card : qAsConst(cards))
            card->request_stop_jobs();
        for (DevCardDialog *card : qAsConst(cards))
            card->wait_jobs();
    };
    steps.release_jobs = [] {
        // A closed card is deleted later by the event loop, and its workers' channels would
        // then reach for the hub after it is gone (and create it anew): every card still in
        // existence goes now, while the managers are there. The close sequence runs from the
        // event loop or a window's own handler, never from inside a card's code.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *card = qobject_cast<DevCardDialog *>(widget))
                delete card;
        UiManage::destroy_instance();
    };
    shutdown_managers(steps);
}
