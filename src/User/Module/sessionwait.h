#ifndef SESSIONWAIT_H
#define SESSIONWAIT_H

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <functional>

class UartSession;
struct FifoRecord;

// The waits of a thread without an event loop on a session it opened: one KDP command sent and
// its answer awaited, and a bounded poll of raw chunks. While nothing has arrived the thread
// lets its own events run (the session's bytes, its ask timer and its port errors reach the FIFO
// only then) and sleeps until one of them comes. A raised stop flag ends every wait within
// about 50 ms.
class SessionWait
{
public:
    SessionWait(UartSession *session, const std::atomic<bool> &stop);

    // One command and how its answer is awaited.
    struct Command
    {
        quint8 cmd = 0;
        const char *payload = nullptr;
        int length = 0;
        int sessionTimeoutMs = 0; // the session's ask timer, armed by the write; 0 arms none
        int deadlineMs = 0;       // the wait's own bound, measured from the write
        int answerPayloadMax = 0; // an answer with a longer payload is skipped by the read
    };
    enum class Outcome
    {
        Answered,       // an answer with the command byte arrived
        PortError,      // a port error record
        SessionTimeout, // the session's time-out record
        Deadline,       // the wait's own bound passed
        Stopped,        // the stop flag was raised (nothing is written once it is)
        WriteFailed,
    };
    // Drops the records left from an earlier exchange, writes the command and waits for the
    // answer with the same command byte. Every record read afterwards is shown to onRecord first
    // (for the caller's log); answers with another command byte are passed over. On Answered,
    // answer (when given) receives its payload.
    Outcome exchange(const Command &command, QByteArray *answer = nullptr,
                     const std::function<void(const FifoRecord &)> &onRecord = {});

    // What a raw chunk tells a raw poll.
    enum class Verdict
    {
        More, // keep polling
        Done,
        Fail,
    };
    enum class RawOutcome
    {
        Done,
        Failed,   // onChunk said so, or a port error or time-out record arrived
        TimedOut, // the poll limit was used up
        Stopped,
    };
    // Polls the session at most pollLimit times, and for at most pollLimit milliseconds, so that
    // neither a flood of records nor slow sleeps stretch the wait. Each raw chunk (its payload,
    // of at most payloadMax bytes) goes to onChunk; KDP answers are passed over.
    RawOutcome raw_poll(int pollLimit, int payloadMax,
                        const std::function<Verdict(const char *, int)> &onChunk);

private:
    // Reads the next record into buffer: true with it decoded, false when none was there.
    bool next_record(QByteArray &buffer, FifoRecord &record);
    // Nothing to read: sleeps until the thread's next event (input, the ask timer, a port
    // error) and runs it, at most 50 ms and never past msLeft.
    void idle(qint64 msLeft);

    UartSession *const _pSession;
    const std::atomic<bool> &_stop;
};

#endif // SESSIONWAIT_H
