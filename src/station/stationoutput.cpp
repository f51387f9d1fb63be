#include "stationoutput.h"

#include "Module/jobvocabulary.h"
#include "Utilities/textescape.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int kBarWidth = 24;
// The live block is drawn at most ten times a second.
constexpr qint64 kRedrawMs = 100;

// text in at most room characters, its middle given up for "...", keeping both ends (never
// shorter than 8 characters, so that a name stays recognisable).
QString elided_middle(const QString &text, int room)
{
    const int keep = qMax(room, 8);
    if (text.size() <= keep)
        return text;
    const int tailSize = (keep - 3) / 2;
    const int headSize = keep - 3 - tailSize;
    return text.left(headSize) + QStringLiteral("...") + text.right(tailSize);
}
FILE *g_stream = stdout;
// --json: an error line is also told as a JSON line among the results.
bool g_jsonErrors = false;
// -q: the results only.
bool g_quiet = false;

} // namespace

QString JsonLine::quoted(const QString &value)
{
    // QJsonDocument escapes the text; the array's brackets are cut off again.
    const QByteArray doc = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // For the text a"b the document is ["a\"b"], 8 bytes; the 6 bytes from index 1 are the quoted
    // string alone.
    return QString::fromUtf8(doc.mid(1, doc.size() - 2));
}

JsonLine &JsonLine::add(const char *key, const QString &value)
{
    _items.append(quoted(QString::fromLatin1(key)) + QLatin1Char(':') + quoted(value));
    return *this;
}

JsonLine &JsonLine::add(const char *key, int value)
{
    _items.append(quoted(QString::fromLatin1(key)) + QLatin1Char(':') + QString::number(value));
    return *this;
}

JsonLine &JsonLine::add(const char *key, qint64 value)
{
    _items.append(quoted(QString::fromLatin1(key)) + QLatin1Char(':') + QString::number(value));
    return *this;
}

JsonLine &JsonLine::add(const char *key, double value)
{
    // Halves round away from zero before formatting: 0.25 becomes 2.5, then 3, and is written as
    // 0.3.
    const double rounded = std::round(value * 10.0) / 10.0;
    _items.append(quoted(QString::fromLatin1(key)) + QLatin1Char(':') +
                  QString::number(rounded, 'f', 1));
    return *this;
}

// Has its own name because a string literal converts to bool before it converts to QString: as an
// overload of add() it would take literals meant as text.
JsonLine &JsonLine::add_bool(const char *key, bool value)
{
    _items.append(quoted(QString::fromLatin1(key)) + QLatin1Char(':') +
                  (value ? QStringLiteral("true") : QStringLiteral("false")));
    return *this;
}

JsonLine &JsonLine::add_text_or_null(const char *key, const QString &value)
{
    if (!value.isEmpty())
        return add(key, value);
    _items.append(quoted(QString::fromLatin1(key)) + QStringLiteral(":null"));
    return *this;
}

JsonLine &JsonLine::add_array(const char *key, const QJsonArray &value)
{
    const QByteArray doc = QJsonDocument(value).toJson(QJsonDocument::Compact);
    _items.append(quoted(QString::fromLatin1(key)) + QLatin1Char(':') + QString::fromUtf8(doc));
    return *this;
}

QString JsonLine::text() const
{
    return QLatin1Char('{') + _items.join(QLatin1Char(',')) + QLatin1Char('}');
}

QString JsonLine::stamped() const
{
    QStringList items = _items;
    const int at =
        !items.isEmpty() && items.first().startsWith(QLatin1String("\"event\":")) ? 1 : 0;
    items.insert(at, QStringLiteral("\"v\":%1").arg(SCHEMA_VERSION));
    items.insert(at + 1, QStringLiteral("\"time\":") +
                             quoted(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)));
    return QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}');
}

