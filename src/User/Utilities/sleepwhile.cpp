#include "Utilities/sleepwhile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace {

// A quiet sleep notices a stop within this time.
constexpr qint64 kQuietSliceMs = 10;
// Events run for at most this long at a time, then the thread sleeps 1 ms.
constexpr qint64 kEventSliceMs = 100;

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
            QCoreApplication::processEvents(QEventLoop::AllEvents, int(qMin(left, kEventSliceMs)));
            if (keepGoing && !keepGoing())
                return false;
            QThread::msleep(1);
        } else {
            QThread::msleep(ulong(qMin(left, kQuietSliceMs)));
        }
    }
}
