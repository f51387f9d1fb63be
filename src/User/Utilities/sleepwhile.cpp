#include "Utilities/sleepwhile.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

namespace {

// A quiet sleep notices a stop within this time.
constexpr qint64 kQuietSliceMs = 10;
// A sleep that runs events notices a stop within this time.
constexpr qint64 kEventSliceMs = 10;

} // namespace

bool sleep_while(int ms, const std::function<bool()> &keepGoing, SleepEvents events)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (keepGoing && !keepGoing())
            return false;
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            return true;
        if (events == SleepEvents::Process) {
            wait_events(int(qMin(left, kEventSliceMs)));
        } else {
            QThread::msleep(ulong(qMin(left, kQuietSliceMs)));
        }
    }
}

void wait_events(int ms)
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (ms <= 0 || !dispatcher) {
        QCoreApplication::processEvents();
        if (ms > 0)
            QThread::msleep(ulong(ms));
        return;
    }
    // The dispatcher sleeps until its next timer is due: this one bounds the wait. Precise, so
    // that the wait never ends later than asked (a coarse timer may fire 5 % late).
    QTimer bound;
    bound.setSingleShot(true);
    bound.setTimerType(Qt::PreciseTimer);
    bound.start(ms);
    dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
}