QString text_table(const QStringList &header, const QList<QStringList> &givenRows)
{
    QList<QStringList> rows;
    for (const QStringList &given : givenRows) {
        QStringList row;
        for (const QString &cell : given)
            row.append(escaped_text(cell));
        rows.append(row);
    }
    QVector<int> widths(header.size(), 0);
    auto measure = [&](const QStringList &row) {
        for (int i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = qMax(widths[i], row.at(i).size());
    };
    measure(header);
    for (const QStringList &row : rows)
        measure(row);
    auto line = [&](const QStringList &row) {
        QString out;
        for (int i = 0; i < row.size() && i < widths.size(); ++i) {
            const bool last = i == row.size() - 1;
            out += last ? row.at(i) : row.at(i).leftJustified(widths[i]) + QStringLiteral("  ");
        }
        return out + QLatin1Char('\n');
    };
    QString out = line(header);
    for (const QStringList &row : rows)
        out += line(row);
    return out;
}

void StationOutput::set_json_errors(bool json)
{
    g_jsonErrors = json;
}

void StationOutput::set_quiet(bool quiet)
{
    g_quiet = quiet;
}

StationOutput::StationOutput(bool json) : _out(g_stream)
{
    if (json)
        _mode = Mode::Json;
    else if (!g_quiet && ::isatty(fileno(_out)) &&
             qEnvironmentVariable("TERM") != QLatin1String("dumb"))
        _mode = Mode::Terminal;
    else
        _mode = Mode::Plain;
}

void StationOutput::write(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), _out);
    // Without the flush, a program reading a pipe would get lines only when the stdio buffer
    // fills.
    fflush(_out);
}

void StationOutput::json(const JsonLine &line)
{
    if (_mode == Mode::Json)
        write(line.stamped() + QLatin1Char('\n'));
}

void StationOutput::message(const QString &given)
{
    if (_mode == Mode::Json || g_quiet)
        return;
    const QString text = escaped_text(given);
    if (_mode == Mode::Terminal && _drawn > 0) {
        // Up over the live block, the message, then the block again below it.
        write(QStringLiteral("\033[%1A\r\033[J").arg(_drawn));
        _drawn = 0;
        write(text + QLatin1Char('\n'));
        redraw();
        return;
    }
    write(text + QLatin1Char('\n'));
}

void StationOutput::raw(const QString &text)
{
    if (_mode == Mode::Terminal && _drawn > 0) {
        // Tables come after the live block: it stays as it is.
        _drawn = 0;
        // With the block forgotten, the next live() call starts a new one below the table.
        _order.clear();
        _lines.clear();
    }
    write(text);
}

int StationOutput::time_left(int percent, double seconds)
{
    // The stage table's progress counts the restart waits too, so that the share of the job
    // done grows with its time; the first percent says too little to go by.
    if (percent < 1 || percent > 99 || seconds <= 0.0)
        return -1;
    return int(std::ceil(seconds * (100 - percent) / percent));
}

namespace {

QString bar_part(int shown, int barWidth, double seconds)
{
    const int filled = shown * barWidth / 100;
    const QString bar =
        QString(filled, QLatin1Char('#')) + QString(barWidth - filled, QLatin1Char('-'));
    return QStringLiteral("[%1] %2%  %3 s").arg(bar).arg(shown, 3).arg(seconds, 5, 'f', 1);
}

} // namespace

