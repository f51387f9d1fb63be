#ifndef UARTCMD_H
#define UARTCMD_H

#include <QObject>
#include <QString>

#include <atomic>

class UartSession;

// Sends one KDP command to a headset and waits for the answer with the same command byte. Each
// exchange opens its own session and FIFO and closes both again, so the port is free between
// exchanges. Runs on its caller's thread, which needs no event loop: the waits process events.
class UartCmd : public QObject
{
    Q_OBJECT
public:
    UartCmd(const QString &port, QObject *parent = nullptr);
    explicit UartCmd(QObject *parent = nullptr);
    ~UartCmd() override;

    void set_com(const QString &port, bool SwitchProcTag);

    // Answer payload bytes copied into answer (0 without answer buffer or with timeoutMs 0),
    // or -1 when the port cannot be opened, the write fails, the headset does not answer in
    // time, the port fails or a stop was requested.
    int send_cmd(quint8 command, const char *payload, int length, char *answer, int answerCapacity,
                 int timeoutMs);

    // Makes the exchange in progress (and every later one) give up within 50 ms, when its event
    // wait next looks at the flag; callable from any thread. Used by the owner's destructor to
    // end its thread promptly.
    void request_stop();

private:
    int await_answer(quint8 command, const char *payload, int length, char *answer,
                     int answerCapacity, int timeoutMs);
    int send_without_answer(quint8 command, const char *payload, int length);
    void close_exchange();

    QString _comName;
    bool _switchProcTag = false;
    UartSession *_pSession = nullptr;
    std::atomic<bool> _stopRequested{false};
};

#endif // UARTCMD_H
