#include "Utilities/logcategories.h"

Q_LOGGING_CATEGORY(lcStation, "k2918.station")
Q_LOGGING_CATEGORY(lcRecord, "k2918.record")
Q_LOGGING_CATEGORY(lcDeviceWatch, "k2918.devicewatch")
Q_LOGGING_CATEGORY(lcBytes, "k2918.bytes")
Q_LOGGING_CATEGORY(lcFolder, "k2918.folder")
