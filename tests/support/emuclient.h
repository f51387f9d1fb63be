#ifndef EMUCLIENT_H
#define EMUCLIENT_H

#include <QByteArray>
#include <QSerialPort>
#include <QString>

// A small serial peer for tests that talk to the headset emulator directly: opens a port with
// QSerialPort, writes bytes and collects what comes back. Frames are built here independently of
// the emulator's own codecs, so that a fault in those codecs cannot hide itself.
class EmuClient
{
public:
    EmuClient() = default;
    ~EmuClient();

    bool open(const QString &path, int baud = 115200);
    void close();
    bool is_open() const { return _port.isOpen(); }
    bool set_baud(int baud);
    bool send(const QByteArray &bytes);
    // Collects received bytes until the buffer holds at least count bytes or timeoutMs passed;
    // returns everything collected (and keeps nothing back).
    QByteArray read_bytes(int count, int timeoutMs = 5000);
    // Collects until one complete AA DD frame is in the buffer; returns its command and payload.
    bool read_kdp(quint8 &cmd, QByteArray &payload, int timeoutMs = 5000,
                  QByteArray *raw = nullptr);
    // Collects until one complete RtxFrame with a correct CRC is in the buffer.
    bool read_rtx(QByteArray &payload, int timeoutMs = 5000);
    // True when the port reported an error (an unplug shows as a read error).
    bool wait_error(int timeoutMs = 5000);
    QSerialPort::SerialPortError last_error() const { return _error; }
    QByteArray pending() const { return _buf; }
    void drop_pending() { _buf.clear(); }

    // A KDP frame with the sync byte (the tool's 0xBB, or the headset's 0xAA).
    static QByteArray kdp(quint8 cmd, const QByteArray &payload = QByteArray(), quint8 sync = 0xBB);
    // An RtxFrame; with badCrc its CRC is wrong.
    static QByteArray rtx(const QByteArray &payload, bool badCrc = false);
    static quint16 crc16_xmodem(const QByteArray &data);

private:
    bool pump(int timeoutMs);
    QSerialPort _port;
    QByteArray _buf;
    QSerialPort::SerialPortError _error = QSerialPort::NoError;
};

#endif // EMUCLIENT_H
