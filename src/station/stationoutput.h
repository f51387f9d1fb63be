#ifndef STATIONOUTPUT_H
#define STATIONOUTPUT_H

#include <QElapsedTimer>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdio>

// One JSON object on one line, keys in the order they are added.
class JsonLine
{
public:
    JsonLine &add(const char *key, const QString &value);
    JsonLine &add(const char *key, int value);
    JsonLine &add(const char *key, qint64 value);
    JsonLine &add(const char *key, double value);
    JsonLine &add_bool(const char *key, bool value);
    // null for an empty text
    JsonLine &add_text_or_null(const char *key, const QString &value);
    JsonLine &add_array(const char *key, const QJsonArray &value);
    QString text() const;
    // The line as the station writes it: the schema version "v" and the UTC "time" of writing
    // (ISO 8601 with milliseconds and Z) after its event.
    QString stamped() const;
    static QString quoted(const QString &value);
    // Raised only on a change that a reader of the older lines would misread.
    static constexpr int SCHEMA_VERSION = 1;

private:
    QStringList _items;
};

// A plain text table: columns as wide as their widest cell, two spaces apart; the cells'
// control characters shown escaped (escaped_text), the header as it is.
QString text_table(const QStringList &header, const QList<QStringList> &rows);

// Where the station tells what happens: JSON Lines (--json), a live line per headset with a
// progress bar on a terminal, or plain lines otherwise. Standard output only; errors go to
// standard error through error_line(). Messages, live lines and error lines show their texts'
// control characters escaped (they carry what headsets and records hold); JSON keeps them
// exact, and raw() writes what it is given.
class StationOutput
{
public:
    enum class Mode
    {
        Json,
        Terminal,
        Plain
    };
    explicit StationOutput(bool json);
    // With --json, every error line is also one JSON line {"event":"error","message":...} on
    // the standard output, so that a script reading the results learns why there are none.
    static void set_json_errors(bool json);
    // -q: no messages and no progress lines, only the results (plain lines, the tables, the
    // JSON lines) and the lines on standard error.
    static void set_quiet(bool quiet);

    Mode mode() const { return _mode; }
    void json(const JsonLine &line);
    // A line of text above the live lines (nothing in JSON mode).
    void message(const QString &text);
    // The live line of a headset: job, stage, percent and seconds since its job began.
    void live(const QString &port, const QString &job, const QString &stage, int percent,
              double seconds);
    // The live line as drawn on a terminal of width columns (its texts already escaped).
    static QString live_text(const QString &port, const QString &job, const QString &stage,
                             int percent, double seconds, int width);
    // The seconds a job that is percent done after seconds still needs at the pace it had;
    // -1 while it has too little progress to tell.
    static int time_left(int percent, double seconds);
    // The headset's job ended: its live line shows the result and stays.
    void live_done(const QString &port, const QString &text);
    // Text printed as it is (tables made by text_table, the station's own texts).
    void raw(const QString &text);
    // A line on standard error that ends nothing (the results go on): no JSON line with it.
    static void warning_line(const QString &text);
    static void error_line(const QString &text);

private:
    // Draws the live block when it changed: at most every 100 ms, unless forced (a result).
    void redraw(bool force = false);
    int terminal_width() const;
    void write(const QString &text);

    Mode _mode;
    FILE *_out;
    QStringList _order;                // ports of the live block, in order
    QMap<QString, QString> _lines;     // port -> its live line
    int _drawn = 0;                    // lines of the live block on the screen
    QString _shownBlock;               // the block as last drawn
    QElapsedTimer _drawClock;          // since the last draw
    QMap<QString, QString> _plainLast; // port -> last plain progress line (no repeats)
};

#endif // STATIONOUTPUT_H
