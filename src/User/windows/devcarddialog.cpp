#include "windows/devcarddialog.h"
#include "App/jobflow.h"
#include "Utilities/myfontloader.h"
#include "Utilities/sleepwhile.h"
#include "ui_devcarddialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QDebug>
#include <QFont>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

static const char kTopIdleStyle[] = "QLabel{background-color: rgb(9, 7, 35);"
                                    "border-bottom-right-radius:0px;"
                                    "border-bottom-left-radius:0px;}";
static const char kTopBusyStyle[] = "QLabel{background-color: rgb(255, 255, 255);"
                                    "border-bottom-right-radius:0px;"
                                    "border-bottom-left-radius:0px;}";

DevCardDialog::DevCardDialog(const CardInfo &info, QWidget *parent)
    : QDialog(parent), ui(new Ui_DevCardDialog)
{
    ui->setupUi(this);

    setFixedSize(610, 330);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::FramelessWindowHint);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(QStringLiteral("#444444")));
    shadow->setBlurRadius(10);
    setGraphicsEffect(shadow);

    // Versions come from the headset and the settings: never let them be read as rich text.
    for (QLabel *label : {ui->lb_DevMcuVer, ui->lb_LatestMcuVer, ui->lb_AppVer,
                          ui->lb_Upg_NewMcuVer, ui->lb_Upg_McuVer, ui->lb_Upging_NewMcuVer})
        label->setTextFormat(Qt::PlainText);

    // A dialog's push buttons are auto-default: the focused (or first) one would take Return,
    // and Space presses whichever has the focus. No key may start a job or hide the card, so
    // no button is a default button or takes the keyboard focus; clicks work as before.
    for (QPushButton *button : findChildren<QPushButton *>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
    }

    _pNoticeTimer = new QTimer(this);
    _pNoticeTimer->setSingleShot(true);
    // A coarse timer may be 5 % late: 150 ms on a 3-second notice.
    _pNoticeTimer->setTimerType(Qt::PreciseTimer);
    connect(_pNoticeTimer, &QTimer::timeout, this, [this] {
        const std::function<void()> next = std::move(_noticeNext);
        _noticeNext = nullptr;
        if (next)
            next();
    });

    load_fonts();
    _info = info;
    // Every card opens on the configuration offer, whatever the headset's role.
    show_page(PAGE_SET_COUNTRY_CODE);

    _pFlow = new JobFlow(headset_of(_info));
    // The flow lives on the user-interface thread: these run there, after the workers' queued
    // signals reached it.
    connect(_pFlow, &JobFlow::signal_progress, this, [this](JobKind job, int value) {
        if (job == JobKind::Switch)
            slot_set_upgrade_progressBar_value(value);
        else
            slot_set_common_progressBar_value(value);
    });
    connect(_pFlow, &JobFlow::signal_finished, this, [this](const JobReport &report) {
        if (report.job == JobKind::Switch)
            slot_upg_finished(report.ok());
        else
            slot_test_finished(report.ok());
    });
}

DevCardDialog::~DevCardDialog()
{
    // The flow stops a running job and waits for its workers; what they post meanwhile is
    // dropped with this card.
    delete _pFlow;
    delete ui;
}

HeadsetIdentity DevCardDialog::headset_of(const CardInfo &info)
{
    HeadsetIdentity headset;
    headset.port = info.port;
    headset.role = role_of(info.role);
    headset.mcu = info.mcuVersion;
    headset.hw = info.hwVersion;
    headset.rtx = info.rtxVersion;
    return headset;
}

const UpgradeDev *DevCardDialog::upgrade_worker() const
{
    return _pFlow->upgrade_worker();
}

