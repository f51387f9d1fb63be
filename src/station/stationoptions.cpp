/*
 * Turns the command line into a StationOptions value or a one-line error. parse() reads the
 * arguments in one pass into a local copy, finds the command, then checks that the options given
 * fit it. The caller's *out is written just before a true return; on false it is untouched and
 * *error holds the reason. The order of the checks matters, since ports, role and file options can
 * be judged only once the command is known.
 */
#include "stationoptions.h"

#include <QDate>
#include <QDir>

namespace {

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

} // namespace

QString StationOptions::usage()
{
    // The exit status lines have to stay in step with Station::Exit.
    return QStringLiteral(
        "usage: k2918-station list      [--json]\n"
        "       k2918-station configure [--json] (--all | PORT...)\n"
        "       k2918-station switch    --to master|slave [--json] (--all | PORT...)\n"
        "       k2918-station watch     [--configure] [--switch-to master|slave] [--json]\n"
        "       k2918-station records   [--since YYYY-MM-DD] [--csv FILE] [--json]\n"
        "common: --dir DIR (the working folder; default: the current folder), --verbose (log\n"
        "        lines on standard error), --help, --version\n"
        "exit status: 0 every job succeeded, 1 a job failed, 2 usage or set-up error,\n"
        "             3 --all found no headset\n");
}

bool StationOptions::parse(const QStringList &args, StationOptions *out, QString *error)
{
    StationOptions o;
    QString commandText;
    // The value after an option, or an error.
    auto value = [&](int &i, const QString &name, QString *v) {
        // The next argument counts as missing when it begins with two dashes, so "--dir --json" is
        // an error rather than a folder of that name. On success i moves on to the value, so the
        // main loop does not read it again.
        if (i + 1 >= args.size() || args.at(i + 1).startsWith(QLatin1String("--"))) {
            *error = name + QStringLiteral(" needs a value");
            return false;
        }
        *v = args.at(++i);
        return true;
    };
    QString csv;
    // Both --to and --switch-to write switchTo; the spelling is kept to check later that it
    // belongs to the command.
    QString roleOption;
    // Starts at 1 because the first argument is the program's own name.
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        QString v;
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
        } else if (a == QLatin1String("--version")) {
            o.version = true;
        } else if (a == QLatin1String("--json")) {
            o.json = true;
        } else if (a == QLatin1String("--verbose")) {
            o.verbose = true;
        } else if (a == QLatin1String("--all")) {
            o.all = true;
        } else if (a == QLatin1String("--configure")) {
            o.configure = true;
        } else if (a == QLatin1String("--dir")) {
            if (!value(i, a, &o.dir))
                return false;
        } else if (a == QLatin1String("--to") || a == QLatin1String("--switch-to")) {
            if (!value(i, a, &v))
                return false;
            o.switchTo = role_of(v);
            if (o.switchTo < 0) {
                *error = a + QStringLiteral(" takes master or slave, not ") + v;
                return false;
            }
            roleOption = a;
        } else if (a == QLatin1String("--since")) {
            if (!value(i, a, &o.since))
                return false;
            // The date test refuses days that do not exist, such as the 30th of February. The
            // length test refuses longer text that merely begins with a date, for instance one
            // with a time after it.
            if (!QDate::fromString(o.since, Qt::ISODate).isValid() || o.since.size() != 10) {
                *error = QStringLiteral("--since takes a date YYYY-MM-DD, not ") + o.since;
                return false;
            }
        } else if (a == QLatin1String("--csv")) {
            if (!value(i, a, &csv))
                return false;
        } else if (a.startsWith(QLatin1Char('-'))) {
            *error = QStringLiteral("unknown option ") + a;
            // This branch has to stay behind the known options, which begin with a dash as well.
            return false;
        } else if (commandText.isEmpty()) {
            // The first bare word is the command wherever it stands, so "--json list" works; later
            // ones are ports.
            commandText = a;
        } else {
            o.ports.append(a);
        }
    }
    // Help and version need no command, so they return before the checks below. The whole line has
    // been read by then, so an unknown option beside --help is still an error.
    if (o.help || o.version) {
        *out = o;
        return true;
    }
    static const struct
    {
        const char *name;
        Command command;
    } kCommands[] = {{"list", Command::List},
                     {"configure", Command::Configure},
                     {"switch", Command::Switch},
                     {"watch", Command::Watch},
                     {"records", Command::Records}};
    // A word that matches no name leaves the command at None, which the next test reports.
    for (const auto &c : kCommands) {
        if (commandText == QLatin1String(c.name))
            o.command = c.command;
    }
    if (o.command == Command::None) {
        *error = commandText.isEmpty() ? QStringLiteral("no command given")
                                       : QStringLiteral("unknown command ") + commandText;
        return false;
    }
    const bool takesPorts = o.command == Command::Configure || o.command == Command::Switch;
    if (!takesPorts && (o.all || !o.ports.isEmpty())) {
        *error = commandText + QStringLiteral(" takes no ports");
        return false;
    }
    // The two sides are equal in just the two wrong cases: --all together with ports (both true)
    // and neither of them (both false).
    if (takesPorts && o.all == !o.ports.isEmpty()) {
        *error = commandText + QStringLiteral(" needs --all or port names (not both)");
        return false;
    }
    // Without a role option this comes out as Watch, which does not matter because the test below
    // asks first whether one was given. "configure --to master" is refused here, since --to asks
    // for Switch.
    const Command roleCommand =
        roleOption == QLatin1String("--to") ? Command::Switch : Command::Watch;
    if (!roleOption.isEmpty() && o.command != roleCommand) {
        *error = roleOption + QStringLiteral(" does not belong to ") + commandText;
        return false;
    }
    // The role option was matched to the command above, so a role present here came from --to.
    if (o.command == Command::Switch && o.switchTo < 0) {
        *error = QStringLiteral("switch needs --to master or --to slave");
        return false;
    }
    // The option is not the command of the same name: "configure" runs once on chosen ports,
    // "--configure" tells watch what to do.
    if (o.command != Command::Watch && o.configure) {
        *error = QStringLiteral("--configure belongs to watch");
        return false;
    }
    if (o.command != Command::Records && (!o.since.isEmpty() || !csv.isEmpty())) {
        *error = QStringLiteral("--since and --csv belong to records");
        return false;
    }
    // The file is named from where the station was started, before --dir moves it.
    if (!csv.isEmpty())
        o.csvFile = QDir::current().absoluteFilePath(csv);
    *out = o;
    return true;
}
