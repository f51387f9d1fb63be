#ifndef COMMUNICATION_H
#define COMMUNICATION_H

#include "Module/buffmanage.h"
#include "Utilities/singleton.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

class UartSession;
struct BuffItem;

// The single entry point to the serial transport: creates request sessions on ports, ties
// each to a named FIFO, turns their answers, time-outs and port errors into FifoMsg records and
// reads them back for the waiting code. Its thread is never started: every operation runs on
// the caller's thread, and a session belongs to the thread that added it.
class Communication : public QThread
{
    Q_OBJECT
    K2918_SINGLETON(Communication)
public:
    UartSession *add_session(const QString &DevCom, const QString &FifoName, bool SwitchProcTag);
    void del_session(UartSession *session);

    // One KDP frame; a non-zero timeoutMs (re)starts the session's ask timer.
    int write(char Cmd, const char *data, int Len, UartSession *session, int timeoutMs);
    // Raw bytes; the session switches to raw mode until its next frame.
    int write(const char *data, int size, UartSession *session, int timeoutMs);

    // Next FifoMsg of the session's buffer: its size, 0 when none arrived in timeoutMs, -1.
    int read(char *buffer, int size, int timeoutMs, UartSession *session);

    bool set_baud_rate(qint32 baud, UartSession *session);
    void set_print(bool on, UartSession *session);

    BuffItem *open_fifo(const QString &name, int capacity = BuffManage::FIFO_CAPACITY);
    int close_fifo(BuffItem *item);
    int read_fifo(char *buffer, int size, int timeoutMs, BuffItem *item);
    void delete_fifo(const QString &name);

public slots:
    void on_msg(char Cmd, char *pPayLoad, int Len, void *Session);
    void on_timeout(void *Session);
    void on_err(void *Session);

private:
    Communication();
    ~Communication() override;

    // The FIFO buffer of a registered session, or none.
    BuffItem *buffer_of(UartSession *session);
    // Writes a bare record (an error or a time-out) of the session into its FIFO.
    void write_event(UartSession *session, qint32 type);

    // Guards _sessions and _buffers (several threads add and delete sessions at once); never
    // held across a FIFO wait.
    QMutex _sessionMutex;
    QList<UartSession *> _sessions;
    QHash<UartSession *, BuffItem *> _buffers;
};

#endif // COMMUNICATION_H
