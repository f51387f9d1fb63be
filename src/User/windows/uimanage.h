#ifndef UIMANAGE_H
#define UIMANAGE_H

#include "App/cardregistry.h"
#include "Module/devinfo.h"
#include "Utilities/singleton.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

class DevCardDialog;

// One open device card and the port it was made for.
struct CardEntry
{
    DevCardDialog *card; // not owned: the card deletes itself when closed
    QString port;        // the whole port name of the scanner's record
};

// Turns the scanner's finds into device cards, one per port, and tells the main window when
// the last card has closed.
class UiManage : public QObject, public CardRegistry
{
    Q_OBJECT
    K2918_SINGLETON(UiManage)
public:
    int Start();
    int Stop();
    // Whether an open card was made for exactly this port; asked by the scanner's thread.
    bool has_card(const QString &port) override;
    // Opens the card for one device record: 0, or -1 when the port already has a card.
    int add_card(const DevInfo &rec);

signals:
    void signal_UiList_all_finished();
    void signal_stop();

public slots:
    void slot_find_dev();
    void slot_not_find_dev();
    void slot_Dialog_finished(void *pUi);

protected:
    bool event(QEvent *event) override;

private:
    UiManage();
    // Stops the running job of every open card and waits until all have ended.
    void stop_card_jobs();
    ~UiManage() override;

    QList<CardEntry> _cardList; // guarded by _listMutex, in the order the cards opened
    int _liveCards = 0;         // card objects not yet destroyed (user-interface thread only)
    QMutex _listMutex;          // taken on the user-interface and the scanner's thread
    bool _bStarted = false;     // guarded by _stateMutex
    QMutex _stateMutex;         // held before _listMutex, never after it
};

// The tool's close sequence: stops the scanner, the cards' jobs and every card, then destroys
// the managers in their fixed order (the scanner, the card manager, the hub, the FIFO buffers,
// the catalogue, the settings store). Called by the main window's close and by the tests.
void shutdown_tool();

#endif // UIMANAGE_H
