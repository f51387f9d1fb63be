/*
 * Runs an emulated serial device on one thread that owns the pty and both byte queues. Each pass
 * of run carries out posted calls, feeds the input that is due to the protocol, queues the answers
 * with their faults and writes what may have left by then. ppoll then sleeps until new bytes, a
 * posted call or the next due time. Control calls that touch the pty go through post, while
 * settings and records are shared with callers under _m.
 */
#include "headset.h"

#include <QDir>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

namespace emu {

namespace {

const qint64 kDribbleGapUs = 2000;

// Copies handed to other threads share no container with the headset's own records, whose next
// append would otherwise race with the copy's release (implicit sharing checks its count relaxed).
template <typename T> QList<T> deep(const QList<T> &l)
{
    QList<T> c;
    c.reserve(l.size());
    for (const T &x : l)
        c.append(x);
    return c;
}

QByteArray deep(const QByteArray &b)
{
    return QByteArray(b.constData(), b.size());
} // pause between the bytes of a dribbled answer

// line time of count bytes of 10 bits, rounded up to whole microseconds
qint64 line_time_us(qint64 count, int baud)
{
    // One byte at 115200 baud takes 86.8 us, which gives 87 here.
    return (count * 10 * 1000000 + baud - 1) / baud;
}

} // namespace

// Wire pacing and dribble both cap the count, and the slower one wins. At 115200 baud no byte has
// left after 86 us and one after 87; a dribbled chunk has one byte out at 0 us and two at 2000 us.
int Headset::OutChunk::due(qint64 nowUs) const
{
    if (nowUs < releaseUs)
        return 0;
    qint64 n = bytes.size();
    if (wireBaud > 0)
        n = qMin(n,
                 (nowUs - releaseUs) * wireBaud / 10000000); // a byte is there after its stop bit
    if (dribble)
        n = qMin(n, (nowUs - releaseUs) / kDribbleGapUs + 1);
    return int(n);
}

// The inverse of due, used for the wake-up time. It rounds up where due rounds down, so a wake-up
// at this moment finds the byte ready and not a microsecond short.
qint64 Headset::OutChunk::due_time_us(int count) const
{
    qint64 t = releaseUs;
    if (wireBaud > 0)
        t = qMax(t, releaseUs + line_time_us(count, wireBaud));
    if (dribble)
        t = qMax(t, releaseUs + qint64(count - 1) * kDribbleGapUs);
    return t;
}

Headset::Headset(const HeadsetConfig &cfg) : _cfg(cfg), _proto(cfg), _fault(cfg.fault) {}

Headset::~Headset()
{
    stop();
}

QString Headset::path() const
{
    return QDir(_cfg.dir).filePath(_cfg.name);
}

bool Headset::start()
{
    if (_thread.joinable())
        return true;
    if (!_pty.open(path()))
        return false;
    // Both ends are non-blocking: run reads the pipe until it is empty, and a poster must not hang
    // on a full one.
    if (pipe2(_wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        qWarning("emu: pipe2 failed");
        _pty.close();
        return false;
    }
    _plugged = true;
    _quit = false;
    {
        // Set before the thread exists, so that a post right after start queues its call instead
        // of running it beside the thread.
        std::lock_guard<std::mutex> lock(_cmdM);
        _threadAlive = true;
    }
    _thread = std::thread([this] { run(); });
    return true;
}

void Headset::stop()
{
    if (_thread.joinable()) {
        _quit = true;
        if (write(_wake[1], "q", 1) < 0) {
            // the pipe is non-blocking and may be full: the thread wakes up anyway
        }
        // The join comes before the pty and the pipe are closed, because the thread uses both
        // until it ends.
        _thread.join();
    }
    _pty.close();
    _plugged = false;
    for (int &fd : _wake) {
        if (fd >= 0)
            close(fd);
        // With -1 a second stop, such as the destructor's after an explicit one, closes no
        // descriptor twice.
        fd = -1;
    }
}

// Without a live thread, or on the headset's thread itself, fn runs right here, since waiting for
// oneself would never end. The caller must not hold _m: posted calls such as do_unplug take it,
// and both threads would wait for each other.
void Headset::post(const std::function<void()> &fn)
{
    std::unique_lock<std::mutex> lock(_cmdM);
    if (!_threadAlive || std::this_thread::get_id() == _thread.get_id()) {
        lock.unlock();
        fn();
        return;
    }
    _cmds.append(fn);
    // Tickets number the calls in queue order. With 3 done and tickets 4 and 5 waiting, a batch of
    // two raises _cmdDone to 5 and frees both callers.
    const quint64 ticket = ++_cmdPosted;
    if (write(_wake[1], "c", 1) < 0) {
        // a full pipe already holds a wake-up
    }
    _cmdCv.wait(lock, [&] { return _cmdDone >= ticket; });
}

void Headset::run_posted()
{
    QList<std::function<void()>> cmds;
    {
        std::lock_guard<std::mutex> lock(_cmdM);
        // Swapped out so that the calls run without _cmdM held and other threads can post
        // meanwhile.
        cmds.swap(_cmds);
    }
    for (const auto &fn : cmds)
        fn();
    {
        std::lock_guard<std::mutex> lock(_cmdM);
        _cmdDone += quint64(cmds.size());
    }
    _cmdCv.notify_all();
}

void Headset::set_fault(const Fault &f)
{
    std::lock_guard<std::mutex> lock(_m);
    // Only a changed event setting restarts the counts, so a new latency midway leaves the count
    // towards a pending "probe:3" alone.
    if (f.unplugAt != _fault.unplugAt || f.faultFrom != _fault.faultFrom)
        _proto.reset_event_counts();
    _fault = f;
}

Fault Headset::fault() const
{
    std::lock_guard<std::mutex> lock(_m);
    return _fault;
}

void Headset::unplug()
{
    post([this] { do_unplug(); });
}

void Headset::replug()
{
    post([this] {
        // A replug by hand cancels a timed one that is still pending.
        _replugAtUs = -1;
        do_replug();
    });
}

bool Headset::plugged() const
{
    return _plugged;
}

void Headset::do_unplug()
{
    // the records say "unplugged" before the tool can notice it
    int replugMs;
    {
        std::lock_guard<std::mutex> lock(_m);
        _proto.set_unplugged();
        replugMs = _fault.replugAfterMs;
    }
    _plugged = false;
    // closing the master and our extra slave fd is what a pulled USB adapter looks like
    _pty.close();
    // Bytes queued in either direction belong to the old connection and must not reach the next
    // pty.
    _in.clear();
    _out.clear();
    _outBlocked = false;
    _replugAtUs = replugMs >= 0 ? now_us() + qint64(replugMs) * 1000 : -1;
}

void Headset::do_replug()
{
    // An open pty means the headset is plugged in; restarting the protocol now would cut off an
    // exchange in progress.
    if (_pty.is_open())
        return;
    // A failed open leaves the headset unplugged. Both callers have cleared the timer by now, so
    // no further attempt follows by itself.
    if (!_pty.open(path()))
        return;
    _plugged = true;
    _inFreeUs = _outFreeUs = 0;
    std::lock_guard<std::mutex> lock(_m);
    _proto.restart();
}

void Headset::set_identity(const QByteArray &devType, const QByteArray &mcu, const QByteArray &hw,
                           const QByteArray &rtx)
{
    std::lock_guard<std::mutex> lock(_m);
    _proto.set_identity(devType, mcu, hw, rtx);
}

QByteArray Headset::dev_type() const
{
    std::lock_guard<std::mutex> lock(_m);
    return _proto.dev_type();
}

QByteArray Headset::mcu_version() const
{
    std::lock_guard<std::mutex> lock(_m);
    return _proto.mcu_version();
}

QByteArray Headset::rtx_version() const
{
    std::lock_guard<std::mutex> lock(_m);
    return _proto.rtx_version();
}

int Headset::line_speed() const
{
    int speed = 0;
    // The running thread alone may touch the pty, hence the post, which is not const. The lambda
    // can write to a local because post returns only after it ran.
    const_cast<Headset *>(this)->post([&] { speed = _pty.line_speed(); });
    return speed;
}

QList<RxFrame> Headset::frames() const
{
    std::lock_guard<std::mutex> lock(_m);
    return deep(_proto.frames());
}

int Headset::count_frames(quint8 cmd) const
{
    std::lock_guard<std::mutex> lock(_m);
    int n = 0;
    for (const RxFrame &f : _proto.frames())
        if (f.cmd == cmd)
            ++n;
    return n;
}

QList<int> Headset::baud_history() const
{
    std::lock_guard<std::mutex> lock(_m);
    return deep(_proto.baud_history());
}

QList<Violation> Headset::violations() const
{
    std::lock_guard<std::mutex> lock(_m);
    return deep(_proto.violations());
}

QByteArray Headset::mcu_image() const
{
    std::lock_guard<std::mutex> lock(_m);
    return _proto.mcu_image();
}

QList<QByteArray> Headset::config_payloads() const
{
    std::lock_guard<std::mutex> lock(_m);
    return deep(_proto.config_payloads());
}

QByteArray Headset::flash(quint32 addr, int len) const
{
    std::lock_guard<std::mutex> lock(_m);
    return _proto.flash(addr, len);
}

QByteArray Headset::rtx_raw_received() const
{
    std::lock_guard<std::mutex> lock(_m);
    return deep(_proto.rtx_raw_received());
}

QList<quint8> Headset::rtx_commands() const
{
    std::lock_guard<std::mutex> lock(_m);
    return deep(_proto.rtx_commands());
}

int Headset::count_rtx(quint8 id) const
{
    std::lock_guard<std::mutex> lock(_m);
    return int(_proto.rtx_commands().count(id));
}

bool Headset::overwrite_flash(quint32 addr, const QByteArray &data)
{
    std::lock_guard<std::mutex> lock(_m);
    return _proto.overwrite_flash(addr, data);
}

QString Headset::stage() const
{
    std::lock_guard<std::mutex> lock(_m);
    return _proto.stage_name();
}

QList<WireMark> Headset::wire_marks() const
{
    std::lock_guard<std::mutex> lock(_m);
    return _marks;
}

void Headset::clear_records()
{
    std::lock_guard<std::mutex> lock(_m);
    _proto.clear_records();
    _marks.clear();
}

void Headset::read_input(qint64 nowUs)
{
    char buf[65536];
    for (;;) {
        const ssize_t n = read(_pty.master_fd(), buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EIO)
                usleep(1000); // no slave end at all: avoid spinning on the hang-up
            return;
        }
        // the speed the tool set before writing these bytes is the speed they travelled at
        const int baud = _pty.line_speed();
        bool wire;
        {
            std::lock_guard<std::mutex> lock(_m);
            wire = _fault.wireSpeed;
            _marks.append(WireMark{nowUs, true, int(n), QByteArray(buf, int(qMin<ssize_t>(n, 8)))});
        }
        qint64 release = nowUs;
        if (wire && baud > 0) {
            // A chunk starts once the one before it has come in. 1024 bytes at 115200 baud take
            // 88889 us, and a chunk read meanwhile is released after that moment plus its own line
            // time.
            release = qMax(_inFreeUs, nowUs) + line_time_us(n, baud);
            _inFreeUs = release;
        }
        _in.append(InChunk{release, QByteArray(buf, int(n)), baud, wire && baud > 0});
    }
}

void Headset::process_input(qint64 nowUs)
{
    while (!_in.isEmpty() && _in.first().releaseUs <= nowUs) {
        const InChunk c = _in.takeFirst();
        QList<QByteArray> answers;
        bool unplugNow = false;
        Fault f;
        {
            std::lock_guard<std::mutex> lock(_m);
            _proto.feed(c.bytes, c.baud, now_ms(), _fault, answers, unplugNow);
            // Copied after feed, which clears faultFrom when its event arrives, so the answer to
            // that very event already carries the faults.
            f = _fault;
        }
        if (unplugNow) {
            do_unplug();
            // do_unplug has emptied both queues; answers this chunk produced before the event are
            // dropped too.
            return;
        }
        if (!f.faultFrom.isEmpty()) {
            // the answer faults wait for their event
            f.silent = false;
            f.junkBeforeAnswers.clear();
            f.dribble = false;
        }
        // A headset's UART answers from the moment the request's last bit came in: the time
        // this thread took to wake up and decode it is not line time.
        if (!f.silent)
            queue_answers(answers, c.baud, f, c.paced ? c.releaseUs : nowUs);
    }
}

void Headset::queue_answers(const QList<QByteArray> &answers, int baud, const Fault &f,
                            qint64 nowUs)
{
    for (const QByteArray &a : answers) {
        // An answer waits until the one before it has left: two 2-byte answers at 115200 baud
        // without latency start at 0 and 174 us. The latency counts from the request, not from the
        // previous answer.
        OutChunk c{qMax(nowUs + qint64(f.latencyMs) * 1000, _outFreeUs), f.junkBeforeAnswers + a,
                   f.wireSpeed && baud > 0 ? baud : 0, f.dribble, 0};
        _outFreeUs = c.due_time_us(c.bytes.size());
        _out.append(c);
    }
}

void Headset::flush_output(qint64 nowUs)
{
    _outBlocked = false;
    while (!_out.isEmpty() && _pty.is_open()) {
        OutChunk &c = _out.first();
        if (c.releaseUs > nowUs)
            return;
        const int allowed = c.due(nowUs) - c.written;
        if (allowed <= 0)
            return;
        const ssize_t n = write(_pty.master_fd(), c.bytes.constData() + c.written, size_t(allowed));
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                _outBlocked = true;
            return;
        }
        c.written += int(n);
        if (c.written < c.bytes.size()) {
            // A short write means the pty takes no more, so run waits for POLLOUT. A chunk whose
            // next byte is merely not due waits for its time instead.
            if (n < allowed)
                _outBlocked = true;
            return;
        }
        {
            std::lock_guard<std::mutex> lock(_m);
            // One mark per answer, made after its last byte was written; junk put before the
            // answer counts in its size and its first bytes.
            _marks.append(WireMark{now_us(), false, int(c.bytes.size()), c.bytes.left(8)});
        }
        _out.removeFirst();
    }
}

