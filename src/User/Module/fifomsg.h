#ifndef FIFOMSG_H
#define FIFOMSG_H

#include "transport/portname.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// One session event as the hub writes it into a FIFO: a packed little-endian header followed by
// len payload bytes. The record never leaves the process; its port name field holds a whole
// port name.
enum FifoMsgType : qint32
{
    FIFO_MSG_ANSWER = 0,
    FIFO_MSG_PORT_ERROR = 1,
    FIFO_MSG_TIMEOUT = 2,
};

#pragma pack(push, 1)
struct FifoMsg
{
    char com[PORT_NAME_FIELD]; // port name, UTF-8, NUL-terminated, zero-padded
    qint32 type;               // FifoMsgType
    quint8 cmd;                // the answer's command byte; 0 for errors and time-outs
    qint32 len;                // payload length; 0 for errors and time-outs
    // followed by len payload bytes
};
#pragma pack(pop)
static_assert(sizeof(FifoMsg) == PORT_NAME_FIELD + 9, "FifoMsg header is packed");

constexpr int FIFO_MSG_HEADER_SIZE = int(sizeof(FifoMsg));

// One record read back from a FIFO, decoded. The payload points into the caller's buffer and
// never reaches beyond the bytes that were read.
struct FifoRecord
{
    QByteArray com; // the port name's bytes, up to the field's NUL
    qint32 type = -1;
    quint8 cmd = 0;
    const char *payload = nullptr;
    int len = 0;

    QString port() const { return QString::fromUtf8(com); }
    bool is_answer() const { return type == FIFO_MSG_ANSWER; }
    // A port error or a session time-out: the session's exchange has failed.
    bool is_failure() const { return type == FIFO_MSG_PORT_ERROR || type == FIFO_MSG_TIMEOUT; }
    // A chunk the session received in raw mode (it carries command 0).
    bool is_raw_chunk() const { return type == FIFO_MSG_ANSWER && cmd == 0; }
};

// The one decoder of the hub's records: false for a read of fewer bytes than a header, or whose
// len disagrees with the bytes read (not a record of this hub).
bool fifo_msg_decode(const char *bytes, int size, FifoRecord *out);
// The one encoder: the record of an event of the port's session, header and payload.
QByteArray fifo_msg_encode(const QString &port, qint32 type, quint8 cmd, const char *payload,
                           int len);

// A record buffer for payloads of at most payloadMax bytes; a longer record is skipped by the
// FIFO read (it returns -1 for it).
constexpr int fifo_msg_buffer_size(int payloadMax)
{
    return FIFO_MSG_HEADER_SIZE + payloadMax;
}

// The FIFO names, one helper per prefix: the scanner's single FIFO shared by all its sessions,
// the upgrade worker's per port, and the command channel's per port (the prefixes differ, so the
// two workers of one card never share a FIFO).
QString scanner_fifo_name();
QString upgrade_fifo_name(const QString &port);
QString command_fifo_name(const QString &port);

#endif // FIFOMSG_H
