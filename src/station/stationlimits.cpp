#include "stationlimits.h"

#include <QtGlobal>

#include <limits>

int StationLimits::ports_allowed(long openFileLimit)
{
    if (openFileLimit < 0)
        return -1;
    const long ports = (openFileLimit - OWN_FILES) / FILES_PER_PORT;
    return int(qBound<long>(0, ports, std::numeric_limits<int>::max()));
}

QString StationLimits::open_file_refusal(long openFileLimit, int ports)
{
    const int allowed = ports_allowed(openFileLimit);
    if (allowed < 0 || ports <= allowed)
        return QString();
    return QStringLiteral("%1 ports are more than the open-file limit allows: RLIMIT_NOFILE %2 "
                          "lets the station work %3 at once")
        .arg(ports)
        .arg(openFileLimit)
        .arg(allowed);
}
