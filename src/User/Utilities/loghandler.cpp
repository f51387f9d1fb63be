#include "Utilities/loghandler.h"
#include "Utilities/logcategories.h"
#include "Utilities/textescape.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTextCodec>
#include <QTextStream>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// One mutex serialises the whole handling of a message: console echo and file line of two
// messages never interleave. Not recursive: the handler must never log itself.
QMutex &log_mutex()
{
    static QMutex mutex;
    return mutex;
}

struct LogFile
{
    QFile file{QStringLiteral("debuglog.txt")};
    QTextStream *stream = nullptr;
    bool refused = false; // not a regular file: never opened
};

LogFile &log_file()
{
    static LogFile instance;
    return instance;
}

std::atomic<qint64> &rotate_size()
{
    static std::atomic<qint64> size{kLogRotateBytes};
    return size;
}

// With the log's mutex held: opens the log for the next line when it is not open. A FIFO (or a
// device, a folder) by the log's name would hold the program up in the open, or take its lines
// elsewhere: such a log is not written, and that is told once.
void open_log(LogFile &log)
{
    if (log.file.isOpen() || log.refused)
        return;
    const QFileInfo info(log.file.fileName());
    if (info.exists() && !info.isFile()) {
        log.refused = true;
        fprintf(stderr, "%s is not a regular file: the log is not written\n",
                log.file.fileName().toLocal8Bit().constData());
        return;
    }
    log.file.open(QIODevice::WriteOnly | QIODevice::Append);
    if (!log.stream) {
        log.stream = new QTextStream(&log.file);
        log.stream->setCodec("UTF-8");
    }
}

// With the log's mutex held: a log that has reached its size goes to debuglog.txt.1 (an older
// copy there is replaced) and a new one begins; the next line opens it.
void rotate_if_full(LogFile &log)
{
    if (log.file.size() < rotate_size().load())
        return;
    const QString name = log.file.fileName();
    log.file.close();
    QFile::remove(name + QStringLiteral(".1"));
    QFile::rename(name, name + QStringLiteral(".1"));
}

std::atomic<FILE *> &console_stream()
{
    static std::atomic<FILE *> stream{stdout};
    return stream;
}

std::atomic<bool> &console_traces()
{
    static std::atomic<bool> on{true};
    return on;
}

std::atomic<LogNoteHook> &note_hook()
{
    static std::atomic<LogNoteHook> hook{nullptr};
    return hook;
}

} // namespace

void log_set_rotate_size(qint64 bytes)
{
    rotate_size().store(bytes > 0 ? bytes : kLogRotateBytes);
}

void log_set_console(FILE *stream)
{
    console_stream() = stream;
}

void log_set_console_traces(bool on)
{
    console_traces().store(on);
}

void log_set_note_hook(LogNoteHook hook)
{
    note_hook() = hook;
}

void log_message_handler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    // The job running on this thread, if any, keeps its latest lines for its service record.
    if (const LogNoteHook hook = note_hook())
        hook(msg);
    QMutexLocker locker(&log_mutex());

    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));

    // Console: round trip through UTF-8 (ends the text at its first NUL), then GBK.
    const QByteArray utf8 = msg.toUtf8();
    const QString echoed = QString::fromUtf8(utf8.constData());
    QTextCodec *gbk = QTextCodec::codecForName("GBK");
    const QByteArray consoleBytes = gbk ? gbk->fromUnicode(echoed) : echoed.toUtf8();
    const bool trace = context.category && qstrcmp(context.category, lcBytes().categoryName()) == 0;
    FILE *console = console_stream();
    if (console && (!trace || console_traces().load())) {
        fwrite(consoleBytes.constData(), 1, size_t(consoleBytes.size()), console);
        fputc('\n', console);
        fflush(console);
    }

    // The file line: a message whose control characters are not all the line breaks of the
    // program's own forms (tagged, start-up banner) is written escaped; any other as it came.
    const QString text = escaped_log_message(msg);
    QString line;
    switch (type) {
    case QtDebugMsg:
        line = QStringLiteral("%1").arg(text);
        break;
    case QtWarningMsg:
        line = QStringLiteral("Warning: %1").arg(text);
        break;
    case QtCriticalMsg:
        line = QStringLiteral("Critical: %1").arg(text);
        break;
    case QtFatalMsg:
        line = QStringLiteral("Fatal: %1").arg(text);
        break;
    default:
        break;
    }

    LogFile &log = log_file();
    open_log(log);
    if (!msg.contains(QLatin1String("console")) && log.file.isOpen()) {
        *log.stream << line << '\n';
        log.stream->flush();
        rotate_if_full(log);
    }

    if (type == QtFatalMsg)
        abort();
}
