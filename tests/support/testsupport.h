#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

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

// Resident memory of this process in KiB (VmRSS), or -1.
long rss_kib();

// Records every log message (its text as the handler receives it) while it exists, and still
// passes each one on to the handler that was installed before.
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

// Processes events until pred() holds or timeoutMs passed; returns pred(). For a state that no
// signal of this thread announces (a file, another process, another thread's record).
bool wait_until(const std::function<bool()> &pred, int timeoutMs);

// Sends a signal to a process the test started; false when it no longer runs (its id is then 0,
// and kill(0, ...) would signal this test's whole process group instead).
bool signal_child(const QProcess &child, int signalNumber);

// Waits in an event loop (QSignalSpy::wait) until the spy has seen count emissions in all, at
// most timeoutMs: woken by the signal itself, never by polling. The signal must be emitted on
// this thread (a spy records on the emitting thread).
bool wait_for_signals(QSignalSpy &spy, int count, int timeoutMs);
// The same until pred() holds, looked at again after each emission.
bool wait_for_signals_until(QSignalSpy &spy, const std::function<bool()> &pred, int timeoutMs);

// Makes a folder below base, nested deep enough (no folder name over 200 bytes) that the folder,
// "/" and name make a path of exactly length bytes, as a /dev/serial/by-id link does; the
// folder, or an empty text when base and name are already too long for it.
QString make_deep_folder(const QString &base, const QString &name, int length);

// A port path as long as a /dev/serial/by-id link (80 to 100 bytes) or longer, up to the longest
// a port name may be (255 bytes). Qt locks a port through a file named after its path without a
// leading "/dev/", so outside /dev 250 bytes is the longest path it opens; 255 is reached below
// /dev.
struct LongPortPath
{
    const char *name;
    const char *base; // folder to nest in (such as "/dev/shm"), or empty for the test's folder
    int length;
};
inline const LongPortPath LONG_PORT_PATHS[] = {
    {"Bytes100", "", 100}, {"Bytes250", "", 250}, {"Bytes255BelowDev", "/dev/shm", 255}};
std::string long_port_path_name(const ::testing::TestParamInfo<LongPortPath> &info);

// The fixture Base, run once for every long port path.
template <class Base>
class LongPortPathTest : public Base, public ::testing::WithParamInterface<LongPortPath>
{
protected:
    // The folder for a port link called name whose path is then the case's length: below the
    // test's folder, or below a temporary folder of the case's base. Empty when it cannot be
    // made, and the test is then skipped (a base not writable here) or failed.
    QString port_folder(const QString &name)
    {
        const LongPortPath &c = this->GetParam();
        QString base = this->tempPath();
        if (c.base[0]) {
            _baseFolder = std::make_unique<QTemporaryDir>(QLatin1String(c.base) +
                                                          QStringLiteral("/k2918-XXXXXX"));
            if (!_baseFolder->isValid()) {
                // GTEST_SKIP returns from the function it stands in.
                [&c] { GTEST_SKIP() << c.base << " is not writable here"; }();
                return QString();
            }
            base = _baseFolder->path();
        }
        const QString folder = make_deep_folder(base, name, c.length);
        EXPECT_FALSE(folder.isEmpty()) << "no folder for a path of " << c.length << " bytes";
        return folder;
    }

private:
    // Outlives the headsets, which the base fixture's TearDown ends.
    std::unique_ptr<QTemporaryDir> _baseFolder;
};

// Tells the test's thread that a record was taken: the context object of the slots that record
// what a worker's queued signals bring, which call note() afterwards, so that a QSignalSpy on
// signal_noted can wait for the record.
class RecordNotice : public QObject
{
    Q_OBJECT
public:
    void note() { emit signal_noted(); }

signals:
    void signal_noted();
};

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
