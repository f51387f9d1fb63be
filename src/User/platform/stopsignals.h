#ifndef STOPSIGNALS_H
#define STOPSIGNALS_H

#include <QObject>

// Turns the system's requests to end the program (SIGTERM, SIGINT and SIGHUP) into a Qt signal
// on the thread that created it, so that a program ends through its normal close sequence. A
// second request before the program has ended ends it at once, by the request's default
// action. One watcher per process.
class StopSignals : public QObject
{
    Q_OBJECT
public:
    explicit StopSignals(QObject *parent = nullptr);
    // Puts the default actions back.
    ~StopSignals() override;

    // Whether the handlers are in place (false when the platform's hand-over could not be made).
    bool installed() const { return _installed; }

signals:
    // signo: the request's signal number, as the log line "Signal <n>: closing" names it.
    void signal_stop_requested(int signo);

private:
    // The platform's end of the hand-over, a child of this object: it emits
    // signal_stop_requested on this object's thread.
    QObject *_pListener = nullptr;
    bool _installed = false;
};

#endif // STOPSIGNALS_H
