#ifndef STATIONOPTIONS_H
#define STATIONOPTIONS_H

#include <QString>
#include <QStringList>

// The station's command line, parsed.
struct StationOptions
{
    enum class Command
    {
        None,
        List,
        Configure,
        Switch,
        Watch,
        Records,
        Verify,
        Firmware,
        Init,
        Serve
    };
    Command command = Command::None;
    bool json = false;
    bool all = false;
    bool names = false; // list: the port names only, without a scan
    QStringList ports;
    QString startDir;        // the folder the station was started in (relative port names)
    int switchTo = -1;       // 0 master, 1 slave; -1 no switch
    bool configure = false;  // watch: configure each headset
    bool dryRun = false;     // switch: tell what would be flashed, send nothing but the probe
    QString since;           // records: YYYY-MM-DD
    QString until;           // records: YYYY-MM-DD, that day included
    QStringList portFilters; // records: names, links or globs of ports (any of them)
    QString jobFilter;       // records: configure or switch
    QString resultFilter;    // records: ok, failed or stopped
    QString csvFile;         // records: absolute path
    QString dir;             // working folder; empty: the current one
    QString initDir;         // init: the folder to lay out, absolute
    // What goes beside the results: nothing (-q), the progress and messages (the default),
    // the log's lines on standard error too (-v), and the byte traces as well (-vv, --verbose).
    enum class Verbosity
    {
        Quiet,
        Normal,
        Log,
        Trace
    };
    Verbosity verbosity = Verbosity::Normal;
    // serve: the address ("[::1]" for IPv6; port 0 is any free one) and the token file's
    // absolute path (empty: no token).
    QString listenHost = QStringLiteral("127.0.0.1");
    int listenPort = 8918;
    QString tokenFile;
    bool help = false; // the usage of command (None: the whole station's) is asked for
    bool version = false;

    // false and a one-line reason for a command line that is not one; help is then set when
    // the line asked for a usage, which the reason replaces.
    static bool parse(const QStringList &args, StationOptions *out, QString *error);
    // The usage lines of every command.
    static QString synopsis();
    // One command's usage with its options, or for None the whole station's: every command,
    // the common options and the exit statuses. Needs the application object (Qt's parser
    // lays the options out).
    static QString usage(Command command = Command::None);
};

#endif // STATIONOPTIONS_H
