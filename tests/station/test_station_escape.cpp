// What headsets and records hold reaches a person escaped: the list's and the records' tables,
// the messages, live lines and summary on a terminal, the CSV on a terminal, the log file; the
// JSON lines and the service record keep the texts exactly as they came.
#include "Module/servicestore.h"
#include "ptypeer.h"
#include "stationfixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <csignal>

namespace {

constexpr int kWaitMs = 120000; // generous: machines may be slow and loaded

// An identity text a headset sends (at most 15 bytes: the scanner keeps 15 of the 16) and what
// a person is shown of it.
struct Hostile
{
    const char *field; // the JSON key: type, mcu, hw, rtx
    QByteArray sent;
    QString shown;
};

const Hostile kHostile[] = {
    {"type", "k2918-BS\x1b[2J", QStringLiteral("k2918-BS\\x1b[2J")},
    {"type", "k2918-BS\b\b\b", QStringLiteral("k2918-BS\\x08\\x08\\x08")},
    {"mcu", "\x1b]0;pwn\x07V1", QStringLiteral("\\x1b]0;pwn\\x07V1")},
    {"hw", "H1\nCOM9  FAKE", QStringLiteral("H1\\nCOM9  FAKE")},
    {"rtx", "V2\r\tX\x7f", QStringLiteral("V2\\r\\tX\\x7f")},
    {"mcu", "V1\\x1b", QStringLiteral("V1\\\\x1b")},
    {"rtx",
     "\xc2\x9b"
     "2J",
     QStringLiteral("\\x9b2J")},
};

bool is_control(QChar c)
{
    return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f);
}

// The text with every control character as '?', fit for a failure message.
QString readable(QString text)
{
    for (QChar &c : text) {
        if (is_control(c))
            c = QLatin1Char('?');
    }
    return text;
}

// The control characters in what the station wrote, other than line breaks and, on a terminal,
// its own carriage returns and cursor moves (ESC [ n A, ESC [ J, ESC [ K), one a line.
std::string stray_controls(const QByteArray &bytes, bool terminal)
{
    static const QRegularExpression own(QStringLiteral("\\x1b\\[(\\d+A|J|K)"));
    const QString text = QString::fromUtf8(bytes);
    QStringList stray;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!is_control(c) || c == QLatin1Char('\n') || (terminal && c == QLatin1Char('\r')))
            continue;
        if (terminal && c == QChar(0x1b) &&
            own.match(text, i, QRegularExpression::NormalMatch,
                      QRegularExpression::AnchoredMatchOption)
                .hasMatch())
            continue;
        stray << QStringLiteral("U+%1 at %2 in ...%3")
                     .arg(c.unicode(), 4, 16, QLatin1Char('0'))
                     .arg(i)
                     .arg(readable(text.mid(qMax(0, i - 20), 40)));
    }
    return stray.join(QLatin1Char('\n')).toStdString();
}

// Rows of the record whose texts came from hostile headsets and log lines.
QList<ServiceEntry> hostile_rows()
{
    QList<ServiceEntry> rows;
    for (int i = 0; i < 3; ++i) {
        ServiceEntry e;
        e.uid = QStringLiteral("row%1").arg(i);
        e.start = QStringLiteral("2024-03-0%1T10:00:00.000Z").arg(i + 1);
        e.seconds = 3.5;
        e.port = QStringLiteral("/dev/ttyUSB%1\nFAKE").arg(i);
        e.type = QStringLiteral("k2918-BS\x1b[2J");
        e.roleBefore = QStringLiteral("master");
        e.hw = QStringLiteral("H1");
        e.mcuBefore = QStringLiteral("\x1b]0;pwn\x07");
        e.rtxBefore = QStringLiteral("V2.0.0.1");
        e.job = QStringLiteral("configure");
        e.mcuAfter = e.mcuBefore;
        e.rtxAfter = e.rtxBefore;
        e.result = QStringLiteral("failed");
        e.stage = QStringLiteral("country\tcode");
        e.error = QStringLiteral("COM5 MSG: \x1b[31mred\\x1b") + QChar(0x9b);
        e.build = QStringLiteral("1.0 (test)");
        e.station = QStringLiteral("bench:/work");
        rows << e;
    }
    return rows;
}

// What a person is shown of the hostile rows.
const QStringList kRowsShown = {
    QStringLiteral("/dev/ttyUSB0\\nFAKE"), QStringLiteral("k2918-BS\\x1b[2J"),
    QStringLiteral("\\x1b]0;pwn\\x07"), QStringLiteral("country\\tcode"),
    QStringLiteral("COM5 MSG: \\x1b[31mred\\\\x1b\\x9b")};

