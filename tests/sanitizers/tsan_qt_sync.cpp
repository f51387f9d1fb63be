// ThreadSanitizer build only: makes Qt's mutexes and wait conditions visible to TSan.
//
// Debian's Qt is not built with TSan, so QMutex (a futex inside libQt5Core) synchronises
// nothing as far as TSan can tell, and every value guarded by a QMutex looks raced as soon as
// two threads contend for it. This file interposes the out-of-line entry points that our code
// calls (the inline fast paths are atomics that TSan already sees), calls the real function
// found with dlsym(RTLD_NEXT) and tells TSan the acquire/release that really happened.
// Calls made from inside Qt itself bind directly and stay invisible; tsan.supp covers those.
//
// The same holds for the end of a QThread: the thread sets its finished flag under a private
// QMutex, so "isFinished() returned true" or "wait() returned" tells TSan nothing. A thread
// started through QThread::start releases its QThread object when it emits finished (on the
// thread itself, after run() returned); isFinished() and wait() acquire it when they report
// the end.
#include <QDeadlineTimer>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);

namespace {

template <typename Fn> Fn real(const char *symbol)
{
    void *p = dlsym(RTLD_NEXT, symbol);
    if (!p) {
        fprintf(stderr, "tsan_qt_sync: %s not found\n", symbol);
        abort();
    }
    return reinterpret_cast<Fn>(p);
}

} // namespace

void QBasicMutex::lockInternal() QT_MUTEX_LOCK_NOEXCEPT
{
    using Fn = void (*)(QBasicMutex *);
    static const Fn fn = real<Fn>("_ZN11QBasicMutex12lockInternalEv");
    fn(this);
    __tsan_acquire(this);
}

bool QBasicMutex::lockInternal(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    using Fn = bool (*)(QBasicMutex *, int);
    static const Fn fn = real<Fn>("_ZN11QBasicMutex12lockInternalEi");
    const bool locked = fn(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

void QBasicMutex::unlockInternal() noexcept
{
    using Fn = void (*)(QBasicMutex *);
    static const Fn fn = real<Fn>("_ZN11QBasicMutex14unlockInternalEv");
    __tsan_release(this);
    fn(this);
}

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    using Fn = void (*)(QMutex *);
    static const Fn fn = real<Fn>("_ZN6QMutex4lockEv");
    fn(this);
    __tsan_acquire(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    using Fn = bool (*)(QMutex *, int);
    static const Fn fn = real<Fn>("_ZN6QMutex7tryLockEi");
    const bool locked = fn(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

void QMutex::unlock() noexcept
{
    using Fn = void (*)(QMutex *);
    static const Fn fn = real<Fn>("_ZN6QMutex6unlockEv");
    __tsan_release(this);
    fn(this);
}

bool QWaitCondition::wait(QMutex *lockedMutex, QDeadlineTimer deadline)
{
    using Fn = bool (*)(QWaitCondition *, QMutex *, QDeadlineTimer);
    static const Fn fn = real<Fn>("_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    __tsan_release(lockedMutex);
    const bool woken = fn(this, lockedMutex, deadline);
    __tsan_acquire(lockedMutex);
    return woken;
}

bool QWaitCondition::wait(QMutex *lockedMutex, unsigned long time)
{
    using Fn = bool (*)(QWaitCondition *, QMutex *, unsigned long);
    static const Fn fn = real<Fn>("_ZN14QWaitCondition4waitEP6QMutexm");
    __tsan_release(lockedMutex);
    const bool woken = fn(this, lockedMutex, time);
    __tsan_acquire(lockedMutex);
    return woken;
}

void QThread::start(QThread::Priority priority)
{
    using Fn = void (*)(QThread *, QThread::Priority);
    static const Fn fn = real<Fn>("_ZN7QThread5startENS_8PriorityE");
    // Runs on the thread that ends (direct connection, no context object).
    QObject::connect(this, &QThread::finished, [this] { __tsan_release(this); });
    fn(this, priority);
}

bool QThread::isFinished() const
{
    using Fn = bool (*)(const QThread *);
    static const Fn fn = real<Fn>("_ZNK7QThread10isFinishedEv");
    const bool finished = fn(this);
    if (finished)
        __tsan_acquire(const_cast<QThread *>(this));
    return finished;
}

bool QThread::wait(QDeadlineTimer deadline)
{
    using Fn = bool (*)(QThread *, QDeadlineTimer);
    static const Fn fn = real<Fn>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = fn(this, deadline);
    if (ended)
        __tsan_acquire(this);
    return ended;
}

bool QThread::wait(unsigned long time)
{
    using Fn = bool (*)(QThread *, unsigned long);
    static const Fn fn = real<Fn>("_ZN7QThread4waitEm");
    const bool ended = fn(this, time);
    if (ended)
        __tsan_acquire(this);
    return ended;
}
