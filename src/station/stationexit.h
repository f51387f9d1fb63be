#ifndef STATIONEXIT_H
#define STATIONEXIT_H

// The station's exit statuses. Line scripts branch on the numbers, so a value never changes
// and a new status takes the next free one.
enum class StationExit : int
{
    Ok = 0,
    JobFailed = 1,
    Setup = 2,
    NoHeadset = 3,
    RecordNotStored = 4,
    RadioDiffers = 5
};

inline constexpr StationExit kStationExits[] = {
    StationExit::Ok,        StationExit::JobFailed,       StationExit::Setup,
    StationExit::NoHeadset, StationExit::RecordNotStored, StationExit::RadioDiffers};

inline constexpr int exit_code(StationExit status)
{
    return static_cast<int>(status);
}

// What the status tells, as the usage and the man page list it.
inline const char *exit_meaning(StationExit status)
{
    switch (status) {
    case StationExit::Ok:
        return "every job succeeded";
    case StationExit::JobFailed:
        return "a job failed or was stopped";
    case StationExit::Setup:
        return "a usage or set-up error: bad arguments, missing files, an unknown, busy or "
               "silent port";
    case StationExit::NoHeadset:
        return "--all found no headset";
    case StationExit::RecordNotStored:
        return "jobs done, record not stored: every job succeeded, but the service record "
               "could not write a row (the row is on standard error, one JSON line)";
    case StationExit::RadioDiffers:
        return "verify: every headset was checked, and a radio differs from its role's "
               "catalogue firmware";
    }
    return "";
}

#endif // STATIONEXIT_H
