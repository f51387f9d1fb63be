#ifndef LOGHANDLER_H
#define LOGHANDLER_H

#include <QDateTime>
#include <QDebug>
#include <QString>

#include <cstdio>

// The process-wide message handler: echoes every message to the standard output (GBK) and
// appends it to "debuglog.txt" in the working directory (UTF-8). Installed by main.
void log_message_handler(QtMsgType type, const QMessageLogContext &context, const QString &msg);

// Where the handler echoes messages: the standard output (the default), another stream, or
// nowhere (nullptr). The station keeps its standard output for its own results.
void log_set_console(FILE *stream);
// Whether the console echo includes the byte traces (lcBytes; the default): debuglog.txt always
// has them.
void log_set_console_traces(bool on);
// debuglog.txt is moved to debuglog.txt.1 (one older copy kept) once it has grown to this size.
constexpr qint64 kLogRotateBytes = qint64(16) * 1024 * 1024;
// Another size for the rotation (tests); 0 or less: the default.
void log_set_rotate_size(qint64 bytes);

// Hears every message before the handler writes it, on the thread that logs it: the job trail
// keeps its thread's lines through it (the records tier sits above this one). One hook for the
// process; nullptr for none. Any thread.
using LogNoteHook = void (*)(const QString &message);
void log_set_note_hook(LogNoteHook hook);

// Time stamp of a tagged log line.
inline QString log_time_stamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss:zzz"));
}

// Tagged log form: a two-line debug message. The first line is
// "[ <source path> : <line> : <function> "<time>" ] ", the second line begins with a space and
// carries the items streamed after the macro, e.g.  KLOG_TAG << "Already started!";
// __FILE__ is relative to the source tree (the build maps the source prefix away).
#define KLOG_TAG_IN(func)                                                                          \
    qDebug() << "[" << __FILE__ << ":" << __LINE__ << ":" << (func) << log_time_stamp() << "]"     \
             << Qt::endl                                                                           \
             << ""
#define KLOG_TAG KLOG_TAG_IN(__func__)

#endif // LOGHANDLER_H
