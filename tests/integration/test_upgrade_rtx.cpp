// The RTX radio upgrade sequence through the worker, against the headset emulator.
#include "upgradefixture.h"

namespace {

using namespace upgtest;
using UpgradeRtxTest = UpgradeTest;

// Two regions: one starting at 0 whose last frame is padded at the segment change, one that
// starts inside a sector of another 64 KiB segment and ends in a short frame.
QList<SpihexSegment> two_regions()
{
    return {{0x00000000, pattern_bytes(5000, 31)}, {0x00012340, pattern_bytes(3000, 32)}};
}

// The upgrade-end command as the tool writes it: a KDP frame with sync 0xBB.
QByteArray upgrade_end_frame()
{
    QByteArray f = QByteArray::fromHex("BBDDA402003400");
    quint8 x = 0;
    for (char c : f)
        x ^= quint8(c);
    return f + char(x);
}

TEST_F(UpgradeRtxTest, WholeSequence)
{
    const QList<SpihexSegment> segments = two_regions();
    const QByteArray text = write_rtx_files(_folder, segments);
    start_headset();
    make_dev();
    LogCapture log;
    ASSERT_EQ(_dev->Start(rtx_request()), 0);
    EXPECT_EQ(_dev->need_flags(), int(UpgradeDev::UPG_RTX));
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_rec->finished, QList<bool>{true});
    EXPECT_TRUE(wait_until([this] { return port_released(_port); }, kWaitMs));

    // 115200 for the boot request, 19200 for the boot code, 230400 after the baud change.
    EXPECT_EQ(_headset->baud_history(), (QList<int>{115200, 19200, 230400}));
    // 2000 = 0x07D0, low byte first.
    EXPECT_EQ(_headset->rtx_raw_received().left(3).toHex(), QByteArray("01d007"));
    EXPECT_EQ(log.countContaining("PreloaderFile size =  2000"), 1);
    EXPECT_EQ(log.countContaining("PreloaderFile data size =  2000"), 1);

    for (const SpihexSegment &s : segments)
        EXPECT_TRUE(_headset->flash(s.address, s.data.size()) == s.data) << std::hex << s.address;
    // The first region's last frame was padded with 0xFF up to its end.
    EXPECT_EQ(_headset->flash(5000, 0x1800 - 5000), QByteArray(0x1800 - 5000, char(0xFF)));

    expect_rtx_progress(_rec->progress, text.count('\n'));
    const QList<emu::RxFrame> requests = frames_of(*_headset, 0xA1);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].payload, QByteArray(1, char(0x36)));
    EXPECT_EQ(_headset->count_frames(0xA4), 1);
    EXPECT_TRUE(_headset->violations().isEmpty());
}

// The progress row of a small file, written out: an extended-address record, one data record of
// 32 bytes and the end record, lines of 16, 76 and 12 bytes (104 in all). Per line the scan gives
// 65 + 10 * position / size and the programming 75 + 20 * position / size (whole numbers, the
// position after the line): 66, 73, 75 and 78, 92, 95.
TEST_F(UpgradeRtxTest, ProgressRowOfASmallFile)
{
    const QByteArray text = write_rtx_files(_folder, {{0, pattern_bytes(32, 71)}});
    ASSERT_EQ(text.size(), 104);
    ASSERT_EQ(text.count('\n'), 3);
    start_headset();
    make_dev();
    ASSERT_EQ(_dev->Start(rtx_request()), 0);
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_rec->finished, QList<bool>{true});
    EXPECT_EQ(_rec->progress,
              (QList<int>{51, 55, 58, 60, 65, 66, 73, 75, 75, 78, 92, 95, 95, 100}));
}

