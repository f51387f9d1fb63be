// The shell's completion as bash runs it (the script sourced, COMP_WORDS and COMP_CWORD set as
// bash sets them): its words are the ones the station's own usage lists, command by command,
// and the port names come from the station, which asks no headset for them and leaves no log.
#include "stationfixture.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <ostream>

namespace {

const char kScript[] = K2918_SOURCE_DIR "/packaging/k2918-station.bash-completion";

class StationCompletion : public StationTest
{
protected:
    // What the completion offers for the words (the last one is the word being completed).
    QSet<QString> complete(const QStringList &words)
    {
        QString array;
        for (const QString &w : words)
            array += QStringLiteral(" '") + w + QLatin1Char('\'');
        const QString script = QStringLiteral("source '%1'; COMP_WORDS=(%2); COMP_CWORD=%3; "
                                              "_k2918_station; printf '%s\\n' \"${COMPREPLY[@]}\"")
                                   .arg(QString::fromLatin1(kScript), array)
                                   .arg(words.size() - 1);
        QProcess bash;
        bash.setProcessEnvironment(station_env());
        bash.setWorkingDirectory(tempPath());
        bash.start(QStringLiteral("bash"),
                   {QStringLiteral("--norc"), QStringLiteral("-c"), script});
        if (!bash.waitForFinished(60000))
            return {QStringLiteral("<bash did not finish>")};
        QSet<QString> out;
        for (const QString &line : QString::fromUtf8(bash.readAllStandardOutput()).split('\n'))
            if (!line.isEmpty())
                out.insert(line);
        return out;
    }

    // The usage's text as the station prints it.
    QString usage(const QStringList &args)
    {
        const StationRun run = run_station(args);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        return run.out;
    }

    // The option spellings of a usage's "Options:" section ("-h, --help": both).
    QSet<QString> options_of(const QString &text)
    {
        QSet<QString> out;
        const QString section =
            text.section(QStringLiteral("\nOptions:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
        static const QRegularExpression line(QStringLiteral("^  ((?:-[^\\s,]+(?:, )?)+)"));
        for (const QString &l : section.split('\n')) {
            const QRegularExpressionMatch m = line.match(l);
            for (const QString &n : m.captured(1).split(QStringLiteral(", "), Qt::SkipEmptyParts))
                out.insert(n);
        }
        // -vv, the short form of --verbose, is not in Qt's layout of the options.
        out.insert(QStringLiteral("-vv"));
        return out;
    }

    // The commands of the whole usage's "Commands:" section.
    QSet<QString> commands_of(const QString &text)
    {
        QSet<QString> out;
        const QString section =
            text.section(QStringLiteral("\nCommands:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
        static const QRegularExpression line(QStringLiteral("^  (\\S+)  "));
        for (const QString &l : section.split('\n')) {
            const QRegularExpressionMatch m = line.match(l);
            if (m.hasMatch())
                out.insert(m.captured(1));
        }
        return out;
    }
};

std::string sorted(const QSet<QString> &names)
{
    QStringList list = names.values();
    list.sort();
    return list.join(QLatin1Char(' ')).toStdString();
}

} // namespace

TEST_F(StationCompletion, CommandsAndOptionsAreTheUsagesOwn)
{
    const QString whole = usage({QStringLiteral("help")});
    const QSet<QString> commands = commands_of(whole);
    ASSERT_GE(commands.size(), 6) << whole.toStdString();
    EXPECT_EQ(sorted(complete({"k2918-station", ""})), sorted(commands));
    EXPECT_EQ(sorted(complete({"k2918-station", "help", ""})), sorted(commands));
    EXPECT_EQ(sorted(complete({"k2918-station", "-"})), sorted(options_of(whole)));
    for (const QString &command : commands) {
        if (command == QLatin1String("help"))
            continue;
        SCOPED_TRACE(command.toStdString());
        const QSet<QString> options = options_of(usage({QStringLiteral("help"), command}));
        EXPECT_EQ(sorted(complete({"k2918-station", command, "-"})), sorted(options));
        // Options given before the command, and one with its value, do not hide it.
        const QStringList longOnes = options.values().filter(QRegularExpression("^--"));
        EXPECT_EQ(sorted(complete({"k2918-station", "-q", "--dir", "/srv", command, "--"})),
                  sorted(QSet<QString>(longOnes.begin(), longOnes.end())));
    }
}

TEST_F(StationCompletion, ValuesOfTheOptionsThatTakeOne)
{
    const struct
    {
        QStringList words;
        QSet<QString> offered;
    } kCases[] = {
        {{"k2918-station", "switch", "--to", ""}, {"master", "slave"}},
        {{"k2918-station", "switch", "--to", "m"}, {"master"}},
        {{"k2918-station", "watch", "--switch-to", "=", "s"}, {"slave"}},
        {{"k2918-station", "watch", "--switch-to", "="}, {"master", "slave"}},
        {{"k2918-station", "help", "list", ""}, {}},
        {{"k2918-station", "records", "--since", ""}, {}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.words.join(' ').toStdString());
        EXPECT_EQ(sorted(complete(c.words)), sorted(c.offered));
    }
    ASSERT_TRUE(QDir(tempPath()).mkpath(QStringLiteral("line-a/k2918")));
    EXPECT_EQ(sorted(complete({"k2918-station", "--dir", "line-"})), "line-a");
    EXPECT_EQ(sorted(complete({"k2918-station", "init", "line-a/"})), "line-a/k2918");
}

TEST_F(StationCompletion, PortNamesFromTheStationWithoutALog)
{
    emu::Headset *a = add_headset(QStringLiteral("COM3"), "k2918-PU");
    emu::Headset *b = add_headset(QStringLiteral("COM4"), "k2918-PU");
    ASSERT_TRUE(a && b);
    // A path that is not there is no port.
    extraPorts << QDir(tempPath()).filePath(QStringLiteral("ports/COM9"));
    const QString station = station_program();
    const QSet<QString> both = {a->path(), b->path()};
    QSet<QString> offered = complete({station, "switch", "--to", "slave", ""});
    // The system's own ports are offered too: the headsets' are among them.
    EXPECT_TRUE(offered.contains(both)) << sorted(offered);
    EXPECT_FALSE(offered.contains(extraPorts.first())) << sorted(offered);
    offered = complete({station, "configure", a->path().left(a->path().size() - 1)});
    EXPECT_EQ(sorted(offered), sorted(both));
    // No headset was asked: neither wrote a byte nor saw one.
    EXPECT_TRUE(a->wire_marks().isEmpty());
    EXPECT_TRUE(b->wire_marks().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QDir(tempPath()).filePath(QStringLiteral("debuglog.txt"))));
}
