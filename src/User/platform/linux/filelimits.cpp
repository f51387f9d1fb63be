#include "platform/filelimits.h"

#include <csignal>

void keep_running_past_file_limits()
{
    // The kernel sends SIGXFSZ to a process that writes past RLIMIT_FSIZE; its default action
    // ends the process. Ignored, the write returns EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
}
