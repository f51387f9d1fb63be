#ifndef STATIONINIT_H
#define STATIONINIT_H

#include "stationoptions.h"

// The station's init command: lays out a working folder (FolderLayout) and says on standard
// output where the publisher's firmware and settings go. Returns the exit status.
int station_init(const StationOptions &options);

// list --names: the names of the ports a scan would probe, one a line, without a byte to any
// of them (the shell's completion asks for them at every Tab). Returns the exit status.
int station_port_names();

#endif // STATIONINIT_H
