#include "stationoptions.h"

#include "stationexit.h"

#include "Module/jobvocabulary.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDate>
#include <QDir>
#include <QVector>

namespace {

using Command = StationOptions::Command;

const char kProgram[] = "k2918-station";

// Every option of the station. A command's parser knows the common ones and its own only, so
// an option of another command is refused by the parser of the command it was given to.
enum class Opt
{
    All,
    To,
    SwitchTo,
    Configure,
    DryRun,
    Since,
    Until,
    Port,
    Job,
    Result,
    Csv,
    Json,
    Names,
    Listen,
    TokenFile,
    Dir,
    Quiet,
    Verbose,
    Trace,
    TraceShort, // -vv, which Qt's usage would show as --vv: left out of the usage
    Help,
    Version
};

struct OptionInfo
{
    Opt id;
    QStringList names; // the long name last
    QString valueName; // empty: a switch without value
    QString description;
};

const QVector<OptionInfo> &options()
{
    static const QVector<OptionInfo> kOptions = {
        {Opt::All, {"all"}, {}, "Every headset on the ports, instead of naming them."},
        {Opt::To, {"to"}, "master|slave", "The role to write to the headsets."},
        {Opt::SwitchTo,
         {"switch-to"},
         "master|slave",
         "Switch each headset plugged in to this role (one that has it is left alone)."},
        {Opt::Configure, {"configure"}, {}, "Configure each headset plugged in (before a switch)."},
        {Opt::DryRun,
         {"dry-run"},
         {},
         "Identify each headset and check what would be flashed (files, sizes, SHA-256, trust); "
         "send nothing else."},
        {Opt::Since, {"since"}, "YYYY-MM-DD", "Only the rows from that day on."},
        {Opt::Until, {"until"}, "YYYY-MM-DD", "Only the rows up to that day (that day included)."},
        {Opt::Port,
         {"port"},
         "PORT",
         "Only the rows of that port (a name, a link to it or a glob; may be repeated)."},
        {Opt::Job, {"job"}, "JOB", "Only the rows of that job: configure, switch or verify."},
        {Opt::Result,
         {"result"},
         "RESULT",
         "Only the rows with that result: ok, failed or stopped."},
        {Opt::Csv,
         {"csv"},
         "FILE",
         "Write the rows to FILE (- for the standard output) as CSV (RFC 4180, a header row, CR LF "
         "line ends)."},
        {Opt::Json, {"json"}, {}, "JSON Lines on standard output, one object a line."},
        {Opt::Names,
         {"names"},
         {},
         "Only the names of the ports a scan would ask, one a line; no headset is asked."},
        {Opt::Listen,
         {"listen"},
         "HOST:PORT",
         "Serve the page there (default 127.0.0.1:8918; port 0: any free one). An address that "
         "is not a loopback one needs --token-file."},
        {Opt::TokenFile,
         {"token-file"},
         "FILE",
         "Ask every request for the token that FILE holds (its first line)."},
        {Opt::Dir, {"dir"}, "DIR", "The working folder (default: the current folder)."},
        {Opt::Quiet, {"q", "quiet"}, {}, "The results only: no progress lines, no messages."},
        {Opt::Verbose,
         {"v"},
         {},
         "The log's lines on standard error as well (-vv: the byte traces too)."},
        // --verbose always printed the FIFO module's byte notes beside the log: it stays that.
        {Opt::Trace,
         {"verbose"},
         {},
         "The log's lines and the byte traces on standard error as well (also -vv)."},
        {Opt::TraceShort, {"vv"}, {}, "The same as --verbose."},
        {Opt::Help, {"h", "help"}, {}, "This usage; after a command, that command's."},
        {Opt::Version, {"V", "version"}, {}, "The station's version and build."},
    };
    return kOptions;
}

const OptionInfo &info(Opt id)
{
    for (const OptionInfo &o : options()) {
        if (o.id == id)
            return o;
    }
    return options().first();
}

QString name(Opt id)
{
    return info(id).names.last();
}

// The option named so on the command line (without its dashes), or nullptr.
const OptionInfo *find_option(const QString &text)
{
    for (const OptionInfo &o : options()) {
        if (o.names.contains(text))
            return &o;
    }
    return nullptr;
}

const QVector<Opt> kCommon = {Opt::Dir,        Opt::Quiet, Opt::Verbose, Opt::Trace,
                              Opt::TraceShort, Opt::Help,  Opt::Version};

struct CommandInfo
{
    Command command;
    const char *name;
    const char *synopsis;
    const char *summary;
    QVector<Opt> options; // besides the common ones
    bool takesPorts;
};

const QVector<CommandInfo> &commands()
{
    static const QVector<CommandInfo> kCommands = {
        {Command::List,
         "list",
         "[--json | --names]",
         "One scan: the headsets with their identity and what a switch would write.",
         {Opt::Json, Opt::Names},
         false},
        {Command::Configure,
         "configure",
         "[--json] (--all | PORT...)",
         "Configures the named headsets (or all) at once from the settings.",
         {Opt::All, Opt::Json},
         true},
        {Command::Switch,
         "switch",
         "--to master|slave [--dry-run] [--json] (--all | PORT...)",
         "Switches the named headsets (or all) to the role; one that has it is skipped.",
         {Opt::To, Opt::DryRun, Opt::All, Opt::Json},
         true},
        {Command::Verify,
         "verify",
         "[--json] (--all | PORT...)",
         "Compares each headset's radio with its role's catalogue firmware, writing nothing.",
         {Opt::All, Opt::Json},
         true},
        {Command::Watch,
         "watch",
         "[--configure] [--switch-to master|slave] [--json]",
         "Until SIGINT, SIGTERM or SIGHUP: the chosen jobs once on each headset plugged in.",
         {Opt::Configure, Opt::SwitchTo, Opt::Json},
         false},
        {Command::Records,
         "records",
         "[--since YYYY-MM-DD] [--until YYYY-MM-DD] [--port PORT] [--job JOB] [--result RESULT] "
         "[--csv FILE|-] [--json]",
         "The service record: a table, JSON Lines or a CSV file.",
         {Opt::Since, Opt::Until, Opt::Port, Opt::Job, Opt::Result, Opt::Csv, Opt::Json},
         false},
        {Command::Firmware,
         "firmware",
         "[--json]",
         "The catalogue's firmware per hardware and role: versions, files, SHA-256, trust.",
         {Opt::Json},
         false},
        {Command::Init,
         "init",
         "DIR",
         "Makes DIR a working folder: settings/, internal_upg/ and records/ in it.",
         {},
         false},
        {Command::Serve,
         "serve",
         "[--listen HOST:PORT] [--token-file FILE] [--configure] [--switch-to master|slave] "
         "[--json]",
         "As watch, and serves a web page of the tray and the service record.",
         {Opt::Listen, Opt::TokenFile, Opt::Configure, Opt::SwitchTo, Opt::Json},
         false},
    };
    return kCommands;
}

const CommandInfo *find_command(const QString &text)
{
    for (const CommandInfo &c : commands()) {
        if (text == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

const CommandInfo *find_command(Command command)
{
    for (const CommandInfo &c : commands()) {
        if (c.command == command)
            return &c;
    }
    return nullptr;
}

bool owns(const CommandInfo &command, Opt id)
{
    return command.options.contains(id) || kCommon.contains(id);
}

void add_options(QCommandLineParser *parser, const QVector<Opt> &ids)
{
    for (Opt id : ids) {
        const OptionInfo &o = info(id);
        QCommandLineOption option(o.names, o.description, o.valueName);
        if (id == Opt::TraceShort)
            option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser->addOption(option);
    }
}

// Single-dash words stay whole: "-bogus" is one unknown option, named as it was typed.
void set_up(QCommandLineParser *parser)
{
    parser->setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
}

// The parser of one command: its options and the common ones.
void command_parser(QCommandLineParser *parser, const CommandInfo &command)
{
    set_up(parser);
    add_options(parser, command.options);
    add_options(parser, kCommon);
    if (command.takesPorts)
        parser->addPositionalArgument(QStringLiteral("PORT"),
                                      QStringLiteral("A headset's serial port: as list shows it, a "
                                                     "link to it, the device a link points to, "
                                                     "or a quoted glob."),
                                      QStringLiteral("(--all | PORT...)"));
    if (command.command == Command::Init)
        parser->addPositionalArgument(QStringLiteral("DIR"),
                                      QStringLiteral("The folder, made when it does not exist."));
    parser->setApplicationDescription(QString::fromLatin1(command.summary));
}

// The parser that knows every option: it finds the command word and checks the values before
// the command's own parser judges which options belong.
void any_parser(QCommandLineParser *parser)
{
    set_up(parser);
    for (const OptionInfo &o : options())
        parser->addOption(QCommandLineOption(o.names, o.description, o.valueName));
}

// The numbers are those of StationJob::Plan::switchTo. The match is exact, so "Master" gives -1
// like any other word.
int role_of(const QString &text)
{
    if (text == QLatin1String("master"))
        return 0;
    if (text == QLatin1String("slave"))
        return 1;
    return -1;
}

// True when text is the vocabulary's name of one of the values.
template <typename T>
bool one_of(const QString &text, std::initializer_list<T> values, const char *(*name_of)(T))
{
    for (T value : values) {
        if (text == QLatin1String(name_of(value)))
            return true;
    }
    return false;
}

// "HOST:PORT" (the host may be an IPv6 address in brackets); false for anything else.
bool split_listen(const QString &text, QString *host, int *port)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    const QString h = text.left(colon);
    bool ok = false;
    const int p = text.mid(colon + 1).toInt(&ok);
    const bool bracketed = h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'));
    if (colon <= 0 || !ok || p < 0 || p > 65535 || (h.contains(QLatin1Char(':')) && !bracketed))
        return false;
    *host = h;
    *port = p;
    return true;
}

// The option an argument names ("--csv=x": csv), as the parser tells options from values.
QString option_name(const QString &argument)
{
    if (argument.size() < 2 || !argument.startsWith(QLatin1Char('-')))
        return QString();
    const int dashes = argument.startsWith(QLatin1String("--")) ? 2 : 1;
    return argument.mid(dashes).section(QLatin1Char('='), 0, 0);
}

// The values the station cannot take, each occurrence in turn: a value missing (the next
// argument was an option), a role or a date that is none.
bool check_values(const QCommandLineParser &parser, QString *error)
{
    for (Opt id : {Opt::Dir, Opt::To, Opt::SwitchTo, Opt::Since, Opt::Until, Opt::Port, Opt::Job,
                   Opt::Result, Opt::Csv, Opt::Listen, Opt::TokenFile}) {
        const QString option = QStringLiteral("--") + name(id);
        for (const QString &v : parser.values(name(id))) {
            if (v.startsWith(QLatin1String("--"))) {
                *error = option + QStringLiteral(" needs a value");
                return false;
            }
            if ((id == Opt::To || id == Opt::SwitchTo) && role_of(v) < 0) {
                *error = option + QStringLiteral(" takes master or slave, not ") + v;
                return false;
            }
            if ((id == Opt::Since || id == Opt::Until) &&
                (!QDate::fromString(v, Qt::ISODate).isValid() || v.size() != 10)) {
                *error = option + QStringLiteral(" takes a date YYYY-MM-DD, not ") + v;
                return false;
            }
            if (id == Opt::Job &&
                !one_of(v, {JobKind::Configure, JobKind::Switch, JobKind::Verify}, job_name)) {
                *error = QStringLiteral("--job takes configure, switch or verify, not ") + v;
                return false;
            }
            if (id == Opt::Result &&
                !one_of(v, {JobResult::Ok, JobResult::Failed, JobResult::Stopped}, result_name)) {
                *error = QStringLiteral("--result takes ok, failed or stopped, not ") + v;
                return false;
            }
            QString host;
            int port = 0;
            if (id == Opt::Listen && !split_listen(v, &host, &port)) {
                *error = QStringLiteral("--listen takes HOST:PORT, not ") + v;
                return false;
            }
        }
    }
    return true;
}

// Why the parser refused the line, in the station's words: the first argument that is an
// unknown option or a switch given a value, else a value before the value option that ends
// the line, else that one.
QString refusal(const QCommandLineParser &parser, const QStringList &args)
{
    const QStringList unknown = parser.unknownOptionNames();
    for (int i = 1; i < args.size() && args.at(i) != QLatin1String("--"); ++i) {
        const QString &a = args.at(i);
        const QString optionName = option_name(a);
        const OptionInfo *o = find_option(optionName);
        const bool valueForSwitch = o && o->valueName.isEmpty() && a.contains(QLatin1Char('='));
        if (!optionName.isEmpty() && (unknown.contains(optionName) || valueForSwitch))
            return QStringLiteral("unknown option ") + a;
        if (o && !o->valueName.isEmpty() && !a.contains(QLatin1Char('=')))
            ++i; // its value, whatever it looks like
    }
    QString valueError;
    if (!check_values(parser, &valueError))
        return valueError;
    const OptionInfo *last = find_option(option_name(args.value(args.size() - 1)));
    if (last && !last->valueName.isEmpty())
        return args.last() + QStringLiteral(" needs a value");
    return parser.errorText();
}

// "help [COMMAND]" or --help: whose usage. An unknown command after help is an error; before
// --help it asks for the whole usage, as it always did.
bool help_request(const QStringList &words, StationOptions *out, QString *error)
{
    out->help = true;
    if (words.value(0) != QLatin1String("help")) {
        const CommandInfo *c = find_command(words.value(0));
        out->command = c ? c->command : Command::None;
        return true;
    }
    if (words.size() > 2) {
        *error = QStringLiteral("help takes one command");
        return false;
    }
    if (words.size() == 1 || words.at(1) == QLatin1String("help"))
        return true;
    const CommandInfo *c = find_command(words.at(1));
    if (!c) {
        *error = QStringLiteral("unknown command ") + words.at(1);
        return false;
    }
    out->command = c->command;
    return true;
}

// The checks of the whole line against its command, in the order they were always made; any
// holds every option given, foreign the options the command's own parser refused.
bool check_command(const CommandInfo &c, const QCommandLineParser &any, const QStringList &ports,
                   const QStringList &foreign, QString *error)
{
    const QString command = QString::fromLatin1(c.name);
    const bool all = any.isSet(name(Opt::All));
    if (c.command == Command::Init) {
        if (ports.size() != 1) {
            *error = QStringLiteral("init needs one folder");
            return false;
        }
    } else if (!c.takesPorts && (all || !ports.isEmpty())) {
        *error = command + QStringLiteral(" takes no ports");
        return false;
    }
    if (c.takesPorts && all == !ports.isEmpty()) {
        *error = command + QStringLiteral(" needs --all or port names (not both)");
        return false;
    }
    // The last role option given names the fault.
    for (int i = foreign.size() - 1; i >= 0; --i) {
        if (foreign.at(i) == name(Opt::To) || foreign.at(i) == name(Opt::SwitchTo)) {
            *error = QStringLiteral("--") + foreign.at(i) + QStringLiteral(" does not belong to ") +
                     command;
            return false;
        }
    }
    if (c.command == Command::Switch && !any.isSet(name(Opt::To))) {
        *error = QStringLiteral("switch needs --to master or --to slave");
        return false;
    }
    if (foreign.contains(name(Opt::Configure))) {
        *error = QStringLiteral("--configure belongs to watch");
        return false;
    }
    if (foreign.contains(name(Opt::Since)) || foreign.contains(name(Opt::Csv))) {
        *error = QStringLiteral("--since and --csv belong to records");
        return false;
    }
    for (Opt id : {Opt::Until, Opt::Port, Opt::Job, Opt::Result}) {
        if (foreign.contains(name(id))) {
            *error = QStringLiteral("--") + name(id) + QStringLiteral(" belongs to records");
            return false;
        }
    }
    if (foreign.contains(name(Opt::Listen)) || foreign.contains(name(Opt::TokenFile))) {
        *error = QStringLiteral("--listen and --token-file belong to serve");
        return false;
    }
    if (!foreign.isEmpty()) {
        *error = QStringLiteral("unknown option --") + foreign.first();
        return false;
    }
    if (any.isSet(name(Opt::Quiet)) &&
        (any.isSet(name(Opt::Verbose)) || any.isSet(name(Opt::Trace)) ||
         any.isSet(name(Opt::TraceShort)))) {
        *error = QStringLiteral("-q and -v (or -vv) exclude each other");
        return false;
    }
    return true;
}

// The fields from the command's own parser, which took the line.
void take(const CommandInfo &c, const QCommandLineParser &own, const QStringList &ports,
          StationOptions *out)
{
    const auto isSet = [&](Opt id) { return owns(c, id) && own.isSet(name(id)); };
    const auto value = [&](Opt id) { return owns(c, id) ? own.value(name(id)) : QString(); };
    out->command = c.command;
    out->json = isSet(Opt::Json);
    out->names = isSet(Opt::Names);
    out->all = isSet(Opt::All);
    if (c.command == Command::Init)
        // Named from where the station was started, as --csv.
        out->initDir = QDir::current().absoluteFilePath(ports.value(0));
    else
        out->ports = ports;
    out->startDir = QDir::currentPath();
    const QString role = c.command == Command::Switch ? value(Opt::To) : value(Opt::SwitchTo);
    out->switchTo = role.isEmpty() ? -1 : role_of(role);
    out->configure = isSet(Opt::Configure);
    out->dryRun = isSet(Opt::DryRun);
    out->since = value(Opt::Since);
    out->until = value(Opt::Until);
    if (owns(c, Opt::Port))
        out->portFilters = own.values(name(Opt::Port));
    out->jobFilter = value(Opt::Job);
    out->resultFilter = value(Opt::Result);
    // The file is named from where the station was started, before --dir moves it.
    const QString csv = value(Opt::Csv);
    if (!csv.isEmpty())
        // "-" is the standard output, wherever --dir later points the working folder.
        out->csvFile = csv == QLatin1String("-") ? csv : QDir::current().absoluteFilePath(csv);
    out->dir = value(Opt::Dir);
    if (isSet(Opt::Trace) || isSet(Opt::TraceShort))
        out->verbosity = StationOptions::Verbosity::Trace;
    else if (isSet(Opt::Verbose))
        out->verbosity = StationOptions::Verbosity::Log;
    else if (isSet(Opt::Quiet))
        out->verbosity = StationOptions::Verbosity::Quiet;
    if (isSet(Opt::Listen))
        split_listen(value(Opt::Listen), &out->listenHost, &out->listenPort);
    const QString tokenFile = value(Opt::TokenFile);
    if (!tokenFile.isEmpty())
        out->tokenFile = QDir::current().absoluteFilePath(tokenFile);
}

// Qt's layout of a parser's options under the station's own usage lines.
QString laid_out(const QCommandLineParser &parser, const QString &usageLines)
{
    return usageLines + parser.helpText().section(QLatin1Char('\n'), 1);
}

QString commands_text()
{
    int width = 0;
    for (const CommandInfo &c : commands())
        width = qMax(width, int(qstrlen(c.name)));
    QString text = QStringLiteral("Commands:\n");
    for (const CommandInfo &c : commands())
        text += QStringLiteral("  %1  %2\n")
                    .arg(QString::fromLatin1(c.name), -width)
                    .arg(QString::fromLatin1(c.summary));
    text += QStringLiteral("  %1  %2\n")
                .arg(QStringLiteral("help"), -width)
                .arg(QStringLiteral("The usage of one command, with its options."));
    return text;
}

QString exit_text()
{
    QString text = QStringLiteral("Exit status:\n");
    for (StationExit status : kStationExits)
        text += QStringLiteral("  %1  %2\n")
                    .arg(exit_code(status))
                    .arg(QString::fromLatin1(exit_meaning(status)));
    // Not a status the program returns, but one a shell or a line script sees.
    text += QStringLiteral("  128 + N  a second stop signal N ended the program at once (130 for "
                           "SIGINT, 143 for SIGTERM)\n");
    return text;
}

} // namespace

bool StationOptions::parse(const QStringList &args, StationOptions *out, QString *error)
{
    *out = StationOptions();
    QCommandLineParser any;
    any_parser(&any);
    if (!any.parse(args)) {
        *error = refusal(any, args);
        return false;
    }
    if (!check_values(any, error))
        return false;
    const QStringList words = any.positionalArguments();
    const QString word = words.value(0);
    const bool helpWord = word == QLatin1String("help");
    if (any.isSet(name(Opt::Help)) || (helpWord && !any.isSet(name(Opt::Version))))
        return help_request(words, out, error);
    if (any.isSet(name(Opt::Version))) {
        out->version = true;
        return true;
    }
    const CommandInfo *c = find_command(word);
    if (!c) {
        *error = word.isEmpty() ? QStringLiteral("no command given")
                                : QStringLiteral("unknown command ") + word;
        return false;
    }
    // Refuses exactly the options of other commands, which the checks name.
    QCommandLineParser own;
    command_parser(&own, *c);
    const bool taken = own.parse(args);
    const QStringList ports = words.mid(1);
    if (!check_command(*c, any, ports, own.unknownOptionNames(), error))
        return false;
    if (!taken) {
        *error = own.errorText();
        return false;
    }
    take(*c, own, ports, out);
    return true;
}

QString StationOptions::synopsis()
{
    int width = 0;
    for (const CommandInfo &c : commands())
        width = qMax(width, int(qstrlen(c.name)));
    QString text;
    QString lead = QStringLiteral("usage: ");
    for (const CommandInfo &c : commands()) {
        text += lead + QStringLiteral("%1 %2 %3\n")
                           .arg(QLatin1String(kProgram))
                           .arg(QString::fromLatin1(c.name), -width)
                           .arg(QString::fromLatin1(c.synopsis));
        lead = QStringLiteral("       ");
    }
    text += lead + QStringLiteral("%1 %2 [COMMAND]\n")
                       .arg(QLatin1String(kProgram))
                       .arg(QStringLiteral("help"), -width);
    return text;
}

QString StationOptions::usage(Command command)
{
    QCommandLineParser parser;
    const CommandInfo *c = find_command(command);
    if (c) {
        command_parser(&parser, *c);
        return laid_out(parser, QStringLiteral("usage: %1 %2 %3\n")
                                    .arg(QLatin1String(kProgram))
                                    .arg(QString::fromLatin1(c->name))
                                    .arg(QString::fromLatin1(c->synopsis)));
    }
    set_up(&parser);
    add_options(&parser, kCommon);
    parser.setApplicationDescription(
        QStringLiteral("The service tool's headset jobs without a display, every headset at once,\n"
                       "in the tool's working folder (settings/, internal_upg/, debuglog.txt).\n"
                       "\n") +
        commands_text() +
        QStringLiteral("\n'%1 COMMAND --help' and '%1 help COMMAND' show a command's options.")
            .arg(QLatin1String(kProgram)));
    return laid_out(parser, synopsis()) + QStringLiteral("\n") + exit_text();
}
