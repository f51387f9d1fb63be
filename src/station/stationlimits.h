#ifndef STATIONLIMITS_H
#define STATIONLIMITS_H

#include <QString>

// What the limit on open files lets the station work at once. A port being worked holds up to
// six descriptors (the port, its lock file, the firmware file being sent, the event notifiers of
// its job's thread), the program itself a dozen (standard streams, the log, the record's
// database, the device watch): measured with 1 to 128 headsets switching, and a few spare.
class StationLimits
{
public:
    static constexpr int OWN_FILES = 16;
    static constexpr int FILES_PER_PORT = 6;

    // How many ports the open-file limit lets the station work at once; -1 without a limit.
    static int ports_allowed(long openFileLimit);
    // Empty when ports fit under the limit; otherwise the one line that refuses them.
    static QString open_file_refusal(long openFileLimit, int ports);
};

#endif // STATIONLIMITS_H
