// The figures of a tool at rest and of its memory: idle CPU with no port, with silent ports and
// with idle cards, resident memory with cards open and over many open/close cycles, the peak of
// a radio upgrade, and how fast a plugged-in headset gets its card.
#include "bench.h"
#include "benchchild.h"

#include <QThread>

namespace {

// The idle figures' target, in percent of one core.
constexpr double kIdleTarget = 0.5;

} // namespace

// Starts the tool three times, one run after the other: without ports, with silent ports and with
// answering ones. The memory row at the end subtracts the first run's resident memory from the
// third's, so those two runs belong together.
void Bench::bench_idle()
{
    if (!wanted("idle"))
        return;
    const int window = _opt.idleSeconds;
    const QString target = QStringLiteral("<= %1 %").arg(kIdleTarget, 0, 'f', 1);
    bool real = false;
    // CPU over the window once ready, and the resident memory at its end.
    auto idle_run = [&](const QString &extraPorts,
                        const std::function<bool(const ToolRun &)> &ready, double *percent,
                        qint64 *rssKib) {
        ToolRun run;
        start_tool(run, extraPorts);
        real = run.real;
        bool isReady = false;
        // Waits up to 1200 times 100 ms, about two minutes. A run that never gets ready is still
        // measured, but the false result keeps the port and card rows from passing.
        for (int i = 0; i < 1200 && !isReady; ++i) {
            QThread::msleep(100);
            isReady = ready(run);
        }
        QThread::msleep(2000); // settle: the scanner's last cycle, the cards' first paint
        const qint64 pid = run.process.processId();
        // The two CPU readings enclose only the idle window, which leaves start-up and probing
        // out. With a window of 10 s, 0.05 s of CPU time comes to 0.5 %. Both readings and the
        // memory need the live process, so the kill comes after them.
        const double c0 = process_cpu_seconds(pid);
        QThread::msleep(ulong(window) * 1000);
        const double c1 = process_cpu_seconds(pid);
        *percent = 100.0 * (c1 - c0) / window;
        *rssKib = process_rss_kib(pid);
        run.process.kill();
        run.process.waitForFinished(5000);
        return isReady;
    };
    // start_tool() gets the paths joined by colons, unlike the --ports list of the child, which is
    // split at commas.
    auto paths_of = [](const Headsets &hs) {
        QStringList paths;
        for (const auto &h : hs)
            paths << h->path();
        return paths.join(':');
    };

    double pct = 0;
    qint64 rssNone = 0;
    // With no port there is no card to wait for, so the first output of the tool counts as ready.
    idle_run(
        QString(), [](const ToolRun &r) { return !r.progress().isEmpty(); }, &pct, &rssNone);
    add(QStringLiteral("idle CPU, no port (%1 s)").arg(window),
        QStringLiteral("%1 %").arg(pct, 0, 'f', 2), target, pct <= kIdleTarget);

    Headsets silent = make_headsets("SIL", kMany, false, true, true);
    qint64 rss = 0;
    // Ready once every port had its four probes.
    const bool ready = idle_run(
        paths_of(silent),
        [&](const ToolRun &) {
            for (const auto &h : silent)
                if (h->count_frames(0xB1) < 4)
                    return false;
            return true;
        },
        &pct, &rss);
    // Counted again after the idle window: a tool that went on probing the silent ports while it
    // should rest shows up here as more than 4 * 32 = 128 frames, and the row below then fails
    // even if the CPU figure is low.
    int probes = 0;
    for (const auto &h : silent)
        probes += h->count_frames(0xB1);
    if (!ready)
        note("idle: the silent ports did not all get their four probes");
    note(QStringLiteral("idle: probes seen on the %1 silent ports: %2 (4 each expected)")
             .arg(kMany)
             .arg(probes));
    add(QStringLiteral("idle CPU, %1 silent ports (%2 s)").arg(kMany).arg(window),
        QStringLiteral("%1 %").arg(pct, 0, 'f', 2), target,
        ready && probes == 4 * kMany && pct <= kIdleTarget);

    // These headsets answer, so each is expected to get a card. The count is kept outside the
    // lambda for the note on a run that falls short.
    Headsets answering = make_headsets("CARD", kMany, false, false, true);
    qint64 rssCards = 0;
    int cardsOpened = 0;
    const bool cards = idle_run(
        paths_of(answering),
        [&](const ToolRun &r) {
            cardsOpened = r.cards();
            return cardsOpened >= kMany;
        },
        &pct, &rssCards);
    if (!cards)
        note(QStringLiteral("idle: %1 of %2 cards were opened").arg(cardsOpened).arg(kMany));
    add(QStringLiteral("idle CPU, %1 idle cards (%2 s)").arg(kMany).arg(window),
        QStringLiteral("%1 %").arg(pct, 0, 'f', 2), target, cards && pct <= kIdleTarget);
    note(real ? "idle: measured on the tool program (k2918tool), offscreen"
              : "idle: measured on the scanner and card manager in a child process");
    // KiB to MiB: 65536 KiB more with the cards open is 64.0 MiB and still passes. The row also
    // asks for both readings to be above 0, since a failed one would make the difference
    // meaningless.
    const double diffMib = double(rssCards - rssNone) / 1024.0;
    note(QStringLiteral("memory: resident %1 KiB with no port, %2 KiB with %3 cards open")
             .arg(rssNone)
             .arg(rssCards)
             .arg(kMany));
    add(QStringLiteral("RSS, %1 cards open - none").arg(kMany),
        QStringLiteral("%1 MiB").arg(diffMib, 0, 'f', 1), "<= 64 MiB",
        cards && rssNone > 0 && rssCards > 0 && diffMib <= 64);
}

