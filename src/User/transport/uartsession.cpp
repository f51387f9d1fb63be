#include "transport/uartsession.h"

#include "transport/framecodec.h"

#include <QTimer>

UartSession::UartSession(const QString &portName, bool switchProcTag, QObject *parent)
    : QObject(parent), _pCom(new Uart(portName)), _portName(portName), _pAskTimer(new QTimer),
      _pCodec(new FrameCodec)
{
    _pCodec->init(switchProcTag);
    // Fires at most once per start; the slot stops it as well.
    _pAskTimer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early: a headset that answers within its time-out must
    // never be reported as silent.
    _pAskTimer->setTimerType(Qt::PreciseTimer);
}

UartSession::~UartSession()
{
    session_deinit();
    delete _pCom;
    _pCom = nullptr;
    delete _pAskTimer;
    _pAskTimer = nullptr;
    delete _pCodec;
    _pCodec = nullptr;
    if (_deleteRequested.load())
        qDebug("deleted this");
}

int UartSession::session_init(const UartCfgInfo *cfg)
{
    if (_inited) {
        qDebug("Already Inited");
        return -1;
    }
    if (!_pCom) {
        qDebug("_pCom is NULL!");
        return -1;
    }
    if (_pCom->uart_init(cfg) != 0 || _pCom->uart_open(QIODevice::ReadWrite) != 0) {
        qDebug("Init err!");
        return -1;
    }
    _connections[0] =
        connect(_pAskTimer, &QTimer::timeout, this, &UartSession::session_slot_ask_timeout);
    _connections[1] =
        connect(_pCom, &Uart::uart_signal_ready_read, this, &UartSession::session_slot_ready_read);
    _connections[2] =
        connect(_pCom, &Uart::uart_signal_on_err, this, &UartSession::session_slot_on_err);
    // Automatic: a write from another thread queues the start to this session's thread.
    _connections[3] =
        connect(this, &UartSession::signal_start_timer, this, &UartSession::slot_start_timer);
    _inited = true;
    return 0;
}

void UartSession::session_deinit()
{
    if (!_inited) {
        qDebug("Not Inited");
        return;
    }
    if (!_pCom) {
        qDebug("_pCom is NULL!");
        return;
    }
    for (QMetaObject::Connection &c : _connections)
        disconnect(c);
    _pAskTimer->stop();
    _pCom->uart_close();
    _inited = false;
}

int UartSession::session_write_frame(char cmd, const char *data, int length, int timeoutMs)
{
    if (!_pCodec || !_pCom || !_pAskTimer) {
        qDebug("bad param");
        return -1;
    }
    char frame[FrameCodec::MAX_FRAME];
    const int size = _pCodec->pack(quint8(cmd), data, quint16(length), frame);
    const int written = size < 0 ? -1 : _pCom->uart_write(frame, size);
    if (written < 0) {
        qDebug("write err");
        return -1;
    }
    if (timeoutMs != 0)
        emit signal_start_timer(timeoutMs);
    _frameMode = true;
    return written;
}

int UartSession::session_write_raw(const char *data, int size, int timeoutMs)
{
    if (!_pCodec || !_pCom || !_pAskTimer) {
        qDebug("bad param");
        return -1;
    }
    const int written = _pCom->uart_write(data, size);
    if (written < 0) {
        qDebug("write err");
        return -1;
    }
    if (timeoutMs != 0)
        emit signal_start_timer(timeoutMs);
    _frameMode = false;
    return written;
}

bool UartSession::set_baud_rate(qint32 baud)
{
    return _pCom ? _pCom->set_baud_rate(baud) : false;
}

void UartSession::set_print(bool on)
{
    if (_pCom)
        _pCom->set_print(on);
}

bool UartSession::print() const
{
    return _pCom ? _pCom->print() : false;
}

bool UartSession::timer_active() const
{
    return _pAskTimer && _pAskTimer->isActive();
}

void UartSession::session_slot_ready_read(QByteArray &chunk)
{
    // Busy also covers a raw chunk: a session deleted inside its own report would be freed
    // while the port is still emitting.
    _busy.store(true);
    if (!_frameMode) {
        _pAskTimer->stop();
        emit uartsession_signal_on_msg(0, chunk.data(), int(chunk.size()), this);
    } else {
        char payload[FrameCodec::MAX_PAYLOAD];
        quint8 command = 0;
        quint16 length = 0;
        for (const char byte : qAsConst(chunk)) {
            const int result = _pCodec->unpack_byte(quint8(byte), &command, payload, &length);
            if (result == FrameCodec::UNPACK_FRAME) {
                _pAskTimer->stop();
                emit uartsession_signal_on_msg(char(command), payload, int(length), this);
            } else if (result == FrameCodec::UNPACK_BAD_FRAME) {
                qDebug("错误的KDP包");
            }
        }
    }
    _busy.store(false);

    if (_deleteRequested.load()) {
        // We are inside the port's own readyRead emission, which still touches the port after
        // this returns: the deletion runs as soon as control is back in this thread's event
        // processing. The destructor logs "deleted this".
        deleteLater();
    }
}

void UartSession::session_slot_ask_timeout()
{
    qDebug("串口超时");
    _pAskTimer->stop();
    emit uartsession_signal_ask_timeout(this);
}

void UartSession::session_slot_on_err()
{
    qDebug("UartSession On Err");
    emit uartsession_signal_on_err(this);
}

void UartSession::slot_start_timer(int ms)
{
    _pAskTimer->start(ms);
}
