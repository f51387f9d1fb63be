#include "platform/stopsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the notifier; -1 while no watcher exists.
int g_fds[2] = {-1, -1};
volatile sig_atomic_t g_received = 0;

void on_stop_signal(int signo)
{
    // The first signal asks for the close sequence; a second one means the user (or the
    // service manager) will not wait for it.
    if (g_received) {
        std::signal(signo, SIG_DFL);
        std::raise(signo);
        return;
    }
    g_received = 1;
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    if (g_fds[1] >= 0)
        (void)!::write(g_fds[1], &byte, 1);
    errno = saved;
}

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
    if (g_fds[0] >= 0)
        return; // one watcher per process
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    g_fds[0] = fds[0];
    g_fds[1] = fds[1];
    g_received = 0;
    // The handler only writes the signal's number into the socket pair; the notifier reads it
    // in this thread's event loop.
    auto *notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    _pListener = notifier;
    // Runs on this object's thread, from its event loop.
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        if (::read(g_fds[0], &byte, 1) == 1)
            emit signal_stop_requested(int(byte));
    });

    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: nothing else of the program expects EINTR.
    action.sa_flags = SA_RESTART;
    for (int signo : kSignals)
        ::sigaction(signo, &action, nullptr);
    _installed = true;
}

StopSignals::~StopSignals()
{
    if (!_installed)
        return;
    for (int signo : kSignals)
        std::signal(signo, SIG_DFL);
    delete _pListener;
    _pListener = nullptr;
    ::close(g_fds[0]);
    ::close(g_fds[1]);
    g_fds[0] = -1;
    g_fds[1] = -1;
}