struct RtxFailureCase
{
    const char *name;
    const char *unplugAt;
    bool silent;
    bool wrongRegionCrc;
    const char *log;
    int lastMin, lastMax; // range of the last progress value; -1: none emitted
    bool endSent;         // the upgrade-end frame was written at the end
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RtxFailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class RtxFailure : public UpgradeRtxTest, public ::testing::WithParamInterface<RtxFailureCase>
{
};

TEST_P(RtxFailure, EndsFalseSendsTheEndAndReleasesThePort)
{
    const RtxFailureCase &c = GetParam();
    write_rtx_files(_folder, two_regions());
    emu::Fault fault;
    fault.unplugAt = c.unplugAt;
    fault.silent = c.silent;
    fault.wrongRegionCrc = c.wrongRegionCrc;
    start_headset(fault);
    make_dev();
    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(_dev->Start(rtx_request()), 0);
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_rec->finished, QList<bool>{false});
    EXPECT_TRUE(wait_until([this] { return port_released(_port); }, kWaitMs));
    EXPECT_EQ(log.countContaining(c.log), 1) << c.log;
    if (c.lastMin < 0) {
        EXPECT_TRUE(_rec->progress.isEmpty());
    } else {
        ASSERT_FALSE(_rec->progress.isEmpty()) << c.name;
        EXPECT_GE(_rec->progress.last(), c.lastMin);
        EXPECT_LE(_rec->progress.last(), c.lastMax);
    }
    if (c.endSent) {
        EXPECT_TRUE(_headset->rtx_raw_received().endsWith(upgrade_end_frame()))
            << _headset->rtx_raw_received().right(16).toHex().constData();
    }
    if (c.silent) {
        // The boot request and the upgrade end each wait out their 5000 ms session time-out.
        EXPECT_GE(clock.elapsed(), 10000);
        EXPECT_EQ(_headset->count_frames(0xA4), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Upgrade, RtxFailure,
    ::testing::Values(RtxFailureCase{"WrongRegionCrc", "", false, true,
                                     "verify_firmware_flash failed", 95, 95, true},
                      RtxFailureCase{"UnplugDuringProgramming", "program:3", false, false,
                                     "program_firmware failed", 75, 94, false},
                      RtxFailureCase{"NoAnswerToBootRequest", "", true, false,
                                     "enter_bootmode failed", -1, -1, false}),
    [](const ::testing::TestParamInfo<RtxFailureCase> &info) {
        return std::string(info.param.name);
    });

// The pre-flight: a file the radio needs is missing or unusable, so nothing is sent at all.
struct PreflightCase
{
    const char *name;
    const char *remove; // file of the RTX folder removed
    QByteArray spihex;  // replaces the spihex file when not empty
    const char *log;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PreflightCase &c, std::ostream *os)
{
    *os << c.name;
}

class RtxPreflight : public UpgradeRtxTest, public ::testing::WithParamInterface<PreflightCase>
{
};

TEST_P(RtxPreflight, RefusedBeforeTheFirstByte)
{
    const PreflightCase &c = GetParam();
    write_rtx_files(_folder, two_regions());
    write_bytes(_folder + "/MCU/app.bin", pattern_bytes(4096, 4));
    if (*c.remove)
        QFile::remove(_folder + "/RTX/" + c.remove);
    if (!c.spihex.isEmpty())
        write_bytes(_folder + "/RTX/K2918_RTX.spihex", c.spihex);
    start_headset();
    make_dev();
    LogCapture log;
    UpgradeRequest r = rtx_request();
    r.currentMcuVersion = "V0.0.0.0"; // both parts: the MCU must stay untouched too
    ASSERT_EQ(_dev->Start(r), 0);
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_rec->finished, QList<bool>{false});
    EXPECT_EQ(log.countContaining(c.log), 1) << c.log;
    EXPECT_TRUE(_headset->frames().isEmpty());
    EXPECT_TRUE(_headset->rtx_raw_received().isEmpty());
    EXPECT_TRUE(_rec->progress.isEmpty());
    EXPECT_TRUE(port_released(_port));
}

QByteArray eleven_regions()
{
    QList<SpihexSegment> segments;
    for (int i = 0; i < 11; ++i)
        segments << SpihexSegment{quint32(i) * 0x4000, pattern_bytes(64, quint32(i))};
    return make_spihex(segments);
}

INSTANTIATE_TEST_SUITE_P(
    Upgrade, RtxPreflight,
    ::testing::Values(PreflightCase{"MissingFlashLoader",
                                    "flash_loader.bin",
                                    {},
                                    "upgrade refused, RTX flash loader missing or empty:"},
                      PreflightCase{"MissingPreLoader",
                                    "pre_loader.bin",
                                    {},
                                    "upgrade refused, RTX pre-loader missing or empty:"},
                      PreflightCase{"MissingSpihex",
                                    "K2918_RTX.spihex",
                                    {},
                                    "upgrade refused, RTX firmware missing or empty:"},
                      PreflightCase{"CrLfSpihex", "", ":0400000001020304F2\r\n:00000001FF\r\n",
                                    "upgrade refused, RTX firmware unusable:"},
                      PreflightCase{"NoEndRecord", "", ":0400000001020304F2\n",
                                    "upgrade refused, RTX firmware unusable:"},
                      PreflightCase{"TooManyRegions", "", eleven_regions(),
                                    "upgrade refused, RTX firmware unusable:"}),
    [](const ::testing::TestParamInfo<PreflightCase> &info) {
        return std::string(info.param.name);
    });

// The sequence itself (no pre-flight): a flash loader missing at its step stops it after 58,
// and the upgrade end still goes out before the session closes.
TEST_F(UpgradeRtxTest, MissingFlashLoaderStopsAfterTheBaudChange)
{
    write_rtx_files(_folder, two_regions());
    QFile::remove(_folder + "/RTX/flash_loader.bin");
    start_headset();
    make_dev();
    _dev->set_request(rtx_request(), UpgradeDev::UPG_RTX);
    LogCapture log;
    EXPECT_EQ(_dev->DeviceUpgradeRtxFirmware(), -1);
    EXPECT_EQ(_rec->progress, (QList<int>{51, 55, 58}));
    EXPECT_EQ(log.countContaining("flash loader file not exists!"), 1);
    EXPECT_EQ(log.countContaining("download_flashloader failed"), 1);
    EXPECT_TRUE(_headset->rtx_raw_received().endsWith(upgrade_end_frame()));
    EXPECT_EQ(_dev->session(), nullptr);
    EXPECT_TRUE(port_released(_port));
}

// The size field holds only the low 16 bits: a pre-loader of 70000 bytes is announced as 0x1170
// bytes, so the boot code takes only that much of it and the image's own check byte never comes.
TEST_F(UpgradeRtxTest, PreLoaderSizeAnnouncedByItsLow16Bits)
{
    write_rtx_files(_folder, two_regions(), 70000);
    start_headset();
    make_dev();
    _dev->set_request(rtx_request(), UpgradeDev::UPG_RTX);
    LogCapture log;
    EXPECT_EQ(_dev->DeviceUpgradeRtxFirmware(), -1);
    const QByteArray raw = _headset->rtx_raw_received();
    EXPECT_EQ(raw.left(3).toHex(), QByteArray("017011"));
    EXPECT_TRUE(raw.mid(3, 70000) == pattern_bytes(70000, 21));
    EXPECT_EQ(log.countContaining("PreloaderFile size =  70000"), 1);
    EXPECT_EQ(log.countContaining("PreloaderFile data size =  70000"), 1);
    EXPECT_EQ(log.countContaining("download_preloader failed"), 1);
    EXPECT_EQ(_rec->progress, QList<int>{51});
    EXPECT_TRUE(raw.endsWith(upgrade_end_frame()));
    EXPECT_TRUE(port_released(_port));
}

TEST_F(UpgradeRtxTest, RoleSwitchThroughTheWorker)
{
    // A master headset becomes a slave: the slave folder's firmware, both parts.
    const QString folder = make_upgrade_folder("UPG", 1, kHw);
    const int mcuSize = 3 * 1024 + 17;
    write_bytes(folder + "/MCU/K2918_PU.bin", pattern_bytes(mcuSize, 41));
    const QList<SpihexSegment> segments = two_regions();
    const QByteArray text = write_rtx_files(folder, segments);
    start_headset();
    make_dev();
    UpgradeRequest r;
    r.role = 1;
    r.hardwareVersion = kHw;
    r.currentMcuVersion = "V0.0.0.0";
    r.currentRtxVersion = "V0.0.0.0";
    r.targetMcuVersion = "V1.0.0.3";
    r.targetRtxVersion = "V2.0.0.3";
    ASSERT_EQ(_dev->Start(r), 0);
    EXPECT_EQ(_dev->need_flags(), UpgradeDev::UPG_MCU | UpgradeDev::UPG_RTX);
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_rec->finished, QList<bool>{true});

