#ifndef BENCHOPTIONS_H
#define BENCHOPTIONS_H

#include <QStringList>

// What the benchmark was asked to measure, from its command line.
struct Options
{
    int idleSeconds = 60;
    int detectionSamples = 24;
    int cardCycles = 200; // open/close cycles of the cards' memory figure
    QStringList only;     // empty: every figure
};

// Reads the command line (the program's name first): false, after the reason and the usage text
// on the standard error, for anything it cannot take; a value that is not a number is never read
// as 0.
bool parse_options(const QStringList &args, Options *opt);

#endif // BENCHOPTIONS_H
