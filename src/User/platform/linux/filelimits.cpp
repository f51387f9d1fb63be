#include "platform/filelimits.h"

#include <csignal>
#include <sys/resource.h>

void keep_running_past_file_limits()
{
    // The kernel sends SIGXFSZ to a process that writes past RLIMIT_FSIZE; its default action
    // ends the process. Ignored, the write returns EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
}

long raise_open_file_limit()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : long(limit.rlim_cur);
}

long open_file_limit()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return long(limit.rlim_cur);
}
