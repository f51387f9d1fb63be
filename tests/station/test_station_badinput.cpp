// Bad command lines and bad working folders: one clear line on standard error, the exit status
// for a usage or set-up error, no byte of a job to any headset and nothing recorded.
#include "stationfixture.h"
#include "workfolder.h"

#include <QDir>
#include <QFile>
#include <QSerialPort>

#include <functional>

namespace {

class StationBadInput : public StationTest
{
};

// One row of the table below. The message is searched for as a substring, in standard error and
// again in the JSON error's "message", and the exit code must be the same in both runs.
struct Case
{
    const char *name;
    QStringList args; // {dir} is the case's working folder, {good} a headset, {silent}, {busy}
    std::function<void(const QString &dir)> spoil; // what is wrong with the folder
    int exitCode;
    const char *message; // part of the line on standard error
};

// QFile::remove does not delete folders, hence the two branches. The results are dropped, so a
// path that is not there passes silently.
void remove_path(const QString &path)
{
    QFileInfo(path).isDir() ? (void)QDir(path).removeRecursively() : (void)QFile::remove(path);
}

} // namespace

// Each case gets a fresh working folder, spoils it, and runs the station twice: once plainly and
// once with --json. The three headsets are shared by all the cases.
TEST_F(StationBadInput, SaysWhatIsWrongAndSendsNothing)
{
    emu::Headset *good = add_headset("COM5", "k2918-PU", "H1");
    emu::Headset *silent = add_headset("COM6", "k2918-PU", "H1");
    emu::Headset *busy = add_headset("COM7", "k2918-PU", "H1");
    ASSERT_TRUE(good && silent && busy);
    // The port still exists and can be opened, but nothing answers on it, which is what the
    // "silent port" case needs.
    emu::Fault quiet;
    quiet.silent = true;
    silent->set_fault(quiet);
    // Another program holds this one open.
    QSerialPort holder(busy->path());
    // The holder lives until the end of the test, so the port is still taken when the "busy port"
    // case is reached.
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite));

    const auto none = [](const QString &) {};
    const QString upg = QStringLiteral("/internal_upg/K2918");
    // Cases with none have their fault in the arguments or the ports; the others remove one item
    // from the folder. The last three name {good} first, so a usable headset is at hand and the
    // frame check shows that it was given no job before the bad port was found.
    const QList<Case> cases = {
        {"no command", {}, none, 2, "no command given"},
        {"unknown command", {"frobnicate"}, none, 2, "unknown command frobnicate"},
        {"unknown option", {"list", "--bogus"}, none, 2, "unknown option --bogus"},
        {"switch without role", {"switch", "--all"}, none, 2, "switch needs --to"},
        {"bad role", {"switch", "--to", "boss", "--all"}, none, 2, "takes master or slave"},
        {"role on configure",
         {"configure", "--to", "master", "--all"},
         none,
         2,
         "does not belong to configure"},
        {"no ports", {"configure"}, none, 2, "needs --all or port names"},
        {"ports and all", {"configure", "--all", "{good}"}, none, 2, "needs --all or port names"},
        {"bad date", {"records", "--since", "2024-13-01"}, none, 2, "takes a date"},
        {"missing folder",
         {"configure", "--all", "--dir", "{dir}/nowhere"},
         none,
         2,
         "no such working folder"},
        {"no settings",
         {"configure", "--all", "--dir", "{dir}"},
         [](const QString &dir) { remove_path(dir + "/settings"); },
         2,
         "no settings"},
        {"no catalogue",
         {"switch", "--to", "master", "--all", "--dir", "{dir}"},
         [&](const QString &dir) { remove_path(dir + upg + "/K2917_upg.ini"); },
         2,
         "no upgrade catalogue"},
        {"no firmware",
         {"switch", "--to", "master", "{good}", "--dir", "{dir}"},
         [&](const QString &dir) { remove_path(dir + upg + "/MASTER_HEADSET/H1/RTX"); },
         2,
         "no firmware file"},
        {"unknown port",
         {"configure", "{good}", "{dir}/ports/COM99", "--dir", "{dir}"},
         none,
         2,
         "unknown port"},
        {"busy port", {"configure", "{good}", "{busy}", "--dir", "{dir}"}, none, 2, "is busy"},
        {"silent port",
         {"configure", "{good}", "{silent}", "--dir", "{dir}"},
         none,
         2,
         "no headset answers on port"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own keeps one case's damage from reaching the next: the first case works
        // in case1, the second in case2.
        const QString dir = tempPath() + QStringLiteral("/case%1").arg(++n);
        ASSERT_TRUE(emu::make_work_folder(dir));
        c.spoil(dir);
        QStringList args;
        // Taken by value because replace() edits the string in place while the table is const. In
        // the fourteenth case "{dir}/ports/COM99" becomes a path ending in case14/ports/COM99.
        for (QString a : c.args)
            args << a.replace("{dir}", dir)
                        .replace("{good}", good->path())
                        .replace("{silent}", silent->path())
                        .replace("{busy}", busy->path());
        // Frames left from an earlier case's runs would otherwise be counted against this one.
        for (const auto &hs : headsets)
            hs->clear_records();

        const StationRun run = run_station(args);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        // Frames of kind 0xB1 are allowed, any other is not: 0 and 0 passes, as does 2 and 2,
        // while one further frame of another kind gives 3 against 2 and fails. Headsets that the
        // case does not name are checked too.
        for (const auto &hs : headsets)
            EXPECT_EQ(hs->frames().size(), hs->count_frames(0xB1)) << hs->path().toStdString();
        EXPECT_FALSE(QFile::exists(dir + "/records/service.db"));

        // With --json the same error is also the one JSON line of the standard output.
        if (args.contains("--json"))
            continue;
        // The folder is still spoiled, so the same arguments must fail in the same way.
        const StationRun json = run_station(args + QStringList{"--json"});
        ASSERT_TRUE(json.finished);
        EXPECT_EQ(json.exitCode, c.exitCode) << json.err.toStdString();
        const QList<QJsonObject> events = json.events();
        // events() has already failed the test for a line that is not JSON. The size is asserted
        // because events[0] below needs an entry to exist.
        ASSERT_EQ(events.size(), 1) << json.out.toStdString();
        EXPECT_EQ(events[0].value("event").toString(), "error");
        EXPECT_TRUE(events[0].value("message").toString().contains(QLatin1String(c.message)))
            << json.out.toStdString();
    }
}

// No headset is added and the folder from SetUp is intact, so neither the arguments nor the set-up
// is at fault. That is why the status is 3 and not the 2 of the cases above.
TEST_F(StationBadInput, AllWithoutAnyHeadsetEndsWithThree)
{
    const StationRun run = run_station({"configure", "--all", "--dir", tempPath()});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(run.err.contains("--all found no headset")) << run.err.toStdString();
}
