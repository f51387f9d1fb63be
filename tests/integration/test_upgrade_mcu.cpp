// The MCU application upgrade and the upgrade worker, against the headset emulator and a
// scripted pty peer.
#include "Module/fifomsg.h"
#include "upgradefixture.h"

#include <cstring>

namespace {

using namespace upgtest;
using UpgradeMcuTest = UpgradeTest;

// ---------------------------------------------------------------- full upgrades

// An image size and its progress row, worked out by hand: 10, 20, 30, 40, then for each block
// trunc((1 - remaining / size) * 58 + 40), then 98 and 100.
struct McuImageCase
{
    const char *name;
    int size;
    QList<int> first; // the row from its start
    QList<int> last;  // and to its end
    int count;        // values in all
};

class McuImageSize : public UpgradeMcuTest, public ::testing::WithParamInterface<McuImageCase>
{
};

TEST_P(McuImageSize, ImageReceivedByteForByte)
{
    const McuImageCase &c = GetParam();
    const int size = c.size;
    const QByteArray image = pattern_bytes(size, quint32(size));
    // The name field on the wire is "pp.bin" whatever the file is called.
    write_bytes(_folder + "/MCU/K2918_BS_V1.0.0.2.bin", image);
    start_headset();
    make_dev();

    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(_dev->Start(mcu_request()), 0);
    EXPECT_EQ(_dev->need_flags(), int(UpgradeDev::UPG_MCU));

    // Between the two upgrade requests the port is closed: Qt's lock on it is released.
    ASSERT_TRUE(wait_until([this] { return _headset->count_frames(0xA1) >= 1; }, kWaitMs));
    EXPECT_TRUE(wait_until(
        [this] { return port_released(_port) || _headset->count_frames(0xA1) > 1; }, kWaitMs));
    EXPECT_EQ(_headset->count_frames(0xA1), 1) << "port never seen released between the requests";

    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_rec->finished, QList<bool>{true});
    EXPECT_TRUE(wait_until([this] { return port_released(_port); }, kWaitMs));

    const QList<emu::RxFrame> requests = frames_of(*_headset, 0xA1);
    ASSERT_EQ(requests.size(), 2);
    for (const emu::RxFrame &r : requests)
        EXPECT_EQ(r.payload, QByteArray(1, char(0x34)));
    EXPECT_GE(requests[1].tMs - requests[0].tMs, 4000);

    const QList<emu::RxFrame> info = frames_of(*_headset, 0xA2);
    ASSERT_EQ(info.size(), 1);
    const QByteArray expectedInfo = QByteArray("\x34pp.bin\0", 8) +
                                    QByteArray(1, char(size >> 24)) + char(size >> 16) +
                                    char(size >> 8) + char(size);
    EXPECT_EQ(info[0].payload.toHex(), expectedInfo.toHex());

    const QList<emu::RxFrame> blocks = frames_of(*_headset, 0xA3);
    const int blockCount = (size + 1023) / 1024;
    ASSERT_EQ(blocks.size(), blockCount);
    QByteArray received;
    for (int i = 0; i < blockCount; ++i) {
        ASSERT_EQ(blocks[i].payload.size(), 1026);
        EXPECT_EQ(quint8(blocks[i].payload[0]), 0x34);
        EXPECT_EQ(quint8(blocks[i].payload[1]), quint8((i + 1) & 0xFF)) << "block " << i;
        received += blocks[i].payload.mid(2);
    }
    EXPECT_TRUE(received.left(size) == image);
    const int pad = blockCount * 1024 - size;
    EXPECT_EQ(received.mid(size), QByteArray(pad, char(0xFF)));
    EXPECT_TRUE(_headset->mcu_image().left(size) == image);

    const QList<emu::RxFrame> ends = frames_of(*_headset, 0xA4);
    ASSERT_EQ(ends.size(), 1);
    EXPECT_EQ(ends[0].payload, QByteArray("\x34\x00", 2));
    ASSERT_EQ(_rec->progress.size(), c.count);
    EXPECT_EQ(_rec->progress.mid(0, c.first.size()), c.first);
    EXPECT_EQ(_rec->progress.mid(c.count - c.last.size()), c.last);
    EXPECT_TRUE(std::is_sorted(_rec->progress.begin(), _rec->progress.end()));
    EXPECT_TRUE(_headset->violations().isEmpty());
}

