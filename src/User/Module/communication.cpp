#include "Module/communication.h"

#include "Module/buffmanage.h"
#include "Module/fifomsg.h"
#include "Utilities/loghandler.h"
#include "Utilities/tsanhandoff.h"
#include "transport/uartsession.h"

#include <QSerialPort>

K2918_SINGLETON_IMPL(Communication)

namespace {

// Every session talks 115200 baud 8N1 without flow control, in both directions.
const UartCfgInfo SESSION_CFG = {115200,
                                 QSerialPort::Data8,
                                 QSerialPort::NoParity,
                                 QSerialPort::OneStop,
                                 QSerialPort::NoFlowControl,
                                 QSerialPort::AllDirections};

} // namespace

Communication::Communication() = default;

Communication::~Communication()
{
    QMutexLocker locker(&_sessionMutex);
    // Sessions still registered belong to their owners' threads; they are not deleted here.
    _sessions.clear();
    _buffers.clear();
}

UartSession *Communication::add_session(const QString &DevCom, const QString &FifoName,
                                        bool SwitchProcTag)
{
    // Every record of the session carries the whole port name: a name that does not fit is
    // refused here rather than cut (the scanner has refused it where it listed the ports).
    if (!port_name_fits(DevCom)) {
        KLOG_TAG << "port name too long:" << DevCom;
        return nullptr;
    }
    auto *session = new UartSession(DevCom, SwitchProcTag);
    if (session->session_init(&SESSION_CFG) != 0) {
        KLOG_TAG << QStringLiteral("Communication Session Init failed");
        KLOG_TAG << "delete";
        delete session;
        return nullptr;
    }
    // Direct: the hub's slots run inside the session's signal, on the session's thread.
    connect(session, &UartSession::uartsession_signal_ask_timeout, this, &Communication::on_timeout,
            Qt::DirectConnection);
    // Direct: runs on the session's thread.
    connect(session, &UartSession::uartsession_signal_on_err, this, &Communication::on_err,
            Qt::DirectConnection);
    // Direct: runs on the session's thread; the record is in the FIFO before the next byte.
    connect(session, &UartSession::uartsession_signal_on_msg, this, &Communication::on_msg,
            Qt::DirectConnection);

    BuffItem *item = BuffManage::get_instance()->open(FifoName);
    if (!item) {
        session->session_deinit();
        delete session;
        return nullptr;
    }
    QMutexLocker locker(&_sessionMutex);
    _buffers.insert(session, item);
    _sessions.append(session);
    return session;
}

void Communication::del_session(UartSession *session)
{
    BuffItem *item = nullptr;
    int remaining = 0;
    {
        QMutexLocker locker(&_sessionMutex);
        if (_sessions.isEmpty())
            return;
        if (!session || !_sessions.contains(session)) {
            locker.unlock();
            qDebug("test deinit");
            return;
        }
        item = _buffers.take(session);
        _sessions.removeOne(session);
        remaining = int(_sessions.size());
    }
    disconnect(session, &UartSession::uartsession_signal_ask_timeout, this,
               &Communication::on_timeout);
    disconnect(session, &UartSession::uartsession_signal_on_err, this, &Communication::on_err);
    disconnect(session, &UartSession::uartsession_signal_on_msg, this, &Communication::on_msg);
    // Closed outside the hub's lock: BuffManage's lock may be held by a reader's wait.
    BuffManage::get_instance()->close(item);

    KLOG_TAG << "delete";
    const bool ownThread = session->thread() == QThread::currentThread();
    if (ownThread && session->is_busy()) {
        // Inside the session's own chunk: it deletes itself when the chunk is done.
        session->request_delete();
        qDebug("delete later");
    } else if (!ownThread && session->thread() && session->thread()->isRunning()) {
        // Another thread runs the session (its port and timer cannot be touched from here):
        // it deletes itself after its current chunk, or at its next event processing.
        session->request_delete();
        // Runs on the session's thread: a deleteLater() issued there (rather than from here) is
        // carried out by its next processEvents(), which threads without an event loop run.
        // The queued call crosses threads under Qt's private event-queue lock (see TsanHandOff).
        TsanHandOff handOff;
        QMetaObject::invokeMethod(
            session, [session] { session->deleteLater(); }, Qt::QueuedConnection);
        qDebug("delete later");
    } else {
        // This thread runs the session and is outside its chunk, or the session's thread has
        // ended: nothing else can touch it any more.
        delete session;
    }
    qDebug("Session:%p deleted,%d", static_cast<void *>(session), remaining);
}

