#ifndef UARTSESSION_H
#define UARTSESSION_H

#include "transport/uart.h"

#include <QObject>
#include <QString>

#include <atomic>

class FrameCodec;
class QTimer;

// One request/answer channel on one serial port: sends KDP frames (or raw bytes) and starts
// the ask timer, decodes what comes back, and reports every answer, time-out and port error
// with its own address. The session, its port and its timer belong to the thread that
// constructed it; only the busy / delete-requested pair is touched from other threads.
class UartSession : public QObject
{
    Q_OBJECT
public:
    UartSession(const QString &portName, bool switchProcTag, QObject *parent = nullptr);
    ~UartSession() override;

    int session_init(const UartCfgInfo *cfg);
    void session_deinit();
    int session_write_frame(char cmd, const char *data, int length, int timeoutMs);
    int session_write_raw(const char *data, int size, int timeoutMs);

    bool is_busy() const { return _busy.load(); }
    void request_delete() { _deleteRequested.store(true); }
    QString port_name() const { return _portName; }

    bool set_baud_rate(qint32 baud);
    void set_print(bool on);
    bool print() const;

    bool is_inited() const { return _inited; }
    bool frame_mode() const { return _frameMode; }
    bool timer_active() const;

signals:
    void uartsession_signal_on_msg(char Cmd, char *pPayLoad, int Len, void *Session);
    void uartsession_signal_ask_timeout(void *Session);
    void uartsession_signal_on_err(void *Session);
    void signal_start_timer(int ms);

public slots:
    void session_slot_ready_read(QByteArray &chunk);
    void session_slot_ask_timeout();
    void session_slot_on_err();
    void slot_start_timer(int ms);

private:
    Uart *_pCom = nullptr;
    QString _portName;
    QTimer *_pAskTimer = nullptr;
    bool _inited = false;
    FrameCodec *_pCodec = nullptr;
    bool _frameMode = true;
    // Read and set by the hub from other threads (deferred deletion while a chunk is decoded).
    std::atomic<bool> _busy{false};
    std::atomic<bool> _deleteRequested{false};
    QMetaObject::Connection _connections[4];
};

#endif // UARTSESSION_H
