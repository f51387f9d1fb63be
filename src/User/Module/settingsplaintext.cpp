#include "Module/settingsplaintext.h"

#include <QList>

namespace {

bool is_line_end(char c)
{
    return c == '\n' || c == '\r';
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The next logical line of the ini text, found the way QSettings finds it: leading white space
// and comment lines (';' first) are skipped; a line ends at a line break outside quotes that no
// backslash escapes, or at a ';' outside quotes (the rest is a comment). equals is the first
// '=' outside quotes, or -1. False at the end of the text.
bool next_line(const QByteArray &text, int &pos, int &begin, int &end, int &equals)
{
    const int size = int(text.size());
    bool quoted = false;
    equals = -1;
    begin = pos;
    while (begin < size && is_space(text.at(begin)))
        ++begin;
    int i = begin;
    while (i < size) {
        const char c = text.at(i++);
        if (c == '=') {
            if (!quoted && equals == -1)
                equals = i - 1;
        } else if (is_line_end(c)) {
            if (i == begin + 1) {
                ++begin;
            } else if (!quoted) {
                --i;
                break;
            }
        } else if (c == '\\') {
            if (i < size) {
                const char e = text.at(i++);
                if (i < size) {
                    const char e2 = text.at(i);
                    if ((e == '\n' && e2 == '\r') || (e == '\r' && e2 == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ';') {
            if (i == begin + 1) {
                // A comment line: skipped whole, quotes and all.
                while (i < size && !is_line_end(text.at(i)))
                    ++i;
                while (i < size && is_space(text.at(i)))
                    ++i;
                begin = i;
            } else if (!quoted) {
                --i;
                break;
            }
        }
    }
    pos = i;
    end = i;
    return end > begin;
}

// The character the escape at text[i] (the character after its backslash) stands for, or -1 for
// one that produces none (a continued line, a character QSettings drops); i moves past the
// escape, never beyond to.
int unescaped(const QByteArray &text, int &i, int to)
{
    if (i >= to)
        return -1;
    const char e = text.at(i++);
    if (e == 'x') {
        int value = 0;
        bool any = false;
        while (i < to && hex_value(text.at(i)) >= 0) {
            value = ((value << 4) + hex_value(text.at(i++))) & 0xFFFFF;
            any = true;
        }
        return any ? value & 0xFFFF : -1; // a QChar keeps the low 16 bits
    }
    if (e >= '0' && e <= '7') {
        int value = e - '0';
        while (i < to && text.at(i) >= '0' && text.at(i) <= '7')
            value = ((value << 3) + (text.at(i++) - '0')) & 0xFFFFF;
        return value & 0xFFFF;
    }
    if (is_line_end(e)) {
        // A continued line: the break and its partner produce nothing.
        if (i < to && is_line_end(text.at(i)) && text.at(i) != e)
            ++i;
        return -1;
    }
    if (QByteArray("abfnrtv\"'?\\").contains(e))
        return e; // none of them is '@'
    return -1;
}

// The raw positions in [from, to) of the values' elements whose unescaped text may begin with
// '@': the position of the token (the '@' itself, or the escape that makes one) before which an
// '@' goes.
QList<int> at_sign_starts(const QByteArray &text, int from, int to)
{
    QList<int> starts;
    bool quoted = false;
    bool atStart = true; // no character of the current element produced yet
    int i = from;
    while (i < to) {
        const char c = text.at(i);
        if (c == '"') {
            quoted = !quoted;
            ++i;
            continue;
        }
        if (!quoted && c == ',') {
            // The next element of a list: QSettings reads each element on its own.
            atStart = true;
            ++i;
            continue;
        }
        // White space before the first character is skipped (QSettings skips it at the start,
        // after a comma and after a closing quote).
        if (atStart && !quoted && (c == ' ' || c == '\t')) {
            ++i;
            continue;
        }
        int produced = -1; // the character the token stands for; -1 for none
        const int token = i;
        if (c == '\\') {
            ++i;
            produced = unescaped(text, i, to);
            // QSettings drops any other escaped character: the next one may be the '@'.
            if (produced < 0)
                continue;
        } else {
            produced = static_cast<unsigned char>(c);
            ++i;
        }
        if (atStart && produced == '@')
            starts.append(token);
        atStart = false;
    }
    return starts;
}

} // namespace

QByteArray settings_text_as_plain(const QByteArray &ini, QStringList *escapedKeys)
{
    QByteArray out;
    out.reserve(ini.size() + 16);
    QByteArray group;
    int copied = 0; // everything before this position is in out
    int pos = 0;
    int begin = 0;
    int end = 0;
    int equals = -1;
    while (next_line(ini, pos, begin, end, equals)) {
        if (ini.at(begin) == '[') {
            const int close = ini.indexOf(']', begin);
            group =
                ini.mid(begin + 1, (close < 0 || close > end ? end : close) - begin - 1).trimmed();
            if (group.compare("general", Qt::CaseInsensitive) == 0)
                group.clear();
            continue;
        }
        if (equals < 0)
            continue;
        const QList<int> starts = at_sign_starts(ini, equals + 1, end);
        if (starts.isEmpty())
            continue;
        for (int at : starts) {
            out.append(ini.mid(copied, at - copied));
            out.append('@');
            copied = at;
        }
        if (escapedKeys) {
            const QByteArray key = ini.mid(begin, equals - begin).trimmed();
            escapedKeys->append(QString::fromUtf8(group.isEmpty() ? key : group + '/' + key));
        }
    }
    out.append(ini.mid(copied));
    return out;
}
