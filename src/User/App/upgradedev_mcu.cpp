// The MCU application upgrade of the upgrade worker: upgrade request (twice, around a restart of
// the headset's boot code), file information, the image in 1024-byte blocks, upgrade end.
#include "App/upgradedev.h"

#include "Module/communication.h"
#include "Module/fifomsg.h"
#include "Module/sessionwait.h"
#include "Utilities/loghandler.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

constexpr quint8 CMD_UPGRADE_REQUEST = 0xA1;
constexpr quint8 CMD_FILE_INFO = 0xA2;
constexpr quint8 CMD_DATA_BLOCK = 0xA3;
constexpr quint8 CMD_UPGRADE_END = 0xA4;

// Session time-outs of the four commands, armed by their writes.
constexpr int kRequestTimeoutMs = 5000;
constexpr int kFileInfoTimeoutMs = 1000;
constexpr int kBlockTimeoutMs = 1000;
constexpr int kEndTimeoutMs = 5000;

constexpr int kBlockData = 1024;
constexpr int kBlockPayload = 2 + kBlockData;
// A short block is read again this often before the transfer gives up.
constexpr int kMaxBlockReads = 12;

// The answers carry a few bytes at most and their payload is not inspected; an answer of more
// than 27 payload bytes is skipped.
constexpr int kAnswerPayloadMax = 27;
// The session's own timer ends an unanswered wait at the command's time-out. The worker's
// clock is only the backstop for a timer stopped by a frame with another command byte, so it
// allows a little more: were both equal, the backstop could win the race, and the session's
// time-out record, arriving a moment later, would fail the next command at once.
constexpr int kBackstopGraceMs = 200;

} // namespace

int UpgradeDev::exchange(quint8 cmd, const char *payload, int length, int timeoutMs,
                         UartSession *session)
{
    SessionWait::Command command;
    command.cmd = cmd;
    command.payload = payload;
    command.length = length;
    command.sessionTimeoutMs = timeoutMs;
    command.deadlineMs = timeoutMs + kBackstopGraceMs;
    command.answerPayloadMax = kAnswerPayloadMax;
    const SessionWait::Outcome outcome = SessionWait(session, _stopRequested).exchange(command);
    if (outcome != SessionWait::Outcome::Answered) {
        JobTrail::note_wait(outcome);
        return -1;
    }
    if (cmd != CMD_DATA_BLOCK)
        qDebug("get cmd 0x%02X", cmd);
    return 0;
}

int UpgradeDev::send_upgrade_request(quint8 target, UartSession *session)
{
    const char payload[1] = {char(target)};
    return exchange(CMD_UPGRADE_REQUEST, payload, sizeof(payload), kRequestTimeoutMs, session);
}

int UpgradeDev::send_file_info(qint64 size, UartSession *session)
{
    if (size <= 0)
        return -1;
    // Target, the fixed name field "pp.bin" (whatever the image is called), size big-endian.
    const quint32 n = quint32(size);
    const char payload[12] = {
        char(TARGET_MCU), 'p',           'p',          '.',    'b', 'i', 'n', 0,
        char(n >> 24),    char(n >> 16), char(n >> 8), char(n)};
    return exchange(CMD_FILE_INFO, payload, sizeof(payload), kFileInfoTimeoutMs, session);
}

int UpgradeDev::send_data_block(const char *payload, int length, UartSession *session)
{
    return exchange(CMD_DATA_BLOCK, payload, length, kBlockTimeoutMs, session);
}

int UpgradeDev::send_upgrade_end(UartSession *session)
{
    const char payload[2] = {char(TARGET_MCU), 0x00};
    return exchange(CMD_UPGRADE_END, payload, sizeof(payload), kEndTimeoutMs, session);
}

int UpgradeDev::send_image_blocks(const QString &path, UartSession *session)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const qint64 size = file.size();
    if (size <= 0)
        return -1;

    const Span span = step_span(Stage::McuBlocks);
    // What went out, so that the image sent can be held against the one the trust check passed.
    QCryptographicHash sent(QCryptographicHash::Sha256);
    quint8 sequence = 1;
    qint64 remaining = size;
    char payload[kBlockPayload];
    while (remaining > 0) {
        const int blockLength = int(qMin<qint64>(remaining, kBlockData));
        int have = 0;
        for (int reads = 0; reads < kMaxBlockReads && have < blockLength; ++reads) {
            const qint64 got = file.read(payload + 2 + have, blockLength - have);
            if (got > 0)
                have += int(got);
        }
        if (have < blockLength)
            return -1;
        remaining -= blockLength;
        sent.addData(payload + 2, blockLength);

        payload[0] = char(TARGET_MCU);
        payload[1] = char(sequence);
        if (blockLength < kBlockData)
            memset(payload + 2 + blockLength, 0xFF, size_t(kBlockData - blockLength));
        if (send_data_block(payload, kBlockPayload, session) == -1)
            return -1;

        // Whole hundredths of the MCU's share of the bar, as the steps' own values are.
        const int share = (span.to - span.from) / _partCount;
        const int base = span.from / _partCount;
        const double done = 1.0 - double(remaining) / double(size);
        emit signal_upg_progress(int(done * share + base));
        ++sequence; // 8 bits: the 256th block carries 0
    }
    // Rewritten while it was streamed: the end command would make the headset run other bytes.
    if (path == _files.mcu.path && !sent_as_checked(_files.mcu, sent.result().toHex()))
        return -1;
    return 0;
}

int UpgradeDev::mcu_burn()
{
    Communication *com = Communication::get_instance();
    // The image the pre-flight checked, or nothing is sent at all.
    if (!file_unchanged(_files.mcu))
        return -1;

    _trail.set_stage(Stage::McuFirstRequest);
    _pSession = com->add_session(_port, upgrade_fifo_name(_port), true);
    if (!_pSession) {
        KLOG_TAG << ("Can not open Com:" + _port).toUtf8().constData();
        return -1;
    }
    const bool ok = run_steps(Sequence::Mcu) == nullptr;
    // The restart may have failed with the port released.
    if (_pSession)
        com->del_session(_pSession);
    _pSession = nullptr;
    return ok ? 0 : -1;
}

bool UpgradeDev::mcu_first_request()
{
    return !_files.mcu.path.isEmpty() && send_upgrade_request(TARGET_MCU, _pSession) != -1;
}

bool UpgradeDev::mcu_restart()
{
    // The headset restarts into its boot code and re-enumerates: release the port meanwhile.
    Communication *com = Communication::get_instance();
    com->del_session(_pSession);
    _pSession = nullptr;
    if (!pause_ms(4000, SleepEvents::Quiet))
        return false;
    _pSession = com->add_session(_port, upgrade_fifo_name(_port), true);
    if (!_pSession) {
        // Told as the sequence's own line, as at its first opening.
        KLOG_TAG_IN("mcu_burn") << ("Can not open Com:" + _port).toUtf8().constData();
        return false;
    }
    return true;
}

bool UpgradeDev::mcu_second_request()
{
    return send_upgrade_request(TARGET_MCU, _pSession) != -1;
}

bool UpgradeDev::mcu_file_info()
{
    // The size announced and the blocks sent must come from the file that was checked.
    return file_unchanged(_files.mcu) &&
           send_file_info(QFileInfo(_files.mcu.path).size(), _pSession) != -1;
}

bool UpgradeDev::mcu_blocks()
{
    return send_image_blocks(_files.mcu.path, _pSession) != -1;
}

bool UpgradeDev::mcu_end()
{
    return send_upgrade_end(_pSession) != -1;
}
