#include "Module/sessionwait.h"

#include "Module/buffmanage.h"
#include "Module/communication.h"
#include "Module/fifomsg.h"
#include "Utilities/sleepwhile.h"
#include "transport/fifo.h"

#include <QElapsedTimer>

namespace {

// The longest a wait sleeps on the thread's events without input before it looks at the stop
// flag again (a stop comes from another thread and does not wake the wait).
constexpr qint64 kStopNoticeMs = 50;
// More records than a session's FIFO can hold at once (each takes at least its FIFO header and
// a FifoMsg header).
constexpr int kDrainMaxRecords =
    BuffManage::FIFO_CAPACITY / (FIFO_HEADER_SIZE + FIFO_MSG_HEADER_SIZE) + 1;

} // namespace

SessionWait::SessionWait(UartSession *session, const std::atomic<bool> &stop)
    : _pSession(session), _stop(stop)
{
}

SessionWait::Outcome SessionWait::exchange(const Command &command, QByteArray *answer,
                                           const std::function<void(const FifoRecord &)> &onRecord)
{
    Communication *hub = Communication::get_instance();
    QByteArray buffer(fifo_msg_buffer_size(command.answerPayloadMax), '\0');
    // Records left from an earlier exchange (a late answer, a late time-out) are not this
    // command's answer. A record too long for the buffer is skipped by the read (-1) but taken
    // out all the same, so the drain goes on past it until the FIFO is empty (0); the bound ends
    // it should the FIFO itself be gone (-1 every time).
    for (int n = 0;
         n < kDrainMaxRecords && hub->read(buffer.data(), int(buffer.size()), 0, _pSession) != 0;
         ++n) {
    }
    // Once a stop is requested nothing more goes to the headset.
    if (_stop)
        return Outcome::Stopped;
    // The wait is bounded from the write: a frame with another command byte stops the session's
    // timer, after which no time-out record would ever end the wait.
    QElapsedTimer clock;
    clock.start();
    if (hub->write(char(command.cmd), command.payload, command.length, _pSession,
                   command.sessionTimeoutMs) == -1)
        return Outcome::WriteFailed;

    for (;;) {
        if (_stop)
            return Outcome::Stopped;
        FifoRecord record;
        if (next_record(buffer, record)) {
            if (onRecord)
                onRecord(record);
            if (record.type == FIFO_MSG_PORT_ERROR)
                return Outcome::PortError;
            if (record.type == FIFO_MSG_TIMEOUT)
                return Outcome::SessionTimeout;
            if (record.is_answer() && record.cmd == command.cmd) {
                if (answer)
                    *answer = QByteArray(record.payload, record.len);
                return Outcome::Answered;
            }
        } else {
            const qint64 left = command.deadlineMs - clock.elapsed();
            if (left <= 0)
                return Outcome::Deadline;
            idle(left);
        }
        // A stream of other records must not stretch the wait either.
        if (clock.elapsed() >= command.deadlineMs)
            return Outcome::Deadline;
    }
}

SessionWait::RawOutcome
SessionWait::raw_poll(int pollLimit, int payloadMax,
                      const std::function<Verdict(const char *, int)> &onChunk)
{
    QByteArray buffer(fifo_msg_buffer_size(payloadMax), '\0');
    QElapsedTimer clock;
    clock.start();
    for (int polls = 0; polls < pollLimit && clock.elapsed() < pollLimit; ++polls) {
        if (_stop)
            return RawOutcome::Stopped;
        FifoRecord record;
        if (!next_record(buffer, record)) {
            idle(pollLimit - clock.elapsed());
            continue;
        }
        if (record.is_failure())
            return RawOutcome::Failed;
        if (!record.is_raw_chunk())
            continue; // a KDP frame from the MCU: no answer of the radio
        switch (onChunk(record.payload, record.len)) {
        case Verdict::Done:
            return RawOutcome::Done;
        case Verdict::Fail:
            return RawOutcome::Failed;
        case Verdict::More:
            break;
        }
    }
    return _stop ? RawOutcome::Stopped : RawOutcome::TimedOut;
}

bool SessionWait::next_record(QByteArray &buffer, FifoRecord &record)
{
    const int got =
        Communication::get_instance()->read(buffer.data(), int(buffer.size()), 0, _pSession);
    return got > 0 && fifo_msg_decode(buffer.constData(), got, &record);
}

void SessionWait::idle(qint64 msLeft)
{
    // The session's bytes, its ask timer and its port errors are events of this thread: the
    // wait ends with the first of them, so a block being sent costs no wake-ups.
    wait_events(int(qBound<qint64>(0, msLeft, kStopNoticeMs)));
}