class StationEscape : public StationTest
{
protected:
    // A headset for each hostile text; the others of its four texts are plain, and its
    // hardware is one the catalogue does not know (a switch fails before any job).
    bool add_hostile_headsets()
    {
        for (int i = 0; i < int(std::size(kHostile)); ++i) {
            const Hostile &h = kHostile[i];
            const QByteArray field = h.field;
            if (!add_headset(QStringLiteral("COM%1").arg(i + 1),
                             field == "type" ? h.sent : QByteArray("k2918-BS"),
                             field == "hw" ? h.sent : QByteArray("H7"),
                             field == "mcu" ? h.sent : QByteArray("V1.0.0.1"),
                             field == "rtx" ? h.sent : QByteArray("V2.0.0.1")))
                return false;
        }
        return true;
    }
    bool add_hostile_rows()
    {
        QString error;
        const bool ok =
            ServiceStore::append_local(tempPath() + "/records/service.db", hostile_rows(), &error);
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
    }
    QByteArray log_file() const
    {
        QFile file(tempPath() + "/debuglog.txt");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

} // namespace

TEST_F(StationEscape, ListTableShowsEscapesJsonAndLogAsTheyCame)
{
    ASSERT_TRUE(add_hostile_headsets());
    const StationRun table = run_station({"list", "--dir", tempPath()});
    ASSERT_TRUE(table.finished);
    EXPECT_EQ(table.exitCode, 0) << table.err.toStdString();
    EXPECT_EQ(stray_controls(table.out.toUtf8(), false), "");
    // One line per headset: no text started a line of its own.
    const QStringList lines = table.out.split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 1 + int(headsets.size())) << table.out.toStdString();
    for (size_t i = 0; i < headsets.size(); ++i) {
        SCOPED_TRACE(kHostile[i].shown.toStdString());
        const auto line = std::find_if(lines.cbegin(), lines.cend(), [&](const QString &l) {
            return l.startsWith(headsets[i]->path() + ' ');
        });
        ASSERT_NE(line, lines.cend()) << table.out.toStdString();
        EXPECT_TRUE(line->contains(kHostile[i].shown)) << line->toStdString();
    }

    // The scanner logs each answer ("Dev:...,MCU:...,HD:...,RTX:..."): escaped as well, and a
    // text without a control character as it came.
    const QByteArray log = log_file();
    EXPECT_EQ(stray_controls(log, false), "");
    for (const Hostile &h : kHostile) {
        SCOPED_TRACE(h.shown.toStdString());
        const QString sent = QString::fromUtf8(h.sent);
        const bool control = std::any_of(sent.cbegin(), sent.cend(), is_control);
        EXPECT_TRUE(QString::fromUtf8(log).contains(control ? h.shown : sent));
    }

    const StationRun json = run_station({"list", "--json", "--dir", tempPath()});
    EXPECT_EQ(json.exitCode, 0);
    const QList<QJsonObject> devices = json.events(QStringLiteral("device"));
    ASSERT_EQ(devices.size(), int(headsets.size())) << json.out.toStdString();
    for (size_t i = 0; i < headsets.size(); ++i) {
        SCOPED_TRACE(kHostile[i].shown.toStdString());
        const auto it = std::find_if(devices.cbegin(), devices.cend(), [&](const QJsonObject &o) {
            return o.value("port").toString() == headsets[i]->path();
        });
        ASSERT_NE(it, devices.cend());
        EXPECT_EQ(it->value(kHostile[i].field).toString(), QString::fromUtf8(kHostile[i].sent));
    }
}

TEST_F(StationEscape, ConfigureShowsEscapesAndTheRecordKeepsTheTexts)
{
    ASSERT_TRUE(add_hostile_headsets());
    const StationRun run = run_station({"configure", "--all", "--dir", tempPath()});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(stray_controls(run.out.toUtf8(), false), "");
    EXPECT_EQ(stray_controls(run.err.toUtf8(), false), "");
    for (const Hostile &h : kHostile)
        EXPECT_TRUE(run.out.contains(h.shown)) << h.shown.toStdString();
    EXPECT_FALSE(run.out.contains("\nCOM9  FAKE"));

    const QList<ServiceEntry> recorded = rows();
    ASSERT_EQ(recorded.size(), int(headsets.size()));
    for (size_t i = 0; i < headsets.size(); ++i) {
        SCOPED_TRACE(kHostile[i].shown.toStdString());
        const auto it =
            std::find_if(recorded.cbegin(), recorded.cend(),
                         [&](const ServiceEntry &e) { return e.port == headsets[i]->path(); });
        ASSERT_NE(it, recorded.cend());
        const QString sent = QString::fromUtf8(kHostile[i].sent);
        const QByteArray field = kHostile[i].field;
        const QString kept = field == "type"  ? it->type
                             : field == "mcu" ? it->mcuBefore
                             : field == "hw"  ? it->hw
                                              : it->rtxBefore;
        EXPECT_EQ(kept, sent);
    }
}

