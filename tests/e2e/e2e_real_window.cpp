// End to end in a real window: the tool started as a user starts it (in a working folder, with the
// emulated headsets offered through K2918_EXTRA_PORTS) on an Xvfb display, driven with xdotool.
// The emulated headsets' records are the evidence; the screen is read only to know when a step
// is done (the role badge's colour) and is saved as one screenshot per step.
#include "headset.h"
#include "testsupport.h"
#include "windows/mainwindow.h"
#include "workfolder.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kStepMs = 90000;     // one user-visible step (scan, configuration, a page change)
constexpr int kUpgradeMs = 600000; // a whole MCU and radio upgrade

// Card geometry (relative to the card): the page area starts at (5, 53).
const QPoint kPage(5, 53);
const QPoint kConfigYes = kPage + QPoint(90 + 50, 190 + 20);
const QPoint kConfigNo = kPage + QPoint(400 + 50, 190 + 20);
const QPoint kBadge = kPage + QPoint(323 + 50, 56 + 15);       // Chinese badge (100 x 30)
const QPoint kBadgeSample = kPage + QPoint(323 + 12, 56 + 15); // left of the badge's text
const QPoint kChooseMaster = kPage + QPoint(121 + 25, 80 + 25);
const QPoint kChooseSlave = kPage + QPoint(425 + 25, 80 + 25);
const QPoint kSuccessSample = kPage + QPoint(267 + 33, 80 + 57); // inside the success picture
const QPoint kCardClose(565 + 7, 23 + 7);
const QPoint kMainClose(565 + 7, 25 + 7);

const QColor kMasterRed(202, 11, 11);
const QColor kSlaveBlue(11, 114, 202);
const QColor kWhite(255, 255, 255);
const QColor kSuccessBlue(24, 103, 208);

bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 40 && qAbs(a.green() - b.green()) <= 40 &&
           qAbs(a.blue() - b.blue()) <= 40;
}

QColor role_colour(int role)
{
    return role == 0 ? kMasterRed : kSlaveBlue;
}

// Calls pred every quarter second until it holds or timeoutMs passed.
bool poll_until(const std::function<bool()> &pred, int timeoutMs)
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

class RealWindowTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        for (const char *tool : {"Xvfb", "xdotool", "import"})
            ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty())
                << tool << " is missing (test.sh installs it)";
        _shots = QDir(QStringLiteral(K2918_E2E_SHOTS_DIR));
        _shots.removeRecursively();
        ASSERT_TRUE(_shots.mkpath("."));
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
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        const QByteArray fd = QByteArray::number(fds[1]);
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            execlp("Xvfb", "Xvfb", "-displayfd", fd.constData(), "-screen", "0", "1280x800x24",
                   "-nolisten", "tcp", static_cast<char *>(nullptr));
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
        const QString asan = env.value("ASAN_OPTIONS");
        env.insert("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "intercept_strndup=0");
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

    QList<Window> windows(const QString &namePattern)
    {
        QList<Window> found;
        const QList<QByteArray> ids =
            xdo({"search", "--onlyvisible", "--name", namePattern}).trimmed().split('\n');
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

    // Saves the screen as the next numbered step picture.
    void shot(const QString &step)
    {
        const QString file = _shots.filePath(
            QStringLiteral("%1-%2.png").arg(++_shotCount, 2, 10, QLatin1Char('0')).arg(step));
        screen().save(file);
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
                          << "): " << tool_errors();
        return false;
    }

    Window refreshed(const Window &w)
    {
        for (const Window &now : windows(QStringLiteral("^Dialog$")))
            if (now.id == w.id)
                return now;
        return w;
    }

    emu::Headset *add_headset(const QString &name, const QByteArray &type)
    {
        emu::HeadsetConfig cfg;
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

    QDir _shots;
    int _shotCount = 0;
    pid_t _xvfbPid = -1;
    QProcess _tool;
    QString _display;
    std::vector<std::unique_ptr<emu::Headset>> _headsets;
};

TEST_F(RealWindowTest, TwoHeadsetsConfigureSwitchRoleAndOpenTheEditor)
{
    ASSERT_TRUE(emu::make_work_folder(tempPath()));
    emu::Headset *master = add_headset("COM5", "k2918-BS");
    emu::Headset *slave = add_headset("COM6", "k2918-PU");
    ASSERT_NE(master, nullptr);
    ASSERT_NE(slave, nullptr);
    ASSERT_TRUE(start_xvfb());

    // The tool as a user starts it: from the working folder, its output to a file.
    QProcessEnvironment env = x_env();
    env.insert("K2918_EXTRA_PORTS", master->path() + ":" + slave->path());
    _tool.setProcessEnvironment(env);
    _tool.setWorkingDirectory(tempPath());
    _tool.setStandardOutputFile(tempPath() + "/tool-stdout.txt");
    _tool.setStandardErrorFile(tempPath() + "/tool-stderr.txt");
    _tool.start(QStringLiteral(K2918_BIN_DIR "/k2918tool"), QStringList());
    ASSERT_TRUE(_tool.waitForStarted(30000));

    // 1. Both headsets are asked for their identity and two cards open; the main window hides.
    QList<Window> cards;
    ASSERT_TRUE(step_until(
        [&] {
            cards = windows(QStringLiteral("^Dialog$"));
            return cards.size() == 2;
        },
        kStepMs))
        << "cards seen: " << cards.size();
    EXPECT_GE(master->count_frames(0xB1), 1);
    EXPECT_GE(slave->count_frames(0xB1), 1);
    EXPECT_TRUE(
        step_until([&] { return windows(QStringLiteral("^MainWindow$")).isEmpty(); }, kStepMs));
    shot("two-cards");

    // The second card opens 20 pixels right of the first; set them side by side.
    xdo({"windowmove", "--sync", cards[0].id, "20", "80"});
    xdo({"windowmove", "--sync", cards[1].id, "650", "80"});
    ASSERT_TRUE(step_until(
        [&] {
            cards[0] = refreshed(cards[0]);
            cards[1] = refreshed(cards[1]);
            return cards[0].geometry.topLeft() == QPoint(20, 80) &&
                   cards[1].geometry.topLeft() == QPoint(650, 80);
        },
        kStepMs));
    ASSERT_EQ(cards[0].geometry.size(), QSize(610, 330));
    shot("cards-side-by-side");

    // 2. First card: yes to "配置耳机?" sends 0xE2 with the settings' bytes, then 0xF1.
    const Window &configCard = cards[0];
    const Window &switchCard = cards[1];
    click(configCard, kConfigYes);
    emu::Headset *configured = nullptr;
    ASSERT_TRUE(step_until(
        [&] {
            for (emu::Headset *h : {master, slave})
                if (h->count_frames(0xF1) >= 1)
                    configured = h;
            return configured != nullptr;
        },
        kStepMs));
    shot("configuring");
    emu::Headset *other = configured == master ? slave : master;
    const QList<QByteArray> payloads = configured->config_payloads();
    ASSERT_EQ(payloads.size(), 1);
    ASSERT_EQ(payloads[0].size(), 14);
    EXPECT_EQ(quint8(payloads[0][0]), 1);    // Config/RTXNvsDefaultFlag
    EXPECT_EQ(quint8(payloads[0][1]), 0x1A); // CountryCode/China
    qint64 e2At = -1, f1At = -1;
    for (const emu::RxFrame &f : configured->frames()) {
        if (f.cmd == 0xE2 && e2At < 0)
            e2At = f.tMs;
        if (f.cmd == 0xF1 && f1At < 0)
            f1At = f.tMs;
    }
    EXPECT_LE(e2At, f1At);
    EXPECT_EQ(other->count_frames(0xE2), 0);
    const int configuredRole = configured == master ? 0 : 1;
    // The success page for 3 s, then the main page with the headset's badge.
    EXPECT_TRUE(shows(configCard, kBadgeSample, role_colour(configuredRole), kStepMs));
    shot("configured-main-page");

    // 3. Second card: no to the configuration, the badge, the other role, a full upgrade.
    const int oldRole = other == master ? 0 : 1;
    const int newRole = 1 - oldRole;
    click(switchCard, kConfigNo);
    ASSERT_TRUE(shows(switchCard, kBadgeSample, role_colour(oldRole), kStepMs));
    shot("second-card-main-page");
    click(switchCard, kBadge);
    ASSERT_TRUE(shows(switchCard, kBadgeSample, kWhite, kStepMs));
    shot("role-switch-page");
    click(switchCard, newRole == 0 ? kChooseMaster : kChooseSlave);
    ASSERT_TRUE(step_until([&] { return other->count_frames(0xA1) >= 1; }, kStepMs));
    shot("upgrading");

    // The radio's flash begins with the new firmware's version header once the upgrade is done.
    const QString newRtx = emu::catalogue_rtx_version(0, newRole);
    const QByteArray header = QByteArray("K2918RTX") + newRtx.toUtf8();
    ASSERT_TRUE(step_until([&] { return other->flash(0, header.size()) == header; }, kUpgradeMs))
        << "stage: " << other->stage().toStdString();
    // The success page (3 s: caught for its screenshot when the screen is read in time), then
    // the main page with the new role's badge.
    bool success = false;
    ASSERT_TRUE(step_until(
        [&] {
            const QImage image = screen();
            const QPoint origin = switchCard.geometry.topLeft();
            if (image.isNull())
                return false;
            if (!success && near(image.pixelColor(origin + kSuccessSample), kSuccessBlue)) {
                success = true;
                shot("success-page");
            }
            return near(image.pixelColor(origin + kBadgeSample), role_colour(newRole));
        },
        kUpgradeMs));
    if (!success)
        std::printf("note: the 3 s success page was not caught on screen\n");
    shot("switched-main-page");

    // The MCU image written is the new role's image for the headset's hardware version.
    const QString roleFolder = newRole == 0 ? "MASTER_HEADSET" : "SLAVE_HEADSET";
    const QString roleKey = newRole == 0 ? "BS" : "PU";
    const QString mcuVersion = emu::catalogue_mcu_version(0, newRole);
    QFile image(tempPath() + "/internal_upg/K2918/" + roleFolder + "/H1/MCU/K2918_" + roleKey +
                "_MCU_" + mcuVersion + ".bin");
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    EXPECT_EQ(other->mcu_image(), image.readAll());
    EXPECT_GE(other->count_frames(0xA4), 1);
    EXPECT_EQ(other->mcu_version(), mcuVersion.toUtf8());
    for (emu::Headset *h : {master, slave})
        for (const emu::Violation &v : h->violations())
            ADD_FAILURE() << "headset " << h->path().toStdString() << ": " << v.what.toStdString();

    // 4. Closing both cards brings the main window back; the code and Enter open the editor.
    click(configCard, kCardClose);
    click(switchCard, kCardClose);
    QList<Window> mains;
    ASSERT_TRUE(step_until(
        [&] {
            mains = windows(QStringLiteral("^MainWindow$"));
            return mains.size() == 1 && windows(QStringLiteral("^Dialog$")).isEmpty();
        },
        kStepMs));
    shot("main-window-again");
    const Window mainWindow = mains[0];
    xdo({"mousemove", "--sync", QString::number(mainWindow.geometry.center().x()),
         QString::number(mainWindow.geometry.center().y())});
    xdo({"windowfocus", "--sync", mainWindow.id});
    xdo({"type", "--delay", "60", k2918_access_code()});
    xdo({"key", "Return"});
    QList<Window> editors;
    ASSERT_TRUE(step_until(
        [&] {
            editors = windows(QStringLiteral("^ini"));
            return editors.size() == 1;
        },
        kStepMs));
    EXPECT_EQ(editors[0].geometry.size(), QSize(818, 722));
    shot("settings-editor");

    // Escape closes the editor like Cancel; then the main window's close button ends the tool.
    xdo({"windowfocus", "--sync", editors[0].id});
    xdo({"key", "Escape"});
    ASSERT_TRUE(step_until([&] { return windows(QStringLiteral("^ini")).isEmpty(); }, kStepMs));
    click(mainWindow, kMainClose);
    ASSERT_TRUE(_tool.waitForFinished(kStepMs));
    EXPECT_EQ(_tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(_tool.exitCode(), 0) << tool_errors();

    // The settings went back to their encoded form, unchanged, and the plain copy is gone.
    QFile encoded(tempPath() + "/settings/azI5MTcuaW5p");
    ASSERT_TRUE(encoded.open(QIODevice::ReadOnly));
    EXPECT_EQ(QByteArray::fromBase64(encoded.readAll()), emu::settings_ini_text());
    EXPECT_FALSE(QFile::exists(tempPath() + "/settings/tmp"));
    QFile log(tempPath() + "/debuglog.txt");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_EQ(text.count("Add a DevCardDialog:"), 2);
    EXPECT_EQ(text.count("DevCardDialog finished:"), 2);
}

} // namespace
