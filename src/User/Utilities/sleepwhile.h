#ifndef SLEEPWHILE_H
#define SLEEPWHILE_H

#include <functional>

// What the calling thread does while it sleeps.
enum class SleepEvents
{
    Quiet,   // nothing: the thread only sleeps
    Process, // its pending events run in every slice (its sessions' bytes, timers, windows)
};

// The one interruptible sleep: sleeps ms milliseconds on the monotonic clock, in short slices,
// and returns early, false, as soon as keepGoing() is false (it is asked before every slice, and
// after the events of a slice ran). true when the whole time passed.
bool sleep_while(int ms, const std::function<bool()> &keepGoing, SleepEvents events);

#endif // SLEEPWHILE_H
