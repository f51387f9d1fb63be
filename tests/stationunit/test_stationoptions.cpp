// The station's command line without the program: what each accepted line sets, the exact
// reason for each refused one, and the usage each command prints.
#include "stationexit.h"
#include "stationoptions.h"
#include "testsupport.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>

#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <ostream>

namespace {

using Command = StationOptions::Command;

QStringList line_of(const QStringList &words)
{
    return QStringList{QStringLiteral("k2918-station")} + words;
}

class StationOptionsTest : public TempDirTest
{
};

struct AcceptCase
{
    const char *name;
    QStringList args;
    std::function<void(StationOptions &)> expect; // the fields that differ from the defaults
    const char *csv = nullptr; // the file --csv names, from the folder the line was given in
};

void PrintTo(const AcceptCase &c, std::ostream *os)
{
    *os << c.name;
}

class StationAcceptTest : public StationOptionsTest,
                          public ::testing::WithParamInterface<AcceptCase>
{
};

TEST_P(StationAcceptTest, SetsTheFields)
{
    const AcceptCase &c = GetParam();
    StationOptions want;
    c.expect(want);
    if (c.csv)
        want.csvFile = QDir(tempPath()).absoluteFilePath(QString::fromUtf8(c.csv));
    StationOptions got;
    // parse starts from the defaults, whatever the caller held
    got.verbosity = StationOptions::Verbosity::Trace;
    got.names = true;
    QString error;
    ASSERT_TRUE(StationOptions::parse(line_of(c.args), &got, &error)) << error.toStdString();
    EXPECT_EQ(got.command, want.command);
    EXPECT_EQ(got.json, want.json);
    EXPECT_EQ(got.all, want.all);
    EXPECT_EQ(got.ports, want.ports);
    EXPECT_EQ(got.switchTo, want.switchTo);
    EXPECT_EQ(got.configure, want.configure);
    EXPECT_EQ(got.dryRun, want.dryRun);
    EXPECT_EQ(got.since, want.since);
    EXPECT_EQ(got.until, want.until);
    EXPECT_EQ(got.portFilters, want.portFilters);
    EXPECT_EQ(got.jobFilter, want.jobFilter);
    EXPECT_EQ(got.resultFilter, want.resultFilter);
    EXPECT_EQ(got.csvFile, want.csvFile);
    EXPECT_EQ(got.dir, want.dir);
    EXPECT_EQ(got.verbosity, want.verbosity);
    EXPECT_EQ(got.names, want.names);
    EXPECT_EQ(got.initDir, want.initDir);
    EXPECT_EQ(got.help, want.help);
    EXPECT_EQ(got.version, want.version);
    EXPECT_EQ(got.listenHost, want.listenHost);
    EXPECT_EQ(got.listenPort, want.listenPort);
    // A token file is named from where the line was given.
    EXPECT_EQ(got.tokenFile, want.tokenFile.isEmpty()
                                 ? QString()
                                 : QDir(tempPath()).absoluteFilePath(want.tokenFile));
}

INSTANTIATE_TEST_SUITE_P(Lines, StationAcceptTest,
                         ::
                             testing::Values(AcceptCase{"list",
                                                        {"list"},
                                                        [](StationOptions &o) {
                                                            o.command = Command::List;
                                                        }},
                                             AcceptCase{"json_before_command",
                                                        {"--json", "list"},
                                                        [](StationOptions &o) {
                                                            o.command = Command::List;
                                                            o.json = true;
                                                        }},
                                             AcceptCase{"dir_value_before_command",
                                                        {"--dir", "/srv/line", "list"},
                                                        [](StationOptions &o) {
                                                            o.command = Command::List;
                                                            o.dir = "/srv/line";
                                                        }},
                                             AcceptCase{"dir_with_equals",
                                                        {"list", "--dir=/srv/line", "--verbose"},
                                                        [](StationOptions &o) {
                                                            o.command = Command::List;
                                                            o.dir = "/srv/line";
                                                            o.verbosity =
                                                                StationOptions::Verbosity::Trace;
                                                        }},
                                             AcceptCase{"configure_all",
                                                        {"configure", "--all"},
                                                        [](StationOptions &o) {
                                                            o.command = Command::Configure;
                                                            o.all = true;
                                                        }},
                                             AcceptCase{"configure_ports_between_options",
                                                        {"configure", "/dev/ttyUSB0", "--json",
                                                         "/dev/ttyUSB1"},
                                                        [](StationOptions &o) {
                                                            o.command = Command::Configure;
                                                            o.json = true;
                                                            o.ports = QStringList{"/dev/ttyUSB0",
                                                                                  "/dev/ttyUSB1"};
                                                        }},
                                             AcceptCase{"switch_to_master_all",
                                                        {"switch", "--to", "master", "--all"},
                                                        [](StationOptions &o) {
                                                            o.command = Command::Switch;
                                                            o.switchTo = 0;
                                                            o.all = true;
                                                        }},
                                             AcceptCase{
                                                 "switch_to_slave_ports_after_dir",
                                                 {"switch", "--to", "slave", "--json", "--dir",
                                                  "/w", "/dev/a", "/dev/b"},
                                                 [](StationOptions &o) {
                                                     o.command = Command::Switch;
                                                     o.switchTo = 1;
                                                     o.json = true;
                                                     o.dir = "/w";
                                                     o.ports = QStringList{"/dev/a", "/dev/b"};
                                                 }},
                                             AcceptCase{"switch_last_role_wins",
                                                        {"switch", "--to", "slave", "--all", "--to",
                                                         "master"},
                                                        [](StationOptions &o) {
                                                            o.command = Command::Switch;
                                                            o.switchTo = 0;
                                                            o.all = true;
                                                        }},
                                             AcceptCase{"port_after_end_of_options",
                                                        {"configure", "--", "-odd", "--all"},
                                                        [](StationOptions &o) {
                                                            o.command = Command::Configure;
                                                            o.ports = QStringList{"-odd", "--all"};
                                                        }},
                                             AcceptCase{"watch_plain",
                                                        {"watch"},
                                                        [](StationOptions &o) {
                                                            o.command = Command::Watch;
                                                        }},
                                             AcceptCase{"watch_configure_switch_to",
                                                        {"watch", "--configure", "--switch-to",
                                                         "master", "--json"},
                                                        [](StationOptions &o) {
                                                            o.command = Command::Watch;
                                                            o.configure = true;
                                                            o.switchTo = 0;
                                                            o.json = true;
                                                        }},
                                             AcceptCase{"records_since_csv_json",
                                                        {"records", "--since", "2024-01-15",
                                                         "--csv", "out.csv", "--json"},
                                                        [](StationOptions &o) {
                                                            o.command = Command::Records;
                                                            o.since = "2024-01-15";
                                                            o.json = true;
                                                        },
                                                        "out.csv"},
                                             AcceptCase{"records_filters",
                                                        {"records", "--until", "2024-02-29",
                                                         "--port", "/dev/ttyUSB0", "--port",
                                                         "/dev/serial/by-id/*K2918*", "--job",
                                                         "switch", "--result", "stopped"},
                                                        [](StationOptions &o) {
                                                            o.command = Command::Records;
                                                            o.until = "2024-02-29";
                                                            o.portFilters = QStringList{
                                                                "/dev/ttyUSB0",
                                                                "/dev/serial/by-id/*K2918*"};
                                                            o.jobFilter = "switch";
                                                            o.resultFilter = "stopped";
                                                        }},
                                             // The file is named from where the line was given, not
                                             // from the working folder.
                                             AcceptCase{"records_csv_named_before_dir",
                                                        {"records", "--csv", "sub/out.csv", "--dir",
                                                         "/elsewhere"},
                                                        [](StationOptions &o) {
                                                            o.command = Command::Records;
                                                            o.dir = "/elsewhere";
                                                        },
                                                        "sub/out.csv"},
                                             // "-" is the standard output, wherever the working
                                             // folder is.
                                             AcceptCase{
                                                 "records_csv_standard_output",
                                                 {"records", "--csv", "-", "--dir", "/elsewhere"},
                                                 [](StationOptions &o) {
                                                     o.command = Command::Records;
                                                     o.dir = "/elsewhere";
                                                     o.csvFile = "-";
                                                 }},
                                             AcceptCase{"records_csv_absolute",
                                                        {"records", "--csv", "/var/tmp/rows.csv"},
                                                        [](StationOptions &o) {
                                                            o.command = Command::Records;
                                                            o.csvFile = "/var/tmp/rows.csv";
                                                        }},
                                             AcceptCase{"help_flag",
                                                        {"--help"},
                                                        [](StationOptions &o) { o.help = true; }},
                                             AcceptCase{"help_short",
                                                        {"-h"},
                                                        [](StationOptions &o) { o.help = true; }},
                                             AcceptCase{"command_help_flag",
                                                        {"switch", "--help"},
                                                        [](StationOptions &o) {
                                                            o.help = true;
                                                            o.command = Command::Switch;
                                                        }},
                                             AcceptCase{
                                                 "help_flag_before_command",
                                                 {"--help", "records"},
                                                 [](StationOptions &o) {
                                                     o.help = true;
                                                     o.command = Command::Records;
                                                 }},
                                             // A command's help is given whatever else the line
                                             // holds.
                                             AcceptCase{"command_help_skips_command_checks",
                                                        {"list", "--all", "--help"},
                                                        [](StationOptions &o) {
                                                            o.help = true;
                                                            o.command = Command::List;
                                                        }},
                                             AcceptCase{"unknown_command_help_flag",
                                                        {"frobnicate", "--help"},
                                                        [](StationOptions &o) { o.help = true; }},
                                             AcceptCase{"help_word",
                                                        {"help"},
                                                        [](StationOptions &o) { o.help = true; }},
                                             AcceptCase{"help_word_command",
                                                        {"help", "watch"},
                                                        [](StationOptions &o) {
                                                            o.help = true;
                                                            o.command = Command::Watch;
                                                        }},
                                             AcceptCase{"help_word_help",
                                                        {"help", "help"},
                                                        [](StationOptions &o) { o.help = true; }},
                                             AcceptCase{
                                                 "version",
                                                 {"--version"},
                                                 [](StationOptions &o) { o.version = true; }},
                                             AcceptCase{
                                                 "version_short",
                                                 {"-V"},
                                                 [](StationOptions &o) { o.version = true; }},
                                             AcceptCase{
                                                 "version_after_command",
                                                 {"list", "--version"},
                                                 [](StationOptions &o) { o.version = true; }},
                                             AcceptCase{"help_before_version",
                                                        {"--version", "--help"},
                                                        [](StationOptions &o) { o.help = true; }}),
                         [](const ::testing::TestParamInfo<AcceptCase> &param) {
                             return param.param.name;
                         });

INSTANTIATE_TEST_SUITE_P(
    FirmwareLines, StationAcceptTest,
    ::testing::Values(AcceptCase{"switch_dry_run",
                                 {"switch", "--dry-run", "--to", "master", "/dev/a"},
                                 [](StationOptions &o) {
                                     o.command = Command::Switch;
                                     o.switchTo = 0;
                                     o.dryRun = true;
                                     o.ports = QStringList{"/dev/a"};
                                 }},
                      AcceptCase{"firmware_json",
                                 {"firmware", "--json"},
                                 [](StationOptions &o) {
                                     o.command = Command::Firmware;
                                     o.json = true;
                                 }}),
    [](const ::testing::TestParamInfo<AcceptCase> &param) { return param.param.name; });

// -q, the default, -v and -vv (--verbose, the one level there was, is -vv); list --names; init.
INSTANTIATE_TEST_SUITE_P(
    Levels, StationAcceptTest,
    ::testing::Values(AcceptCase{"quiet",
                                 {"-q", "list"},
                                 [](StationOptions &o) {
                                     o.command = Command::List;
                                     o.verbosity = StationOptions::Verbosity::Quiet;
                                 }},
                      AcceptCase{"quiet_long",
                                 {"switch", "--quiet", "--to", "slave", "--all"},
                                 [](StationOptions &o) {
                                     o.command = Command::Switch;
                                     o.switchTo = 1;
                                     o.all = true;
                                     o.verbosity = StationOptions::Verbosity::Quiet;
                                 }},
                      AcceptCase{"log_lines",
                                 {"list", "-v"},
                                 [](StationOptions &o) {
                                     o.command = Command::List;
                                     o.verbosity = StationOptions::Verbosity::Log;
                                 }},
                      AcceptCase{"byte_traces",
                                 {"records", "-vv"},
                                 [](StationOptions &o) {
                                     o.command = Command::Records;
                                     o.verbosity = StationOptions::Verbosity::Trace;
                                 }},
                      AcceptCase{"byte_traces_over_log_lines",
                                 {"list", "-v", "-vv"},
                                 [](StationOptions &o) {
                                     o.command = Command::List;
                                     o.verbosity = StationOptions::Verbosity::Trace;
                                 }},
                      AcceptCase{"list_names",
                                 {"list", "--names"},
                                 [](StationOptions &o) {
                                     o.command = Command::List;
                                     o.names = true;
                                 }},
                      AcceptCase{"init_relative_folder",
                                 {"init", "line/k2918"},
                                 [](StationOptions &o) {
                                     o.command = Command::Init;
                                     o.initDir = QDir::current().absoluteFilePath("line/k2918");
                                 }},
                      AcceptCase{"init_absolute_folder",
                                 {"init", "/srv/k2918", "-q"},
                                 [](StationOptions &o) {
                                     o.command = Command::Init;
                                     o.initDir = "/srv/k2918";
                                     o.verbosity = StationOptions::Verbosity::Quiet;
                                 }}),
    [](const ::testing::TestParamInfo<AcceptCase> &param) { return param.param.name; });

// serve: the address and the token file.
INSTANTIATE_TEST_SUITE_P(
    Serve, StationAcceptTest,
    ::testing::Values(AcceptCase{"serve_defaults",
                                 {"serve"},
                                 [](StationOptions &o) { o.command = Command::Serve; }},
                      AcceptCase{"serve_listen_token_jobs",
                                 {"serve", "--listen", "0.0.0.0:9000", "--token-file", "t/token",
                                  "--configure", "--switch-to", "slave", "--json"},
                                 [](StationOptions &o) {
                                     o.command = Command::Serve;
                                     o.listenHost = "0.0.0.0";
                                     o.listenPort = 9000;
                                     o.tokenFile = "t/token";
                                     o.configure = true;
                                     o.switchTo = 1;
                                     o.json = true;
                                 }},
                      AcceptCase{"serve_listen_ipv6_any_port",
                                 {"serve", "--listen=[::1]:0"},
                                 [](StationOptions &o) {
                                     o.command = Command::Serve;
                                     o.listenHost = "[::1]";
                                     o.listenPort = 0;
                                 }}),
    [](const ::testing::TestParamInfo<AcceptCase> &param) { return param.param.name; });

struct RefuseCase
{
    const char *name;
    QStringList args;
    const char *error;
    bool help = false; // a help request: the reason stands alone, without the usage
};

void PrintTo(const RefuseCase &c, std::ostream *os)
{
    *os << c.name;
}

class StationRefuseTest : public StationOptionsTest,
                          public ::testing::WithParamInterface<RefuseCase>
{
};

TEST_P(StationRefuseTest, SaysWhy)
{
    const RefuseCase &c = GetParam();
    StationOptions got;
    QString error;
    EXPECT_FALSE(StationOptions::parse(line_of(c.args), &got, &error));
    EXPECT_EQ(error, QString::fromUtf8(c.error));
    EXPECT_EQ(got.help, c.help);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StationRefuseTest,
    ::testing::Values(
        RefuseCase{"no_command", {}, "no command given"},
        RefuseCase{"quiet_and_log", {"list", "-q", "-v"}, "-q and -v (or -vv) exclude each other"},
        RefuseCase{"quiet_and_traces",
                   {"--verbose", "list", "--quiet"},
                   "-q and -v (or -vv) exclude each other"},
        RefuseCase{"quiet_and_short_traces",
                   {"list", "-vv", "-q"},
                   "-q and -v (or -vv) exclude each other"},
        RefuseCase{"three_vs", {"list", "-vvv"}, "unknown option -vvv"},
        RefuseCase{"init_without_folder", {"init"}, "init needs one folder"},
        RefuseCase{"init_two_folders", {"init", "a", "b"}, "init needs one folder"},
        RefuseCase{"init_json", {"init", "a", "--json"}, "unknown option --json"},
        RefuseCase{
            "names_on_configure", {"configure", "--all", "--names"}, "unknown option --names"},
        RefuseCase{"options_only", {"--json", "--dir", "/w"}, "no command given"},
        RefuseCase{"unknown_command", {"frobnicate"}, "unknown command frobnicate"},
        RefuseCase{"unknown_option", {"list", "--bogus"}, "unknown option --bogus"},
        RefuseCase{"unknown_single_dash", {"list", "-x"}, "unknown option -x"},
        RefuseCase{"unknown_option_with_value", {"list", "--bogus=1"}, "unknown option --bogus=1"},
        RefuseCase{"value_for_a_switch", {"list", "--json=1"}, "unknown option --json=1"},
        RefuseCase{
            "first_bad_option_named", {"list", "--json=1", "--bogus"}, "unknown option --json=1"},
        // The value after --dir is the folder's name, not the unknown option.
        RefuseCase{"unknown_option_after_value_like_it",
                   {"list", "--dir", "-bogus", "--bogus"},
                   "unknown option --bogus"},
        RefuseCase{"unknown_before_a_command_check",
                   {"switch", "--all", "--frob"},
                   "unknown option --frob"},
        RefuseCase{"value_missing_at_end", {"list", "--dir"}, "--dir needs a value"},
        RefuseCase{"value_is_an_option", {"list", "--dir", "--json"}, "--dir needs a value"},
        RefuseCase{"value_is_end_of_options", {"list", "--dir", "--"}, "--dir needs a value"},
        RefuseCase{"csv_value_missing", {"records", "--csv"}, "--csv needs a value"},
        RefuseCase{"to_value_missing", {"switch", "--all", "--to"}, "--to needs a value"},
        RefuseCase{"switch_to_value_is_an_option",
                   {"watch", "--switch-to", "--json"},
                   "--switch-to needs a value"},
        RefuseCase{"earlier_value_before_missing_one",
                   {"records", "--since", "2024-13-01", "--csv"},
                   "--since takes a date YYYY-MM-DD, not 2024-13-01"},
        RefuseCase{"missing_value_before_help", {"--help", "--since"}, "--since needs a value"},
        RefuseCase{"bad_role",
                   {"switch", "--to", "boss", "--all"},
                   "--to takes master or slave, not boss"},
        RefuseCase{"bad_role_then_good_one",
                   {"switch", "--to", "boss", "--to", "master", "--all"},
                   "--to takes master or slave, not boss"},
        RefuseCase{"bad_switch_to",
                   {"watch", "--switch-to", "chief"},
                   "--switch-to takes master or slave, not chief"},
        RefuseCase{"bad_role_before_help",
                   {"switch", "--help", "--to", "boss"},
                   "--to takes master or slave, not boss"},
        RefuseCase{"bad_date",
                   {"records", "--since", "2024-13-01"},
                   "--since takes a date YYYY-MM-DD, not 2024-13-01"},
        RefuseCase{"short_date",
                   {"records", "--since", "2024-1-5"},
                   "--since takes a date YYYY-MM-DD, not 2024-1-5"},
        RefuseCase{"date_with_time",
                   {"records", "--since", "2024-01-15T10:00"},
                   "--since takes a date YYYY-MM-DD, not 2024-01-15T10:00"},
        RefuseCase{"bad_until",
                   {"records", "--until", "2023-02-29"},
                   "--until takes a date YYYY-MM-DD, not 2023-02-29"},
        RefuseCase{"until_with_time",
                   {"records", "--until", "2024-01-15 10:00"},
                   "--until takes a date YYYY-MM-DD, not 2024-01-15 10:00"},
        RefuseCase{
            "until_value_missing", {"records", "--until", "--json"}, "--until needs a value"},
        RefuseCase{"bad_job",
                   {"records", "--job", "flash"},
                   "--job takes configure, switch or verify, not flash"},
        RefuseCase{"bad_result",
                   {"records", "--result", "skipped"},
                   "--result takes ok, failed or stopped, not skipped"},
        RefuseCase{"port_on_list", {"list", "--port", "/dev/ttyUSB0"}, "--port belongs to records"},
        RefuseCase{"result_on_switch",
                   {"switch", "--to", "master", "--all", "--result", "ok"},
                   "--result belongs to records"},
        RefuseCase{
            "switch_without_role", {"switch", "--all"}, "switch needs --to master or --to slave"},
        RefuseCase{"to_on_configure",
                   {"configure", "--to", "master", "--all"},
                   "--to does not belong to configure"},
        RefuseCase{"switch_to_on_switch",
                   {"switch", "--switch-to", "master", "--all"},
                   "--switch-to does not belong to switch"},
        RefuseCase{"to_on_watch", {"watch", "--to", "master"}, "--to does not belong to watch"},
        RefuseCase{"last_role_option_named",
                   {"configure", "--to", "master", "--switch-to", "slave", "--all"},
                   "--switch-to does not belong to configure"},
        RefuseCase{"configure_without_ports",
                   {"configure"},
                   "configure needs --all or port names (not both)"},
        RefuseCase{"configure_ports_and_all",
                   {"configure", "--all", "/dev/ttyUSB0"},
                   "configure needs --all or port names (not both)"},
        RefuseCase{"switch_without_ports",
                   {"switch", "--to", "slave"},
                   "switch needs --all or port names (not both)"},
        RefuseCase{
            "verify_without_ports", {"verify"}, "verify needs --all or port names (not both)"},
        RefuseCase{"to_on_verify",
                   {"verify", "--to", "master", "--all"},
                   "--to does not belong to verify"},
        RefuseCase{"list_with_port", {"list", "/dev/ttyUSB0"}, "list takes no ports"},
        RefuseCase{"watch_with_all", {"watch", "--all"}, "watch takes no ports"},
        RefuseCase{"records_with_all", {"records", "--all"}, "records takes no ports"},
        // The port checks come before the options of other commands.
        RefuseCase{"ports_checked_first", {"list", "--all", "--configure"}, "list takes no ports"},
        RefuseCase{"configure_on_switch",
                   {"switch", "--to", "master", "--all", "--configure"},
                   "--configure belongs to watch"},
        RefuseCase{"since_on_list",
                   {"list", "--since", "2024-01-15"},
                   "--since and --csv belong to records"},
        RefuseCase{
            "csv_on_watch", {"watch", "--csv", "rows.csv"}, "--since and --csv belong to records"},
        RefuseCase{
            "help_unknown_command", {"help", "frobnicate"}, "unknown command frobnicate", true},
        RefuseCase{
            "help_two_commands", {"help", "list", "switch"}, "help takes one command", true}),
    [](const ::testing::TestParamInfo<RefuseCase> &param) { return param.param.name; });

INSTANTIATE_TEST_SUITE_P(FirmwareLines, StationRefuseTest,
                         ::testing::Values(RefuseCase{"dry_run_outside_switch",
                                                      {"configure", "--dry-run", "--all"},
                                                      "unknown option --dry-run"},
                                           RefuseCase{"firmware_takes_no_ports",
                                                      {"firmware", "/dev/a"},
                                                      "firmware takes no ports"}),
                         [](const ::testing::TestParamInfo<RefuseCase> &param) {
                             return param.param.name;
                         });

INSTANTIATE_TEST_SUITE_P(
    Serve, StationRefuseTest,
    ::testing::Values(RefuseCase{"serve_listen_no_port",
                                 {"serve", "--listen", "127.0.0.1"},
                                 "--listen takes HOST:PORT, not 127.0.0.1"},
                      RefuseCase{"serve_listen_port_too_big",
                                 {"serve", "--listen", "127.0.0.1:65536"},
                                 "--listen takes HOST:PORT, not 127.0.0.1:65536"},
                      RefuseCase{"serve_listen_bare_ipv6",
                                 {"serve", "--listen", "::1:80"},
                                 "--listen takes HOST:PORT, not ::1:80"},
                      RefuseCase{"serve_listen_no_host",
                                 {"serve", "--listen", ":80"},
                                 "--listen takes HOST:PORT, not :80"},
                      RefuseCase{"serve_takes_no_ports", {"serve", "COM5"}, "serve takes no ports"},
                      RefuseCase{"listen_belongs_to_serve",
                                 {"watch", "--listen", "127.0.0.1:80"},
                                 "--listen and --token-file belong to serve"},
                      RefuseCase{"token_file_belongs_to_serve",
                                 {"list", "--token-file", "t"},
                                 "--listen and --token-file belong to serve"}),
    [](const ::testing::TestParamInfo<RefuseCase> &param) { return param.param.name; });

// The option spellings of a usage's options section ("-h, --help" gives both) and whether each
// line has a description after them.
struct OptionLines
{
    QSet<QString> names;
    QStringList undescribed;
};

OptionLines option_lines(const QString &usage)
{
    OptionLines found;
    const QString options =
        usage.section(QStringLiteral("\nOptions:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
    static const QRegularExpression line(
        QStringLiteral("^  ((?:-[^\\s,]+(?:, )?)+)( <\\S+>)?(.*)$"));
    for (const QString &l : options.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(l);
        if (!m.hasMatch())
            continue; // a description's second line
        for (const QString &n : m.captured(1).split(QStringLiteral(", ")))
            found.names.insert(n);
        if (m.captured(3).trimmed().isEmpty())
            found.undescribed.append(l);
    }
    return found;
}

std::string sorted(const QSet<QString> &names)
{
    QStringList list = names.values();
    list.sort();
    return list.join(QLatin1Char(' ')).toStdString();
}

const QSet<QString> kCommon = {"--dir", "-q",     "--quiet", "-v",       "--verbose",
                               "-h",    "--help", "-V",      "--version"};

struct UsageCase
{
    Command command;
    const char *name;
    QSet<QString> options; // besides the common ones
    bool ports;
};

void PrintTo(const UsageCase &c, std::ostream *os)
{
    *os << c.name;
}

class StationUsageTest : public StationOptionsTest, public ::testing::WithParamInterface<UsageCase>
{
};

TEST_P(StationUsageTest, ListsTheCommandsOptionsWithTheirDescriptions)
{
    const UsageCase &c = GetParam();
    const QString usage = StationOptions::usage(c.command);
    EXPECT_TRUE(usage.startsWith(QStringLiteral("usage: k2918-station %1 ").arg(c.name)))
        << usage.toStdString();
    const OptionLines lines = option_lines(usage);
    EXPECT_EQ(sorted(lines.names), sorted(c.options + kCommon)) << usage.toStdString();
    EXPECT_TRUE(lines.undescribed.isEmpty()) << lines.undescribed.join('\n').toStdString();
    EXPECT_EQ(usage.contains(QStringLiteral("\nArguments:\n  PORT ")), c.ports)
        << usage.toStdString();
    // What the line "help NAME" and "NAME --help" ask for is this text.
    StationOptions o;
    QString error;
    ASSERT_TRUE(StationOptions::parse(line_of({"help", c.name}), &o, &error));
    EXPECT_EQ(StationOptions::usage(o.command), usage);
    ASSERT_TRUE(StationOptions::parse(line_of({c.name, "--help"}), &o, &error));
    EXPECT_EQ(StationOptions::usage(o.command), usage);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, StationUsageTest,
    ::testing::Values(
        UsageCase{Command::List, "list", {"--json", "--names"}, false},
        UsageCase{Command::Configure, "configure", {"--all", "--json"}, true},
        UsageCase{Command::Switch, "switch", {"--to", "--dry-run", "--all", "--json"}, true},
        UsageCase{Command::Verify, "verify", {"--all", "--json"}, true},
        UsageCase{Command::Watch, "watch", {"--configure", "--switch-to", "--json"}, false},
        UsageCase{Command::Records,
                  "records",
                  {"--since", "--until", "--port", "--job", "--result", "--csv", "--json"},
                  false},

        UsageCase{Command::Firmware, "firmware", {"--json"}, false}),
    [](const ::testing::TestParamInfo<UsageCase> &param) { return param.param.name; });

INSTANTIATE_TEST_SUITE_P(Init, StationUsageTest,
                         ::testing::Values(UsageCase{Command::Init, "init", {}, false}),
                         [](const ::testing::TestParamInfo<UsageCase> &param) {
                             return param.param.name;
                         });

INSTANTIATE_TEST_SUITE_P(Serve, StationUsageTest,
                         ::testing::Values(UsageCase{
                             Command::Serve,
                             "serve",
                             {"--listen", "--token-file", "--configure", "--switch-to", "--json"},
                             false}),
                         [](const ::testing::TestParamInfo<UsageCase> &param) {
                             return param.param.name;
                         });

TEST_F(StationOptionsTest, WholeUsageListsCommandsCommonOptionsAndExitStatuses)
{
    const QString usage = StationOptions::usage();
    // The usage lines as the README and the man page give them.
    const QStringList documented = {
        "usage: k2918-station list      [--json | --names]\n",
        "       k2918-station configure [--json] (--all | PORT...)\n",
        "       k2918-station switch    --to master|slave [--dry-run] [--json] (--all | "
        "PORT...)\n",
        "       k2918-station verify    [--json] (--all | PORT...)\n",
        "       k2918-station watch     [--configure] [--switch-to master|slave] [--json]\n",
        "       k2918-station records   [--since YYYY-MM-DD] [--until YYYY-MM-DD] [--port PORT] "
        "[--job JOB] [--result RESULT] [--csv FILE|-] [--json]\n",
        "       k2918-station firmware  [--json]\n",
        "       k2918-station init      DIR\n",
        "       k2918-station serve     [--listen HOST:PORT] [--token-file FILE] [--configure] "
        "[--switch-to master|slave] [--json]\n",
        "       k2918-station help      [COMMAND]\n"};
    EXPECT_TRUE(usage.startsWith(documented.join(QString()))) << usage.toStdString();
    EXPECT_EQ(StationOptions::synopsis(), documented.join(QString()));
    for (const char *name : {"list", "configure", "switch", "verify", "watch", "records",
                             "firmware", "init", "serve", "help"}) {
        const QRegularExpression entry(QStringLiteral("\n  %1 +\\S").arg(name));
        EXPECT_TRUE(entry.match(usage).hasMatch()) << name << "\n" << usage.toStdString();
    }
    const OptionLines lines = option_lines(usage);
    EXPECT_EQ(sorted(lines.names), sorted(kCommon)) << usage.toStdString();
    EXPECT_TRUE(lines.undescribed.isEmpty()) << lines.undescribed.join('\n').toStdString();
    // The statuses scripts rely on, by their documented numbers.
    const QString exits = usage.section(QStringLiteral("\nExit status:\n"), 1);
    const struct
    {
        int code;
        const char *meaning;
    } kDocumented[] = {{0, "every job succeeded"},
                       {1, "a job failed or was stopped"},
                       {2, "a usage or set-up error"},
                       {3, "--all found no headset"},
                       {4, "jobs done, record not stored"},
                       {5, "verify: every headset was checked, and a radio differs"}};
    for (const auto &d : kDocumented) {
        const QString line = QStringLiteral("  %1  %2").arg(d.code).arg(d.meaning);
        EXPECT_TRUE(exits.contains(line)) << line.toStdString() << "\n" << usage.toStdString();
    }
    EXPECT_EQ(exits.count(QRegularExpression(QStringLiteral("(^|\n)  \\d  "))),
              int(std::size(kStationExits)))
        << exits.toStdString();
    // A second Ctrl+C ends the program by the signal: the status a shell reports is listed too.
    EXPECT_TRUE(exits.contains("  128 + N  a second stop signal N ended the program at once (130"))
        << exits.toStdString();
}

} // namespace

INSTANTIATE_TEST_SUITE_P(VerifyLines, StationAcceptTest,
                         ::testing::Values(AcceptCase{"verify_all",
                                                      {"verify", "--all"},
                                                      [](StationOptions &o) {
                                                          o.command = Command::Verify;
                                                          o.all = true;
                                                      }},
                                           AcceptCase{"verify_ports_json",
                                                      {"verify", "/dev/a", "--json", "/dev/b"},
                                                      [](StationOptions &o) {
                                                          o.command = Command::Verify;
                                                          o.json = true;
                                                          o.ports = QStringList{"/dev/a", "/dev/b"};
                                                      }}),
                         [](const ::testing::TestParamInfo<AcceptCase> &param) {
                             return param.param.name;
                         });
