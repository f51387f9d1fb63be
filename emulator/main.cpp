// k2918-emu: emulated K2918 headsets on pseudo-terminals, for demos and manual tests.
//   k2918-emu --dir DIR --headset NAME:DEVTYPE:MCU:HW:RTX [--headset ...] [fault options]
//   k2918-emu make-folder DIR
// Prints one line "NAME PATH" per headset, then runs until SIGINT or SIGTERM.
#include "headset.h"
#include "workfolder.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>
#include <signal.h>
#include <stdio.h>
#include <vector>

namespace {

const char kUsage[] =
    "usage: k2918-emu --dir DIR --headset NAME:DEVTYPE:MCU:HW:RTX [--headset ...]\n"
    "                 [--silent] [--wire-speed] [--latency MS] [--dribble] [--refuse-config]\n"
    "                 [--junk HEX] [--bad-checksum-once] [--wrong-region-crc]\n"
    "                 [--unplug-at EVENT] [--replug-after MS] [--fault-from EVENT]\n"
    "       k2918-emu make-folder DIR\n";

// Returns the exit status 2, so that main can return the call directly. An empty reason prints the
// usage text alone.
int usage_error(const QString &why)
{
    if (!why.isEmpty())
        fprintf(stderr, "k2918-emu: %s\n", qPrintable(why));
    fputs(kUsage, stderr);
    return 2;
}

// A number of milliseconds: a whole number, 0 or more; anything else is refused, not read as 0.
bool parse_ms(const QCommandLineParser &parser, const QCommandLineOption &option, int *out,
              QString *why)
{
    // An absent option counts as success and leaves *out untouched, so the default in the fault
    // settings stands.
    if (!parser.isSet(option))
        return true;
    const QString text = parser.value(option);
    bool ok = false;
    // toInt also clears ok for an empty text, a unit as in "10ms" and a number too large for int.
    const int value = text.toInt(&ok);
    if (!ok || value < 0) {
        *why = QStringLiteral("--%1 wants a whole number of milliseconds, got \"%2\"")
                   .arg(option.names().first(), text);
        return false;
    }
    *out = value;
    return true;
}

} // namespace