// One child process goes through all the cycles, so that memory kept from one cycle to the next
// adds up. It notes its memory at the first, every tenth and the last cycle, and the keys looked
// up here follow that pattern.
void Bench::bench_cards()
{
    if (!wanted("cards"))
        return;
    Headsets hs = make_headsets("CYC", kMany, false, false, true);
    const int cycles = _opt.cardCycles;
    auto r = run_child("cards", _work,
                       {"--ports", ports_of(hs), "--cycles", QString::number(cycles)}, 3600000);
    check_violations(hs, "cards");
    // Measured once the cards are gone. The first cycles load what stays loaded (fonts, glyphs,
    // the allocator's pools of the card threads): the drift counts from the twentieth cycle, and
    // is the largest difference from it at any noted cycle after it.
    const int from = qMin(20, cycles);
    // The child has noted this cycle: 20 is a multiple of ten, and with fewer cycles it is the
    // last one. In that case the base is compared only with itself and the drift is 0.
    const qint64 base = r.value(QStringLiteral("rss_closed_%1").arg(from)).toLongLong();
    qint64 worst = 0;
    // A missing or unreadable base converts to 0 and fails the row.
    bool all = base > 0;
    for (int c = from; c <= cycles; ++c) {
        const QString key = QStringLiteral("rss_closed_%1").arg(c);
        if (!r.contains(key))
            continue;
        const qint64 v = r.value(key).toLongLong();
        all = all && v > 0;
        // Compares magnitudes but keeps the sign: from a base of 90000 KiB, readings of 90400 and
        // then 89300 give -700, printed as -0.68 MiB.
        if (qAbs(v - base) > qAbs(worst))
            worst = v - base;
    }
    // The child writes its cycle count last, so a child that died or was stopped early leaves 0
    // here and fails.
    const bool ok = r.value("cycles").toInt() == cycles && all;
    if (!ok)
        note(QStringLiteral("cards: %1 of %2 open/close cycles done")
                 .arg(r.value("cycles"))
                 .arg(cycles));
    QStringList open, closed;
    for (int c = 1; c <= cycles; ++c) {
        if (r.contains(QStringLiteral("rss_open_%1").arg(c))) {
            open << QStringLiteral("%1:%2").arg(c).arg(
                r.value(QStringLiteral("rss_open_%1").arg(c)));
            closed << QStringLiteral("%1:%2").arg(c).arg(
                r.value(QStringLiteral("rss_closed_%1").arg(c)));
        }
    }
    note(QStringLiteral("cards: resident KiB before any card %1; with %2 cards open by cycle: %3")
             .arg(r.value("rss_none"))
             .arg(kMany)
             .arg(open.join(' ')));
    note(QStringLiteral("cards: resident KiB with the cards closed by cycle: %1")
             .arg(closed.join(' ')));
    const double drift = double(worst) / 1024.0;
    add(QStringLiteral("RSS drift, cycles %1..%2 of %3 cards open/closed")
            .arg(from)
            .arg(cycles)
            .arg(kMany),
        QStringLiteral("%1 MiB").arg(drift, 0, 'f', 2), "within +-1 MiB", ok && qAbs(drift) <= 1.0);
}

