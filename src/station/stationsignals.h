#ifndef STATIONSIGNALS_H
#define STATIONSIGNALS_H

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal on the thread that made this object: the handler
// only writes a byte into a socket pair, which the event loop reads.
class StationSignals : public QObject
{
    Q_OBJECT
public:
    explicit StationSignals(QObject *parent = nullptr);
    ~StationSignals() override;
    bool stop_requested() const { return _stopRequested; }

signals:
    void signal_stop_requested(int signalNumber);

private:
    void slot_read();
    static void handler(int signalNumber);

    QSocketNotifier *_pNotifier = nullptr;
    bool _stopRequested = false;
};

#endif // STATIONSIGNALS_H
