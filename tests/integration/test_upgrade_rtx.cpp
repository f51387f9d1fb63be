// The RTX radio upgrade sequence through the worker, against the headset emulator.
#include "upgradefixture.h"

namespace {

using namespace upgtest;
using UpgradeRtxTest = UpgradeTest;

// Two regions: one starting at 0 whose last frame is cut short at the segment change, one that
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
    // The first region's last frame ended with its data: behind it the flash is as the erase
    // left it.
    EXPECT_EQ(_headset->flash(5000, 0x2000 - 5000), QByteArray(0x2000 - 5000, char(0xFF)));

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

// The next program frame is packed while the line still carries the one before, but it goes out
// only after that one's confirm: on the wire every frame follows its predecessor's confirm, also
// when each confirm comes late, and the region check follows the last confirm.
TEST_F(UpgradeRtxTest, EachProgramFrameFollowsTheConfirmBeforeIt)
{
    write_rtx_files(_folder, {{0, pattern_bytes(8 * 2048 + 100, 9)}});
    emu::Fault fault;
    fault.latencyMs = 40;
    start_headset(fault);
    make_dev();
    ASSERT_EQ(_dev->Start(rtx_request()), 0);
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_rec->finished, QList<bool>{true});

    // Frame starts the tool wrote (0x46, length, identifier) and the headset's confirms, in the
    // order the headset saw them.
    QString order;
    for (const emu::WireMark &m : _headset->wire_marks()) {
        if (m.head.size() < 4 || quint8(m.head[0]) != 0x46)
            continue;
        const quint8 id = quint8(m.head[3]);
        if (m.fromTool && id == 0x11)
            order += 'P';
        else if (!m.fromTool && id == 0x12)
            order += 'c';
        else if (m.fromTool && id == 0x13)
            order += 'V';
    }
    EXPECT_EQ(order, QString("Pc").repeated(9) + "V") << order.toStdString();
    EXPECT_TRUE(_headset->violations().isEmpty());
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
    [](const ::testing::TestParamInfo<RtxFailureCase> &param) {
        return std::string(param.param.name);
    });

// The pre-flight: a file the radio needs is missing or cannot end in a correct headset, so
// nothing is sent at all; one log line names the file and the reason, and once the files are
// mended the same request goes through.
struct PreflightCase
{
    const char *name;
    const char *remove; // file of the RTX folder removed
    QByteArray spihex;  // replaces the spihex file when not empty
    const char *log;
    const char *file;        // the file the log line names
    int preloaderSize = 0;   // replaces the pre-loader when not 0
    int flashloaderSize = 0; // replaces the flash loader when not 0
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PreflightCase &c, std::ostream *os)
{
    *os << c.name;
}

class RtxPreflight : public UpgradeRtxTest, public ::testing::WithParamInterface<PreflightCase>
{
};

TEST_P(RtxPreflight, RefusedBeforeTheFirstByteAndRetriedOnceMended)
{
    const PreflightCase &c = GetParam();
    const QList<SpihexSegment> segments = two_regions();
    write_rtx_files(_folder, segments, c.preloaderSize ? c.preloaderSize : 2000,
                    c.flashloaderSize ? c.flashloaderSize : 3000);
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
    const QStringList lines = log.messages().filter(c.log);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(c.file)) << lines[0].toStdString();
    EXPECT_TRUE(_headset->frames().isEmpty());
    EXPECT_TRUE(_headset->rtx_raw_received().isEmpty());
    EXPECT_TRUE(_rec->progress.isEmpty());
    EXPECT_TRUE(port_released(_port));

    // Mended: the files of a good switch, and the same request goes through.
    write_rtx_files(_folder, segments);
    _rec->finished.clear();
    ASSERT_EQ(_dev->Start(r), 0);
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_rec->finished, QList<bool>{true});
    for (const SpihexSegment &s : segments)
        EXPECT_TRUE(_headset->flash(s.address, s.data.size()) == s.data) << std::hex << s.address;
    EXPECT_TRUE(_headset->violations().isEmpty());
}

QByteArray eleven_regions()
{
    QList<SpihexSegment> segments;
    for (int i = 0; i < 11; ++i)
        segments << SpihexSegment{quint32(i) * 0x4000, pattern_bytes(64, quint32(i))};
    return make_spihex(segments);
}

const char kSpihex[] = "K2918_RTX.spihex";

