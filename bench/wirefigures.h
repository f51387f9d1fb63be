#ifndef WIREFIGURES_H
#define WIREFIGURES_H

#include "emutypes.h"

#include <QList>
#include <QString>

#include <functional>

// Line figures of one request/answer phase (the MCU blocks, the radio program frames), taken
// from the headset's record of every chunk the tool wrote and every answer it sent.
struct PhaseFigures
{
    bool found = false;
    int exchanges = 0;       // answers of the phase
    qint64 lineBytes = 0;    // bytes both ways from the phase's first request to its last answer
    double idealMs = 0;      // their line time at 10 bits a byte
    double measuredMs = 0;   // first request in .. last answer out
    double efficiency = 0;   // idealMs / measuredMs
    double turnMedianMs = 0; // host turnaround: answer out .. next request in
    double turnP10Ms = 0;
    double turnP90Ms = 0;
    double turnP99Ms = 0;
    double turnMaxMs = 0;
    // Where the time over the line time went: between an answer and the next request (the tool,
    // its port and the pty) and between a request's last byte on the line and its answer's (the
    // emulated headset).
    double hostMs = 0;
    double headsetMs = 0;
};

// isPhaseAnswer tells the phase's answers by their first bytes. The phase begins with the first
// chunk the tool wrote after the answer that precedes the phase's first answer.
PhaseFigures phase_figures(const QList<emu::WireMark> &marks,
                           const std::function<bool(const QByteArray &head)> &isPhaseAnswer,
                           int baud);

// The MCU blocks (answers AA DD A3, at 115200 baud) and the radio program frames (confirms
// 46 .. .. 12, at 230400 baud) of a role switch.
PhaseFigures mcu_block_phase(const QList<emu::WireMark> &marks);
PhaseFigures radio_program_phase(const QList<emu::WireMark> &marks);

// A fraction as a percentage with two decimals ("99.64 %").
QString percent(double fraction);

// Nearest-rank percentile (0..100) of values; 0 for none.
double percentile(QList<double> values, double p);

#endif // WIREFIGURES_H
