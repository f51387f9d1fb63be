#ifndef STOPSIGNALS_H
#define STOPSIGNALS_H

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the thread that created it, so that a
// program ends through its normal close sequence. The handler only writes the signal's number
// into a socket pair; the notifier reads it in the event loop. A second signal before the
// program has ended ends it at once, by the signal's default action.
class StopSignals : public QObject
{
    Q_OBJECT
public:
    explicit StopSignals(QObject *parent = nullptr);
    // Puts the default actions back.
    ~StopSignals() override;

    // Whether the handlers are in place (false when the socket pair could not be made).
    bool installed() const { return _installed; }

signals:
    void signal_stop_requested(int signo);

private:
    void slot_readable();

    QSocketNotifier *_pNotifier = nullptr;
    bool _installed = false;
};

#endif // STOPSIGNALS_H
