/*
 * Measures how well one phase of a job used the serial line, from the marks of one headset's wire.
 * phase_figures finds the phase by its answers, compares the time it took with the time its bytes
 * need at the given baud rate, and splits the waiting into the tool's part and the headset's. The
 * two phase functions give it their answer pattern and rate; percentile sums up the tool's turn
 * times.
 */
#include "wirefigures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank, without interpolation: of 4 values, p 50 gives rank 2 and p 90 gives rank 4.
    // qBound keeps p 0 at rank 1.
    const int rank = qBound(1, int(std::ceil(p / 100.0 * values.size())), int(values.size()));
    return values.at(rank - 1);
}

PhaseFigures phase_figures(const QList<emu::WireMark> &marks,
                           const std::function<bool(const QByteArray &head)> &isPhaseAnswer,
                           int baud)
{
    PhaseFigures f;
    int first = -1;
    int last = -1;
    for (int i = 0; i < marks.size(); ++i) {
        if (!marks[i].fromTool && isPhaseAnswer(marks[i].head)) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0 || baud <= 0)
        return f;
    // The answer before the phase (file information, last sector erase) ends the preparation.
    int start = 0;
    // With the marks other answer, request, request, phase answer, first is 3 and start becomes 1:
    // the requests of the first exchange belong to the phase.
    for (int i = first - 1; i >= 0; --i) {
        if (!marks[i].fromTool) {
            start = i + 1;
            break;
        }
    }
    while (start < first && !marks[start].fromTool)
        ++start;
    if (start >= first)
        return f;

    QList<double> turns;
    // Ten bit times for a byte, about 86.8 us at 115200 baud.
    const double usPerByte = 10.0 * 1e6 / double(baud);
    // The line end of the request being received, as the headset paces it: a chunk follows the
    // one before it on the line, or comes in when it was read, whichever is later.
    double requestEndUs = -1;
    for (int i = start; i <= last; ++i) {
        const emu::WireMark &m = marks[i];
        f.lineBytes += m.bytes;
        if (m.fromTool) {
            requestEndUs = qMax(requestEndUs, double(m.tUs)) + m.bytes * usPerByte;
            continue;
        }
        if (requestEndUs >= 0)
            f.headsetMs += (double(m.tUs) - requestEndUs - m.bytes * usPerByte) / 1000.0;
        // Cleared so that a second chunk of the same answer is not counted as headset delay.
        requestEndUs = -1;
        if (!isPhaseAnswer(m.head))
            continue;
        ++f.exchanges;
        // What the tool sends after the last answer lies outside the phase, so that answer has no
        // turn.
        if (i == last)
            continue;
        for (int j = i + 1; j <= last; ++j) {
            if (marks[j].fromTool) {
                turns.append(double(marks[j].tUs - m.tUs) / 1000.0);
                f.hostMs += turns.last();
                break;
            }
        }
    }
    if (qEnvironmentVariableIsSet("K2918_BENCH_DUMP")) {
        for (int i = 0; i < turns.size(); ++i)
            fprintf(stderr, "turn %d %.3f\n", i, turns[i]);
    }
    f.found = true;
    // 11520 bytes at 115200 baud need 1000 ms; if the phase took 1010 ms, the efficiency is about
    // 0.99.
    f.idealMs = double(f.lineBytes) * 10.0 * 1000.0 / double(baud);
    f.measuredMs = double(marks[last].tUs - marks[start].tUs) / 1000.0;
    f.efficiency = f.measuredMs > 0 ? f.idealMs / f.measuredMs : 0;
    f.turnMedianMs = percentile(turns, 50);
    f.turnP10Ms = percentile(turns, 10);
    f.turnP90Ms = percentile(turns, 90);
    f.turnP99Ms = percentile(turns, 99);
    f.turnMaxMs = turns.isEmpty() ? 0 : *std::max_element(turns.begin(), turns.end());
    return f;
}

PhaseFigures mcu_block_phase(const QList<emu::WireMark> &marks)
{
    return phase_figures(
        marks,
        [](const QByteArray &h) {
            return h.size() >= 3 && quint8(h[0]) == 0xAA && quint8(h[1]) == 0xDD &&
                   quint8(h[2]) == 0xA3;
        },
        115200);
}

PhaseFigures radio_program_phase(const QList<emu::WireMark> &marks)
{
    return phase_figures(
        marks,
        [](const QByteArray &h) {
            return h.size() >= 4 && quint8(h[0]) == 0x46 && quint8(h[3]) == 0x12;
        },
        230400);
}

QString percent(double fraction)
{
    return QStringLiteral("%1 %").arg(100 * fraction, 0, 'f', 2);
}
