#ifndef STATIONRECORDS_H
#define STATIONRECORDS_H

#include "Module/serviceentry.h"
#include "stationoptions.h"
#include "stationrecordfilter.h"

#include <QList>

// The station's records command: the service record as a table, JSON Lines or an RFC 4180
// CSV file; from the shared server when K2918_RECORDS_URL names one (after sending this
// folder's queued rows), from the working folder's file otherwise. Returns the exit status.
int station_records(const StationOptions &options);

// The rows of the working folder's file and, when K2918_RECORDS_URL names a server, the server's
// (a row both hold once), oldest first, that match the filter. Reads on the calling thread and
// sends nothing. A server that does not answer leaves the folder's rows and a warning; false
// and a reason when the file cannot be read.
bool station_record_rows(const RecordFilter &filter, QList<ServiceEntry> *rows, QString *warning,
                         QString *error);
// A row as records --json writes it: one object, its keys the record's column names.
QString station_record_json(const ServiceEntry &row);

#endif // STATIONRECORDS_H
