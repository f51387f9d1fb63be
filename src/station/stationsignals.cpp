/*
 * Carries a stop signal out of the handler: handler() writes its number as one byte to g_fds[0],
 * and slot_read() takes it from g_fds[1] on the event loop, where emitting is allowed. The
 * descriptors are global because a signal handler gets no object, so only one instance may exist
 * at a time.
 */
#include "stationsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_fds[2] = {-1, -1};

} // namespace

StationSignals::StationSignals(QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) != 0)
        return;
    _pNotifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(_pNotifier, &QSocketNotifier::activated, this, &StationSignals::slot_read);
    struct sigaction action = {};
    action.sa_handler = &StationSignals::handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

StationSignals::~StationSignals()
{
    // Default actions return before the descriptors close, so a late signal does not write to a
    // closed one.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    delete _pNotifier;
    for (int &fd : g_fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void StationSignals::handler(int signalNumber)
{
    // Only async-signal-safe work here: one byte naming the signal.
    const char byte = char(signalNumber);
    if (g_fds[0] >= 0)
        (void)!::write(g_fds[0], &byte, 1);
}

void StationSignals::slot_read()
{
    char byte = 0;
    // Takes one byte per activation; the notifier fires again while more are waiting.
    if (::read(g_fds[1], &byte, 1) != 1)
        return;
    _stopRequested = true;
    emit signal_stop_requested(int(byte));
}
