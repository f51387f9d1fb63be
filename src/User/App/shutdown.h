#ifndef SHUTDOWN_H
#define SHUTDOWN_H

#include <functional>

// What a program adds to the teardown: its own jobs on the hub (the tool's device cards, the
// station's job) and their owner.
struct ShutdownSteps
{
    // Runs after the scanner has stopped: stops every job that uses the hub and returns once
    // each has ended (bounded: a job ends at its current answer or time-out).
    std::function<void()> stop_jobs;
    // Runs after the scanner is destroyed and before the hub goes: destroys the jobs' owner,
    // so that nothing of it touches (or creates again) a manager later.
    std::function<void()> release_jobs;
};

// The one teardown of the managers, shared by the programs and the tests: stops the scanner
// (if there is one), lets the program stop its jobs, then destroys the managers in their fixed
// order: the scanner, the jobs' owner, the hub, the FIFO buffers, the upgrade catalogue and the
// settings store (which encodes its plain copy back). A manager that does not exist is not
// created for it. Runs on the user-interface thread; the fonts and InputDataManage live on.
void shutdown_managers(const ShutdownSteps &steps = ShutdownSteps());

#endif // SHUTDOWN_H