void DevCardDialog::load_fonts()
{
    _fontIdM = MyFontLoader::get_instance()->get_font_id(0);
    _fontIdB = MyFontLoader::get_instance()->get_font_id(1);
    _fontIdR = MyFontLoader::get_instance()->get_font_id(2);

    // A face whose file did not load has no family: fall back to the application's font then.
    const char *const names[3] = {"msyh_m = ", "msyh_b = ", "msyh_r = "};
    const int ids[3] = {_fontIdM, _fontIdB, _fontIdR};
    QFont fonts[3];
    for (int i = 0; i < 3; ++i) {
        const QStringList families = QFontDatabase::applicationFontFamilies(ids[i]);
        const QString family =
            families.isEmpty() ? QApplication::font().family() : families.first();
        qDebug() << names[i] << family;
        fonts[i] = QFont(family);
        fonts[i].setStyleStrategy(QFont::PreferAntialias);
    }
    auto apply = [](const QFont &face, int pixelSize, std::initializer_list<QWidget *> widgets) {
        QFont font(face);
        font.setPixelSize(pixelSize);
        for (QWidget *w : widgets)
            w->setFont(font);
    };
    const QFont &medium = fonts[0];
    const QFont &bold = fonts[1];
    const QFont &regular = fonts[2];
    apply(medium, 36, {ui->lb_DevLogoName_CH});
    apply(medium, 35, {ui->lb_DevLogoName_EN});
    apply(bold, 21, {ui->pb_MasterDev, ui->pb_SlaveDev});
    apply(regular, 22,
          {ui->lb_DevMcuVer, ui->lb_Upg_Notice_2, ui->lb_Unknown_dev, ui->lb_UnknownDev_Chose,
           ui->lb_SetCountryCode_Notice});
    apply(regular, 14, {ui->lb_LatestMcuVer});
    apply(regular, 10, {ui->lb_AppVer});
    apply(regular, 15, {ui->lb_Upg_McuVer, ui->lb_Upg_NewMcuVer});
    apply(regular, 24, {ui->lb_Upg_Notice, ui->lb_Upging_NewMcuVer, ui->lb_Fail_Notice_Common});
    apply(regular, 20,
          {ui->pb_Upg_Yes, ui->pb_Upg_No, ui->pb_Upg_No_2, ui->pb_Upg_Yes_2,
           ui->pb_UnknownDev_Chose_No, ui->pb_UnknownDev_Chose_Yes, ui->lb_MS_Master,
           ui->lb_MS_Slave, ui->lb_UnknownDev_M, ui->lb_UnknownDev_S, ui->pb_SetCountryCode_No,
           ui->pb_SetCountryCode_Yes});
    apply(regular, 18, {ui->lb_Upging_PgValue, ui->lb_PgValue_Common});
}

void DevCardDialog::set_busy(bool busy)
{
    if (busy) {
        ui->lb_Top->setStyleSheet(QLatin1String(kTopBusyStyle));
        ui->lb_Logo_TavRin->hide();
        ui->lb_Logo_VESK->hide();
        ui->pb_Close->hide();
        ui->pb_Minimize->hide();
        return;
    }
    ui->lb_Top->setStyleSheet(QLatin1String(kTopIdleStyle));
    ui->lb_Logo_TavRin->setVisible(_info.logo == 1);
    ui->lb_Logo_VESK->setVisible(_info.logo != 1);
    ui->pb_Close->show();
    ui->pb_Minimize->show();
}

void DevCardDialog::fill_main_page()
{
    set_busy(false);
    // Config/Language 1 is English, any other value Chinese, as for the translation.
    const bool english = _info.language == 1;
    ui->lb_DevLogoName_CH->setVisible(!english);
    ui->lb_DevLogoName_EN->setVisible(english);
    ui->pb_MasterDev->setVisible(_info.role == 0);
    ui->pb_SlaveDev->setVisible(_info.role != 0);
    QPushButton *badge = _info.role == 0 ? ui->pb_MasterDev : ui->pb_SlaveDev;
    // The English role names need the wider badge.
    if (english)
        badge->setGeometry(366, 64, 180, 30);
    else
        badge->setGeometry(323, 56, 100, 30);
    ui->lb_DevMcuVer->setText(tr("固件版本：") + _info.mcuVersion);
    ui->lb_LatestMcuVer->hide();
    ui->lb_AppVer->setText(_info.appVersion);
}

void DevCardDialog::fill_switch_page()
{
    set_busy(false);
    // The current role shows as a selected headset, the other role as a choice.
    const bool master = _info.role == 0;
    const bool slave = _info.role == 1;
    ui->pb_MS_M->setVisible(master);
    ui->pb_MS_Slave->setVisible(!slave);
    ui->pb_MS_S->setVisible(slave);
    ui->pb_MS_Master->setVisible(!master);
}

