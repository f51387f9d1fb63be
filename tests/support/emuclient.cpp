/*
 * Opens a serial port and exchanges framed messages over it. Incoming bytes pass through pump()
 * into one buffer, from which the read methods cut their frames, so bytes behind a frame wait for
 * the next read. On a port error send() and pump() keep the error code and close the port, which
 * also ends the waiting loops early. The frame builders are static and need no open port.
 */
#include "emuclient.h"

#include <QElapsedTimer>
#include <QtEndian>

EmuClient::~EmuClient()
{
    close();
}

bool EmuClient::open(const QString &path, int baud)
{
    _port.setPortName(path);
    _port.setBaudRate(baud);
    _port.setDataBits(QSerialPort::Data8);
    _port.setParity(QSerialPort::NoParity);
    _port.setStopBits(QSerialPort::OneStop);
    _port.setFlowControl(QSerialPort::NoFlowControl);
    // A client can be opened again after an unplugging; an old error would make wait_error()
    // return true at once, and old bytes would be taken for new answers.
    _error = QSerialPort::NoError;
    _buf.clear();
    if (!_port.open(QIODevice::ReadWrite))
        return false;
    _port.clear(QSerialPort::Input);
    return true;
}

void EmuClient::close()
{
    if (_port.isOpen())
        _port.close();
}

bool EmuClient::set_baud(int baud)
{
    return _port.setBaudRate(baud);
}

bool EmuClient::send(const QByteArray &bytes)
{
    if (!_port.isOpen() || _port.write(bytes) != bytes.size())
        return false;
    QElapsedTimer t;
    t.start();
    // write() only queues the bytes, so this loop drives them out. A slice of 100 ms that times
    // out is no failure; the 10 s limit covers the whole message.
    while (_port.bytesToWrite() > 0 && t.elapsed() < 10000) {
        if (!_port.waitForBytesWritten(100) && _port.error() != QSerialPort::NoError &&
            _port.error() != QSerialPort::TimeoutError) {
            // unplugged while writing: keep the error, close as the tool's wrapper does
            _error = _port.error();
            _port.clearError();
            _port.close();
            return false;
        }
    }
    return _port.bytesToWrite() == 0;
}

bool EmuClient::pump(int timeoutMs)
{
    if (!_port.isOpen())
        return false;
    if (_port.waitForReadyRead(timeoutMs)) {
        _buf += _port.readAll();
        return true;
    }
    if (_port.error() != QSerialPort::NoError && _port.error() != QSerialPort::TimeoutError) {
        _error = _port.error();
        _port.clearError();
        // the port must be closed on an error, or Qt reports it again and again
        _port.close();
    }
    return false;
}

QByteArray EmuClient::read_bytes(int count, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // Waits in slices of 1 to 50 ms. The lower bound matters because the time may run out after
    // the loop's test, and waitForReadyRead() takes -1 as no limit.
    while (_buf.size() < count && t.elapsed() < timeoutMs && _port.isOpen())
        pump(int(qMax<qint64>(1, qMin<qint64>(50, timeoutMs - t.elapsed()))));
    QByteArray out = _buf;
    _buf.clear();
    return out;
}

bool EmuClient::read_kdp(quint8 &cmd, QByteArray &payload, int timeoutMs, QByteArray *raw)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        // look for AA DD cmd lenLo lenHi payload xor
        int start = _buf.indexOf(QByteArray("\xAA\xDD", 2));
        if (start >= 0 && _buf.size() >= start + 5) {
            // The length is low byte first: 02 00 means 2 payload bytes and a frame of 6 + 2 = 8.
            // Bytes before the sync are dropped with the frame, but raw includes them.
            const int len = quint8(_buf[start + 3]) | (quint8(_buf[start + 4]) << 8);
            if (_buf.size() >= start + 6 + len) {
                quint8 x = 0;
                for (int i = start; i < start + 5 + len; ++i)
                    x ^= quint8(_buf[i]);
                const bool ok = x == quint8(_buf[start + 5 + len]);
                cmd = quint8(_buf[start + 2]);
                payload = _buf.mid(start + 5, len);
                if (raw)
                    *raw = _buf.left(start + 6 + len);
                _buf.remove(0, start + 6 + len);
                return ok;
            }
        }
        // Tested after the parsing, so a frame already in the buffer is returned even with a
        // timeout of 0. An incomplete frame stays buffered for the next call.
        if (t.elapsed() >= timeoutMs || !_port.isOpen())
            return false;
        pump(50);
    }
}

bool EmuClient::read_rtx(QByteArray &payload, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        const int start = _buf.indexOf(char(0x46));
        if (start >= 0 && _buf.size() >= start + 3) {
            const int len = quint8(_buf[start + 1]) | (quint8(_buf[start + 2]) << 8);
            if (_buf.size() >= start + 5 + len) {
                payload = _buf.mid(start + 3, len);
                const quint16 crc =
                    quint16(quint8(_buf[start + 3 + len]) | (quint8(_buf[start + 4 + len]) << 8));
                _buf.remove(0, start + 5 + len);
                return crc == crc16_xmodem(payload);
            }
        }
        if (t.elapsed() >= timeoutMs || !_port.isOpen())
            return false;
        pump(50);
    }
}

bool EmuClient::wait_error(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (_error == QSerialPort::NoError && t.elapsed() < timeoutMs && _port.isOpen())
        pump(50);
    return _error != QSerialPort::NoError;
}

QByteArray EmuClient::kdp(quint8 cmd, const QByteArray &payload, quint8 sync)
{
    char length[2];
    qToLittleEndian<quint16>(quint16(payload.size()), length);
    QByteArray f;
    f.append(char(sync)).append(char(0xDD)).append(char(cmd)).append(length, 2);
    f.append(payload);
    // The check byte covers the sync byte too, so the same command and payload end differently for
    // 0xBB and 0xAA.
    quint8 x = 0;
    for (char c : f)
        x ^= quint8(c);
    return f.append(char(x));
}

// Works bit by bit, highest bit first, from a start value of 0. For the single byte 0x01 seven
// zero bits leave 0, and the last bit brings in the polynomial, giving 0x1021.
quint16 EmuClient::crc16_xmodem(const QByteArray &data)
{
    quint16 crc = 0;
    for (char c : data)
        for (int i = 7; i >= 0; --i) {
            const bool bit = ((quint8(c) >> i) & 1) ^ ((crc >> 15) & 1);
            crc = quint16(crc << 1);
            if (bit)
                crc ^= 0x1021;
        }
    return crc;
}

QByteArray EmuClient::rtx(const QByteArray &payload, bool badCrc)
{
    char le[2];
    qToLittleEndian<quint16>(quint16(payload.size()), le);
    QByteArray f;
    f.append(char(0x46)).append(le, 2).append(payload);
    quint16 crc = crc16_xmodem(payload);
    // Flips the lowest bit of both CRC bytes, so neither matches.
    if (badCrc)
        crc ^= 0x0101;
    qToLittleEndian<quint16>(crc, le);
    return f.append(le, 2);
}
