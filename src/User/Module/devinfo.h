#ifndef DEVINFO_H
#define DEVINFO_H

#include "transport/portname.h"

#include <QtGlobal>

// Device record of one headset found by the scanner: packed NUL-terminated texts (the port name
// whole, the four 16-byte texts of the answer) and the type code.
#pragma pack(push, 1)
struct DevInfo
{
    char com[PORT_NAME_FIELD]; // port name
    char dev[16];              // device type text, such as k2918-BS
    char mcu[16];              // MCU firmware version
    char hd[16];               // hardware version
    char rtx[16];              // RTX radio firmware version
    quint8 type;               // 0 master (k2918-BS), 1 slave (k2918-PU), 2 unknown (k2918-XX)
};
#pragma pack(pop)
static_assert(sizeof(DevInfo) == PORT_NAME_FIELD + 65, "DevInfo is packed");

enum DevType : int
{
    DEV_TYPE_MASTER = 0,
    DEV_TYPE_SLAVE = 1,
    DEV_TYPE_UNKNOWN = 2,
};

#endif // DEVINFO_H
