#include "mainwindow.h"

#include <QLabel>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setFixedSize(610, 330);
    setCentralWidget(new QLabel(tr("请连接设备"), this));
}
