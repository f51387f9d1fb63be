// The serve command's cost: 32 emulated headsets switching under `k2918-station serve`, once
// without browsers and once with 20 event streams open, and what the streams add to the
// station's processor time and take from the headsets' line phases.
#include "bench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <httplib.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

constexpr int kStreams = 20;
constexpr int kRunMs = 1800000;
constexpr int kServeRepeats = 5;

// The MCU blocks (answers AA DD A3 at 115200 baud) and the radio program frames (confirms
// 46 .. .. 12 at 230400 baud), as the job figures take them.
PhaseFigures mcu_blocks(const QList<emu::WireMark> &marks)
{
    return phase_figures(
        marks,
        [](const QByteArray &h) {
            return h.size() >= 3 && quint8(h[0]) == 0xAA && quint8(h[1]) == 0xDD &&
                   quint8(h[2]) == 0xA3;
        },
        kBlockBaud);
}

PhaseFigures radio_program(const QList<emu::WireMark> &marks)
{
    return phase_figures(
        marks,
        [](const QByteArray &h) {
            return h.size() >= 4 && quint8(h[0]) == 0x46 && quint8(h[3]) == 0x12;
        },
        kRadioBaud);
}

// Event streams read on threads of their own, as fast as the station sends: the browsers.
class Streams
{
public:
    Streams(int port, int count)
    {
        for (int i = 0; i < count; ++i) {
            _threads.emplace_back([this, port] {
                httplib::Client client("127.0.0.1", port);
                client.set_read_timeout(60);
                bool first = true;
                client.Get("/events", [&](const char *, size_t size) {
                    _bytes += qint64(size);
                    if (first)
                        ++_open;
                    first = false;
                    return !_stop;
                });
            });
        }
    }
    ~Streams()
    {
        _stop = true;
        for (std::thread &t : _threads)
            t.join();
    }
    int open() const { return _open; }
    qint64 bytes() const { return _bytes; }

private:
    std::atomic<bool> _stop{false};
    std::atomic<int> _open{0};
    std::atomic<qint64> _bytes{0};
    std::vector<std::thread> _threads;
};

// The station's JSON lines so far; the first "serving" line's port in *port.
int count_results(QProcess &p, QByteArray *pending, int *port)
{
    int results = 0;
    *pending += p.readAllStandardOutput();
    int end;
    while ((end = pending->indexOf('\n')) >= 0) {
        const QJsonObject o = QJsonDocument::fromJson(pending->left(end)).object();
        pending->remove(0, end + 1);
        const QString event = o.value("event").toString();
        if (event == "result")
            ++results;
        else if (event == "serving")
            *port = o.value("url").toString().section(':', 2).section('/', 0, 0).toInt();
    }
    return results;
}

} // namespace

