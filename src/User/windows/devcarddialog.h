#ifndef DEVCARDDIALOG_H
#define DEVCARDDIALOG_H

#include <QDialog>
#include <QPoint>
#include <QString>

#include <functional>

class JobFlow;
class QCloseEvent;
class QKeyEvent;
class QMouseEvent;
class QTimer;
class Ui_DevCardDialog;
class UpgradeDev;
struct HeadsetIdentity;

// Start data of a device card, filled by the card manager from the scanner's device record,
// the settings and the upgrade catalogue.
struct CardInfo
{
    int msFunc = 0;   // Config/MS_Func: 1 lets the role badge open the role switch page
    int logo = 0;     // Config/Logo: 1 maker's logo in the title strip, else the brand logo
    int language = 0; // Config/Language: 1 Latin name and wide badge, any other value Chinese
    int role = 0;     // 0 master, 1 slave, 2 unknown type; set anew after a role switch
    QString port;
    QString mcuVersion;
    QString rtxVersion;
    QString hwVersion;
    QString targetMcuVersion;
    QString targetRtxVersion;
    QString slaveMcuVersion;
    QString slaveRtxVersion;
    QString masterMcuVersion;
    QString masterRtxVersion;
    QString appVersion; // Version/V, bottom line of the main page
};

// The window of one connected headset: offers its configuration, shows its role and firmware
// version, and switches its role by flashing the other role's firmware.
class DevCardDialog : public QDialog
{
    Q_OBJECT
public:
    // Page indexes of the stacked widget.
    enum Page : int
    {
        PAGE_MAIN = 0,
        PAGE_UPGRADE_NOTICE = 1,
        PAGE_UPGRADING = 2,
        PAGE_UPGRADE_FAIL = 3,
        PAGE_SUCCESS = 4,
        PAGE_MS_SWITCH = 5,
        PAGE_UNKNOWN_DEV = 6,
        PAGE_UNKNOWN_CHOSE = 7,
        PAGE_SET_COUNTRY_CODE = 8,
        PAGE_CONFIGURING = 9,
        PAGE_FAIL_NOTICE = 10,
    };

    explicit DevCardDialog(const CardInfo &info, QWidget *parent = nullptr);
    ~DevCardDialog() override;

    // Shows page index (0 to 10) with its title strip; -1 for any other index, nothing changed.
    int show_page(int index);

    // Read-only views of the card's state.
    const CardInfo &info() const { return _info; }
    bool to_master() const { return _bToMaster; }
    bool to_slave() const { return _bToSlave; }
    // The card's upgrade worker, for watching its signals.
    const UpgradeDev *upgrade_worker() const;

    // The close sequence of the program, in two steps so that many cards stop together: first
    // every card's running job is asked to stop, then each card waits for its workers (each
    // ends at its current answer or time-out) and logs the job it stopped.
    void request_stop_jobs();
    void wait_jobs();

signals:
    void signal_Dialog_finished(void *pUi);

public slots:
    void slot_set_upgrade_progressBar_value(int value);
    void slot_set_common_progressBar_value(int value);
    void slot_close();
    void slot_upg_finished(bool flag);
    void slot_test_finished(bool flag);
    // Escape ends the card like its close button, except while a job or its notice is shown.
    void reject() override;

private slots:
    void on_pb_Minimize_clicked();
    void on_pb_Close_clicked();
    void closeEvent(QCloseEvent *event) override;
    void on_pb_Upg_Yes_clicked();
    void on_pb_Upg_No_clicked();
    void on_pb_Upg_Yes_2_clicked();
    void on_pb_Upg_No_2_clicked();
    void on_pb_MS_Master_clicked();
    void on_pb_MS_Slave_clicked();
    void on_pb_UnknownDev_M_clicked();
    void on_pb_UnknownDev_S_clicked();
    void on_pb_UnknownDev_Chose_No_clicked();
    void on_pb_UnknownDev_Chose_Yes_clicked();
    void on_pb_MasterDev_clicked();
    void on_pb_SlaveDev_clicked();
    void on_pb_MS_M_clicked();
    void on_pb_MS_S_clicked();
    void on_pb_SetCountryCode_Yes_clicked();
    void on_pb_SetCountryCode_No_clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    // Return, Enter and Space press no button of the card: a stray key must never start a job
    // or hide the card. Escape keeps the dialog's handling (see reject).
    void keyPressEvent(QKeyEvent *event) override;

private:
    void set_busy(bool busy);
    // The main page and the role switch page, filled from the card's state.
    void fill_main_page();
    void fill_switch_page();
    void load_fonts();
    // Runs next once ms milliseconds have passed, on the card's own timer: the card's notices
    // never run inside another card's wait, so each lasts its own time. A new call replaces a
    // pending one; closing the card cancels it.
    void after_ms(int ms, const std::function<void()> &next);
    bool busy_page() const;
    // Hands the switch to role (0 master, 1 slave) to the upgrade worker; the worker's answer.
    int start_switch(int role);
    // Closes the card on its own account (close button, Escape, the manager's stop).
    void close_card();
    static HeadsetIdentity headset_of(const CardInfo &info);

    Ui_DevCardDialog *ui;
    CardInfo _info;
    bool _bPressed = false;
    QPoint _dragOffset;
    int _fontIdM = -1;
    int _fontIdB = -1;
    int _fontIdR = -1;
    JobFlow *_pFlow = nullptr; // owned, no parent: the headset's jobs
    bool _bToMaster = false;
    bool _bToSlave = false;
    int _unknownChoice = 0;
    bool _bOwnClose = false;         // the close under way was asked for by the card itself
    QTimer *_pNoticeTimer = nullptr; // child of the card; single shot
    std::function<void()> _noticeNext;
};

#endif // DEVCARDDIALOG_H
