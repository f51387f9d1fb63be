/*
 * Turns the program's arguments into an Options, on top of what the caller's object already holds.
 * The checks share one reason string: if it is empty at the end the call succeeds, otherwise it is
 * printed with the usage text and the call gives false.
 */
#include "benchoptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <cstdio>

namespace {

const char kUsage[] = "usage: k2918_bench [--quick] [--idle-seconds N] "
                      "[--only config,upgrade,station,serve,memory,idle,cards,detection]\n";

} // namespace

// opt is filled while the checks run, so after false it may be partly changed.
bool parse_options(const QStringList &args, Options *opt)
{
    QCommandLineParser parser;
    const QCommandLineOption quick(QStringLiteral("quick"));
    const QCommandLineOption idle(QStringLiteral("idle-seconds"), QString(), QStringLiteral("N"));
    const QCommandLineOption only(QStringLiteral("only"), QString(), QStringLiteral("FIGURES"));
    parser.addOptions({quick, idle, only});
    QString why;
    if (!parser.parse(args)) {
        why = parser.errorText();
    } else if (!parser.positionalArguments().isEmpty()) {
        why = QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments()[0]);
    } else {
        if (parser.isSet(quick)) {
            opt->idleSeconds = 10;
            opt->detectionSamples = 8;
            opt->cardCycles = 50;
        }
        // Comes after --quick so that a given length wins: --quick --idle-seconds 20 leaves 20
        // seconds, with the smaller sample and cycle counts kept.
        if (parser.isSet(idle)) {
            bool ok = false;
            const int seconds = parser.value(idle).toInt(&ok);
            if (ok && seconds > 0)
                opt->idleSeconds = seconds;
            else
                why = QStringLiteral("--idle-seconds wants a whole number above 0, got \"%1\"")
                          .arg(parser.value(idle));
        }
        const QStringList known = {"config", "upgrade", "station", "serve",
                                   "memory", "idle",    "cards",   "detection"};
        // Without --only the value is empty and no part is left, so the list stays empty.
        // "idle,,cards" gives two figures.
        for (const QString &figure : parser.value(only).split(',', Qt::SkipEmptyParts)) {
            if (!known.contains(figure))
                why = QStringLiteral("--only knows no figure \"%1\"").arg(figure);
            opt->only.append(figure);
        }
    }
    if (why.isEmpty())
        return true;
    fprintf(stderr, "k2918_bench: %s\n%s", qPrintable(why), kUsage);
    return false;
}
