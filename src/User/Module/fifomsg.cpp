#include "Module/fifomsg.h"

#include "transport/fifo.h"
#include "transport/fixedtext.h"

#include <QtEndian>

#include <cstring>

namespace {

const char kScannerFifo[] = "AllComFiFo";
const char kUpgradePrefix[] = "FiFo";
const char kCommandPrefix[] = "FIFO_";

// A FIFO name is compared on at most FIFO_NAME_MAX bytes: every prefix with a whole port name
// must fit, or two long ports could share one FIFO.
static_assert(sizeof(kCommandPrefix) - 1 + PORT_NAME_MAX <= FIFO_NAME_MAX, "FIFO names fit");
static_assert(sizeof(kUpgradePrefix) - 1 + PORT_NAME_MAX <= FIFO_NAME_MAX, "FIFO names fit");

} // namespace

bool fifo_msg_decode(const char *bytes, int size, FifoRecord *out)
{
    if (!bytes || !out || size < FIFO_MSG_HEADER_SIZE)
        return false;
    FifoMsg msg;
    std::memcpy(&msg, bytes, sizeof(msg));
    // The FIFO hands back whole records: a len other than what follows the header is not ours.
    const qint32 len = qFromLittleEndian(msg.len);
    if (len < 0 || len > size - FIFO_MSG_HEADER_SIZE)
        return false;
    out->com = fixed_bytes(msg.com);
    out->type = qFromLittleEndian(msg.type);
    out->cmd = msg.cmd;
    out->payload = bytes + FIFO_MSG_HEADER_SIZE;
    out->len = len;
    return true;
}

QByteArray fifo_msg_encode(const QString &port, qint32 type, quint8 cmd, const char *payload,
                           int len)
{
    const int n = (payload && len > 0) ? len : 0;
    FifoMsg msg;
    std::memset(&msg, 0, sizeof(msg));
    port_name_store(msg.com, port);
    msg.type = qToLittleEndian(type);
    msg.cmd = cmd;
    msg.len = qToLittleEndian(qint32(n));
    QByteArray record;
    record.reserve(FIFO_MSG_HEADER_SIZE + n);
    record.append(reinterpret_cast<const char *>(&msg), FIFO_MSG_HEADER_SIZE);
    if (n > 0)
        record.append(payload, n);
    return record;
}

QString scanner_fifo_name()
{
    return QLatin1String(kScannerFifo);
}

QString upgrade_fifo_name(const QString &port)
{
    return QLatin1String(kUpgradePrefix) + port;
}

QString command_fifo_name(const QString &port)
{
    return QLatin1String(kCommandPrefix) + port;
}
