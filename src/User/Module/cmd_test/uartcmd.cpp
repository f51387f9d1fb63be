#include "Module/cmd_test/uartcmd.h"
#include "Module/communication.h"
#include "Module/fifomsg.h"
#include "Utilities/loghandler.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <cstring>

namespace {

// Largest answer payload an exchange reads; a longer answer is skipped.
constexpr int kAnswerPayloadMax = 1975;
// Each poll waits this long on the FIFO before it lets the thread process its events.
constexpr int kPollWaitMs = 5;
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
    Communication *hub = Communication::get_instance();
    _pSession = hub->add_session(_comName, command_fifo_name(_comName), _switchProcTag);
    if (!_pSession)
        return -1; // the hub has logged why the port could not be opened

    int result = -1;
    // Time-out 0: the session arms no ask timer of its own; this channel keeps the deadline.
    if (hub->write(char(command), payload, length, _pSession, 0) >= 0) {
        if (timeoutMs != 0)
            result = await_answer(command, answer, answerCapacity, timeoutMs);
        else
            result = pause_without_answer();
    }
    close_exchange();
    return result;
}

int UartCmd::await_answer(quint8 command, char *answer, int answerCapacity, int timeoutMs)
{
    Communication *hub = Communication::get_instance();
    // Monotonic: a change of the wall clock neither shortens nor stretches the wait.
    QDeadlineTimer deadline(timeoutMs);
    char buffer[fifo_msg_buffer_size(kAnswerPayloadMax)];
    while (!deadline.hasExpired()) {
        if (_stopRequested)
            return -1;
        const int n = hub->read(buffer, int(sizeof(buffer)), kPollWaitMs, _pSession);
        FifoRecord msg;
        if (n <= 0 || !fifo_msg_decode(buffer, n, &msg)) {
            // Answers, errors and time-outs of the session arrive only while this thread
            // processes its events.
            QCoreApplication::processEvents();
            continue;
        }
        const QByteArray &com = msg.com;
        switch (msg.type) {
        case FIFO_MSG_ANSWER: {
            qDebug("%s MSG, %x Cmd", com.constData(), unsigned(msg.cmd));
            if (msg.cmd != command) {
                QCoreApplication::processEvents();
                continue;
            }
            if (!answer || answerCapacity <= 0)
                return 0;
            const int copied = qMin(msg.len, answerCapacity);
            std::memcpy(answer, msg.payload, size_t(copied));
            return copied;
        }
        case FIFO_MSG_TIMEOUT:
            qDebug("%s TimeOut", com.constData());
            return -1;
        case FIFO_MSG_PORT_ERROR:
            qDebug("%s ERR", com.constData());
            return -1;
        default:
            continue;
        }
    }
    qDebug("%s TimeOut", _comName.toUtf8().constData());
    return -1;
}

int UartCmd::pause_without_answer()
{
    // Whatever the headset sends meanwhile is discarded with the FIFO at the end of the exchange.
    QDeadlineTimer deadline(kNoAnswerPauseMs);
    while (!deadline.hasExpired()) {
        if (_stopRequested)
            return -1;
        QCoreApplication::processEvents();
        QThread::msleep(kPollWaitMs);
    }
    return 0;
}

void UartCmd::close_exchange()
{
    Communication *hub = Communication::get_instance();
    hub->del_session(_pSession);
    _pSession = nullptr;
    // Records still in the FIFO belong to this exchange only: the next one starts afresh.
    hub->delete_fifo(command_fifo_name(_comName));
}
