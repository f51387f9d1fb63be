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

#endif // TSANHANDOFF_H
