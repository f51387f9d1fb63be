#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <functional>
#include <gtest/gtest.h>

// Runs each test in a fresh temporary working folder and returns to the old one afterwards.
class TempDirTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    QString tempPath() const { return _dir.path(); }

private:
    QTemporaryDir _dir;
    QString _oldCwd;
};

// Records every log message (its text as the handler receives it) while it exists, and still
// passes each one on to the handler that was installed before.
// Resident memory of this process in KiB (VmRSS), or -1.
long rss_kib();

class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList messages() const;
    bool contains(const QString &text) const; // some message equals text
    int count(const QString &text) const;     // messages equal to text
    int countContaining(const QString &part) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg);
    QtMessageHandler _previous;
    mutable QMutex _mutex;
    QStringList _messages;
};

// Processes events until pred() holds or timeoutMs passed; returns pred().
bool wait_until(const std::function<bool()> &pred, int timeoutMs);

// Writes settings/azI5MTcuaW5p in the current folder holding the Base64 of iniText.
void write_encoded_settings(const QByteArray &iniText);

// A full disk for this process while it exists: no file can grow beyond bytes (RLIMIT_FSIZE;
// a write past it fails with EFBIG instead of raising SIGXFSZ). Pipes, and so the test's own
// output, are not limited.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    bool active() const { return _active; }

private:
    bool _active = false;
    bool _saved = false;
    unsigned long long _oldSoft = 0; // the soft limit before (an rlim_t)
    void (*_oldHandler)(int) = nullptr;
};

#endif // TESTSUPPORT_H
