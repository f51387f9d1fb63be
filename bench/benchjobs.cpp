// The job figures of the benchmark: configuration and role switch (with its line phases), each
// for one headset and for several at once.
#include "bench.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

namespace {

// The tool's CPU time per headset, in percent of one core, over a job run of elapsedUs.
double cpu_per_headset(const QHash<QString, QString> &r, int headsets)
{
    // For example, 1.6 s of CPU time over a 10 s run with 32 headsets is 16 % of a core, or 0.5 %
    // each. Without a run time the result is -1, which the CPU row rejects.
    const double elapsed = r.value("elapsed_us").toDouble();
    return elapsed > 0 && headsets > 0 ? 100.0 * r.value("cpu_us").toDouble() / elapsed / headsets
                                       : -1;
}

} // namespace

// Runs the configuration job on 1, 8 and 32 headsets at once and divides each time by that of the
// single one. The order matters: the first round supplies the divisor for the others.
void Bench::bench_config()
{
    if (!wanted("config"))
        return;
    Headsets hs = make_headsets("CFG", kMany, true, false, true);
    double t1 = 0;
    for (const int n : {1, kHeadsets, kMany}) {
        // One set of 32 headsets serves all three rounds, each using the first n ports, so the
        // records of the round before are dropped first.
        for (auto &h : hs)
            h->clear_records();
        auto r = run_child("config", _work, {"--ports", ports_of(hs, n)}, 120000);
        check_violations(hs, QStringLiteral("config %1").arg(n));
        const double t = r.value("elapsed_us").toDouble() / 1000.0;
        const bool ok = r.value("ok").toInt() == n;
        if (!ok)
            note(QStringLiteral("config: %1 of %2 jobs succeeded").arg(r.value("ok")).arg(n));
        scale(n, "configure ms", QString::number(t, 'f', 0));
        if (n == 1) {
            // A failed single run leaves 0 as the divisor. The ratio then becomes 0 as well, and
            // the later rows fail instead of being compared with a bad base.
            t1 = ok ? t : 0;
            add("configure 1 headset (ms)", QString::number(t, 'f', 0), "-", true, false);
            continue;
        }
        // If one headset takes 400 ms, 32 at once may take 440 ms: 420 ms gives 1.050 and passes,
        // 450 ms gives 1.125 and fails.
        const double ratio = t1 > 0 ? t / t1 : 0;
        scale(n, "configure / 1", QString::number(ratio, 'f', 3));
        add(QStringLiteral("configure %1 at once / 1").arg(n),
            QStringLiteral("%1 (%2 ms)").arg(ratio, 0, 'f', 3).arg(t, 0, 'f', 0), "<= 1.10",
            ok && ratio > 0 && ratio <= 1.10);
    }
}

// Splits the waiting into the tool's share and the emulated headset's share, which tells whether a
// low efficiency comes from the tool at all. A phase that was not found has no times to print.
void Bench::note_split(const QString &name, const PhaseFigures &f)
{
    if (!f.found)
        return;
    note(QStringLiteral("%1: %2 ms over the line time, %3 ms from an answer to the next request "
                        "(tool and pty), %4 ms from a request to its answer (emulated headset)")
             .arg(name)
             .arg(f.measuredMs - f.idealMs, 0, 'f', 1)
             .arg(f.hostMs, 0, 'f', 1)
             .arg(f.headsetMs, 0, 'f', 1));
}

