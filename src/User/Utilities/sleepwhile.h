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

// The one wait for a thread's own events on a thread without an event loop: runs what is
// pending, else sleeps until the first event comes (bytes or room on one of its ports, one of
// its timers, an event posted to it) and runs it, or until ms milliseconds passed. Nothing
// wakes it from outside: a caller that watches a flag bounds ms by how soon it must see it.
void wait_events(int ms);

#endif // SLEEPWHILE_H