Bench::ServeFigures Bench::serve_run(int streams)
{
    ServeFigures f;
    Headsets hs = make_headsets("SRV", kMany, true, false, false);
    QProcess p;
    p.setProgram(QCoreApplication::applicationDirPath() + "/k2918-station");
    p.setArguments({"serve", "--switch-to", "slave", "--json", "--listen", "127.0.0.1:0"});
    p.setWorkingDirectory(_work);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList paths;
    for (const auto &h : hs)
        paths << h->path();
    env.insert("K2918_EXTRA_PORTS", paths.join(':'));
    p.setProcessEnvironment(env);
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start();
    QByteArray pending;
    int port = 0;
    QElapsedTimer wait;
    wait.start();
    while (port == 0 && p.waitForReadyRead(10000) && wait.elapsed() < 30000)
        count_results(p, &pending, &port);
    if (port == 0) {
        p.kill();
        p.waitForFinished(5000);
        return f;
    }
    auto readers = std::make_unique<Streams>(port, streams);
    while (readers->open() < streams && wait.elapsed() < 60000)
        QThread::msleep(10);
    // The headsets come once the streams are open: the whole of every job is measured with them.
    const double c0 = process_cpu_seconds(p.processId());
    QElapsedTimer clock;
    clock.start();
    for (const auto &h : hs)
        h->start();
    int results = 0;
    while (results < kMany && clock.elapsed() < kRunMs) {
        p.waitForReadyRead(1000);
        results += count_results(p, &pending, &port);
    }
    const double c1 = process_cpu_seconds(p.processId());
    f.coreShare = clock.elapsed() > 0 ? (c1 - c0) / (double(clock.elapsed()) / 1000.0) : 0;
    f.streamsOpen = readers->open();
    f.streamBytes = readers->bytes();
    ::kill(pid_t(p.processId()), SIGTERM);
    const bool ended = p.waitForFinished(60000);
    readers.reset();
    if (!ended) {
        p.kill();
        p.waitForFinished(5000);
    }
    check_violations(hs, QStringLiteral("serve, %1 streams").arg(streams));
    f.worstMcu = 1;
    f.worstRtx = 1;
    for (const auto &h : hs) {
        const QList<emu::WireMark> marks = h->wire_marks();
        const PhaseFigures m = mcu_blocks(marks);
        const PhaseFigures r = radio_program(marks);
        f.worstMcu = m.found ? qMin(f.worstMcu, m.efficiency) : 0;
        f.worstRtx = r.found ? qMin(f.worstRtx, r.efficiency) : 0;
    }
    f.ok = results == kMany && c0 >= 0 && c1 >= 0;
    return f;
}

void Bench::bench_serve()
{
    if (!wanted("serve"))
        return;
    if (!QFileInfo::exists(QCoreApplication::applicationDirPath() + "/k2918-station")) {
        add("k2918-station serve", "station program not built", "-", false, false);
        return;
    }
    // One run against another differs by a few per cent of a core on a shared machine, more
    // than the streams add: the runs alternate, and the medians are compared.
    QList<double> none;
    QList<double> with;
    bool ok = true;
    ServeFigures worst;
    worst.worstMcu = 1;
    worst.worstRtx = 1;
    for (int i = 0; i < kServeRepeats; ++i) {
        const ServeFigures a = serve_run(0);
        const ServeFigures b = serve_run(kStreams);
        ok = ok && a.ok && b.ok && b.streamsOpen == kStreams;
        none.append(a.coreShare);
        with.append(b.coreShare);
        worst.worstMcu = qMin(worst.worstMcu, b.worstMcu);
        worst.worstRtx = qMin(worst.worstRtx, b.worstRtx);
        worst.streamBytes = b.streamBytes;
    }
    const double medianNone = percentile(none, 50);
    const double medianWith = percentile(with, 50);
    const double rise = 100.0 * (medianWith - medianNone);
    note(QStringLiteral("serve, %1 switching, medians of %2 runs: station %3 % of a core without "
                        "streams, %4 % with %5 (%6 KiB sent to them in a run)")
             .arg(kMany)
             .arg(kServeRepeats)
             .arg(100.0 * medianNone, 0, 'f', 2)
             .arg(100.0 * medianWith, 0, 'f', 2)
             .arg(kStreams)
             .arg(worst.streamBytes / 1024));
    add(QStringLiteral("serve: station CPU rise, %1 switching, %2 streams")
            .arg(kMany)
            .arg(kStreams),
        QStringLiteral("%1 % of a core").arg(rise, 0, 'f', 2), "<= 1 %", ok && rise <= 1.0);
    add(QStringLiteral("serve: worst MCU blocks efficiency, %1 streams").arg(kStreams),
        QStringLiteral("%1 %").arg(100 * worst.worstMcu, 0, 'f', 2), ">= 99.0 %",
        ok && worst.worstMcu >= 0.99);
    add(QStringLiteral("serve: worst radio program efficiency, %1 streams").arg(kStreams),
        QStringLiteral("%1 %").arg(100 * worst.worstRtx, 0, 'f', 2), ">= 99.0 %",
        ok && worst.worstRtx >= 0.99);
}
