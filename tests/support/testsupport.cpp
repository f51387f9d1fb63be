/*
 * Helpers that put a test in a controlled environment and wait for results with a time limit. The
 * fixture and the two guard classes change process-wide state (working folder, Qt message handler,
 * file size limit) and put it back when they end. The waiting functions keep the event loop of the
 * calling thread running: wait_until() polls its condition, while the signal versions sleep in the
 * spy between checks. The rest builds files, folders and readings for particular tests.
 */
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <csignal>
#include <sys/resource.h>

void TempDirTest::SetUp()
{
    ASSERT_TRUE(_dir.isValid());
    _oldCwd = QDir::currentPath();
    // Relative paths, such as the settings file below, now land in the temporary folder.
    ASSERT_TRUE(QDir::setCurrent(_dir.path()));
}

void TempDirTest::TearDown()
{
    QDir::setCurrent(_oldCwd);
}

// The capture in force. Threads of the code under test log while a capture is made or
// destroyed: the mutex keeps a capture alive for as long as a handler call is using it.
static QMutex g_captureMutex;
static LogCapture *g_capture = nullptr;

LogCapture::LogCapture()
{
    // Held across both steps: a message arriving between them waits in handler() until g_capture
    // is set.
    QMutexLocker locker(&g_captureMutex);
    _previous = qInstallMessageHandler(&LogCapture::handler);
    g_capture = this;
}

LogCapture::~LogCapture()
{
    QMutexLocker locker(&g_captureMutex);
    qInstallMessageHandler(_previous);
    g_capture = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker locker(&g_captureMutex);
        LogCapture *self = g_capture;
        // A call that began before the destructor restored the old handler can get here after it.
        // Its message is dropped, since the capture is gone.
        if (!self)
            return;
        // Taken inside g_captureMutex, which keeps self from being destroyed meanwhile. The
        // reading methods take only this inner lock, so the order cannot invert.
        QMutexLocker messagesLocker(&self->_mutex);
        self->_messages.append(msg);
        previous = self->_previous;
    }
    // Called with both locks released, so a previous handler that logs again does not deadlock on
    // these non-recursive mutexes.
    if (previous)
        previous(type, ctx, msg);
}

QStringList LogCapture::messages() const
{
    QMutexLocker locker(&_mutex);
    return _messages;
}

bool LogCapture::contains(const QString &text) const
{
    return count(text) > 0;
}

int LogCapture::count(const QString &text) const
{
    QMutexLocker locker(&_mutex);
    return int(_messages.count(text));
}

int LogCapture::countContaining(const QString &part) const
{
    QMutexLocker locker(&_mutex);
    int n = 0;
    for (const QString &m : _messages)
        if (m.contains(part))
            ++n;
    return n;
}

void LogCapture::clear()
{
    QMutexLocker locker(&_mutex);
    _messages.clear();
}

bool wait_until(const std::function<bool()> &pred, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        // One last look, in case the condition came true after the loop tested it.
        if (timer.elapsed() > timeoutMs)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void write_encoded_settings(const QByteArray &iniText)
{
    QDir().mkpath(QStringLiteral("settings"));
    QFile file(QStringLiteral("settings/azI5MTcuaW5p"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(iniText.toBase64());
}

long rss_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // From "VmRSS:  5120 kB" the six-character label is cut, the rest trimmed, and the first word
    // gives 5120.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

QString make_deep_folder(const QString &base, const QString &name, int length)
{
    QString folder = base;
    // Bytes still to add as "/" + folder name steps; a single byte left cannot make a step.
    int need = length - int(base.toUtf8().size()) - 1 - int(name.toUtf8().size());
    if (need < 0 || need == 1)
        return QString();
    while (need > 0) {
        // With need = 226 the steps are 200 and 24 letters, 201 + 25 bytes with their slashes.
        // With need = 202 a step of 200 would leave one byte, so it shrinks to 199 and the last
        // step is "/d".
        int step = qMin(200, need - 1);
        if (need - (step + 1) == 1)
            --step;
        folder += QLatin1Char('/') + QString(step, QLatin1Char('d'));
        need -= step + 1;
    }
    return QDir().mkpath(folder) ? folder : QString();
}

std::string long_port_path_name(const ::testing::TestParamInfo<LongPortPath> &info)
{
    return info.param.name;
}

bool wait_for_signals(QSignalSpy &spy, int count, int timeoutMs)
{
    return wait_for_signals_until(
        spy, [&spy, count] { return spy.count() >= count; }, timeoutMs);
}

bool wait_for_signals_until(QSignalSpy &spy, const std::function<bool()> &pred, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        // Each wait gets only the time left, so many emissions that do not satisfy pred() cannot
        // stretch the total beyond timeoutMs.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || !spy.wait(int(left)))
            return pred();
    }
    return true;
}

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    _saved = true;
    _oldSoft = limit.rlim_cur;
    _oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered: an unprivileged process may raise it again up to the hard
    // limit, but could not restore a lowered hard one.
    limit.rlim_cur = rlim_t(bytes);
    _active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (!_saved)
        return;
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = _oldSoft;
    setrlimit(RLIMIT_FSIZE, &limit);
    // The handler comes back after the limit is lifted, otherwise a write in between could raise
    // SIGXFSZ and end the process.
    std::signal(SIGXFSZ, _oldHandler);
}

bool signal_child(const QProcess &child, int signalNumber)
{
    const qint64 pid = child.processId();
    return pid > 0 && ::kill(pid_t(pid), signalNumber) == 0;
}
