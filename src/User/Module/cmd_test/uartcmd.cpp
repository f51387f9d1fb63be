#include "Module/cmd_test/uartcmd.h"
#include "Module/communication.h"
#include "Module/fifomsg.h"
#include "Module/jobtrail.h"
#include "Module/sessionwait.h"
#include "Utilities/loghandler.h"
#include "Utilities/sleepwhile.h"

#include <cstring>

namespace {

// Largest answer payload an exchange reads; a longer answer is skipped.
constexpr int kAnswerPayloadMax = 1975;
// A command without an answer keeps the port open this long, so that the headset has taken it
// before the port is closed again.
constexpr int kNoAnswerPauseMs = 1000;

} // namespace

UartCmd::UartCmd(const QString &port, QObject *parent) : QObject(parent), _comName(port)
{
    KLOG_TAG << "Construct! ComName: " << _comName;
}

UartCmd::UartCmd(QObject *parent) : QObject(parent)
{
    KLOG_TAG << "Construct!";
}

UartCmd::~UartCmd()
{
    KLOG_TAG << "Deconstruct! ComName: " << _comName;
    // Only a session this channel opened itself is closed: another worker may hold its own
    // session on the same port (the upgrade), and that one is not ours to delete.
    if (_pSession)
        Communication::get_instance()->del_session(_pSession);
    _pSession = nullptr;
    Communication::get_instance()->delete_fifo(command_fifo_name(_comName));
}

void UartCmd::set_com(const QString &port, bool SwitchProcTag)
{
    _comName = port;
    _switchProcTag = SwitchProcTag;
    KLOG_TAG << "Set ComName: " << _comName;
}

void UartCmd::request_stop()
{
    _stopRequested = true;
}

int UartCmd::send_cmd(quint8 command, const char *payload, int length, char *answer,
                      int answerCapacity, int timeoutMs)
{
    _pSession = Communication::get_instance()->add_session(_comName, command_fifo_name(_comName),
                                                           _switchProcTag);
    if (!_pSession)
        return -1; // the hub has logged why the port could not be opened

    int result = -1;
    if (timeoutMs != 0)
        result = await_answer(command, payload, length, answer, answerCapacity, timeoutMs);
    else
        result = send_without_answer(command, payload, length);
    close_exchange();
    return result;
}

int UartCmd::await_answer(quint8 command, const char *payload, int length, char *answer,
                          int answerCapacity, int timeoutMs)
{
    SessionWait::Command request;
    request.cmd = command;
    request.payload = payload;
    request.length = length;
    // No ask timer of the session's own: this channel keeps the deadline.
    request.sessionTimeoutMs = 0;
    request.deadlineMs = timeoutMs;
    request.answerPayloadMax = kAnswerPayloadMax;
    const auto log = [](const FifoRecord &record) {
        const char *com = record.com.constData();
        if (record.type == FIFO_MSG_ANSWER)
            qDebug("%s MSG, %x Cmd", com, unsigned(record.cmd));
        else if (record.type == FIFO_MSG_TIMEOUT)
            qDebug("%s TimeOut", com);
        else if (record.type == FIFO_MSG_PORT_ERROR)
            qDebug("%s ERR", com);
    };
    QByteArray received;
    const SessionWait::Outcome outcome =
        SessionWait(_pSession, _stopRequested).exchange(request, &received, log);
    JobTrail::note_wait(outcome);
    switch (outcome) {
    case SessionWait::Outcome::Answered: {
        if (!answer || answerCapacity <= 0)
            return 0;
        const int copied = qMin(int(received.size()), answerCapacity);
        std::memcpy(answer, received.constData(), size_t(copied));
        return copied;
    }
    case SessionWait::Outcome::Deadline:
        qDebug("%s TimeOut", _comName.toUtf8().constData());
        return -1;
    default:
        return -1;
    }
}

int UartCmd::send_without_answer(quint8 command, const char *payload, int length)
{
    if (_stopRequested ||
        Communication::get_instance()->write(char(command), payload, length, _pSession, 0) < 0)
        return -1;
    // The port stays open a while so that the headset has taken the command before it closes;
    // whatever the headset sends meanwhile is discarded with the FIFO at the end of the exchange.
    return sleep_while(
               kNoAnswerPauseMs, [this] { return !_stopRequested; }, SleepEvents::Process)
               ? 0
               : -1;
}

void UartCmd::close_exchange()
{
    Communication *hub = Communication::get_instance();
    hub->del_session(_pSession);
    _pSession = nullptr;
    // Records still in the FIFO belong to this exchange only: the next one starts afresh.
    hub->delete_fifo(command_fifo_name(_comName));
}
