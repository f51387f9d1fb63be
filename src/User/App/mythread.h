#ifndef MYTHREAD_H
#define MYTHREAD_H

#include <QThread>

// A thread that runs one plain function with one pointer-sized argument. It starts as soon as
// it is constructed, with the priority of the creating thread.
class MyThread : public QThread
{
    Q_OBJECT
public:
    using Function = void (*)(void *arg);

    MyThread(Function function, void *arg, QObject *parent = nullptr);
    // Waits for the function to return. It is never terminated: a thread killed inside the
    // transport could leave a FIFO or session lock taken for good. Owners end the function
    // first (the scanner clears its running flag) and delete the thread after it has finished.
    ~MyThread() override;

protected:
    void run() override;

private:
    Function _function;
    void *_arg;
};

#endif // MYTHREAD_H
