#ifndef UART_H
#define UART_H

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

// Line settings of a port: each field holds the value of the matching QSerialPort enumeration.
struct UartCfgInfo
{
    qint32 baudRate;    // bits per second
    qint32 dataBits;    // QSerialPort::DataBits
    qint32 parity;      // QSerialPort::Parity
    qint32 stopBits;    // QSerialPort::StopBits
    qint32 flowControl; // QSerialPort::FlowControl
    qint32 directions;  // QSerialPort::Directions the baud rate applies to
};

// Wraps one serial port for one request session: applies the line settings, opens and closes
// the port, writes, hands every received chunk on, and turns any port error into a closed port
// and uart_signal_on_err. Lives on, and is used from, the thread that created it.
class Uart : public QObject
{
    Q_OBJECT
public:
    explicit Uart(const QString &portName, QObject *parent = nullptr);
    ~Uart() override;

    int uart_init(const UartCfgInfo *cfg);
    void uart_set_cfg_info(const UartCfgInfo *cfg);
    int uart_open(int mode);
    int uart_close();
    int uart_write(const char *data, int size);
    bool set_baud_rate(qint32 baud);
    void set_print(bool on) { _print = on; }
    bool print() const { return _print; }

    bool is_open() const { return _port.isOpen(); }
    QString port_name() const { return _portName; }

signals:
    void uart_signal_ready_read(QByteArray &chunk);
    void uart_signal_on_err();

public slots:
    void uart_slot_ready_read();
    void uart_slot_on_err(QSerialPort::SerialPortError error);

private:
    void hex_dump(const char *data, int size) const;

    QString _portName;
    QSerialPort _port;
    bool _inited = false;
    bool _print = true;
    QMetaObject::Connection _errConnection;
    QMetaObject::Connection _readConnection;
};

#endif // UART_H