    // The MCU part on the first half of the scale (four blocks), then the radio.
    EXPECT_EQ(_rec->progress.mid(0, 10), (QList<int>{5, 10, 15, 20, 29, 39, 48, 49, 49, 50}));
    expect_rtx_progress(_rec->progress.mid(10), text.count('\n'));
    const QList<emu::RxFrame> requests = frames_of(*_headset, 0xA1);
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[2].payload, QByteArray(1, char(0x36)));
    // The radio stage began only after the 5000 ms the new application gets to start.
    const QList<emu::RxFrame> ends = frames_of(*_headset, 0xA4);
    ASSERT_GE(ends.size(), 1);
    EXPECT_GE(requests[2].tMs - ends[0].tMs, 5000);
    EXPECT_TRUE(_headset->mcu_image().left(mcuSize) == pattern_bytes(mcuSize, 41));
    for (const SpihexSegment &s : segments)
        EXPECT_TRUE(_headset->flash(s.address, s.data.size()) == s.data);
    EXPECT_TRUE(_headset->violations().isEmpty());
    EXPECT_TRUE(port_released(_port));
}

TEST_F(UpgradeRtxTest, DestroyDuringProgrammingReturnsPromptly)
{
    write_rtx_files(_folder, {{0, pattern_bytes(256 * 1024, 51)}});
    emu::Fault fault;
    fault.wireSpeed = true;
    start_headset(fault);
    make_dev();
    ASSERT_EQ(_dev->Start(rtx_request()), 0);
    ASSERT_TRUE(wait_until(
        [this] { return !_rec->progress.isEmpty() && _rec->progress.last() >= 80; }, kWaitMs));
    QElapsedTimer clock;
    clock.start();
    _dev.reset();
    const qint64 elapsed = clock.elapsed();
    printf("worker destroyed during programming in %lld ms\n", elapsed);
    EXPECT_LT(elapsed, 2000);
    EXPECT_TRUE(port_released(_port));
}

} // namespace
