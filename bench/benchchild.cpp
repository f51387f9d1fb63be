#include "benchchild.h"

#include "App/uartprobe.h"
#include "Module/cmd_test/test.h"
#include "Utilities/loghandler.h"
#include "benchfiles.h"
#include "transport/portname.h"
#include "windows/devcarddialog.h"
#include "windows/k2918resources.h"
#include "windows/uimanage.h"
#include "workfolder.h"

#if __has_include("App/upgradedev.h")
#include "App/upgradedev.h"
#define K2918_BENCH_HAVE_UPGRADE 1
#endif

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <time.h>

qint64 bench_now_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

namespace {

struct ChildArgs
{
    QString name;
    QString out;
    QStringList ports;
    bool mcu = false;
    bool rtx = false;
    int cycles = 0;
};

ChildArgs parse_args(int argc, char **argv)
{
    ChildArgs a;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        const QString next = i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1]) : QString();
        if (arg == "--child") {
            a.name = next;
            ++i;
        } else if (arg == "--out") {
            a.out = next;
            ++i;
        } else if (arg == "--ports") {
            a.ports = next.split(QLatin1Char(','), Qt::SkipEmptyParts);
            ++i;
        } else if (arg == "--cycles") {
            a.cycles = next.toInt();
            ++i;
        } else if (arg == "--mcu") {
            a.mcu = true;
        } else if (arg == "--rtx") {
            a.rtx = true;
        }
    }
    return a;
}

// Appends one line to the result file at once, so that a parent that kills us still has it.
void write_line(const QString &path, const QByteArray &line)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(line + '\n');
}

// This process's CPU time (user and system) in microseconds.
qint64 cpu_us()
{
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return qint64(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000 + ru.ru_utime.tv_usec +
           ru.ru_stime.tv_usec;
}

// Resident memory of this process in KiB (VmRSS), -1 when unknown.
qint64 rss_kib()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Runs this thread's events for ms milliseconds, or until done() holds.
void run_events(int ms, const std::function<bool()> &done = {})
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms && !(done && done())) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// Notes every device card the moment it is shown.
class ShowWatcher : public QObject
{
public:
    explicit ShowWatcher(const QString &out) : _out(out) {}

protected:
    bool eventFilter(QObject *obj, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *card = qobject_cast<DevCardDialog *>(obj)) {
                write_line(_out, "shown " + QByteArray::number(bench_now_us()) + ' ' +
                                     card->info().port.toUtf8());
            }
        }
        return false;
    }

private:
    QString _out;
};

// Counts the device cards shown.
class ShowCounter : public QObject
{
public:
    explicit ShowCounter(int *count) : _pCount(count) {}

protected:
    bool eventFilter(QObject *obj, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<DevCardDialog *>(obj))
            ++*_pCount;
        return false;
    }

private:
    int *_pCount;
};

int run_scan(const ChildArgs &a)
{
    ShowWatcher watcher(a.out);
    qApp->installEventFilter(&watcher);
    // As the main window does: the card manager opens the cards of a find, and the scanner is
    // stopped once headsets were found.
    UiManage::get_instance()->Start();
    UartProbe *probe = UartProbe::get_instance();
    QObject::connect(
        probe, &UartProbe::signal_find_dev, qApp, [] { UartProbe::get_instance()->Stop(); },
        Qt::QueuedConnection); // runs on the user-interface thread
    probe->Start();
    write_line(a.out, "started " + QByteArray::number(bench_now_us()));
    return qApp->exec();
}

int run_config(const ChildArgs &a)
{
    QList<Test *> jobs;
    int finished = 0;
    int ok = 0;
    QEventLoop loop;
    for (const QString &port : a.ports) {
        auto *job = new Test;
        job->set_port(port);
        // Queued: runs on this (the user-interface) thread.
        QObject::connect(
            job, &Test::signal_test_finished, &loop,
            [&](bool result) {
                ++finished;
                ok += result ? 1 : 0;
                if (finished == jobs.size())
                    loop.quit();
            },
            Qt::QueuedConnection);
        jobs.append(job);
    }
    QElapsedTimer clock;
    clock.start();
    const qint64 cpu0 = cpu_us();
    for (Test *job : qAsConst(jobs))
        job->start_job(Test::JOB_COUNTRY_CODE);
    loop.exec();
    const qint64 elapsed = clock.nsecsElapsed() / 1000;
    write_line(a.out, "elapsed_us " + QByteArray::number(elapsed));
    write_line(a.out, "cpu_us " + QByteArray::number(cpu_us() - cpu0));
    write_line(a.out, "ok " + QByteArray::number(ok));
    qDeleteAll(jobs);
    return 0;
}