QString StationOutput::live_text(const QString &port, const QString &job, const QString &stage,
                                 int percent, double seconds, int width)
{
    const int shown = qBound(0, percent, 100);
    // The bar, the percentage and the time stay in view. The port name and the stage share
    // what is left of the line: the stage has its column of 24 while the name keeps 12
    // characters, then gives way itself; a long name gives way in its middle, where two names
    // of one tray differ least.
    const int fixed = 1 + 9 + 3 * 2;
    QString right = bar_part(shown, kBarWidth, seconds);
    int room = width - fixed - int(right.size());
    // A switch's time left comes after its time where 8 characters of both the name and the
    // stage stay beside it; on a narrow line (80 columns) the bar is halved to make that room.
    const int left =
        job == QLatin1String(job_name(JobKind::Switch)) ? time_left(shown, seconds) : -1;
    const QString eta = QStringLiteral("  ~%1 s left").arg(left);
    for (const int barWidth : {kBarWidth, kBarWidth / 2}) {
        const QString withEta = bar_part(shown, barWidth, seconds) + eta;
        if (left >= 0 && width - fixed - int(withEta.size()) >= 8 + 8) {
            right = withEta;
            room = width - fixed - int(withEta.size());
            break;
        }
    }
    int stageRoom = 24;
    if (room - stageRoom < 12)
        stageRoom = qMax(8, room - 12);
    const QString shownStage = stage.left(stageRoom).leftJustified(stageRoom);
    return QStringLiteral("%1  %2  %3  %4")
        .arg(elided_middle(port, room - stageRoom), job.leftJustified(9), shownStage, right);
}

void StationOutput::live(const QString &givenPort, const QString &givenJob,
                         const QString &givenStage, int percent, double seconds)
{
    const QString port = escaped_text(givenPort);
    const QString job = escaped_text(givenJob);
    const QString stage = escaped_text(givenStage);
    const int shown = qBound(0, percent, 100);
    if (g_quiet)
        return;
    if (_mode == Mode::Plain) {
        // One line when the stage changes, not one per progress step.
        const QString key = job + QLatin1Char(' ') + stage;
        if (_plainLast.value(port) == key)
            return;
        _plainLast.insert(port, key);
        write(QStringLiteral("%1: %2: %3 (%4%)\n").arg(port, job, stage).arg(shown));
        return;
    }
    if (_mode != Mode::Terminal)
        return;
    const QString line = live_text(port, job, stage, shown, seconds, terminal_width());
    if (!_order.contains(port))
        _order.append(port);
    _lines.insert(port, line);
    redraw();
}

void StationOutput::live_done(const QString &givenPort, const QString &givenText)
{
    if (_mode == Mode::Json)
        return;
    const QString port = escaped_text(givenPort);
    const QString text = escaped_text(givenText);
    if (_mode == Mode::Plain) {
        _plainLast.remove(port);
        write(port + QStringLiteral(": ") + text + QLatin1Char('\n'));
        return;
    }
    if (!_order.contains(port))
        _order.append(port);
    _lines.insert(port, port + QStringLiteral("  ") + text);
    redraw(true);
}

int StationOutput::terminal_width() const
{
    winsize size = {};
    if (::ioctl(fileno(_out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

void StationOutput::redraw(bool force)
{
    // A live line wider than the terminal would wrap, and the cursor would no longer go back
    // to the top of the block: lines are cut to the width.
    const int width = terminal_width();
    QString block;
    for (const QString &port : qAsConst(_order)) {
        const QString line = _lines.value(port);
        block += QStringLiteral("\r\033[K") + (width > 1 ? line.left(width - 1) : line) +
                 QLatin1Char('\n');
    }
    // Nothing new, or drawn a moment ago: the next change (or the station's tick) draws it.
    if (block == _shownBlock)
        return;
    if (!force && _drawClock.isValid() && _drawClock.elapsed() < kRedrawMs)
        return;
    QString text;
    if (_drawn > 0)
        text += QStringLiteral("\033[%1A").arg(_drawn);
    write(text + block);
    _drawn = _order.size();
    _shownBlock = block;
    _drawClock.start();
}

void StationOutput::warning_line(const QString &text)
{
    const QByteArray bytes =
        (QStringLiteral("k2918-station: ") + escaped_text(text) + QLatin1Char('\n')).toUtf8();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    fflush(stderr);
}

void StationOutput::error_line(const QString &text)
{
    warning_line(text);
    if (g_jsonErrors) {
        const QByteArray json =
            (JsonLine().add("event", QStringLiteral("error")).add("message", text).stamped() +
             QLatin1Char('\n'))
                .toUtf8();
        fwrite(json.constData(), 1, size_t(json.size()), g_stream);
        fflush(g_stream);
    }
}
