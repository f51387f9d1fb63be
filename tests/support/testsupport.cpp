#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

void TempDirTest::SetUp()
{
    ASSERT_TRUE(_dir.isValid());
    _oldCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(_dir.path()));
}

void TempDirTest::TearDown()
{
    QDir::setCurrent(_oldCwd);
}

static LogCapture *g_capture = nullptr;

LogCapture::LogCapture()
{
    g_capture = this;
    _previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(_previous);
    g_capture = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    LogCapture *self = g_capture;
    if (!self)
        return;
    {
        QMutexLocker locker(&self->_mutex);
        self->_messages.append(msg);
    }
    if (self->_previous)
        self->_previous(type, ctx, msg);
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
