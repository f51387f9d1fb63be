// The RTX frame link of the upgrade worker: the flash loader's own frame (0x46, 16-bit length,
// payload, CRC-16/XMODEM), sent raw, and the wait for its confirm.
#include "App/upgradedev.h"

#include "App/rtxcrc.h"
#include "Module/communication.h"
#include "Module/sessionwait.h"
#include "Utilities/loghandler.h"

#include <QtEndian>

#include <cstring>

namespace {

constexpr quint8 RTX_START = 0x46;
// Longest payload sent: a program frame of 2048 data bytes.
constexpr int kMaxSendLength = 2055;
// Longest payload accepted from the flash loader.
constexpr int kMaxConfirmLength = 255;
// Raw chunks of up to 1987 bytes are read; a longer one is skipped.
constexpr int kConfirmPayloadMax = 1987;
constexpr int kConfirmPolls = 5000;

} // namespace

bool UpgradeDev::send_rtx_frame(quint8 *frame)
{
    const int length = qFromLittleEndian<quint16>(frame + 1);
    if (length == 0 || length > kMaxSendLength)
        return false;
    qToLittleEndian<quint16>(rtx_crc16_xmodem(frame + 3, length), frame + 3 + length);
    return write_raw_all(reinterpret_cast<const char *>(frame), length + 5);
}

bool UpgradeDev::unpack_rtx_frame(const quint8 *bytes, int count, quint8 *confirm)
{
    int i = 0;
    while (i < count) {
        if (bytes[i] != RTX_START) {
            ++i;
            continue;
        }
        if (i + 2 >= count)
            return false; // the length is not complete yet
        const int length = qFromLittleEndian<quint16>(bytes + i + 1);
        if (length > kMaxConfirmLength) {
            // Not a confirm: skip the start byte and its length and look further.
            i += 3;
            continue;
        }
        if (i + 3 + length + 2 > count)
            return false;                               // payload or CRC not complete yet
        memcpy(confirm, bytes + i, size_t(length) + 5); // header, payload and CRC
        const quint16 received = qFromLittleEndian<quint16>(bytes + i + 3 + length);
        // Only the first plausible frame is judged: a bad CRC is not skipped past.
        return rtx_crc16_xmodem(bytes + i + 3, length) == received;
    }
    return false;
}

bool UpgradeDev::wait_rtx_cfm(quint8 confirmId, int pollLimit, quint8 *confirm)
{
    QByteArray pending; // nothing is carried over from an earlier wait
    const auto judge = [&](const char *bytes, int count) {
        pending.append(bytes, count);
        memset(confirm, 0, RTX_CONFIRM_SIZE);
        if (!unpack_rtx_frame(reinterpret_cast<const quint8 *>(pending.constData()), pending.size(),
                              confirm))
            return SessionWait::Verdict::More;
        const int length = qFromLittleEndian<quint16>(confirm + 1);
        if (length == 0 || confirm[3] != confirmId) {
            KLOG_TAG_IN("wait_rtx_cfm") << "wait_rtx_cfm unpack err";
            return SessionWait::Verdict::Fail;
        }
        return SessionWait::Verdict::Done;
    };
    const SessionWait::RawOutcome outcome =
        SessionWait(_pSession, _stopRequested).raw_poll(pollLimit, kConfirmPayloadMax, judge);
    JobTrail::note_wait(outcome);
    if (outcome == SessionWait::RawOutcome::TimedOut)
        KLOG_TAG << "wait_rtx_cfm : TimeOut";
    return outcome == SessionWait::RawOutcome::Done;
}

bool UpgradeDev::rtx_request(quint8 *frame, quint8 confirmId, quint8 *confirm)
{
    return send_rtx_frame(frame) && rtx_confirm(confirmId, confirm);
}

bool UpgradeDev::rtx_confirm(quint8 confirmId, quint8 *confirm)
{
    return wait_rtx_cfm(confirmId, kConfirmPolls, confirm);
}