int DevCardDialog::show_page(int index)
{
    switch (index) {
    case PAGE_MAIN:
        fill_main_page();
        break;
    case PAGE_UPGRADE_NOTICE:
        break;
    case PAGE_UPGRADING:
        set_busy(true);
        ui->prgBar_Upg->setValue(0);
        ui->lb_Upging_PgValue->setText(QStringLiteral("0%"));
        // During a role switch the headset receives the other role's image: show that version,
        // not the current role's target.
        ui->lb_Upging_NewMcuVer->setText(tr("升级固件版本为") + (_bToMaster ? _info.masterMcuVersion
                                                                 : _bToSlave
                                                                     ? _info.slaveMcuVersion
                                                                     : _info.targetMcuVersion));
        break;
    case PAGE_UPGRADE_FAIL:
        set_busy(false);
        break;
    case PAGE_SUCCESS:
        set_busy(true);
        break;
    case PAGE_MS_SWITCH:
        fill_switch_page();
        break;
    case PAGE_UNKNOWN_DEV:
    case PAGE_UNKNOWN_CHOSE:
    case PAGE_SET_COUNTRY_CODE:
        set_busy(false);
        break;
    case PAGE_CONFIGURING:
        set_busy(true);
        ui->prgBar_Common->setValue(0);
        ui->lb_PgValue_Common->setText(QStringLiteral("0%"));
        break;
    case PAGE_FAIL_NOTICE:
        set_busy(true);
        break;
    default:
        return -1;
    }
    ui->stackedWidget->setCurrentIndex(index);
    return 0;
}

bool DevCardDialog::busy_page() const
{
    switch (ui->stackedWidget->currentIndex()) {
    case PAGE_UPGRADING:
    case PAGE_SUCCESS:
    case PAGE_CONFIGURING:
    case PAGE_FAIL_NOTICE:
        return true;
    default:
        return false;
    }
}

void DevCardDialog::after_ms(int ms, const std::function<void()> &next)
{
    _noticeNext = next;
    _pNoticeTimer->start(ms);
}

void DevCardDialog::slot_set_upgrade_progressBar_value(int value)
{
    ui->prgBar_Upg->setValue(value);
    ui->lb_Upging_PgValue->setText(QString::number(value) + QLatin1Char('%'));
    // The event loop paints the step (steps that come faster than the screen are painted
    // together). Handling other events here, as a local event loop would, runs other cards'
    // slots or the program's close inside this one; painting at once costs the shared
    // user-interface thread a whole window with its shadow per step.
}

void DevCardDialog::slot_set_common_progressBar_value(int value)
{
    ui->prgBar_Common->setValue(value);
    ui->lb_PgValue_Common->setText(QString::number(value) + QLatin1Char('%'));
}

void DevCardDialog::close_card()
{
    _bOwnClose = true;
    close();
    _bOwnClose = false;
}

void DevCardDialog::slot_upg_finished(bool flag)
{
    if (!flag) {
        // The switch flags stay, so that a retry repeats the same switch.
        after_ms(500, [this] { show_page(PAGE_UPGRADE_FAIL); });
        return;
    }
    if (_bToMaster) {
        _info.role = 0;
        _info.targetMcuVersion = _info.masterMcuVersion;
        _info.targetRtxVersion = _info.masterRtxVersion;
    } else if (_bToSlave) {
        _info.role = 1;
        _info.targetMcuVersion = _info.slaveMcuVersion;
        _info.targetRtxVersion = _info.slaveRtxVersion;
    }
    _info.mcuVersion = _info.targetMcuVersion;
    _info.rtxVersion = _info.targetRtxVersion;
    _pFlow->set_headset(headset_of(_info));
    show_page(PAGE_SUCCESS);
    after_ms(3000, [this] {
        show_page(PAGE_MAIN);
        _bToMaster = false;
        _bToSlave = false;
    });
}

void DevCardDialog::slot_test_finished(bool flag)
{
    if (flag) {
        show_page(PAGE_SUCCESS);
        after_ms(3000, [this] { show_page(PAGE_MAIN); });
        return;
    }
    show_page(PAGE_FAIL_NOTICE);
    after_ms(3000, [this] { show_page(PAGE_SET_COUNTRY_CODE); });
}

void DevCardDialog::request_stop_jobs()
{
    _pFlow->request_stop();
}

void DevCardDialog::wait_jobs()
{
    _pFlow->wait();
}

void DevCardDialog::slot_close()
{
    close_card();
}

void DevCardDialog::on_pb_Minimize_clicked()
{
    showMinimized();
}

void DevCardDialog::on_pb_Close_clicked()
{
    close_card();
}

void DevCardDialog::closeEvent(QCloseEvent *event)
{
    // A close request from outside (the window system) must not cut off a running job or its
    // notice; the card's own closes (button, Escape, the manager's stop) always go through.
    if (!_bOwnClose && busy_page()) {
        event->ignore();
        return;
    }
    // A notice still pending belongs to a card that is going.
    _pNoticeTimer->stop();
    _noticeNext = nullptr;
    emit signal_Dialog_finished(this);
    event->accept();
}

