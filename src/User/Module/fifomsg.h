#ifndef FIFOMSG_H
#define FIFOMSG_H

#include <QtGlobal>

// One session event as the hub writes it into a FIFO: a 73-byte packed little-endian header
// followed by len payload bytes.
enum FifoMsgType : qint32
{
    FIFO_MSG_ANSWER = 0,
    FIFO_MSG_PORT_ERROR = 1,
    FIFO_MSG_TIMEOUT = 2,
};

#pragma pack(push, 1)
struct FifoMsg
{
    char com[64]; // port name, UTF-8, NUL-terminated, zero-padded
    qint32 type;  // FifoMsgType
    quint8 cmd;   // the answer's command byte; 0 for errors and time-outs
    qint32 len;   // payload length; 0 for errors and time-outs
    // followed by len payload bytes
};
#pragma pack(pop)
static_assert(sizeof(FifoMsg) == 73, "FifoMsg header is 73 bytes");

constexpr int FIFO_MSG_HEADER_SIZE = int(sizeof(FifoMsg));

#endif // FIFOMSG_H