qint64 Headset::next_wake_us() const
{
    // -1 means no deadline, and ppoll then sleeps until a descriptor wakes it.
    qint64 t = -1;
    auto take = [&t](qint64 v) { t = (t < 0 || v < t) ? v : t; };
    if (!_in.isEmpty())
        take(_in.first().releaseUs);
    // A blocked chunk is left out: its due time has passed, and the zero timeout would make run
    // spin until the pty drains.
    if (!_out.isEmpty() && !_outBlocked) {
        const OutChunk &c = _out.first();
        take(c.due_time_us(c.written + 1));
    }
    if (_replugAtUs >= 0)
        take(_replugAtUs);
    return t;
}

void Headset::run()
{
    // Wire-speed pacing wakes for every byte: the kernel's default 50 us timer slack would add
    // up to that much to every answer and to every chunk's release.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    while (!_quit) {
        run_posted();
        qint64 now = now_us();
        if (_replugAtUs >= 0 && now >= _replugAtUs) {
            _replugAtUs = -1;
            do_replug();
        }
        // Input goes before output, so an answer that needs no delay leaves in the same pass.
        process_input(now);
        flush_output(now);

        pollfd fds[2];
        int nfds = 0;
        fds[nfds++] = pollfd{_wake[0], POLLIN, 0};
        const bool havePty = _pty.is_open();
        if (havePty)
            fds[nfds++] = pollfd{_pty.master_fd(), short(POLLIN | (_outBlocked ? POLLOUT : 0)), 0};
        const qint64 wake = next_wake_us();
        timespec ts;
        timespec *tsp = nullptr;
        if (wake >= 0) {
            // The clock is read again because the steps above took time; a deadline already past
            // gives a zero timeout. A wait of 1500250 us becomes 1 s and 500250000 ns.
            const qint64 d = qMax<qint64>(0, wake - now_us());
            ts.tv_sec = d / 1000000;
            ts.tv_nsec = (d % 1000000) * 1000;
            tsp = &ts;
        }
        const int r = ppoll(fds, nfds_t(nfds), tsp, nullptr);
        if (r < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            // The pipe is emptied before the next run_posted, so a call posted after this point
            // writes a new byte and its wake-up is not lost.
            while (read(_wake[0], drain, sizeof drain) > 0) {
            }
        }
        if (havePty && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            read_input(now_us());
    }
    {
        // later posts run on their caller's thread; the pending ones run here
        std::lock_guard<std::mutex> lock(_cmdM);
        // Because of the lock, a post has either queued its call already, and the run_posted below
        // picks it up, or it sees the flag and runs the call itself.
        _threadAlive = false;
    }
    run_posted();
    _cmdCv.notify_all();
}

} // namespace emu
