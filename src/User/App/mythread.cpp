/*
 * Runs one callback on a thread joined at destruction.
 */
#include "App/mythread.h"

MyThread::MyThread(Function function, void *arg, QObject *parent)
    : QThread(parent), _function(function), _arg(arg)
{
    // Started last because run() reads both members.
    start(QThread::InheritPriority);
}

MyThread::~MyThread()
{
    wait();
}

void MyThread::run()
{
    if (_function)
        _function(_arg);
}
