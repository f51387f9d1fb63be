#ifndef LOGCATEGORIES_H
#define LOGCATEGORIES_H

#include <QLoggingCategory>

// Categories of the log lines that the station, the service record and the device watch add
// beside the jobs' own lines. Their text in debuglog.txt is the same as for any other line
// (the handler writes the message, not the category); QT_LOGGING_RULES can silence them.
Q_DECLARE_LOGGING_CATEGORY(lcStation)
Q_DECLARE_LOGGING_CATEGORY(lcRecord)
Q_DECLARE_LOGGING_CATEGORY(lcDeviceWatch)
// The serial link's byte traces (each chunk written and read, in hex): the station's console
// shows them at -vv only.
Q_DECLARE_LOGGING_CATEGORY(lcBytes)
// The tool's word on its working folder.
Q_DECLARE_LOGGING_CATEGORY(lcFolder)

#endif // LOGCATEGORIES_H
