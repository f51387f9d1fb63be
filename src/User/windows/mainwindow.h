#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QString>

class QCloseEvent;
class QKeyEvent;
class QMouseEvent;
class QTimer;
class SettingsFileDialog;
class Ui_MainWindow;

// Code that, typed on the main window and followed by Enter, opens the settings-file editor.
// It is a build option (K2918_ACCESS_CODE), compared case-sensitively.
QString k2918_access_code();

// The start screen: starts the port scanner and the card manager, hides while device cards are
// open, and on close stops both and destroys the manager singletons in their fixed order.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The two-minute scan limit, exposed so that tests can let it expire without the wait.
    QTimer *probe_timer() const { return _pProbeTimer; }
    // Whether the window's close ends the event loop even while the window is hidden (the
    // program's main window; the device cards hide it). Off by default, for tests.
    void set_quit_on_close(bool quit) { _bQuitOnClose = quit; }

public slots:
    void slot_hide_this();
    void slot_probe_timeout();
    void on_pb_Close_clicked();
    void on_pb_Minimize_clicked();
    void closeEvent(QCloseEvent *event) override;
    void slot_find_dev();
    void slot_not_find_dev();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void dots_tick();

    Ui_MainWindow *ui;
    bool _bPressed = false;
    bool _bMoved = false;
    QPoint _dragOffset;
    QString _statusText;
    QTimer *_pDotsTimer = nullptr;
    QTimer *_pProbeTimer = nullptr;
    int _fontId = -1;
    // Not owned: the editor deletes itself when it closes (the guard then reads null).
    QPointer<SettingsFileDialog> _pIniEditor;
    int _logo = 0;
    bool _bClosing = false; // the close sequence is running
    bool _bClosed = false;  // the close sequence has run: the managers are gone
    bool _bQuitOnClose = false;
};

#endif // MAINWINDOW_H
