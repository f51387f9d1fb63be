// k2918-emu: emulated K2918 headsets on pseudo-terminals, for demos and manual tests.
//   k2918-emu --dir DIR --headset NAME:DEVTYPE:MCU:HW:RTX [--headset ...] [fault options]
//   k2918-emu make-folder DIR
// Prints one line "NAME PATH" per headset, then runs until SIGINT or SIGTERM.
#include "headset.h"
#include "workfolder.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>
#include <signal.h>
#include <stdio.h>
#include <vector>

namespace {

// Turns the command line into either a working folder or a set of running headsets. main parses
// the arguments once; a positional argument hands control to make_folder, otherwise read_fault
// fills one Fault that start_headsets copies into the configuration of each headset. main then
// sleeps until a stop signal arrives, reports the violations and stops the headsets. Exit status 2
// means a wrong command line, 1 that the work itself failed.
const char kUsage[] =
    "usage: k2918-emu --dir DIR --headset NAME:DEVTYPE:MCU:HW:RTX [--headset ...]\n"
    "                 [--silent] [--wire-speed] [--latency MS] [--dribble] [--refuse-config]\n"
    "                 [--junk HEX] [--bad-checksum-once] [--wrong-region-crc]\n"
    "                 [--unplug-at EVENT] [--replug-after MS] [--fault-from EVENT]\n"
    "       k2918-emu make-folder DIR\n";

// Returns the exit status, so that a caller can end with "return usage_error(...)". With an empty
// why only the usage text appears.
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
    // An absent option leaves *out untouched, so the default held by the caller stands.
    if (!parser.isSet(option))
        return true;
    const QString text = parser.value(option);
    bool ok = false;
    const int value = text.toInt(&ok);
    // "250" passes; "abc", "1.5" and a number too large for int clear ok, while "-5" converts and
    // is caught by the second test.
    if (!ok || value < 0) {
        *why = QStringLiteral("--%1 wants a whole number of milliseconds, got \"%2\"")
                   .arg(option.names().first(), text);
        return false;
    }
    *out = value;
    return true;
}

// The program's options, so that the steps below read them by name.
struct Options
{
    // The third argument, the value name, makes an option take a value; those built from a name
    // alone are plain switches.
    QCommandLineOption dir{QStringLiteral("dir"), QString(), QStringLiteral("DIR")};
    QCommandLineOption headset{QStringLiteral("headset"), QString(),
                               QStringLiteral("NAME:DEVTYPE:MCU:HW:RTX")};
    QCommandLineOption silent{QStringLiteral("silent")};
    QCommandLineOption wire{QStringLiteral("wire-speed")};
    QCommandLineOption latency{QStringLiteral("latency"), QString(), QStringLiteral("MS")};
    QCommandLineOption dribble{QStringLiteral("dribble")};
    QCommandLineOption refuse{QStringLiteral("refuse-config")};
    QCommandLineOption junk{QStringLiteral("junk"), QString(), QStringLiteral("HEX")};
    QCommandLineOption badChecksum{QStringLiteral("bad-checksum-once")};
    QCommandLineOption wrongCrc{QStringLiteral("wrong-region-crc")};
    QCommandLineOption unplug{QStringLiteral("unplug-at"), QString(), QStringLiteral("EVENT")};
    QCommandLineOption replug{QStringLiteral("replug-after"), QString(), QStringLiteral("MS")};
    QCommandLineOption faultFrom{QStringLiteral("fault-from"), QString(), QStringLiteral("EVENT")};

    // main registers exactly this list, so a new member must be added here too, or the parser
    // refuses the option as unknown.
    QList<QCommandLineOption> all() const
    {
        return {dir,  headset,     silent,   wire,   latency, dribble,  refuse,
                junk, badChecksum, wrongCrc, unplug, replug,  faultFrom};
    }
};

