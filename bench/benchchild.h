#ifndef BENCHCHILD_H
#define BENCHCHILD_H

#include <QtGlobal>

// The tool's side of a benchmark run, in a process of its own so that its CPU time and memory
// are the tool's alone (the emulated headsets stay in the parent). argv: --child NAME
// --out FILE [--ports P1,P2,..] [--mcu] [--rtx]. NAME is one of:
//   scan     the scanner and the card manager as the main window runs them; every card shown
//            is written to FILE as "shown <monotonic us> <port>"; runs until killed
//   config   one configuration job per port, all started at once
//   upgrade  one role switch (to the slave role) per port, all started at once
//   cards    --cycles N: opens a card for every port and closes them all, N times
// config, upgrade and cards write "key value" lines to FILE and exit.
int run_bench_child(int argc, char **argv);

// Microseconds on the monotonic clock (the emulator's clock as well).
qint64 bench_now_us();

#endif // BENCHCHILD_H