TEST_F(StationEscape, RecordsTableShowsEscapesAndJsonAsTheyCame)
{
    ASSERT_TRUE(add_hostile_rows());
    const StationRun table = run_station({"records", "--dir", tempPath()});
    EXPECT_EQ(table.exitCode, 0) << table.err.toStdString();
    EXPECT_EQ(stray_controls(table.out.toUtf8(), false), "");
    EXPECT_EQ(table.out.split('\n', Qt::SkipEmptyParts).size(), 1 + hostile_rows().size())
        << table.out.toStdString();
    for (const QString &shown : kRowsShown)
        EXPECT_TRUE(table.out.contains(shown)) << shown.toStdString();

    const StationRun json = run_station({"records", "--json", "--dir", tempPath()});
    const QList<QJsonObject> objects = json.events();
    const QList<ServiceEntry> written = hostile_rows();
    ASSERT_EQ(objects.size(), written.size());
    for (int i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(objects[i].value("port").toString(), written[i].port);
        EXPECT_EQ(objects[i].value("type").toString(), written[i].type);
        EXPECT_EQ(objects[i].value("mcu_before").toString(), written[i].mcuBefore);
        EXPECT_EQ(objects[i].value("stage").toString(), written[i].stage);
        EXPECT_EQ(objects[i].value("error").toString(), written[i].error);
    }
}

namespace {

// A command run with its standard output on a terminal (a pseudo-terminal the test reads).
struct TerminalCase
{
    const char *name;
    QStringList args;
    bool headsets; // the hostile headsets are plugged (else the hostile rows are recorded)
    bool watch;    // runs until every headset's switch has failed, then gets SIGTERM
};

void PrintTo(const TerminalCase &c, std::ostream *os)
{
    *os << c.name;
}

const TerminalCase kTerminalCases[] = {
    {"list", {"list"}, true, false},
    {"records", {"records"}, false, false},
    {"records_csv", {"records", "--csv", "-"}, false, false},
    {"watch", {"watch", "--switch-to", "slave"}, true, true},
};

class StationEscapeOnTerminal : public StationEscape,
                                public ::testing::WithParamInterface<TerminalCase>
{
protected:
    // Everything the station wrote to the terminal.
    QByteArray run_on_terminal(const TerminalCase &c)
    {
        PtyPeer terminal;
        EXPECT_TRUE(terminal.open());
        QProcess p;
        QProcessEnvironment env = station_env();
        env.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(tempPath());
        p.setStandardOutputFile(terminal.slave_path());
        p.start(station_program(), c.args + QStringList{"--dir", tempPath()});
        EXPECT_TRUE(p.waitForStarted(30000));
        QByteArray bytes;
        auto all_failed = [&] {
            return std::all_of(headsets.cbegin(), headsets.cend(), [&](const auto &hs) {
                return bytes.contains((hs->path() + "  switch failed").toUtf8());
            });
        };
        bool stopped = !c.watch;
        QElapsedTimer timer;
        timer.start();
        while (p.state() != QProcess::NotRunning && timer.elapsed() < kWaitMs) {
            p.waitForFinished(20);
            bytes += terminal.read_available();
            if (!stopped && all_failed()) {
                stopped = true;
                p.terminate();
            }
        }
        EXPECT_TRUE(stopped) << bytes.constData();
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(10000);
        }
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.watch ? 1 : 0) << p.readAllStandardError().constData();
        bytes += terminal.read_until(0, 200);
        return bytes;
    }
};

} // namespace

TEST_P(StationEscapeOnTerminal, ShowsNoControlCharacterButItsOwn)
{
    const TerminalCase &c = GetParam();
    ASSERT_TRUE(c.headsets ? add_hostile_headsets() : add_hostile_rows());
    const QByteArray bytes = run_on_terminal(c);
    EXPECT_EQ(stray_controls(bytes, true), "");
    const QString text = QString::fromUtf8(bytes);
    if (c.headsets) {
        for (const Hostile &h : kHostile)
            EXPECT_TRUE(text.contains(h.shown)) << h.shown.toStdString();
    } else {
        for (const QString &shown : kRowsShown)
            EXPECT_TRUE(text.contains(shown)) << shown.toStdString();
    }
    if (c.watch) {
        // The live block was drawn: the station knew it had a terminal.
        EXPECT_TRUE(bytes.contains("\r\x1b[K"));
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, StationEscapeOnTerminal, ::testing::ValuesIn(kTerminalCases),
                         [](const ::testing::TestParamInfo<TerminalCase> &param) {
                             return std::string(param.param.name);
                         });
