#ifndef STATIONRECORDS_H
#define STATIONRECORDS_H

#include "stationoptions.h"

// The station's records command: the service record as a table, JSON Lines or an RFC 4180
// CSV file; from the shared server when K2918_RECORDS_URL names one (after sending this
// folder's queued rows), from the working folder's file otherwise. Returns the exit status.
int station_records(const StationOptions &options);

#endif // STATIONRECORDS_H
