// k2918-station: the headset jobs from the command line, on the tool's core (no display).
#include "App/shutdown.h"
#include "Module/servicerecord.h"
#include "Module/settingmanage.h"
#include "Utilities/logcategories.h"
#include "Utilities/loghandler.h"
#include "platform/filelimits.h"
#include "station.h"
#include "stationexit.h"
#include "stationfirmware.h"
#include "stationinit.h"
#include "stationoptions.h"
#include "stationoutput.h"
#include "stationrecords.h"
#include "transport/fifo.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <memory>

namespace {

// What the command line asks before any job: an error, the help or the version (told here, the
// program's status in *rc), or the working folder to go to. False when the program is done.
bool take_options(const QStringList &args, StationOptions *options, int *rc)
{
    QString error;
    if (!StationOptions::parse(args, options, &error)) {
        // A help request for an unknown command is told in its one line.
        StationOutput::error_line(error);
        if (!options->help)
            fputs(StationOptions::synopsis().toUtf8().constData(), stderr);
        *rc = exit_code(StationExit::Setup);
        return false;
    }
    *rc = exit_code(StationExit::Ok);
    if (options->help) {
        fputs(StationOptions::usage(options->command).toUtf8().constData(), stdout);
        return false;
    }
    if (options->version) {
        printf("k2918-station %s\n", ServiceRecord::build_text().toUtf8().constData());
        return false;
    }
    if (!options->dir.isEmpty() &&
        (!QDir(options->dir).exists() || !QDir::setCurrent(options->dir))) {
        StationOutput::error_line(QStringLiteral("no such working folder: ") + options->dir);
        *rc = exit_code(StationExit::Setup);
        return false;
    }
    return true;
}

// The tool's teardown: every job has ended by now; the station (its jobs and their workers)
// goes after the scanner and before the hub. What the record could not keep is told on
// standard error: the rows whole (a script can store them later), and the rows that wait in
// the folder for the server. The program's status.
int finish(std::unique_ptr<Station> &station, int rc)
{
    ShutdownSteps steps;
    steps.release_jobs = [&station] { station.reset(); };
    shutdown_managers(steps);
    const ServiceRecord::Leftovers left = ServiceRecord::finish_instance();
    for (const ServiceRecord::Unstored &row : left.unstored)
        fprintf(stderr, "%s\n", ServiceRecord::unstored_json(row).toUtf8().constData());
    for (const ServiceRecord::Unsent &queue : left.unsent)
        StationOutput::warning_line(
            QStringLiteral("%1 row(s) not sent to the records server yet stay queued in %2")
                .arg(queue.rows)
                .arg(queue.path));
    if (!left.unstored.isEmpty() && rc == exit_code(StationExit::Ok))
        return exit_code(StationExit::RecordNotStored);
    return rc;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // With --json a script reads the standard output: a usage or set-up error is told there too.
    StationOutput::set_json_errors(app.arguments().contains(QStringLiteral("--json")));
    StationOptions options;
    int rc = exit_code(StationExit::Ok);
    if (!take_options(app.arguments(), &options, &rc))
        return rc;
    // Neither makes a log: a folder being laid out has none yet, and the shell's completion
    // must leave no debuglog.txt wherever a Tab was pressed.
    if (options.command == StationOptions::Command::Init)
        return station_init(options);
    if (options.command == StationOptions::Command::List && options.names)
        return station_port_names();
    // The log goes to debuglog.txt of the working folder as for the tool; standard output
    // carries the station's own results only. The log's echo goes to standard error with -v,
    // its byte traces and the FIFO module's notes with -vv (or --verbose) as well.
    using Verbosity = StationOptions::Verbosity;
    fifo_set_note_stream(options.verbosity == Verbosity::Trace ? stderr : nullptr);
    log_set_console(options.verbosity >= Verbosity::Log ? stderr : nullptr);
    log_set_console_traces(options.verbosity == Verbosity::Trace);
    StationOutput::set_quiet(options.verbosity == Verbosity::Quiet);
    keep_running_past_file_limits();
    raise_open_file_limit();
    // The station only reads the settings: it never writes the settings folder.
    SettingManage::set_read_only(true);
    qInstallMessageHandler(log_message_handler);
    qCDebug(lcStation, "k2918-station %s in %s", ServiceRecord::build_text().toUtf8().constData(),
            QDir::currentPath().toUtf8().constData());

    // With a shared server, rows an earlier run could not send go out now, beside the command.
    if (!ServiceRecord::server_url().isEmpty())
        ServiceRecord::get_instance();
    std::unique_ptr<Station> station;
    if (options.command == StationOptions::Command::Records) {
        rc = station_records(options);
    } else if (options.command == StationOptions::Command::Firmware) {
        rc = station_firmware(options);
    } else {
        station = std::make_unique<Station>(options);
        rc = station->run();
    }
    return finish(station, rc);
}