int Communication::write(char Cmd, const char *data, int Len, UartSession *session, int timeoutMs)
{
    if (!session) {
        KLOG_TAG << QStringLiteral("communication write bad param");
        return -1;
    }
    return session->session_write_frame(Cmd, data, Len, timeoutMs);
}

int Communication::write(const char *data, int size, UartSession *session, int timeoutMs)
{
    if (!session) {
        KLOG_TAG << QStringLiteral("communication write bad param");
        return -1;
    }
    return session->session_write_raw(data, size, timeoutMs);
}

int Communication::read(char *buffer, int size, int timeoutMs, UartSession *session)
{
    // The hub's lock is released before the FIFO wait.
    BuffItem *item = buffer_of(session);
    if (!item)
        return -1;
    return BuffManage::get_instance()->read(item, buffer, size, timeoutMs);
}

bool Communication::set_baud_rate(qint32 baud, UartSession *session)
{
    {
        QMutexLocker locker(&_sessionMutex);
        if (!session || !_sessions.contains(session))
            return false;
    }
    return session->set_baud_rate(baud);
}

void Communication::set_print(bool on, UartSession *session)
{
    {
        QMutexLocker locker(&_sessionMutex);
        if (!session || !_sessions.contains(session))
            return;
    }
    session->set_print(on);
}

BuffItem *Communication::open_fifo(const QString &name, int capacity)
{
    return BuffManage::get_instance()->open(name, capacity);
}

int Communication::close_fifo(BuffItem *item)
{
    return BuffManage::get_instance()->close(item);
}

int Communication::read_fifo(char *buffer, int size, int timeoutMs, BuffItem *item)
{
    return BuffManage::get_instance()->read(item, buffer, size, timeoutMs);
}

void Communication::delete_fifo(const QString &name)
{
    BuffManage::remove_fifo(name);
}

void Communication::on_msg(char Cmd, char *pPayLoad, int Len, void *Session)
{
    auto *session = static_cast<UartSession *>(Session);
    if (session->print())
        qDebug("On Msg");
    BuffItem *item = buffer_of(session);
    if (!item || Len < 0 || (Len > 0 && !pPayLoad))
        return;
    const QByteArray record =
        fifo_msg_encode(session->port_name(), FIFO_MSG_ANSWER, quint8(Cmd), pPayLoad, Len);
    BuffManage::get_instance()->write(item, record.constData(), int(record.size()));
}

void Communication::on_timeout(void *Session)
{
    qDebug("On Timeout");
    write_event(static_cast<UartSession *>(Session), FIFO_MSG_TIMEOUT);
}

void Communication::on_err(void *Session)
{
    qDebug("On Err");
    write_event(static_cast<UartSession *>(Session), FIFO_MSG_PORT_ERROR);
}

BuffItem *Communication::buffer_of(UartSession *session)
{
    QMutexLocker locker(&_sessionMutex);
    return _buffers.value(session, nullptr);
}

void Communication::write_event(UartSession *session, qint32 type)
{
    BuffItem *item = buffer_of(session);
    if (!item)
        return;
    const QByteArray record = fifo_msg_encode(session->port_name(), type, 0, nullptr, 0);
    BuffManage::get_instance()->write(item, record.constData(), int(record.size()));
}
