/*
 * Both functions read the same monotonic clock, which changes to the wall clock's time do not
 * move.
 */
#include "emutypes.h"

#include <time.h>

namespace emu {

qint64 now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

qint64 now_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

} // namespace emu
