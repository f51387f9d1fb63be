#ifndef TSANHANDOFF_H
#define TSANHANDOFF_H

// A scope around a call that hands memory to another thread through Qt's event queue. Qt takes
// its private queue lock inside libQt5Core, which a ThreadSanitizer build cannot instrument in a
// distribution's Qt: the posting thread's accesses (building the queued call) and the receiving
// thread's (running and freeing it) would look unordered. In a ThreadSanitizer build the scope
// leaves the posting thread's accesses unrecorded, exactly as if that code ran inside Qt; its
// synchronisation is still recorded, and every other access of the thread is checked as before.
// In every other build it is empty.
#if defined(__SANITIZE_THREAD__)
#define K2918_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define K2918_TSAN 1
#endif
#endif

#ifdef K2918_TSAN
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
extern "C" void AnnotateNewMemory(const char *file, int line, const volatile void *mem,
                                  unsigned long size);

class TsanHandOff
{
public:
    TsanHandOff() { __tsan_ignore_thread_begin(); }
    ~TsanHandOff() { __tsan_ignore_thread_end(); }
    TsanHandOff(const TsanHandOff &) = delete;
    TsanHandOff &operator=(const TsanHandOff &) = delete;
};
#else
class TsanHandOff
{
public:
    // User-provided, so that a scope variable of this empty class is not an unused variable.
    TsanHandOff() {}
};
#endif

// A blocking queued emission lends the sender's stack (the call's arguments) to the receiving
// thread until its slot has run, and Qt orders the two with a private semaphore that a
// ThreadSanitizer build cannot see: the sender's next use of that stack would look like a race
// with the receiver's reads. The receiver calls tsan_blocking_slot_done() in its event(), after
// QObject::event() has run the slot; the sender calls tsan_blocking_emission_returned() once the
// emission has returned. Empty in every other build.
#ifdef K2918_TSAN
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
inline char k2918TsanBlockingCall = 0;
inline void tsan_blocking_slot_done()
{
    __tsan_release(&k2918TsanBlockingCall);
}
inline void tsan_blocking_emission_returned()
{
    __tsan_acquire(&k2918TsanBlockingCall);
}
#else
inline void tsan_blocking_slot_done() {}
inline void tsan_blocking_emission_returned() {}
#endif

#endif // TSANHANDOFF_H