int run_upgrade(const ChildArgs &a)
{
#ifdef K2918_BENCH_HAVE_UPGRADE
    // The emulated headsets are masters of hardware H1: the switch writes the slave firmware.
    UpgradeRequest req;
    req.role = 1;
    req.hardwareVersion = QStringLiteral("H1");
    req.targetMcuVersion = emu::catalogue_mcu_version(0, 1);
    req.targetRtxVersion = emu::catalogue_rtx_version(0, 1);
    req.currentMcuVersion = a.mcu ? QStringLiteral("V0.0.0.0") : req.targetMcuVersion;
    req.currentRtxVersion = a.rtx ? QStringLiteral("V0.0.0.0") : req.targetRtxVersion;

    QList<UpgradeDev *> workers;
    int finished = 0;
    int ok = 0;
    int lastProgress = 0;
    QEventLoop loop;
    for (const QString &port : a.ports) {
        auto *worker = new UpgradeDev(port);
        // Queued: runs on this thread, as the card's progress bar does.
        QObject::connect(
            worker, &UpgradeDev::signal_upg_progress, &loop,
            [&](int value) { lastProgress = value; }, Qt::QueuedConnection);
        // Queued: runs on this thread.
        QObject::connect(
            worker, &UpgradeDev::signal_upg_finished, &loop,
            [&](bool result) {
                ++finished;
                ok += result ? 1 : 0;
                if (finished == workers.size())
                    loop.quit();
            },
            Qt::QueuedConnection);
        workers.append(worker);
    }
    QElapsedTimer clock;
    clock.start();
    const qint64 cpu0 = cpu_us();
    for (UpgradeDev *worker : qAsConst(workers))
        worker->Start(req);
    loop.exec();
    const qint64 elapsed = clock.nsecsElapsed() / 1000;
    write_line(a.out, "elapsed_us " + QByteArray::number(elapsed));
    write_line(a.out, "cpu_us " + QByteArray::number(cpu_us() - cpu0));
    write_line(a.out, "ok " + QByteArray::number(ok));
    write_line(a.out, "peak_rss_kib " + QByteArray::number(peak_rss_kib()));
    write_line(a.out, "last_progress " + QByteArray::number(lastProgress));
    qDeleteAll(workers);
    return 0;
#else
    write_line(a.out, "unavailable 1");
    return 0;
#endif
}

// Opens a card for every port and closes them all again, cycles times, as the card manager does
// for a find and for a stop; notes the resident memory before any card, and with the cards open
// and closed after the first and the last cycle.
int run_cards(const ChildArgs &a)
{
    UiManage *ui = UiManage::get_instance();
    run_events(500);
    write_line(a.out, "rss_none " + QByteArray::number(rss_kib()));
    int shown = 0;
    ShowCounter counter(&shown);
    qApp->installEventFilter(&counter);
    int done = 0;
    for (int cycle = 1; cycle <= a.cycles; ++cycle) {
        ui->Start();
        shown = 0;
        for (const QString &port : a.ports) {
            DevInfo info;
            std::memset(&info, 0, sizeof(info));
            port_name_store(info.com, port);
            info.type = DEV_TYPE_MASTER;
            std::strncpy(info.dev, "k2918-BS", sizeof(info.dev) - 1);
            std::strncpy(info.hd, "H1", sizeof(info.hd) - 1);
            ui->add_card(info);
        }
        // Every card shown and its first job (the country code read) done.
        run_events(30000, [&] { return shown >= a.ports.size(); });
        run_events(300);
        const bool noted = cycle == 1 || cycle == a.cycles || cycle % 10 == 0;
        if (noted)
            write_line(a.out, "rss_open_" + QByteArray::number(cycle) + ' ' +
                                  QByteArray::number(rss_kib()));
        // The cards close inside the stop and delete themselves later.
        ui->Stop();
        run_events(30000, [] {
            const QWidgetList widgets = QApplication::topLevelWidgets();
            return std::none_of(widgets.cbegin(), widgets.cend(), [](QWidget *w) {
                return qobject_cast<DevCardDialog *>(w) != nullptr;
            });
        });
        run_events(300);
        if (noted)
            write_line(a.out, "rss_closed_" + QByteArray::number(cycle) + ' ' +
                                  QByteArray::number(rss_kib()));
        done = cycle;
    }
    qApp->removeEventFilter(&counter);
    write_line(a.out, "cycles " + QByteArray::number(done));
    return 0;
}

} // namespace

int run_bench_child(int argc, char **argv)
{
    const ChildArgs a = parse_args(argc, argv);
    QApplication app(argc, argv);
    // The tool's own log: every line goes to the standard output and to debuglog.txt.
    qInstallMessageHandler(log_message_handler);
    k2918_init_resources();
    int rc = 2;
    if (a.name == QLatin1String("scan"))
        rc = run_scan(a);
    else if (a.name == QLatin1String("config"))
        rc = run_config(a);
    else if (a.name == QLatin1String("upgrade"))
        rc = run_upgrade(a);
    else if (a.name == QLatin1String("cards"))
        rc = run_cards(a);
    fflush(stdout);
    // The singletons' teardown is not part of any figure.
    _Exit(rc);
}