// Runs in one of two modes. Positional arguments select make-folder, which writes the folder,
// prints its path and ends. Otherwise the options fill one set of fault settings, each --headset
// starts a headset with them, and the main thread sleeps until a stop signal arrives. The exit
// status is 2 for a usage error, 1 when a folder or headset fails, and 0 otherwise.
int main(int argc, char **argv)
{
    // The parser is used without an application object, so the list is built here. It must include
    // the program name, because parse() skips the first entry.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    const QCommandLineOption dirOpt(QStringLiteral("dir"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption headsetOpt(QStringLiteral("headset"), QString(),
                                        QStringLiteral("NAME:DEVTYPE:MCU:HW:RTX"));
    const QCommandLineOption silentOpt(QStringLiteral("silent"));
    const QCommandLineOption wireOpt(QStringLiteral("wire-speed"));
    const QCommandLineOption latencyOpt(QStringLiteral("latency"), QString(), QStringLiteral("MS"));
    const QCommandLineOption dribbleOpt(QStringLiteral("dribble"));
    const QCommandLineOption refuseOpt(QStringLiteral("refuse-config"));
    const QCommandLineOption junkOpt(QStringLiteral("junk"), QString(), QStringLiteral("HEX"));
    const QCommandLineOption badChecksumOpt(QStringLiteral("bad-checksum-once"));
    const QCommandLineOption wrongCrcOpt(QStringLiteral("wrong-region-crc"));
    const QCommandLineOption unplugOpt(QStringLiteral("unplug-at"), QString(),
                                       QStringLiteral("EVENT"));
    const QCommandLineOption replugOpt(QStringLiteral("replug-after"), QString(),
                                       QStringLiteral("MS"));
    const QCommandLineOption faultFromOpt(QStringLiteral("fault-from"), QString(),
                                          QStringLiteral("EVENT"));
    parser.addOptions({dirOpt, headsetOpt, silentOpt, wireOpt, latencyOpt, dribbleOpt, refuseOpt,
                       junkOpt, badChecksumOpt, wrongCrcOpt, unplugOpt, replugOpt, faultFromOpt});
    // parse() reports an error through its return value, whereas process() would print it and end
    // the program itself; this way the usage text and the exit status stay ours.
    if (!parser.parse(args))
        return usage_error(parser.errorText());

    const QStringList positional = parser.positionalArguments();
    if (!positional.isEmpty()) {
        // Exactly two words and no options are accepted, so a stray word beside --headset ends in
        // the usage text instead of being ignored.
        if (positional.size() != 2 || positional[0] != QLatin1String("make-folder") ||
            !parser.optionNames().isEmpty())
            return usage_error(QString());
        if (!emu::make_work_folder(positional[1])) {
            fprintf(stderr, "k2918-emu: cannot write the working folder %s\n",
                    qPrintable(positional[1]));
            return 1;
        }
        printf("%s\n", qPrintable(positional[1]));
        return 0;
    }

    const QString dir = parser.value(dirOpt);
    const QStringList specs = parser.values(headsetOpt);
    if (dir.isEmpty() || specs.isEmpty())
        return usage_error(QString());
    // These settings are shared: each headset's configuration below is given the same ones, so a
    // fault cannot be aimed at a single headset from the command line.
    emu::Fault fault;
    fault.silent = parser.isSet(silentOpt);
    fault.wireSpeed = parser.isSet(wireOpt);
    fault.dribble = parser.isSet(dribbleOpt);
    fault.refuseConfig = parser.isSet(refuseOpt);
    fault.badChecksumOnce = parser.isSet(badChecksumOpt);
    fault.wrongRegionCrc = parser.isSet(wrongCrcOpt);
    // An option that was not given yields an empty string here.
    fault.unplugAt = parser.value(unplugOpt);
    fault.faultFrom = parser.value(faultFromOpt);
    QString why;
    // The first bad value ends the check, so why describes that option alone.
    if (!parse_ms(parser, latencyOpt, &fault.latencyMs, &why) ||
        !parse_ms(parser, replugOpt, &fault.replugAfterMs, &why))
        return usage_error(why);
    if (parser.isSet(junkOpt)) {
        // Pairs of hexadecimal digits only: QByteArray::fromHex would skip anything else silently.
        const QString hex = parser.value(junkOpt);
        // The plus sign demands at least one pair, so an empty value is refused as well. "0aFF"
        // passes and becomes the two bytes 0A FF; "0aF" has an odd digit and fails.
        static const QRegularExpression pairs(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
        if (!pairs.match(hex).hasMatch())
            return usage_error(
                QStringLiteral("--junk wants pairs of hexadecimal digits, got \"%1\"").arg(hex));
        fault.junkBeforeAnswers = QByteArray::fromHex(hex.toLatin1());
    }

    // block the stop signals before any thread starts, so that only sigwait below takes them
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit the signal mask of the thread that creates them, so this one call covers
    // those started later.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Owning pointers keep each headset at a fixed address while the vector grows, and destroy
    // those already started when a later one fails and main returns early.
    std::vector<std::unique_ptr<emu::Headset>> headsets;
    for (const QString &spec : specs) {
        // Empty parts are kept, so "A::1:2:3" still counts as five fields with an empty device
        // type. A colon cannot be part of a value.
        const QStringList f = spec.split(':');
        if (f.size() != 5) {
            fprintf(stderr, "k2918-emu: --headset wants NAME:DEVTYPE:MCU:HW:RTX, got %s\n",
                    qPrintable(spec));
            return 2;
        }
        emu::HeadsetConfig cfg;
        cfg.dir = dir;
        cfg.name = f[0];
        cfg.devType = f[1].toUtf8();
        cfg.mcuVersion = f[2].toUtf8();
        cfg.hwVersion = f[3].toUtf8();
        cfg.rtxVersion = f[4].toUtf8();
        cfg.fault = fault;
        auto h = std::make_unique<emu::Headset>(cfg);
        if (!h->start()) {
            fprintf(stderr, "k2918-emu: cannot start the headset %s\n", qPrintable(cfg.name));
            return 1;
        }
        printf("%s %s\n", qPrintable(cfg.name), qPrintable(h->path()));
        headsets.push_back(std::move(h));
    }
    // Output to a pipe is buffered in blocks, so without the flush a script waiting for the paths
    // would see nothing while the program sleeps below.
    fflush(stdout);

    int sig = 0;
    // A signal that arrived during start-up stays pending because it is blocked, and is taken here
    // at once.
    sigwait(&stopSignals, &sig);
    for (auto &h : headsets) {
        // The records are fetched and printed before the headset is stopped. Violations go to
        // stderr only and do not change the exit status.
        const QList<emu::Violation> v = h->violations();
        for (const emu::Violation &x : v)
            fprintf(stderr, "%s: violation: %s\n", qPrintable(h->path()), qPrintable(x.what));
        h->stop();
    }
    return 0;
}
