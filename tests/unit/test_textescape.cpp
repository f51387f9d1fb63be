// Texts from outside as a person sees them: every control character as an escape that cannot
// be forged, and the log file's rule (lines without control characters untouched, the tagged
// form's own line break kept).
#include "Utilities/textescape.h"

#include <gtest/gtest.h>

namespace {

// The test uses a row in both directions: escaped_text must turn given into exactly shown, and
// unescape must turn shown back into given.
struct EscapeCase
{
    const char *name;
    QString given;
    QString shown;
};

// Line feed, tab and return have letter escapes, other control characters become \x and two
// lower-case hex digits, and a backslash is doubled. The doubling keeps the V1\x1b that a sender
// typed out (shown as V1\\x1b) apart from a real escape character (shown as \x1b). QChar(0x9b) is
// joined on separately because a hex escape in a C++ literal takes every hex digit after it, so
// "\x9b2J" would swallow the 2.
const EscapeCase kEscapeCases[] = {
    {"plain", QStringLiteral("k2918-BS V1.0.0.1"), QStringLiteral("k2918-BS V1.0.0.1")},
    {"clear_screen", QStringLiteral("\x1b[2J"), QStringLiteral("\\x1b[2J")},
    {"window_title", QStringLiteral("\x1b]0;pwn\x07"), QStringLiteral("\\x1b]0;pwn\\x07")},
    {"forged_line", QStringLiteral("H1\nCOM9  ok"), QStringLiteral("H1\\nCOM9  ok")},
    {"tab_and_return", QStringLiteral("a\tb\rc"), QStringLiteral("a\\tb\\rc")},
    {"nul_and_backspace", QString(QChar(0)) + QStringLiteral("\b"), QStringLiteral("\\x00\\x08")},
    {"delete", QStringLiteral("x\x7f"), QStringLiteral("x\\x7f")},
    {"c1_csi", QString(QChar(0x9b)) + QStringLiteral("2J"), QStringLiteral("\\x9b2J")},
    {"c1_next_line", QString(QChar(0x85)), QStringLiteral("\\x85")},
    {"backslash", QStringLiteral("C:\\fw"), QStringLiteral("C:\\\\fw")},
    {"escape_written_out", QStringLiteral("V1\\x1b"), QStringLiteral("V1\\\\x1b")},
    {"not_control", QString::fromUtf8("中文 é\u00a0"), QString::fromUtf8("中文 é\u00a0")},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EscapeCase.
void PrintTo(const EscapeCase &c, std::ostream *os)
{
    *os << c.name;
}

class TextEscape : public ::testing::TestWithParam<EscapeCase>
{
};

// Reads an escaped text back; false when it holds something escaped_text never writes.
bool unescape(const QString &shown, QString *out)
{
    out->clear();
    for (int i = 0; i < shown.size(); ++i) {
        const QChar c = shown.at(i);
        // C0 controls, DEL and the C1 range up to 0x9f must not appear raw; 0xa0, the no-break
        // space, is already ordinary text.
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f))
            return false;
        if (c != QLatin1Char('\\')) {
            *out += c;
            continue;
        }
        // Steps on to the character after the backslash. A backslash at the very end is rejected,
        // since a real one is written doubled.
        if (++i >= shown.size())
            return false;
        // toLatin1 gives 0 for a character outside Latin-1, which then falls through to the
        // rejecting branch.
        const char e = shown.at(i).toLatin1();
        if (e == '\\' || e == 'n' || e == 't' || e == 'r') {
            *out += e == 'n' ? QChar('\n') : e == 't' ? QChar('\t') : e == 'r' ? QChar('\r') : c;
        } else if (e == 'x' && i + 2 < shown.size()) {
            bool ok = false;
            *out += QChar(shown.mid(i + 1, 2).toUShort(&ok, 16));
            // Skips the two digits; the loop's own step leaves the escape. In \x1b, i stands on
            // the x at 1, the digits are at 2 and 3, and reading goes on at 4.
            i += 2;
            if (!ok)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

TEST_P(TextEscape, ShowsEveryControlCharacterAsAnEscape)
{
    const EscapeCase &c = GetParam();
    EXPECT_EQ(escaped_text(c.given), c.shown);
    EXPECT_FALSE(has_control_character(c.shown));
    QString back;
    ASSERT_TRUE(unescape(c.shown, &back));
    EXPECT_EQ(back, c.given);
}

INSTANTIATE_TEST_SUITE_P(Texts, TextEscape, ::testing::ValuesIn(kEscapeCases),
                         [](const ::testing::TestParamInfo<EscapeCase> &param) {
                             return std::string(param.param.name);
                         });

// Every character up to U+00FF, alone and around a backslash: shown without a control
// character, and read back to what was given (two texts never show alike).
TEST(TextEscapeRoundTrip, EveryLatin1CharacterComesBack)
{
    for (ushort u = 0; u <= 0xff; ++u) {
        SCOPED_TRACE(u);
        const QString given =
            QString(QChar(u)) + QStringLiteral("\\x") + QChar(u) + QStringLiteral("1b\\");
        const QString shown = escaped_text(given);
        EXPECT_FALSE(has_control_character(shown));
        QString back;
        ASSERT_TRUE(unescape(shown, &back));
        EXPECT_EQ(back, given);
        EXPECT_EQ(has_control_character(QString(QChar(u))), u < 0x20 || (u >= 0x7f && u <= 0x9f));
    }
}

namespace {

// The full tag of a log message: file, line, function and quoted start time. It must be defined
// before kLogCases, whose rows are built from it at start-up.
const QString kHead =
    QStringLiteral("[ src/User/App/uartprobe.cpp : 128 : Start \"2024/05/06 07:08:09:010\" ] ");

struct LogCase
{
    const char *name;
    QString message;
    QString written;
};

// Two line breaks survive: the one right after a complete tag, and those of a message that itself
// begins with a line break. A tag without its time, or one that is not at the start, earns no
// exception. Backslashes are doubled only when some other control character has to be escaped, so
// tagged_quoted stays as it is while the final backslash of tagged_escape is doubled.
const LogCase kLogCases[] = {
    {"plain", QStringLiteral("plain text 42"), QStringLiteral("plain text 42")},
    // No control character: the backslashes of QDebug's quoting stay as they are.
    {"backslash_only", QStringLiteral("path \"C:\\\\fw\" \\\"q\\\""),
     QStringLiteral("path \"C:\\\\fw\" \\\"q\\\"")},
    {"headset_text", QStringLiteral("Dev:k2918-BS\x1b[2J,MCU:\x1b]0;t\x07"),
     QStringLiteral("Dev:k2918-BS\\x1b[2J,MCU:\\x1b]0;t\\x07")},
    {"forged_line_and_backslash", QStringLiteral("COM5 MSG: a\\b\nCOM6 TimeOut"),
     QStringLiteral("COM5 MSG: a\\\\b\\nCOM6 TimeOut")},
    {"tagged", kHead + QStringLiteral("\n Already started!"),
     kHead + QStringLiteral("\n Already started!")},
    {"tagged_quoted", kHead + QStringLiteral("\n delete \"a\\\"b\" 7"),
     kHead + QStringLiteral("\n delete \"a\\\"b\" 7")},
    {"tagged_escape", kHead + QStringLiteral("\n preflight \x1b[2J\\"),
     kHead + QStringLiteral("\n preflight \\x1b[2J\\\\")},
    {"tagged_second_line_break", kHead + QStringLiteral("\n hw H1\n forged"),
     kHead + QStringLiteral("\n hw H1\\n forged")},
    {"banner", QStringLiteral("\n  K     K  \r\n  KK  K  \r\n app build  time is  x \n"),
     QStringLiteral("\n  K     K  \r\n  KK  K  \r\n app build  time is  x \n")},
    {"banner_with_escape", QStringLiteral("\n a\\b \x1b[2J\r\n"),
     QStringLiteral("\n a\\\\b \\x1b[2J\r\n")},
    {"line_break_not_first", QStringLiteral(" \n a\r\n"), QStringLiteral(" \\n a\\r\\n")},
    {"head_without_time", QStringLiteral("[ a.cpp : 1 : f ] \n forged"),
     QStringLiteral("[ a.cpp : 1 : f ] \\n forged")},
    {"head_not_first", QStringLiteral("x") + kHead + QStringLiteral("\n forged"),
     QStringLiteral("x") + kHead + QStringLiteral("\\n forged")},
};

void PrintTo(const LogCase &c, std::ostream *os)
{
    *os << c.name;
}

class LogLineEscape : public ::testing::TestWithParam<LogCase>
{
};

} // namespace

TEST_P(LogLineEscape, WritesControlCharactersEscapedButTheTagLineBreak)
{
    const LogCase &c = GetParam();
    EXPECT_EQ(escaped_log_message(c.message), c.written);
}

INSTANTIATE_TEST_SUITE_P(Messages, LogLineEscape, ::testing::ValuesIn(kLogCases),
                         [](const ::testing::TestParamInfo<LogCase> &param) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // names must be unique within the suite.
                             return std::string(param.param.name);
                         });