void Bench::bench_upgrade()
{
    if (!wanted("upgrade"))
        return;
    double t1 = 0;
    for (const int n : {1, kHeadsets, kMany}) {
        Headsets hs = make_headsets("UPG", n, true, false, true);
        auto r = run_child("upgrade", _work, {"--ports", ports_of(hs), "--mcu", "--rtx"}, 1800000);
        if (r.contains("unavailable")) {
            add("MCU block / radio program phases", "upgrade worker not built", "-", false, false);
            return;
        }
        check_violations(hs, QStringLiteral("switch %1").arg(n));
        const bool ok = r.value("ok").toInt() == n;
        if (!ok)
            note(
                QStringLiteral("switch %1: %2 of %1 upgrades succeeded").arg(n).arg(r.value("ok")));
        const double t = r.value("elapsed_us").toDouble() / 1000.0;
        const double cpu = cpu_per_headset(r, n);
        scale(n, "switch ms", QString::number(t, 'f', 0));
        scale(n, "tool CPU / headset", QStringLiteral("%1 %").arg(cpu, 0, 'f', 2));

        // The worst phase of any headset of the run, and the phases of one headset in detail.
        PhaseFigures worstMcu, worstRtx;
        worstMcu.efficiency = worstRtx.efficiency = 2;
        bool found = true;
        bool paced = true;
        for (const auto &h : hs) {
            const QList<emu::WireMark> marks = h->wire_marks();
            const PhaseFigures m = mcu_block_phase(marks);
            const PhaseFigures x = radio_program_phase(marks);
            found = found && m.found && x.found;
            // A phase shorter than its line time would mean the emulator outran the line.
            paced = paced && m.measuredMs >= m.idealMs && x.measuredMs >= x.idealMs;
            if (m.efficiency < worstMcu.efficiency)
                worstMcu = m;
            if (x.efficiency < worstRtx.efficiency)
                worstRtx = x;
        }
        scale(n, "worst MCU blocks", percent(worstMcu.efficiency));
        scale(n, "worst radio program", percent(worstRtx.efficiency));
        scale(n, "worst turnaround p99",
              QStringLiteral("%1 ms").arg(qMax(worstMcu.turnP99Ms, worstRtx.turnP99Ms), 0, 'f', 3));
        if (n == 1) {
            t1 = ok ? t : 0;
            auto phase_rows = [&](const QString &name, const PhaseFigures &f) {
                if (!f.found) {
                    add(name, "phase not found", "-", false);
                    return;
                }
                note(QStringLiteral("%1: %2 exchanges, %3 bytes, ideal %4 ms, measured %5 ms; "
                                    "turnaround p10 %6, p90 %7, max %8 ms")
                         .arg(name)
                         .arg(f.exchanges)
                         .arg(f.lineBytes)
                         .arg(f.idealMs, 0, 'f', 1)
                         .arg(f.measuredMs, 0, 'f', 1)
                         .arg(f.turnP10Ms, 0, 'f', 3)
                         .arg(f.turnP90Ms, 0, 'f', 3)
                         .arg(f.turnMaxMs, 0, 'f', 2));
                note_split(name, f);
                // The emulator paces the line at the baud rate: were the phase shorter than its
                // line time, the efficiency and turnarounds would measure the emulator.
                add(name + " paced at line speed",
                    QStringLiteral("%1 of %2 ms")
                        .arg(f.measuredMs, 0, 'f', 0)
                        .arg(f.idealMs, 0, 'f', 0),
                    ">= line time", f.measuredMs >= f.idealMs);
                add(name + " efficiency", percent(f.efficiency), ">= 99.0 %",
                    ok && f.efficiency >= 0.99);
                add(name + " turnaround median",
                    QStringLiteral("%1 ms").arg(f.turnMedianMs, 0, 'f', 3), "<= 1 ms",
                    ok && f.turnMedianMs <= 1.0);
                add(name + " turnaround p99", QStringLiteral("%1 ms").arg(f.turnP99Ms, 0, 'f', 3),
                    "<= 5 ms", ok && f.turnP99Ms <= 5.0);
            };
            phase_rows("MCU blocks 256 KiB @115200", mcu_block_phase(hs[0]->wire_marks()));
            phase_rows("radio program 256 KiB @230400", radio_program_phase(hs[0]->wire_marks()));
            add("switch 1 headset, MCU+radio (ms)", QString::number(t, 'f', 0), "-", true, false);
            continue;
        }
        note_split(QStringLiteral("switch %1 at once, worst MCU blocks").arg(n), worstMcu);
        note_split(QStringLiteral("switch %1 at once, worst radio program").arg(n), worstRtx);
        if (!paced)
            note(QStringLiteral("switch %1: a phase took less than its line time").arg(n));
        add(QStringLiteral("switch %1 at once: worst MCU blocks efficiency").arg(n),
            percent(worstMcu.efficiency), ">= 99.0 %",
            ok && found && paced && worstMcu.efficiency >= 0.99);
        add(QStringLiteral("switch %1 at once: worst radio program efficiency").arg(n),
            percent(worstRtx.efficiency), ">= 99.0 %",
            ok && found && paced && worstRtx.efficiency >= 0.99);
        const double ratio = t1 > 0 ? t / t1 : 0;
        scale(n, "switch / 1", QString::number(ratio, 'f', 3));
        add(QStringLiteral("switch %1 at once / 1").arg(n),
            QStringLiteral("%1 (%2 ms)").arg(ratio, 0, 'f', 3).arg(t, 0, 'f', 0), "<= 1.10",
            ok && t1 > 0 && ratio <= 1.10);
        if (n == kMany) {
            add(QStringLiteral("tool CPU per headset, %1 switching").arg(n),
                QStringLiteral("%1 % of a core").arg(cpu, 0, 'f', 3), "<= 1 %",
                ok && cpu >= 0 && cpu <= 1.0);
        }
    }
}
