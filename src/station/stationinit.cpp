#include "stationinit.h"

#include "App/portlistcache.h"
#include "App/uartprobe.h"
#include "Utilities/folderlayout.h"
#include "stationexit.h"
#include "stationoutput.h"

#include <cstdio>

int station_init(const StationOptions &options)
{
    QString error;
    if (!FolderLayout::make(options.initDir, &error)) {
        StationOutput::error_line(error);
        return exit_code(StationExit::Setup);
    }
    fputs(FolderLayout::guide(options.initDir).toUtf8().constData(), stdout);
    return exit_code(StationExit::Ok);
}

int station_port_names()
{
    PortListCache cache;
    const QList<UartProbe::PortEntry> ports = UartProbe::available_ports(cache);
    for (const UartProbe::PortEntry &port : ports) {
        // A port without a description is one the scanner never probes (list never shows it).
        if (!port.description.isEmpty())
            printf("%s\n", port.name.toUtf8().constData());
    }
    return exit_code(StationExit::Ok);
}
