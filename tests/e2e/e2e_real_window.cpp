// End to end in a real window: the tool started as a user starts it (in a working folder, with the
// emulated headsets offered through K2918_EXTRA_PORTS) on an Xvfb display, driven with xdotool.
// The emulated headsets' records are the evidence; the screen is read only to know when a step
// is done (the role badge's colour) and is saved as one screenshot per step.
#include "windows/mainwindow.h"
#include "workfolder.h"
#include "xtooltest.h"

#include <QRegularExpression>
#include <QSettings>

#include <cstdio>

namespace {

using namespace xtool;

// The real-window run keeps one screenshot per step.
class RealWindowTest : public XToolTest
{
protected:
    void SetUp() override
    {
        XToolTest::SetUp();
        _shots = QDir(QStringLiteral(K2918_E2E_SHOTS_DIR));
        _shots.removeRecursively();
        ASSERT_TRUE(_shots.mkpath("."));
    }

    // Saves the screen as the next numbered step picture.
    void shot(const QString &step)
    {
        const QString file = _shots.filePath(
            QStringLiteral("%1-%2.png").arg(++_shotCount, 2, 10, QLatin1Char('0')).arg(step));
        screen().save(file);
    }

    QDir _shots;
    int _shotCount = 0;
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
