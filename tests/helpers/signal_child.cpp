// Started by the stop-signal tests: ends its event loop with status 0 on the first SIGTERM,
// SIGINT or SIGHUP, which reach it through StopSignals. With "stall" the close it starts never
// ends (it blocks the event loop), so that only a second signal can end the process.
#include "platform/stopsignals.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    StopSignals stopSignals;
    const bool stall = argc > 1 && std::strcmp(argv[1], "stall") == 0;
    // Runs on this thread, from the event loop.
    QObject::connect(&stopSignals, &StopSignals::signal_stop_requested, &app, [stall](int signo) {
        std::printf("stop %d\n", signo);
        std::fflush(stdout);
        if (stall) {
            for (;;)
                ::pause();
        }
        QCoreApplication::quit();
    });
    std::printf(stopSignals.installed() ? "ready\n" : "not installed\n");
    std::fflush(stdout);
    return app.exec();
}