// A multiple of 1024 (no padding), 1024·n + 1 (one byte and 1023 of padding), and more than
// 255 KiB: the 256th block carries sequence number 0.
INSTANTIATE_TEST_SUITE_P(
    Upgrade, McuImageSize,
    ::testing::Values(
        McuImageCase{"Bytes4096", 4096, {10, 20, 30, 40, 54, 69, 83, 98, 98, 100}, {}, 10},
        McuImageCase{"Bytes2049", 2049, {10, 20, 30, 40, 68, 97, 98, 98, 100}, {}, 9},
        // 257 blocks: the first adds less than one percent, the 256th ends at 97.
        McuImageCase{
            "Bytes262145", 256 * 1024 + 1, {10, 20, 30, 40, 40}, {97, 98, 98, 100}, 4 + 257 + 2}),
    [](const ::testing::TestParamInfo<McuImageCase> &param) {
        return std::string(param.param.name);
    });

// ---------------------------------------------------------------- failures through the worker

struct McuFailureCase
{
    const char *name;
    int image;            // bytes of the image file, -1: no file, -2: no MCU folder
    QString hw;           // hardware version of the request
    const char *unplugAt; // emulator stage at which the headset is pulled
    bool silent;
    const char *log; // a message containing this text
    int framesSent;  // KDP frames the headset must have seen (-1: any)
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const McuFailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class McuFailure : public UpgradeMcuTest, public ::testing::WithParamInterface<McuFailureCase>
{
};

TEST_P(McuFailure, EndsFalseAndReleasesThePort)
{
    const McuFailureCase &c = GetParam();
    if (c.image >= 0)
        write_bytes(_folder + "/MCU/app.bin", pattern_bytes(c.image, 7));
    if (c.image == -2) {
        ASSERT_TRUE(QDir(_folder + "/MCU").removeRecursively());
    }
    emu::Fault fault;
    fault.silent = c.silent;
    fault.unplugAt = c.unplugAt;
    start_headset(fault);
    make_dev();
    LogCapture log;

    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(_dev->Start(mcu_request(c.hw)), 0);
    ASSERT_TRUE(wait_finished());
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(_rec->finished, QList<bool>{false});
    EXPECT_TRUE(wait_until([this] { return port_released(_port); }, kWaitMs));
    EXPECT_GE(log.countContaining(c.log), 1) << c.log;
    if (c.framesSent >= 0) {
        EXPECT_EQ(_headset->frames().size(), c.framesSent);
    }
    if (c.silent) {
        // The first request waits out its whole 5000 ms session time-out, then the upgrade ends.
        EXPECT_GE(elapsed, 5000);
        EXPECT_EQ(_rec->progress, QList<int>());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Upgrade, McuFailure,
    ::testing::Values(McuFailureCase{"NoAnswer", 4096, kHw, "", true, "file exist, path = ", 1},
                      McuFailureCase{"NoMcuFolderPreflight", -2, kHw, "", false,
                                     "upgrade refused, MCU image missing or empty:", 0},
                      McuFailureCase{"NoImagePreflight", -1, kHw, "", false,
                                     "upgrade refused, MCU image missing or empty:", 0},
                      McuFailureCase{"EmptyImagePreflight", 0, kHw, "", false,
                                     "upgrade refused, MCU image missing or empty:", 0},
                      McuFailureCase{"TraversalPreflight", 4096, "../../x", "", false,
                                     "hardware version is not a plain folder name:", 0}),
    [](const ::testing::TestParamInfo<McuFailureCase> &param) {
        return std::string(param.param.name);
    });

TEST_F(UpgradeMcuTest, UnplugDuringBlocksStopsTheTransfer)
{
    write_bytes(_folder + "/MCU/app.bin", pattern_bytes(20 * 1024, 9));
    emu::Fault fault;
    fault.unplugAt = "mcu_block:10";
    start_headset(fault);
    make_dev();
    ASSERT_EQ(_dev->Start(mcu_request()), 0);
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_rec->finished, QList<bool>{false});
    EXPECT_EQ(_headset->count_frames(0xA3), 10);
    EXPECT_EQ(_headset->count_frames(0xA4), 0);
    // The progress stopped in the block phase, after block 9.
    ASSERT_FALSE(_rec->progress.isEmpty());
    EXPECT_EQ(_rec->progress, (QList<int>{10, 20, 30, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66}));
}

// ---------------------------------------------------------------- the steps on their own

TEST_F(UpgradeMcuTest, EmptyPathFailsBeforeAnyCommandButOpensAndClosesTheSession)
{
    // No MCU folder at all: the lookup returns an empty path (an existing folder would be
    // handed out itself).
    ASSERT_TRUE(QDir(_folder + "/MCU").removeRecursively());
    start_headset();
    make_dev();
    _dev->set_request(mcu_request(), UpgradeDev::UPG_MCU);
    EXPECT_EQ(_dev->mcu_burn(), -1);
    EXPECT_EQ(_dev->session(), nullptr);
    EXPECT_TRUE(port_released(_port));
    EXPECT_TRUE(_headset->frames().isEmpty());
    EXPECT_TRUE(_rec->progress.isEmpty());
}

TEST_F(UpgradeMcuTest, EmptyImageFailsAtTheFileInformation)
{
    write_bytes(_folder + "/MCU/app.bin", QByteArray());
    start_headset();
    make_dev();
    _dev->set_request(mcu_request(), UpgradeDev::UPG_MCU);
    EXPECT_EQ(_dev->mcu_burn(), -1);
    // Both requests were answered; the size 0 was refused without sending.
    EXPECT_EQ(_headset->count_frames(0xA1), 2);
    EXPECT_EQ(_headset->count_frames(0xA2), 0);
    EXPECT_EQ(_rec->progress, (QList<int>{10, 20, 30}));
    EXPECT_TRUE(port_released(_port));
}

TEST_F(UpgradeMcuTest, TwoPartProgressValues)
{
    const int size = 5 * 1024 + 100;
    write_bytes(_folder + "/MCU/app.bin", pattern_bytes(size, 3));
    start_headset();
    make_dev();
    _dev->set_request(mcu_request(), UpgradeDev::UPG_MCU | UpgradeDev::UPG_RTX);
    EXPECT_EQ(_dev->mcu_burn(), 0);
    EXPECT_TRUE(wait_until(
        [this] { return !_rec->progress.isEmpty() && _rec->progress.last() == 50; }, kWaitMs));
    // Half the scale: 5, 10, 15, 20, per block trunc((1 - remaining / size) * 29 + 20), 49, 50.
    EXPECT_EQ(_rec->progress, (QList<int>{5, 10, 15, 20, 25, 31, 37, 42, 48, 49, 49, 50}));
}

// A headset that answers every command with a frame of another command byte, and keeps sending
// such frames: each of them stops the session's timer, yet the wait ends by the command's own
// time-out.
TEST_F(UpgradeMcuTest, FramesWithAnotherCommandByteDoNotHang)
{
    write_bytes(_folder + "/MCU/app.bin", pattern_bytes(4096, 5));
    UpgTestPeer peer(tempPath() + "/COM7");
    QByteArray pending;
    ASSERT_TRUE(peer.start([&pending](const QByteArray &chunk) {
        pending += chunk;
        QByteArray answer;
        for (const auto &f : UpgTestPeer::take_kdp_frames(pending))
            answer += UpgTestPeer::kdp_frame(quint8(f.first + 0x10), QByteArray("\x34\x00", 2));
        return answer;
    }));
    std::atomic<bool> chatter{true};
    std::thread noise([&] {
        while (chatter) {
            peer.write(UpgTestPeer::kdp_frame(0xB1, QByteArray(64, 'x')));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    _port = peer.path();
    make_dev();
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(_dev->Start(mcu_request()), 0);
    const bool ended = wait_finished();
    const qint64 elapsed = clock.elapsed();
    chatter = false;
    noise.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(_rec->finished, QList<bool>{false});
    // Bounded by the request's own 5000 ms from its write, not by the session's timer.
    EXPECT_GE(elapsed, 5000);
    EXPECT_TRUE(_rec->progress.isEmpty());
    EXPECT_TRUE(wait_until([&] { return port_released(_port); }, kWaitMs));
    // Only the first request went out.
    QByteArray sent = peer.received();
    const auto frames = UpgTestPeer::take_kdp_frames(sent);
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].first, 0xA1);
}

// Records left in the session's FIFO from before a command are not its answer: a late answer
// too long for the answer buffer, and behind it a late time-out record, are both drained, so
// the command waits for its own answer.
TEST_F(UpgradeMcuTest, StaleRecordsBehindAnOversizedOneAreDrained)
{
    start_headset();
    make_dev();
    _dev->set_request(mcu_request(), UpgradeDev::UPG_MCU);
    ASSERT_TRUE(_dev->open_session());
    BuffItem *extra = Communication::get_instance()->open_fifo(QStringLiteral("FiFo") + _port);
    ASSERT_NE(extra, nullptr);
    auto record = [this](qint32 type, quint8 cmd, const QByteArray &payload) {
        FifoMsg msg;
        std::memset(&msg, 0, sizeof(msg));
        const QByteArray com = _port.toUtf8();
        std::memcpy(msg.com, com.constData(), size_t(qMin(com.size(), 63)));
        msg.type = type;
        msg.cmd = cmd;
        msg.len = payload.size();
        return QByteArray(reinterpret_cast<const char *>(&msg), sizeof(msg)) + payload;
    };
    const QByteArray late = record(FIFO_MSG_ANSWER, 0xB1, QByteArray(200, 'x'));
    const QByteArray timeout = record(FIFO_MSG_TIMEOUT, 0, QByteArray());
    ASSERT_EQ(BuffManage::get_instance()->write(extra, late.constData(), late.size()), late.size());
    ASSERT_EQ(BuffManage::get_instance()->write(extra, timeout.constData(), timeout.size()),
              timeout.size());
    BuffManage::get_instance()->close(extra);

    EXPECT_EQ(_dev->send_upgrade_request(UpgradeDev::TARGET_MCU, _dev->session()), 0);
    EXPECT_EQ(_headset->count_frames(0xA1), 1);
    _dev->close_session();
}

// ---------------------------------------------------------------- Start

struct StartCase
{
    const char *name;
    QString curMcu, tgtMcu, curRtx, tgtRtx;
    int result;
    int flags;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const StartCase &c, std::ostream *os)
{
    *os << c.name;
}

class StartRule : public UpgradeMcuTest, public ::testing::WithParamInterface<StartCase>
{
};

TEST_P(StartRule, SubstringTest)
{
    const StartCase &c = GetParam();
    _port = tempPath() + "/COM9"; // never opened: the pre-flight finds no files
    make_dev();
    LogCapture log;
    UpgradeRequest r = mcu_request();
    r.currentMcuVersion = c.curMcu;
    r.targetMcuVersion = c.tgtMcu;
    r.currentRtxVersion = c.curRtx;
    r.targetRtxVersion = c.tgtRtx;
    EXPECT_EQ(_dev->Start(r), c.result);
    if (c.result == -1) {
        EXPECT_EQ(log.countContaining("There is no need to Upg"), 1);
        EXPECT_FALSE(_dev->isRunning());
        EXPECT_TRUE(_dev->wait(0));
    } else {
        EXPECT_EQ(_dev->need_flags(), c.flags);
        ASSERT_TRUE(wait_finished());
        EXPECT_EQ(_rec->finished, QList<bool>{false});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Upgrade, StartRule,
    ::testing::Values(
        StartCase{"TargetContainsCurrent", "V1.2", "V1.2.3", "V2", "V2", -1, 0},
        StartCase{"CurrentLongerThanTarget", "V1.2.3", "V1.2", "V2", "V2", 0, UpgradeDev::UPG_MCU},
        StartCase{"RtxOnly", "V1", "V1", "V2.0", "V2.1", 0, UpgradeDev::UPG_RTX},
        StartCase{"EmptyCurrentIsUpToDate", "", "V1.2", "", "V2", -1, 0},
        StartCase{"CaseSensitive", "v1.2", "V1.2", "V2", "V2", 0, UpgradeDev::UPG_MCU},
        StartCase{"RoleSwitchBoth", "V0.0.0.0", "V1.0.0.2", "V0.0.0.0", "V2.0.0.2", 0,
                  UpgradeDev::UPG_MCU | UpgradeDev::UPG_RTX},
        StartCase{"RoleSwitchTargetHoldsPlaceholder", "V0.0.0.0", "V0.0.0.0-b", "V0.0.0.0",
                  "V2.0.0.2", 0, UpgradeDev::UPG_RTX}),
    [](const ::testing::TestParamInfo<StartCase> &param) { return std::string(param.param.name); });

TEST_F(UpgradeMcuTest, SecondStartWhileRunningChangesNothing)
{
    write_bytes(_folder + "/MCU/app.bin", pattern_bytes(4096, 1));
    emu::Fault fault;
    fault.silent = true; // the first request waits its 5000 ms
    start_headset(fault);
    make_dev();
    LogCapture log;
    ASSERT_EQ(_dev->Start(mcu_request()), 0);
    ASSERT_TRUE(wait_until([this] { return _headset->count_frames(0xA1) == 1; }, kWaitMs));
    UpgradeRequest other = mcu_request();
    other.currentMcuVersion = other.targetMcuVersion;
    other.currentRtxVersion = "V0";
    EXPECT_EQ(_dev->Start(other), 0);
    EXPECT_EQ(log.countContaining("Already Started"), 1);
    EXPECT_EQ(_dev->need_flags(), int(UpgradeDev::UPG_MCU));
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_rec->finished, QList<bool>{false});
    // After the run a new Start is accepted and runs again.
    _headset->set_fault(emu::Fault());
    ASSERT_EQ(_dev->Start(mcu_request()), 0);
    ASSERT_TRUE(_rec->wait_finished(2, kWaitMs));
    EXPECT_EQ(_rec->finished, (QList<bool>{false, true}));
}

// ---------------------------------------------------------------- destruction

struct DestroyCase
{
    const char *name;
    int blocksBefore; // destroy once this many blocks went out; 0: during the 4000 ms pause
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DestroyCase &c, std::ostream *os)
{
    *os << c.name;
}

class DestroyDuringUpgrade : public UpgradeMcuTest,
                             public ::testing::WithParamInterface<DestroyCase>
{
};

TEST_P(DestroyDuringUpgrade, ReturnsPromptlyAndFreesThePort)
{
    const DestroyCase &c = GetParam();
    write_bytes(_folder + "/MCU/app.bin", pattern_bytes(256 * 1024, 2));
    emu::Fault fault;
    fault.wireSpeed = true; // a transfer that lasts long enough to be interrupted
    start_headset(fault);
    make_dev();
    ASSERT_EQ(_dev->Start(mcu_request()), 0);
    if (c.blocksBefore > 0)
        ASSERT_TRUE(
            wait_until([&] { return _headset->count_frames(0xA3) >= c.blocksBefore; }, kWaitMs));
    else
        ASSERT_TRUE(wait_until(
            [&] { return _headset->count_frames(0xA1) == 1 && port_released(_port); }, kWaitMs));

    QElapsedTimer clock;
    clock.start();
    _dev.reset();
    const qint64 elapsed = clock.elapsed();
    RecordProperty("destroy_ms", int(elapsed));
    printf("worker destroyed in %lld ms (%s)\n", elapsed, c.name);
    // The destroy comes as the 4000 ms pause begins (or amid the blocks, each answered in well
    // under a second): a worker that slept the pause through would take nearly all of it. The
    // margin is for a sanitizer build on a loaded machine (2.6 s seen), not for the worker.
    EXPECT_LT(elapsed, 3500);
    EXPECT_TRUE(port_released(_port));
    const int blocks = _headset->count_frames(0xA3);
    EXPECT_LT(blocks, 256);
    // Nothing more goes out once the worker is gone: at most the block already written before
    // the stop still reaches the headset (the emulator reads at line speed).
    QElapsedTimer settle;
    settle.start();
    wait_until([&] { return settle.elapsed() > 300; }, 1000);
    EXPECT_LE(_headset->count_frames(0xA3), blocks + 1);
}

INSTANTIATE_TEST_SUITE_P(Upgrade, DestroyDuringUpgrade,
                         ::testing::Values(DestroyCase{"DuringPause", 0},
                                           DestroyCase{"DuringBlocks", 20}),
                         [](const ::testing::TestParamInfo<DestroyCase> &param) {
                             return std::string(param.param.name);
                         });

} // namespace
