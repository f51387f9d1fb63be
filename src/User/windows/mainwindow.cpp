#include "windows/mainwindow.h"
#include "App/uartprobe.h"
#include "Module/settingmanage.h"
#include "Utilities/loghandler.h"
#include "Utilities/myfontloader.h"
#include "ui_mainwindow.h"
#include "windows/cachedshadoweffect.h"
#include "windows/settingsfiledialog.h"
#include "windows/uimanage.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#ifndef K2918_ACCESS_CODE
#error "K2918_ACCESS_CODE (the editor's access code) must come from the build"
#endif

namespace {
// The dots animation steps every half second; a scan that finds nothing stops after two minutes.
constexpr int kDotsIntervalMs = 500;
constexpr int kProbeLimitMs = 120000;
// A close asked for while the scanner's Stop waits is tried again this often until that wait
// is over.
constexpr int kCloseRetryMs = 20;
} // namespace

QString k2918_access_code()
{
    return QStringLiteral(K2918_ACCESS_CODE);
}

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui_MainWindow)
{
    ui->setupUi(this);
    // Space would press a focused button and close or minimise the tool: the two buttons
    // answer the mouse only, and the window's keys (the access code) reach the window itself.
    ui->pb_Close->setFocusPolicy(Qt::NoFocus);
    ui->pb_Minimize->setFocusPolicy(Qt::NoFocus);
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(610, 330);

    // The transparent 5-pixel margin round the frame holds this shadow. The status line's
    // ticks leave the window's outline as it is: the shadow is blurred once, not every tick.
    CachedShadowEffect::install(this);

    _logo = SettingManage::get_instance()->get_value(QStringLiteral("Config/Logo")).toInt();
    ui->lb_Manu_TV->setVisible(_logo != 0);
    ui->lb_Menu_VK->setVisible(_logo == 0);

    _fontId = MyFontLoader::get_instance()->get_font_id(2);
    const QStringList families = QFontDatabase::applicationFontFamilies(_fontId);
    // Without the regular face (its file missing) the status line keeps the default font.
    const QString family = families.isEmpty() ? QApplication::font().family() : families.first();
    qDebug() << "msyh_r = " << family;
    QFont font(family);
    font.setPixelSize(12);
    ui->lb_LinkNote->setFont(font);

    _pDotsTimer = new QTimer(this);
    _pProbeTimer = new QTimer();
    connect(_pProbeTimer, &QTimer::timeout, this, &MainWindow::slot_probe_timeout);

    _statusText = tr("请连接设备");

    connect(_pDotsTimer, &QTimer::timeout, this, [this] { dots_tick(); });
    _pDotsTimer->start(kDotsIntervalMs);
    _pProbeTimer->start(kProbeLimitMs);

    // Emitted on the scanner's thread; slot_find_dev runs queued on the user-interface thread.
    connect(UartProbe::get_instance(), &UartProbe::signal_find_dev, this,
            &MainWindow::slot_find_dev);
    UartProbe::get_instance()->Start();

    connect(UiManage::get_instance(), &UiManage::signal_UiList_all_finished, this,
            &MainWindow::slot_not_find_dev);
    UiManage::get_instance()->Start();
}

MainWindow::~MainWindow()
{
    delete ui;
    delete _pDotsTimer;
    delete _pProbeTimer;
}

void MainWindow::dots_tick()
{
    // One animation for the process: the counter goes on across windows.
    static int tick = 0;
    static QString dots;
    dots.clear();
    dots.append(QString(tick % 4, QLatin1Char('.')));
    ++tick;
    ui->lb_LinkNote->clear();
    ui->lb_LinkNote->setText(_statusText + dots);
}

void MainWindow::slot_hide_this()
{
    hide();
}

void MainWindow::slot_probe_timeout()
{
    // From the close on, nothing may start or create a manager again.
    if (_bClosing || _bClosed)
        return;
    _pProbeTimer->stop();
    _statusText = tr("点击屏幕扫描");
    UartProbe::get_instance()->Stop();
}

void MainWindow::on_pb_Close_clicked()
{
    close();
}

void MainWindow::on_pb_Minimize_clicked()
{
    showMinimized();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (_bClosed) {
        event->accept();
        return;
    }
    // A close asked for while the close sequence runs (its waits handle events) is the same
    // close; one asked for while the scanner's Stop waits (a find, the time limit) must not
    // destroy the scanner under that wait: it is made again once the wait is over.
    const bool scannerStopping = UartProbe::has_instance() && UartProbe::get_instance()->stopping();
    if (_bClosing || scannerStopping) {
        event->ignore();
        if (!_bClosing)
            QTimer::singleShot(kCloseRetryMs, this, &MainWindow::close);
        return;
    }
    _bClosing = true;
    _pProbeTimer->stop();
    // The close creates no manager: one that is gone has nothing to disconnect.
    if (UartProbe::has_instance())
        disconnect(UartProbe::get_instance(), &UartProbe::signal_find_dev, this,
                   &MainWindow::slot_find_dev);
    if (UiManage::has_instance())
        disconnect(UiManage::get_instance(), &UiManage::signal_UiList_all_finished, this,
                   &MainWindow::slot_not_find_dev);
    _statusText = tr("正在退出");

    // The settings editor writes its text back and removes its plain copy before the store
    // goes (a signal can end the tool while the editor is open).
    if (_pIniEditor)
        _pIniEditor->close();
    // Stops the scanner and every card with its workers, then destroys the managers.
    shutdown_tool();
    _bClosing = false;
    _bClosed = true;
    event->accept();
    if (_bQuitOnClose)
        QCoreApplication::quit();
}

void MainWindow::slot_find_dev()
{
    if (_bClosing || _bClosed)
        return;
    _pProbeTimer->stop();
    hide();
    _statusText = tr("点击屏幕扫描");
    // Waits for the scanner's thread while processing events: the card manager opens the
    // cards for this find in that wait.
    UartProbe::get_instance()->Stop();
}

void MainWindow::slot_not_find_dev()
{
    if (_bClosing || _bClosed)
        return;
    _statusText = tr("点击屏幕扫描");
    show();
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    _bPressed = true;
    _bMoved = false;
    _dragOffset = event->globalPos() - pos();
    event->accept();
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (!_bPressed)
        return;
    _bMoved = true;
    move(event->globalPos() - _dragOffset);
    event->accept();
}

void MainWindow::mouseReleaseEvent(QMouseEvent *)
{
    _bPressed = false;
    if (_bMoved || _bClosing || _bClosed)
        return;
    // A click (no drag) scans again and gives the scan a fresh two minutes.
    UartProbe::get_instance()->Start();
    _statusText = tr("请连接设备");
    _pProbeTimer->start(kProbeLimitMs);
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    // Everything typed since the last Enter, for the whole process.
    static QString typed;
    const QString code = k2918_access_code();
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // An empty code (a build without one) opens nothing.
        if (!code.isEmpty() && typed.indexOf(code, 0, Qt::CaseSensitive) >= 0) {
            _pIniEditor = new SettingsFileDialog(nullptr);
            _pIniEditor->setWindowTitle(QStringLiteral("ini文件编辑"));
            _pIniEditor->setModal(true);
            _pIniEditor->setAttribute(Qt::WA_DeleteOnClose);
            _pIniEditor->show();
        }
        typed.clear();
        return;
    }
    typed.append(QString::fromUtf8(event->text().toUtf8()));
}
