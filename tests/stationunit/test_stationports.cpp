// Port names as people give them, matched to the scanner's list: its own names, system ports
// with /dev/ in front, links, paths relative to the start folder and globs, each selecting the
// listed port whose canonical path is the same, and nothing else.
#include "stationports.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>

#include <functional>

namespace {

// One row of the table at the end of the file. Each row runs as a test of its own against the same
// set of files and links, so a new kind of name needs only a new row.
struct PortsCase
{
    const char *name;
    const char *given; // "@" stands for the test's folder
    // Appended to the test's folder after a slash: "elsewhere" makes "../ports/COM2" lead to
    // ports/COM2, while "" starts in the test's folder itself.
    const char *base;  // the start folder below the test's folder
    // The ports selected (listed names, "@" for the test's folder) and the names shown for them.
    QStringList listed;
    QStringList shown;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PortsCase; without it a failing case would print the raw bytes of the struct.
void PrintTo(const PortsCase &c, std::ostream *os)
{
    *os << c.name;
}

class StationPortsTest : public TempDirTest, public ::testing::WithParamInterface<PortsCase>
{
protected:
    // Takes its text by value because QString::replace changes the string in place, and the rows
    // have to keep their "@".
    QString at(QString text) const { return text.replace("@", tempPath()); }
    QStringList at(const QStringList &list) const
    {
        QStringList out;
        for (const QString &text : list)
            out.append(at(text));
        return out;
    }
};

TEST_P(StationPortsTest, SelectsTheListedPortsOfTheName)
{
    const PortsCase &c = GetParam();
    // Two extra ports (files standing in for the ptys), a system port and links to them.
    ASSERT_TRUE(QDir().mkpath(tempPath() + "/ports") && QDir().mkpath(tempPath() + "/by-id") &&
                QDir().mkpath(tempPath() + "/elsewhere"));
    for (const char *port : {"/dev1", "/dev2"}) {
        // Opening for writing creates the empty file, and the destructor closes it at the end of
        // each turn. The files must exist, as a path that leads to nothing has no canonical form
        // to compare.
        QFile file(tempPath() + port);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // QFile::link takes the target first and the new link second, and fails if the link's name is
    // already taken.
    ASSERT_TRUE(QFile::link(tempPath() + "/dev1", tempPath() + "/ports/COM1"));
    ASSERT_TRUE(QFile::link(tempPath() + "/dev2", tempPath() + "/ports/COM2"));
    // Two hops, by-id to ports/COM1 to dev1, whereas the next link goes straight to dev2 and
    // bypasses ports/COM2. Both must still select the listed COM name.
    ASSERT_TRUE(QFile::link(tempPath() + "/ports/COM1", tempPath() + "/by-id/usb-K2918-1"));
    ASSERT_TRUE(QFile::link(tempPath() + "/dev2", tempPath() + "/by-id/usb-K2918-2"));
    // Leads to an existing folder that is no listed port, so it tests a link that resolves but
    // matches nothing.
    ASSERT_TRUE(QFile::link(tempPath() + "/elsewhere", tempPath() + "/by-id/usb-Other"));
    const QStringList listed = {"ttyS0", tempPath() + "/ports/COM1", tempPath() + "/ports/COM2"};

    const QList<NamedPort> named =
        ports_named(at(c.given), listed, tempPath() + "/" + QString::fromLatin1(c.base));
    // The lists are compared in order and length, so a port returned twice or a glob's matches in
    // another order fail the case.
    QStringList gotListed;
    QStringList gotShown;
    for (const NamedPort &p : named) {
        gotListed.append(p.listed);
        gotShown.append(p.given);
    }
    EXPECT_EQ(gotListed, at(c.listed));
    EXPECT_EQ(gotShown, at(c.shown));
}

// The last argument turns each row's name into the test's suffix, so names must be unique and hold
// only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Names, StationPortsTest,
    ::testing::Values(
        PortsCase{"ListedName", "@/ports/COM1", "", {"@/ports/COM1"}, {"@/ports/COM1"}},
        PortsCase{"SystemName", "ttyS0", "", {"ttyS0"}, {"ttyS0"}},
        PortsCase{"SystemPath", "/dev/ttyS0", "", {"ttyS0"}, {"/dev/ttyS0"}},
        PortsCase{"LinkToTheListedLink",
                  "@/by-id/usb-K2918-1",
                  "",
                  {"@/ports/COM1"},
                  {"@/by-id/usb-K2918-1"}},
        PortsCase{"LinkToTheDevice",
                  "@/by-id/usb-K2918-2",
                  "",
                  {"@/ports/COM2"},
                  {"@/by-id/usb-K2918-2"}},
        PortsCase{"TheDeviceItself", "@/dev1", "", {"@/ports/COM1"}, {"@/dev1"}},
        PortsCase{"RelativeToTheStartFolder",
                  "../ports/COM2",
                  "elsewhere",
                  {"@/ports/COM2"},
                  {"../ports/COM2"}},
        PortsCase{"RelativeWithDotDots",
                  "ports/../by-id/usb-K2918-1",
                  "",
                  {"@/ports/COM1"},
                  {"ports/../by-id/usb-K2918-1"}},
        PortsCase{"RelativeFromTheWrongFolder", "ports/COM2", "elsewhere", {}, {}},
        PortsCase{"GlobOverLinks",
                  "@/by-id/*K2918*",
                  "",
                  {"@/ports/COM1", "@/ports/COM2"},
                  {"@/by-id/usb-K2918-1", "@/by-id/usb-K2918-2"}},
        PortsCase{"GlobOfOneLink",
                  "@/by-id/usb-K2918-[2]",
                  "",
                  {"@/ports/COM2"},
                  {"@/by-id/usb-K2918-2"}},
        PortsCase{"RelativeGlob", "by-id/*-1", "", {"@/ports/COM1"}, {"@/by-id/usb-K2918-1"}},
        PortsCase{"GlobOverSystemNames", "tty?0", "", {"ttyS0"}, {"ttyS0"}},
        PortsCase{"GlobOverLinksToNoPort", "@/by-id/*Other*", "", {}, {}},
        PortsCase{"LinkToNoPort", "@/by-id/usb-Other", "", {}, {}},
        PortsCase{"NoSuchFile", "@/by-id/usb-K2918-9", "", {}, {}},
        PortsCase{"SystemNameWithOtherFolder", "/dev/serial/ttyS0", "", {}, {}},
        PortsCase{"Empty", "", "", {}, {}}),
    [](const ::testing::TestParamInfo<PortsCase> &param) { return std::string(param.param.name); });

TEST(StationPortGlob, TellsGlobsFromNames)
{
    // The text streamed after each check names the pattern that failed, which the loop would
    // otherwise hide.
    for (const char *glob : {"*", "/dev/serial/by-id/*K2918*", "COM?", "tty[SU]0"})
        EXPECT_TRUE(is_port_glob(QString::fromLatin1(glob))) << glob;
    for (const char *name : {"/dev/ttyUSB0", "ports/COM1", "usb-K2918_A-if00"})
        EXPECT_FALSE(is_port_glob(QString::fromLatin1(name))) << name;
}

} // namespace