// "make-folder DIR", the only positional form
int make_folder(const QCommandLineParser &parser)
{
    const QStringList positional = parser.positionalArguments();
    // The size is tested first, so both indexes below exist. Options do not mix with this form:
    // "make-folder DIR --silent" ends with the usage text.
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

// The fault options, shared by every headset of the run.
bool read_fault(const QCommandLineParser &parser, const Options &opt, emu::Fault *fault,
                QString *why)
{
    fault->silent = parser.isSet(opt.silent);
    fault->wireSpeed = parser.isSet(opt.wire);
    fault->dribble = parser.isSet(opt.dribble);
    fault->refuseConfig = parser.isSet(opt.refuse);
    fault->badChecksumOnce = parser.isSet(opt.badChecksum);
    fault->wrongRegionCrc = parser.isSet(opt.wrongCrc);
    fault->unplugAt = parser.value(opt.unplug);
    fault->faultFrom = parser.value(opt.faultFrom);
    // The || stops at the first bad number, so *why names that one and the second option is not
    // looked at.
    if (!parse_ms(parser, opt.latency, &fault->latencyMs, why) ||
        !parse_ms(parser, opt.replug, &fault->replugAfterMs, why))
        return false;
    if (parser.isSet(opt.junk)) {
        // Pairs of hexadecimal digits only: QByteArray::fromHex would skip anything else silently.
        const QString hex = parser.value(opt.junk);
        static const QRegularExpression pairs(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
        // The + asks for at least one pair: "0aFF" gives the bytes 0A and FF, while "abc" is
        // refused for its odd digit.
        if (!pairs.match(hex).hasMatch()) {
            *why = QStringLiteral("--junk wants pairs of hexadecimal digits, got \"%1\"").arg(hex);
            return false;
        }
        fault->junkBeforeAnswers = QByteArray::fromHex(hex.toLatin1());
    }
    return true;
}

// Starts one headset per NAME:DEVTYPE:MCU:HW:RTX and prints its line; 0, or the exit status.
int start_headsets(const QString &dir, const QStringList &specs, const emu::Fault &fault,
                   std::vector<std::unique_ptr<emu::Headset>> *headsets)
{
    for (const QString &spec : specs) {
        // split keeps empty fields, so "A::1:2:3" still counts as five, while one colon too many
        // makes six and is refused.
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
        // On a failure here the headsets of earlier specs are already in the vector; main owns it
        // and destroys them on its way out.
        if (!h->start()) {
            fprintf(stderr, "k2918-emu: cannot start the headset %s\n", qPrintable(cfg.name));
            return 1;
        }
        // Must come before the move below, which leaves h empty.
        printf("%s %s\n", qPrintable(cfg.name), qPrintable(h->path()));
        headsets->push_back(std::move(h));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The program name stays in the list as its first element, because parse skips that one.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    const Options opt;
    parser.addOptions(opt.all());
    // parse, unlike process, does not end the program on an error, so the message and the status
    // stay with usage_error.
    if (!parser.parse(args))
        return usage_error(parser.errorText());
    // Tested before --dir and --headset, so a stray word among the options also lands in
    // make_folder and is refused there.
    if (!parser.positionalArguments().isEmpty())
        return make_folder(parser);

    const QString dir = parser.value(opt.dir);
    // values returns every --headset in command-line order; value would give only the last.
    const QStringList specs = parser.values(opt.headset);
    if (dir.isEmpty() || specs.isEmpty())
        return usage_error(QString());
    emu::Fault fault;
    QString why;
    if (!read_fault(parser, opt, &fault, &why))
        return usage_error(why);

    // block the stop signals before any thread starts, so that only sigwait below takes them
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A new thread inherits this mask. One started earlier would keep the signals unblocked, and
    // their default action could end the process before the report below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::vector<std::unique_ptr<emu::Headset>> headsets;
    const int status = start_headsets(dir, specs, fault, &headsets);
    if (status != 0)
        return status;
    // Stdout is fully buffered when it is a pipe, so without this a script waiting for the paths
    // would see nothing while sigwait blocks.
    fflush(stdout);

    int sig = 0;
    // A signal that came while the headsets were starting is still pending and is taken at once.
    sigwait(&stopSignals, &sig);
    for (auto &h : headsets) {
        // Each headset is read out before its own stop. Violations go to stderr only and leave the
        // exit status at 0.
        const QList<emu::Violation> v = h->violations();
        for (const emu::Violation &x : v)
            fprintf(stderr, "%s: violation: %s\n", qPrintable(h->path()), qPrintable(x.what));
        h->stop();
    }
    return 0;
}
