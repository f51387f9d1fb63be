#include "Utilities/textescape.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

bool is_control(QChar c)
{
    const ushort u = c.unicode();
    return u < 0x20 || (u >= 0x7f && u <= 0x9f);
}

void append_escaped(QString &out, QChar c)
{
    switch (c.unicode()) {
    case '\\':
        out += QLatin1String("\\\\");
        return;
    case '\n':
        out += QLatin1String("\\n");
        return;
    case '\t':
        out += QLatin1String("\\t");
        return;
    case '\r':
        out += QLatin1String("\\r");
        return;
    default:
        break;
    }
    if (!is_control(c)) {
        out += c;
        return;
    }
    out += QLatin1String("\\x");
    out += QString::number(c.unicode(), 16).rightJustified(2, QLatin1Char('0'));
}

// The head of the tagged form (KLOG_TAG): "[ <file> : <line> : <function> "<time>" ] ". Its
// parts are the program's own, and the time alone is longer than a headset's 16-byte text.
bool is_tag_head(const QString &line)
{
    static const QRegularExpression head(
        QStringLiteral("^\\[ .+ : \\d+ : .+ \"\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3}\" "
                       "\\] $"));
    return head.match(line).hasMatch();
}

} // namespace

bool has_control_character(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), is_control);
}

QString escaped_text(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text)
        append_escaped(out, c);
    return out;
}

QString escaped_log_message(const QString &message)
{
    // The line breaks of the program's own multi-line forms stay: the one after the tagged
    // form's head, and every CR and LF of a message that begins with a line break (the start-up
    // banner). Any other control character is escaped, and then the backslashes too; a message
    // with nothing to escape is written as it came.
    if (!has_control_character(message))
        return message;
    const bool banner = message.startsWith(QLatin1Char('\n'));
    int tagBreak = -1;
    if (message.startsWith(QLatin1String("[ "))) {
        const int lineBreak = message.indexOf(QLatin1Char('\n'));
        if (lineBreak > 0 && is_tag_head(message.left(lineBreak)))
            tagBreak = lineBreak;
    }
    auto kept = [&](int i) {
        const QChar c = message.at(i);
        return i == tagBreak || (banner && (c == QLatin1Char('\n') || c == QLatin1Char('\r')));
    };
    bool escape = false;
    for (int i = 0; i < message.size() && !escape; ++i)
        escape = is_control(message.at(i)) && !kept(i);
    if (!escape)
        return message;
    QString out;
    out.reserve(message.size() + 8);
    for (int i = 0; i < message.size(); ++i) {
        if (kept(i))
            out += message.at(i);
        else
            append_escaped(out, message.at(i));
    }
    return out;
}
