#ifndef EMU_HEADSET_H
#define EMU_HEADSET_H

#include "emutypes.h"
#include "headsetprotocol.h"
#include "ptyport.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace emu {

// One emulated headset on a pseudo-terminal: a thread of its own moves the bytes (with the
// configured faults and, on request, at wire speed) and HeadsetProtocol decides the answers.
// Every public member may be called from any thread.
class Headset
{
public:
    explicit Headset(const HeadsetConfig &cfg);
    ~Headset(); // stops, removes the symlink
    Headset(const Headset &) = delete;
    Headset &operator=(const Headset &) = delete;

    bool start(); // creates the pty + symlink, starts the thread; false on failure
    void stop();
    QString path() const; // dir/name, what the tool opens

    void set_fault(const Fault &f);
    Fault fault() const;
    void unplug(); // the tool sees a read error; the node disappears
    void replug(); // new pty, same symlink path; the headset starts afresh (flash kept)
    bool plugged() const;
    void set_identity(const QByteArray &devType, const QByteArray &mcu, const QByteArray &hw,
                      const QByteArray &rtx);
    QByteArray dev_type() const; // may change after an MCU upgrade with a generated image
    QByteArray mcu_version() const;
    QByteArray rtx_version() const;
    int line_speed() const; // speed currently set on the line, 0 when unplugged

    // records (thread-safe copies)
    QList<RxFrame> frames() const;
    int count_frames(quint8 cmd) const;
    QList<int> baud_history() const;
    QList<Violation> violations() const;
    QByteArray mcu_image() const;
    QList<QByteArray> config_payloads() const;
    QByteArray flash(quint32 addr, int len) const;
    QByteArray rtx_raw_received() const;
    QList<quint8> rtx_commands() const; // flash-loader frames received, by identifier
    int count_rtx(quint8 id) const;
    // Changes the radio's flash behind the flash loader's back (see FlashMemory::overwrite).
    bool overwrite_flash(quint32 addr, const QByteArray &data);
    QString stage() const;
    QList<WireMark> wire_marks() const; // every chunk in and every answer out, in order
    void clear_records();

private:
    struct InChunk
    {
        qint64 releaseUs; // when its last bit has come in over the line
        QByteArray bytes;
        int baud;
        bool paced; // releaseUs is a line time, not the moment the chunk was read
    };
    struct OutChunk
    {
        qint64 releaseUs;
        QByteArray bytes;
        int wireBaud; // 0: not paced by the line
        bool dribble;
        int written;
        int due(qint64 nowUs) const;         // bytes that may have left by nowUs
        qint64 due_time_us(int count) const; // when count bytes may have left
    };

    void run();
    void post(const std::function<void()> &fn); // runs fn on the headset's thread and waits
    void run_posted();
    void do_unplug();
    void do_replug();
    void read_input(qint64 nowUs);
    void process_input(qint64 nowUs);
    void flush_output(qint64 nowUs);
    void queue_answers(const QList<QByteArray> &answers, int baud, const Fault &f, qint64 nowUs);
    qint64 next_wake_us() const;

    HeadsetConfig _cfg;
    mutable std::mutex _m; // guards _proto and _fault
    HeadsetProtocol _proto;
    Fault _fault;
    QList<WireMark> _marks;

    // touched only by the headset's thread while it runs
    PtyPort _pty;
    QList<InChunk> _in;
    QList<OutChunk> _out;
    bool _outBlocked = false;
    qint64 _inFreeUs = 0;
    qint64 _outFreeUs = 0;
    qint64 _replugAtUs = -1;

    std::thread _thread;
    std::atomic<bool> _quit{false};
    std::atomic<bool> _plugged{false};
    int _wake[2] = {-1, -1};
    std::mutex _cmdM;
    std::condition_variable _cmdCv;
    QList<std::function<void()>> _cmds;
    quint64 _cmdPosted = 0;
    quint64 _cmdDone = 0;
    bool _threadAlive = false; // guarded by _cmdM
};

} // namespace emu

#endif // EMU_HEADSET_H
