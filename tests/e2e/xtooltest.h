#ifndef XTOOLTEST_H
#define XTOOLTEST_H

// The tool in a real X server: an Xvfb display of the test's own, the tool started there as a
// user starts it (in the test's working folder, with emulated headsets offered through
// K2918_EXTRA_PORTS), xdotool for the user's hands and the screen for what the user sees.
#include "headset.h"
#include "testsupport.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xtool {

// One user-visible step (scan, configuration, a page change), and a whole MCU and radio upgrade.
inline constexpr int kStepMs = 90000;
inline constexpr int kUpgradeMs = 600000;

// Card geometry (relative to the card): the page area starts at (5, 53).
inline const QPoint kPage(5, 53);
inline const QPoint kConfigYes = kPage + QPoint(90 + 50, 190 + 20);
inline const QPoint kConfigNo = kPage + QPoint(400 + 50, 190 + 20);
inline const QPoint kBadge = kPage + QPoint(323 + 50, 56 + 15);       // Chinese badge (100 x 30)
inline const QPoint kBadgeSample = kPage + QPoint(323 + 12, 56 + 15); // left of the badge's text
inline const QPoint kChooseMaster = kPage + QPoint(121 + 25, 80 + 25);
inline const QPoint kChooseSlave = kPage + QPoint(425 + 25, 80 + 25);
// Inside the success picture.
inline const QPoint kSuccessSample = kPage + QPoint(267 + 33, 80 + 57);
inline const QPoint kCardClose(565 + 7, 23 + 7);
inline const QPoint kMainClose(565 + 7, 25 + 7);

inline const QColor kMasterRed(202, 11, 11);
inline const QColor kSlaveBlue(11, 114, 202);
inline const QColor kWhite(255, 255, 255);
inline const QColor kSuccessBlue(24, 103, 208);

inline bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 40 && qAbs(a.green() - b.green()) <= 40 &&
           qAbs(a.blue() - b.blue()) <= 40;
}

inline QColor role_colour(int role)
{
    return role == 0 ? kMasterRed : kSlaveBlue;
}

// Calls pred every quarter second until it holds or timeoutMs passed.
inline bool poll_until(const std::function<bool()> &pred, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeoutMs)
            return pred();
        QThread::msleep(250);
    }
    return true;
}

struct Window
{
    QString id;
    QRect geometry;
};

