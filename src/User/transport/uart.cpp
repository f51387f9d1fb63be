#include "transport/uart.h"

#include "Utilities/logcategories.h"
#include "platform/seriallock.h"

Uart::Uart(const QString &portName, QObject *parent) : QObject(parent), _portName(portName)
{
    qDebug("Uart Construct! port:%s", _portName.toUtf8().constData());
}

Uart::~Uart()
{
    uart_close();
    qDebug("Uart Disconstruct! port:%s", _portName.toUtf8().constData());
}

int Uart::uart_init(const UartCfgInfo *cfg)
{
    if (!cfg) {
        qDebug("uart init failed!  bad parm!!");
        return -1;
    }
    if (_inited) {
        qDebug("uart init failed!  already inited!!");
        return -1;
    }
    uart_set_cfg_info(cfg);
    _inited = true;
    return 0;
}

void Uart::uart_set_cfg_info(const UartCfgInfo *cfg)
{
    if (!cfg) {
        qDebug("uart_set_cfg_info failed!  bad parm!!");
        return;
    }
    _port.setPortName(_portName);
    _port.setBaudRate(cfg->baudRate, QSerialPort::Directions(cfg->directions));
    _port.setDataBits(QSerialPort::DataBits(cfg->dataBits));
    _port.setParity(QSerialPort::Parity(cfg->parity));
    _port.setStopBits(QSerialPort::StopBits(cfg->stopBits));
    _port.setFlowControl(QSerialPort::FlowControl(cfg->flowControl));
}

int Uart::uart_open(int mode)
{
    const QByteArray name = _portName.toUtf8();
    if (!_inited) {
        qDebug("Uart Not init! port:%s", name.constData());
        return -1;
    }
    if (_port.isOpen()) {
        qDebug("Uart already open! port:%s", name.constData());
        return -1;
    }
    // A job's claim on the port steps aside for the port's own lock.
    serial_port_before_open(_portName);
    if (!_port.open(QIODevice::OpenMode(mode))) {
        serial_port_after_close(_portName);
        qDebug("Uart Open failed! port:%s", name.constData());
        return -1;
    }
    _errConnection = connect(&_port, &QSerialPort::errorOccurred, this, &Uart::uart_slot_on_err);
    _readConnection = connect(&_port, &QSerialPort::readyRead, this, &Uart::uart_slot_ready_read);
    // Whatever reached the port before it was opened is stale: drop it from the driver's queue
    // (the bytes would otherwise come in later through readyRead).
    _port.clear(QSerialPort::Input);
    _port.readAll();
    return 0;
}

int Uart::uart_close()
{
    if (!_port.isOpen()) {
        // Never close() a closed port: Qt answers that with NotOpenError.
        qDebug("Uart not open! port:%s", _portName.toUtf8().constData());
        return -1;
    }
    disconnect(_errConnection);
    disconnect(_readConnection);
    _port.readAll();
    _port.close();
    serial_port_after_close(_portName);
    return 0;
}

int Uart::uart_write(const char *data, int size)
{
    const QByteArray name = _portName.toUtf8();
    if (!data || size <= 0) {
        qDebug("uart_write Bad parm! port:%s", name.constData());
        return -1;
    }
    if (!_port.isOpen()) {
        qDebug("Uart not open! port:%s", name.constData());
        return -1;
    }
    const qint64 written = _port.write(data, size);
    if (written == -1) {
        qDebug("uart_write failed! port:%s", name.constData());
        return -1;
    }
    // QSerialPort only queues the bytes; left alone they would wait for this thread's next event
    // processing, which for a worker comes only when it next waits for the answer. Hand them to
    // the driver now (without waiting for them to leave the line).
    _port.flush();
    if (_print) {
        qCDebug(lcBytes, "Uart Write Success: size = %d", size);
        hex_dump(data, size);
        qCDebug(lcBytes, "End Printf");
    }
    return int(written);
}

bool Uart::set_baud_rate(qint32 baud)
{
    return _port.setBaudRate(baud, QSerialPort::AllDirections);
}

void Uart::uart_slot_ready_read()
{
    if (!_port.isOpen()) {
        qDebug("Uart not open! port:%s", _portName.toUtf8().constData());
        return;
    }
    QByteArray chunk = _port.readAll();
    if (_print) {
        qCDebug(lcBytes, "Uart Ready Read: size = %d", int(chunk.size()));
        hex_dump(chunk.constData(), int(chunk.size()));
        qCDebug(lcBytes, "End Printf");
    }
    emit uart_signal_ready_read(chunk);
}

void Uart::uart_slot_on_err(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError)
        return;
    qDebug("串口断开连接或其它错误:%s : %d", _portName.toUtf8().constData(), int(error));
    // Closing is what stops the error: an unplugged pty left open repeats it without end.
    uart_close();
    emit uart_signal_on_err();
}

void Uart::hex_dump(const char *data, int size) const
{
    QByteArray line;
    line.reserve(size * 3);
    char item[8];
    for (int i = 0; i < size; ++i) {
        const int n = snprintf(item, sizeof(item), "%x ", unsigned(quint8(data[i])));
        line.append(item, n);
    }
    qCDebug(lcBytes, "%s", line.constData());
}