INSTANTIATE_TEST_SUITE_P(
    Upgrade, RtxPreflight,
    ::testing::Values(
        PreflightCase{"MissingFlashLoader",
                      "flash_loader.bin",
                      {},
                      "upgrade refused, RTX flash loader missing or empty:",
                      "flash_loader.bin"},
        PreflightCase{"MissingPreLoader",
                      "pre_loader.bin",
                      {},
                      "upgrade refused, RTX pre-loader missing or empty:",
                      "pre_loader.bin"},
        PreflightCase{"MissingSpihex",
                      kSpihex,
                      {},
                      "upgrade refused, RTX firmware missing or empty:",
                      "*.spihex"},
        PreflightCase{"CrLfSpihex", "", ":0400000001020304F2\r\n:00000001FF\r\n",
                      "(line 1 is no valid record)", kSpihex},
        // A line whose text up to a NUL reads as a record, and whose last 16 characters
        // would be read as a record of their own (an extended address 0x0001 the file never
        // begins a line with).
        PreflightCase{"SpihexLineCutByANul", "",
                      QByteArray::fromBase64(
                          "OjAyMDQwMDAwMDAwMEZBGAD//379qXMAAAAERkZFMTAwMTIxMiMyMTIxMjEyMTIxMjEyMTIx"
                          "MjEyMTIxMjGgMTIxMjEyMTIxMjEyMTIxMjEyMTIxMjEyMTIxMDIxMjEyRP8mOjAyMDAwMDA0"
                          "MDAwMUY5CjoxMDAwMDAwMDM0MzQzNDM0MzQzNDM0MzQzNDM0MzQzNDM0MzQzNDM0QjAKOjAw"
                          "MDAwMDAxRkYm"),
                      "(line 1 is no valid record: a NUL character inside the line)", kSpihex},
        PreflightCase{"NoEndRecord", "", ":0400000001020304F2\n",
                      "(unreadable, or no end-of-file record)", kSpihex},
        PreflightCase{"TooManyRegions", "", eleven_regions(), "(needs more than 10 flash regions)",
                      kSpihex},
        // Files that yield nothing to program.
        PreflightCase{"SpihexOnlyAnEndRecord", "", ":00000001FF\n", "(no data to program)",
                      kSpihex},
        PreflightCase{"SpihexOnlyAddressRecords", "",
                      ":020000040000FA\n:020000040001F9\n:0400000500000000F7\n:00000001FF\n",
                      "(no data to program)", kSpihex},
        PreflightCase{"SpihexOnlyEmptyDataRecords", "",
                      ":020000040000FA\n:00010000FF\n:00020000FE\n:00000001FF\n",
                      "(no data to program)", kSpihex},
        // Address records the radio's flash cannot honour.
        PreflightCase{"SpihexShortExtendedLinearAddress", "",
                      ":0100000401FA\n:0400000001020304F2\n:00000001FF\n",
                      "(line 1: extended linear address record of 1 bytes, not 2)", kSpihex},
        PreflightCase{"SpihexExtendedSegmentBase", "",
                      ":020000021000EC\n:0400000001020304F2\n:00000001FF\n",
                      "(line 1: extended segment address record with a non-zero base)", kSpihex},
        // Loaders the 16-bit size fields cannot announce, and a pre-loader too long for the
        // boot code's check wait at 19200 baud.
        PreflightCase{"PreLoaderOver65535Bytes",
                      "",
                      {},
                      "upgrade refused, RTX pre-loader too large for its 16-bit size field:",
                      "pre_loader.bin (70000 bytes)",
                      70000},
        PreflightCase{"FlashLoaderOver65535Bytes",
                      "",
                      {},
                      "upgrade refused, RTX flash loader too large for its 16-bit size field:",
                      "flash_loader.bin (65536 bytes)",
                      0,
                      65536},
        PreflightCase{"PreLoaderTooLongFor19200Baud",
                      "",
                      {},
                      "upgrade refused, RTX pre-loader too large to pass at 19200 baud inside "
                      "its 3000 ms check:",
                      "pre_loader.bin (8000 bytes, at most 4800)",
                      8000}),
    [](const ::testing::TestParamInfo<PreflightCase> &param) {
        return std::string(param.param.name);
    });

// The longest pre-loader the pre-flight lets through: 4800 bytes take 2500 ms at 19200 baud,
// leaving 500 ms of the 3000 ms check wait.
TEST_F(UpgradeRtxTest, PreLoaderAtTheBaudLimitIsSent)
{
    EXPECT_EQ(UpgTestDev::preloader_size_limit(), 4800);
    write_rtx_files(_folder, two_regions(), 4800);
    start_headset();
    make_dev();
    ASSERT_EQ(_dev->Start(rtx_request()), 0);
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_rec->finished, QList<bool>{true});
    EXPECT_EQ(_headset->rtx_raw_received().left(3).toHex(), QByteArray("01c012"));
}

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
// (The pre-flight refuses such a file; the step on its own still sends what it is given.)
// The session closes after the failed check wait: how much of the other 65536 bytes the headset
// has read by then depends on its speed, so only the bytes the boot code took are compared, and
// the whole pre-loader and the upgrade end are seen handed to the port.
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
    EXPECT_TRUE(raw.mid(3, 0x1170) == pattern_bytes(70000, 21).left(0x1170));
    EXPECT_EQ(log.countContaining("Uart Write Success: size = 70000"), 1);
    QStringList endDump;
    for (const char c : upgrade_end_frame())
        endDump << QString::number(quint8(c), 16);
    EXPECT_EQ(log.countContaining(endDump.join(QLatin1Char(' '))), 1);
    EXPECT_EQ(log.countContaining("PreloaderFile size =  70000"), 1);
    EXPECT_EQ(log.countContaining("PreloaderFile data size =  70000"), 1);
    EXPECT_EQ(log.countContaining("download_preloader failed"), 1);
    EXPECT_EQ(_rec->progress, QList<int>{51});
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