// Runs the tool on an X display of its own and drives it like a user.
class XToolTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        for (const char *tool : {"Xvfb", "xdotool", "import"})
            ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty())
                << tool << " is missing (test.sh installs it)";
    }

    void TearDown() override
    {
        if (_tool.state() != QProcess::NotRunning) {
            _tool.kill();
            _tool.waitForFinished(10000);
        }
        stop_xvfb();
        _headsets.clear();
        TempDirTest::TearDown();
    }

    // Starts Xvfb on a display number it picks itself (-displayfd), so parallel runs never meet.
    // The server is told to end with this test process (PR_SET_PDEATHSIG): a test killed by its
    // time limit leaves no X server behind.
    bool start_xvfb()
    {
        // A server that reports a display but takes no client is replaced once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (start_one_xvfb() && display_answers())
                return true;
            ADD_FAILURE_AT(__FILE__, __LINE__)
                << "the X server did not take a client" << (attempt == 0 ? ", started again" : "")
                << ": " << xvfb_errors();
            stop_xvfb();
        }
        return false;
    }

    bool start_one_xvfb()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        const QByteArray fd = QByteArray::number(fds[1]);
        const QByteArray errPath = QFile::encodeName(tempPath() + "/xvfb-stderr.txt");
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0)
                dup2(null, 1);
            const int err = ::open(errPath.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (err >= 0)
                dup2(err, 2);
            // No reset when the last client leaves: a client connecting while the server resets
            // (the tool starting just as an xdotool call ends) would be refused.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.constData(), "-noreset", "-screen", "0",
                   "1280x800x24", "-nolisten", "tcp", static_cast<char *>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            return false;
        }
        _xvfbPid = pid;
        // The server writes its display number once it accepts connections.
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        while (!out.contains('\n') && timer.elapsed() < 30000) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 250) > 0) {
                char buf[32];
                const ssize_t n = ::read(fds[0], buf, sizeof buf);
                if (n <= 0)
                    break; // the server ended without a display
                out.append(buf, int(n));
            }
        }
        ::close(fds[0]);
        bool ok = false;
        const int display = out.trimmed().toInt(&ok);
        if (!out.contains('\n') || !ok)
            return false;
        _display = QStringLiteral(":%1").arg(display);
        return true;
    }

    // True once a client has connected to the display (a few tries over ten seconds): xdotool
    // prints the screen's size only when it reached the server.
    bool display_answers()
    {
        return poll_until([&] { return !xdo({"getdisplaygeometry"}).trimmed().isEmpty(); }, 10000);
    }

    // Whether the X server still runs, and the end of its error output.
    std::string xvfb_errors()
    {
        std::string state = "X server " + _display.toStdString();
        if (_xvfbPid > 0) {
            int status = 0;
            const pid_t ended = waitpid(_xvfbPid, &status, WNOHANG);
            state += ended == 0 ? " running" : " ended (status " + std::to_string(status) + ")";
            if (ended != 0)
                _xvfbPid = -1;
        }
        QFile err(tempPath() + "/xvfb-stderr.txt");
        if (err.open(QIODevice::ReadOnly))
            state += "; its output: " + err.readAll().right(1500).toStdString();
        return state;
    }

    void stop_xvfb()
    {
        if (_xvfbPid <= 0)
            return;
        ::kill(_xvfbPid, SIGTERM);
        const bool ended =
            poll_until([&] { return waitpid(_xvfbPid, nullptr, WNOHANG) != 0; }, 10000);
        if (!ended) {
            ::kill(_xvfbPid, SIGKILL);
            waitpid(_xvfbPid, nullptr, 0);
        }
        _xvfbPid = -1;
    }

    QProcessEnvironment x_env() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", _display);
        // In sanitizer builds: libxkbcommon (X keyboard set-up) hands strndup a name without a
        // NUL, and the sanitizer's strndup check then reports the byte after the copied length.
        // Full allocation stacks: the leak suppressions know Qt's X platform plugin by frames
        // that a fast unwind through Qt (built without frame pointers) does not reach.
        const QString asan = env.value("ASAN_OPTIONS");
        env.insert("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") +
                                       "intercept_strndup=0:fast_unwind_on_malloc=0:"
                                       "malloc_context_size=40");
        env.remove("QT_QPA_PLATFORM");
        env.remove("WAYLAND_DISPLAY");
        // The windows are plain widgets: no GLX set-up (and none of its driver's allocations).
        env.insert("QT_XCB_GL_INTEGRATION", "none");
        return env;
    }

    QByteArray run(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(x_env());
        p.start(program, args);
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished(5000);
            return QByteArray();
        }
        return p.readAllStandardOutput();
    }

    QByteArray xdo(const QStringList &args) { return run(QStringLiteral("xdotool"), args); }

    // The tool's windows whose title matches; hidden ones too when onlyVisible is false.
    QList<Window> windows(const QString &namePattern, bool onlyVisible = true)
    {
        QList<Window> found;
        QStringList args{"search", "--name", namePattern};
        if (onlyVisible)
            args.insert(1, "--onlyvisible");
        const QList<QByteArray> ids = xdo(args).trimmed().split('\n');
        for (const QByteArray &id : ids) {
            if (id.trimmed().isEmpty())
                continue;
            const QByteArray shell = xdo({"getwindowgeometry", "--shell", id.trimmed()});
            QRect r;
            for (const QByteArray &line : shell.split('\n')) {
                const QList<QByteArray> kv = line.split('=');
                if (kv.size() != 2)
                    continue;
                const int v = kv[1].toInt();
                if (kv[0] == "X")
                    r.moveLeft(v);
                else if (kv[0] == "Y")
                    r.moveTop(v);
                else if (kv[0] == "WIDTH")
                    r.setWidth(v);
                else if (kv[0] == "HEIGHT")
                    r.setHeight(v);
            }
            found.append({QString::fromLatin1(id.trimmed()), r});
        }
        return found;
    }

    void click(const Window &w, const QPoint &at)
    {
        const QPoint p = w.geometry.topLeft() + at;
        xdo({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())});
        xdo({"click", "1"});
    }

    QImage screen()
    {
        return QImage::fromData(run(QStringLiteral("import"), {"-window", "root", "png:-"}), "PNG");
    }

    QColor colour_at(const Window &w, const QPoint &at)
    {
        const QImage image = screen();
        const QPoint p = w.geometry.topLeft() + at;
        if (image.isNull() || !image.rect().contains(p))
            return QColor();
        return image.pixelColor(p);
    }

    bool shows(const Window &w, const QPoint &at, const QColor &colour, int timeoutMs)
    {
        return step_until([&] { return near(colour_at(w, at), colour); }, timeoutMs);
    }

    // The end of the tool's error output.
    std::string tool_errors() const
    {
        QFile err(tempPath() + "/tool-stderr.txt");
        if (!err.open(QIODevice::ReadOnly))
            return std::string();
        return err.readAll().right(3000).toStdString();
    }

    bool tool_gone() { return _tool.state() == QProcess::NotRunning || _tool.waitForFinished(0); }

    // Waits for one step of the tool; a tool that ended meanwhile fails the step at once, with
    // the end of its error output.
    bool step_until(const std::function<bool()> &pred, int timeoutMs)
    {
        bool gone = false;
        poll_until([&] { return pred() || (gone = tool_gone()); }, timeoutMs);
        if (pred())
            return true;
        if (gone)
            ADD_FAILURE() << "the tool ended (exit code " << _tool.exitCode()
                          << "): " << tool_errors() << "\n"
                          << xvfb_errors();
        return false;
    }

    Window refreshed(const Window &w)
    {
        for (const Window &now : windows(QStringLiteral("^Dialog$")))
            if (now.id == w.id)
                return now;
        return w;
    }

    emu::Headset *add_headset(const QString &name, const QByteArray &type,
                              const emu::Fault &fault = emu::Fault())
    {
        emu::HeadsetConfig cfg;
        cfg.fault = fault;
        cfg.dir = tempPath() + "/ports";
        cfg.name = name;
        cfg.devType = type;
        cfg.mcuVersion = "V1.0.0.1";
        cfg.hwVersion = "H1";
        cfg.rtxVersion = "V2.0.0.1";
        QDir().mkpath(cfg.dir);
        _headsets.push_back(std::make_unique<emu::Headset>(cfg));
        return _headsets.back()->start() ? _headsets.back().get() : nullptr;
    }

    // Starts the tool as a user does: from the working folder, on the test's display, its output
    // to files, with the headsets' ports offered.
    bool start_tool(const QStringList &ports)
    {
        QProcessEnvironment env = x_env();
        env.insert("K2918_EXTRA_PORTS", ports.join(QLatin1Char(':')));
        _tool.setProcessEnvironment(env);
        _tool.setWorkingDirectory(tempPath());
        _tool.setStandardOutputFile(tempPath() + "/tool-stdout.txt");
        _tool.setStandardErrorFile(tempPath() + "/tool-stderr.txt");
        _tool.start(QStringLiteral(K2918_BIN_DIR "/k2918tool"), QStringList());
        return _tool.waitForStarted(30000);
    }

    pid_t _xvfbPid = -1;
    QProcess _tool;
    QString _display;
    std::vector<std::unique_ptr<emu::Headset>> _headsets;
};

} // namespace xtool

#endif // XTOOLTEST_H