// Times each sample from the start of a headset to the Show event of its card. Every sample has a
// headset and a tool process of its own, so no card or scanner state carries over.
void Bench::bench_detection()
{
    if (!wanted("detection"))
        return;
    QList<double> samples;
    // The waits before the headset starts run 1500, 1873, 2246, 1619 ms and so on: at least 1.5 s
    // for the tool to come up, plus a shifting part.
    for (int i = 0; i < _opt.detectionSamples; ++i) {
        // Created but not started: the tool needs the path at its launch, while the headset must
        // stay quiet until the clock is read.
        Headsets hs = make_headsets("DET", 1, false, false, false);
        ToolRun run;
        // The card manager in a child of ours, which notes the card's Show event itself.
        start_tool(run, hs[0]->path(), true);
        // A different phase of the scanner's one-second idle loop for every sample.
        QThread::msleep(ulong(1500 + (i * 373) % 1000));
        // The child stamps its line with the same monotonic clock, which is common to all
        // processes, so the two times can be subtracted. Polling delays only the discovery of the
        // line, not the time in it.
        const qint64 t0 = bench_now_us();
        hs[0]->start();
        qint64 shown = -1;
        // 3000 polls of 5 ms make the 15 s limit.
        for (int k = 0; k < 3000 && shown < 0; ++k) {
            QThread::msleep(5);
            for (const QString &line : run.progress().split('\n')) {
                if (line.startsWith(QLatin1String("shown ")))
                    shown = line.split(' ').value(1).toLongLong();
            }
        }
        run.process.kill();
        run.process.waitForFinished(5000);
        if (shown > 0)
            samples.append(double(shown - t0) / 1000.0);
        else
            note("detection: a card was not opened within 15 s");
    }
    const double med = percentile(samples, 50);
    const double p90 = percentile(samples, 90);
    QStringList all;
    for (double s : samples)
        all << QString::number(s, 'f', 0);
    note("detection samples (ms): " + all.join(' ') +
         " (the scanner and card manager as the main window runs them; to the card's Show "
         "event)");
    // A card that never came leaves no sample and would flatter the percentiles, so both rows also
    // need the full number of samples.
    const bool complete = samples.size() == _opt.detectionSamples;
    add(QStringLiteral("detection median (%1 samples)").arg(samples.size()),
        QStringLiteral("%1 ms").arg(med, 0, 'f', 0), "<= 300 ms",
        complete && !samples.isEmpty() && med <= 300);
    add(QStringLiteral("detection p90 (%1 samples)").arg(samples.size()),
        QStringLiteral("%1 ms").arg(p90, 0, 'f', 0), "<= 600 ms",
        complete && !samples.isEmpty() && p90 <= 600);
}
// Compares the peak memory of two radio upgrades that differ in firmware size. Each runs in its
// own child, because a process's peak never falls again. The larger firmware has 3840 KiB more
// data, so a tool that held it all in memory would exceed the 1024 KiB limit.
void Bench::bench_memory()
{
    if (!wanted("memory"))
        return;
    // Memory does not depend on the line: the headsets answer as fast as they can.
    Headsets a = make_headsets("MEM", 1, false, false, true);
    auto small = run_child("upgrade", _work, {"--ports", ports_of(a), "--rtx"}, 600000);
    // The child reports this when it was built without the upgrade worker; the row is then entered
    // as not measured, and the second run is skipped.
    if (small.contains("unavailable")) {
        add("peak RSS 4 MiB - 256 KiB spihex", "upgrade worker not built", "-", false, false);
        return;
    }
    Headsets b = make_headsets("MEM", 1, false, false, true);
    auto large = run_child("upgrade", _work4m, {"--ports", ports_of(b), "--rtx"}, 600000);
    check_violations(a, "memory 256 KiB");
    check_violations(b, "memory 4 MiB");
    const bool ok = small.value("ok").toInt() == 1 && large.value("ok").toInt() == 1;
    if (!ok)
        note("memory: a radio upgrade failed");
    // A missing value converts to 0, which the row rejects. A negative difference passes, as only
    // growth is limited.
    const qint64 s = small.value("peak_rss_kib").toLongLong();
    const qint64 l = large.value("peak_rss_kib").toLongLong();
    note(QStringLiteral("memory: peak RSS %1 KiB (256 KiB spihex), %2 KiB (4 MiB spihex)")
             .arg(s)
             .arg(l));
    add("peak RSS 4 MiB - 256 KiB spihex", QStringLiteral("%1 KiB").arg(l - s), "<= 1024 KiB",
        ok && s > 0 && l > 0 && l - s <= 1024);
}
