#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>

// Start screen of the tool (placeholder until the scan screen lands).
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
};

#endif // MAINWINDOW_H
