// k2918-emu: emulated K2918 headsets on pseudo-terminals, for demos and manual tests.
//   k2918-emu --dir DIR --headset NAME:DEVTYPE:MCU:HW:RTX [--headset ...] [fault options]
//   k2918-emu make-folder DIR
// Prints one line "NAME PATH" per headset, then runs until SIGINT or SIGTERM.
#include "headset.h"
#include "workfolder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <signal.h>
#include <stdio.h>
#include <vector>

static void usage()
{
    fprintf(
        stderr,
        "usage: k2918-emu --dir DIR --headset NAME:DEVTYPE:MCU:HW:RTX [--headset ...]\n"
        "                 [--silent] [--wire-speed] [--latency MS] [--dribble] [--refuse-config]\n"
        "                 [--junk HEX] [--bad-checksum-once] [--wrong-region-crc]\n"
        "                 [--unplug-at EVENT] [--replug-after MS] [--fault-from EVENT]\n"
        "       k2918-emu make-folder DIR\n");
}

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.size() == 2 && args[0] == "make-folder") {
        if (!emu::make_work_folder(args[1])) {
            fprintf(stderr, "k2918-emu: cannot write the working folder %s\n", argv[2]);
            return 1;
        }
        printf("%s\n", qPrintable(args[1]));
        return 0;
    }

    QString dir;
    QStringList specs;
    emu::Fault fault;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        auto value = [&](QString &out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        QString v;
        if (a == "--dir" && value(v))
            dir = v;
        else if (a == "--headset" && value(v))
            specs << v;
        else if (a == "--silent")
            fault.silent = true;
        else if (a == "--wire-speed")
            fault.wireSpeed = true;
        else if (a == "--dribble")
            fault.dribble = true;
        else if (a == "--refuse-config")
            fault.refuseConfig = true;
        else if (a == "--bad-checksum-once")
            fault.badChecksumOnce = true;
        else if (a == "--wrong-region-crc")
            fault.wrongRegionCrc = true;
        else if (a == "--latency" && value(v))
            fault.latencyMs = v.toInt();
        else if (a == "--junk" && value(v))
            fault.junkBeforeAnswers = QByteArray::fromHex(v.toLatin1());
        else if (a == "--unplug-at" && value(v))
            fault.unplugAt = v;
        else if (a == "--fault-from" && value(v))
            fault.faultFrom = v;
        else if (a == "--replug-after" && value(v))
            fault.replugAfterMs = v.toInt();
        else {
            usage();
            return 2;
        }
    }
    if (dir.isEmpty() || specs.isEmpty()) {
        usage();
        return 2;
    }

    // block the stop signals before any thread starts, so that only sigwait below takes them
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::vector<std::unique_ptr<emu::Headset>> headsets;
    for (const QString &spec : specs) {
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
    fflush(stdout);

    int sig = 0;
    sigwait(&stopSignals, &sig);
    for (auto &h : headsets) {
        const QList<emu::Violation> v = h->violations();
        for (const emu::Violation &x : v)
            fprintf(stderr, "%s: violation: %s\n", qPrintable(h->path()), qPrintable(x.what));
        h->stop();
    }
    return 0;
}
