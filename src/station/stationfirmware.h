#ifndef STATIONFIRMWARE_H
#define STATIONFIRMWARE_H

#include "Module/devinfo.h"
#include "stationjob.h"
#include "stationoptions.h"

class StationOutput;

// The station's firmware command: for each hardware key of the catalogue and each role, the
// versions and the four files a switch would flash, with size, SHA-256 and what the signed
// catalogue says of them. Returns the exit status: 0 when everything a switch could use is
// trusted (or no trusted key is installed), 1 otherwise, 2 without a catalogue.
int station_firmware(const StationOptions &options);

// switch --dry-run for one headset: the switch's pre-flight and trust check as the switch would
// make them, and what it would flash; nothing is sent. True when the switch would start.
bool station_dry_run(StationOutput &out, const DevInfo &device, const StationJob::Plan &plan);

#endif // STATIONFIRMWARE_H