void DevCardDialog::reject()
{
    // QDialog would hide (and, with WA_DeleteOnClose, delete) the card on Escape without a
    // close event, and the manager would never learn of the end. Escape closes the card like
    // its close button on idle pages and is ignored while a job or its notice is shown.
    if (busy_page())
        return;
    close_card();
}

void DevCardDialog::on_pb_Upg_Yes_clicked()
{
    // Page 1 is never shown; its buttons have nothing to do.
}

void DevCardDialog::on_pb_Upg_No_clicked()
{
    // Page 1 is never shown; its buttons have nothing to do.
}

int DevCardDialog::start_switch(int role)
{
    const bool master = role == int(Role::Master);
    return _pFlow->start_switch(role_of(role),
                                master ? _info.masterMcuVersion : _info.slaveMcuVersion,
                                master ? _info.masterRtxVersion : _info.slaveRtxVersion);
}

void DevCardDialog::on_pb_MS_Master_clicked()
{
    if (start_switch(0) == -1)
        return;
    _bToMaster = true;
    show_page(PAGE_UPGRADING);
}

void DevCardDialog::on_pb_MS_Slave_clicked()
{
    if (start_switch(1) == -1)
        return;
    _bToSlave = true;
    show_page(PAGE_UPGRADING);
}

void DevCardDialog::on_pb_UnknownDev_Chose_Yes_clicked()
{
    if (_unknownChoice != 0)
        on_pb_MS_Slave_clicked();
    else
        on_pb_MS_Master_clicked();
}

void DevCardDialog::on_pb_Upg_Yes_2_clicked()
{
    // Page 3 follows only a failed switch, so one of the two flags is set.
    if (start_switch(_bToMaster ? 0 : 1) == -1)
        return;
    show_page(PAGE_UPGRADING);
}

void DevCardDialog::on_pb_Upg_No_2_clicked()
{
    // No retry: back to the unchanged role's main page, or to the role choice when unknown.
    show_page(_info.role == 0 || _info.role == 1 ? PAGE_MAIN : PAGE_UNKNOWN_DEV);
    _bToMaster = false;
    _bToSlave = false;
}

void DevCardDialog::on_pb_UnknownDev_M_clicked()
{
    _unknownChoice = 0;
    ui->lb_UnknownDev_Chose->setText(tr("将耳机设置为主耳机？"));
    show_page(PAGE_UNKNOWN_CHOSE);
}

void DevCardDialog::on_pb_UnknownDev_S_clicked()
{
    _unknownChoice = 1;
    ui->lb_UnknownDev_Chose->setText(tr("将耳机设置为从耳机？"));
    show_page(PAGE_UNKNOWN_CHOSE);
}

void DevCardDialog::on_pb_UnknownDev_Chose_No_clicked()
{
    show_page(PAGE_UNKNOWN_DEV);
}

void DevCardDialog::on_pb_MasterDev_clicked()
{
    if (_info.msFunc == 1)
        show_page(PAGE_MS_SWITCH);
}

void DevCardDialog::on_pb_SlaveDev_clicked()
{
    if (_info.msFunc == 1)
        show_page(PAGE_MS_SWITCH);
}

void DevCardDialog::on_pb_MS_M_clicked()
{
    show_page(PAGE_MAIN);
}

void DevCardDialog::on_pb_MS_S_clicked()
{
    show_page(PAGE_MAIN);
}

void DevCardDialog::on_pb_SetCountryCode_Yes_clicked()
{
    show_page(PAGE_CONFIGURING);
    // A job that cannot start would leave the card on its busy page for good, without a close
    // button: report it like a failed job.
    if (_pFlow->start_configure() == -1)
        slot_test_finished(false);
}

void DevCardDialog::on_pb_SetCountryCode_No_clicked()
{
    show_page(PAGE_MAIN);
}

void DevCardDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        _bPressed = true;
        _dragOffset = event->globalPos() - pos();
        event->accept();
    }
}

void DevCardDialog::mouseMoveEvent(QMouseEvent *event)
{
    if (_bPressed) {
        move(event->globalPos() - _dragOffset);
        event->accept();
    }
}

void DevCardDialog::mouseReleaseEvent(QMouseEvent *)
{
    _bPressed = false;
}

void DevCardDialog::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}
