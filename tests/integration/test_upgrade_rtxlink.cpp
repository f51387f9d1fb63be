// The RTX frame link and the flash programming steps, against a scripted flash loader on a pty.
#include "upgradefixture.h"

#include <QHash>
#include <QtEndian>

#include <zlib.h>

#include <thread>

namespace {

using namespace upgtest;

// ---------------------------------------------------------------- unpacking

struct UnpackCase
{
    const char *name;
    QByteArray bytes;
    bool result;
    QByteArray confirm; // the record expected when result is true
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const UnpackCase &c, std::ostream *os)
{
    *os << c.name;
}

class UnpackRtxFrame : public ::testing::TestWithParam<UnpackCase>
{
};

// A frame is the start byte 0x46, a two-byte length with the low byte first, the payload and a
// two-byte CRC, so it is 5 bytes longer than its payload.
TEST_P(UnpackRtxFrame, Judges)
{
    const UnpackCase &c = GetParam();
    quint8 confirm[RTX_CONFIRM_SIZE] = {};
    EXPECT_EQ(UpgTestDev::unpack_rtx_frame(reinterpret_cast<const quint8 *>(c.bytes.constData()),
                                           c.bytes.size(), confirm),
              c.result);
    if (c.result) {
        // Only as many bytes as the expected record has are compared; what lies behind them in
        // confirm is not judged.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(confirm), c.confirm.size()).toHex(),
                  c.confirm.toHex());
    }
}

// 7 bytes long: 3 of header, the payload 0E 01 and 2 of CRC. The truncated and split cases below
// cut it by these positions.
const QByteArray kGood = UpgTestPeer::rtx_frame(QByteArray::fromHex("0E01"));
// 260 bytes with header and CRC, all of which the test reads back out of confirm, so
// RTX_CONFIRM_SIZE must not fall below that.
const QByteArray kLongest = UpgTestPeer::rtx_frame(QByteArray(255, char(0x20)));

INSTANTIATE_TEST_SUITE_P(
    Link, UnpackRtxFrame,
    ::testing::Values(
        UnpackCase{"Good", kGood, true, kGood},
        UnpackCase{"JunkBefore", QByteArray("\x01\x02\x03") + kGood, true, kGood},
        UnpackCase{"LengthIncomplete", kGood.left(2), false, {}},
        UnpackCase{"CrcIncomplete", kGood.left(kGood.size() - 1), false, {}},
        UnpackCase{"Empty", QByteArray(), false, {}},
        UnpackCase{"NoStartByte", QByteArray::fromHex("0E0101020304"), false, {}},
        UnpackCase{"BadCrc", UpgTestPeer::rtx_frame(QByteArray::fromHex("0E01"), true), false, {}},
        // Length 300 is no confirm: the scan goes on after that 0x46 and its length.
        UnpackCase{"LongLengthSkipped", QByteArray::fromHex("462C01") + kGood, true, kGood},
        // Only the first plausible frame is judged.
        UnpackCase{"BadThenGood",
                   UpgTestPeer::rtx_frame(QByteArray::fromHex("0E01"), true) + kGood,
                   false,
                   {}},
        UnpackCase{"Longest", kLongest, true, kLongest},
        UnpackCase{"TooLong", UpgTestPeer::rtx_frame(QByteArray(256, char(0x20))), false, {}}),
    [](const ::testing::TestParamInfo<UnpackCase> &param) {
        return std::string(param.param.name);
    });

// ---------------------------------------------------------------- the link on a pty

class RtxLinkTest : public UpgradeTest
{
protected:
    void TearDown() override
    {
        if (_dev)
            _dev->close_session();
        _peer.reset();
        UpgradeTest::TearDown();
    }
    // A peer that answers each complete RtxFrame with the pieces, 30 ms apart.
    void start_peer(const QList<QByteArray> &pieces)
    {
        _peer = std::make_unique<UpgTestPeer>(tempPath() + "/COM6");
        auto pending = std::make_shared<QByteArray>();
        UpgTestPeer *peer = _peer.get();
        ASSERT_TRUE(_peer->start([pending, pieces, peer](const QByteArray &chunk) {
            pending->append(chunk);
            if (pending->size() < 3)
                return QByteArray();
            const int len = qFromLittleEndian<quint16>(pending->constData() + 1);
            if (pending->size() < 5 + len)
                return QByteArray();
            pending->clear();
            for (int i = 0; i < pieces.size(); ++i) {
                if (i > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                peer->write(pieces[i]);
            }
            return QByteArray();
        }));
        _port = _peer->path();
        make_dev();
        ASSERT_TRUE(_dev->open_session());
    }
    std::unique_ptr<UpgTestPeer> _peer;
};

TEST_F(RtxLinkTest, SendsTheFrameWithItsCrc)
{
    // No pieces: the peer only records what it receives.
    start_peer({});
    quint8 empty[8] = {0x46, 0, 0};
    EXPECT_FALSE(_dev->send_rtx_frame(empty));
    // A payload of 2056 bytes is one more than a full program frame carries: 1 byte of identifier,
    // 4 of address, 2 of word count and 2048 of data. The buffer still has room for header and
    // CRC, so the length alone is the ground for refusal.
    std::vector<quint8> tooLong(3 + 2056 + 2, 0x11);
    tooLong[0] = 0x46;
    tooLong[1] = quint8(2056 & 0xFF);
    tooLong[2] = quint8(2056 >> 8);
    EXPECT_FALSE(_dev->send_rtx_frame(tooLong.data()));
    // The last two bytes are the CRC's place and are left zero; the comparison below is with a
    // frame that has its CRC filled in.
    quint8 frame[6] = {0x46, 1, 0, 0x0D};
    EXPECT_TRUE(_dev->send_rtx_frame(frame));
    const QByteArray expected = UpgTestPeer::rtx_frame(QByteArray(1, char(0x0D)));
    ASSERT_EQ(expected.size(), 6);
    // The bytes reach the peer some time after the send returns. The refused frames were tried
    // first, so anything they had written would stand ahead of this frame and spoil the
    // comparison.
    EXPECT_TRUE(wait_until([&] { return _peer->received().size() >= 6; }, kWaitMs));
    // The refused frames wrote nothing.
    EXPECT_EQ(_peer->received().toHex(), expected.toHex());
}

struct ConfirmCase
{
    const char *name;
    QList<QByteArray> pieces; // what the flash loader writes back
    bool result;
    // A text that exactly one log line must contain; when empty, no line may mention wait_rtx_cfm.
    const char *log; // "" none
    bool waitsOut;   // ends only by the poll limit
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ConfirmCase &c, std::ostream *os)
{
    *os << c.name;
}

class ConfirmWait : public RtxLinkTest, public ::testing::WithParamInterface<ConfirmCase>
{
};

TEST_P(ConfirmWait, Result)
{
    const ConfirmCase &c = GetParam();
    start_peer(c.pieces);
    // Started after the session is open, so that only the lines of the request itself are counted.
    LogCapture log;
    quint8 frame[6] = {0x46, 1, 0, 0x0D};
    quint8 confirm[RTX_CONFIRM_SIZE] = {};
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(_dev->rtx_request(frame, 0x0E, confirm), c.result);
    const qint64 elapsed = clock.elapsed();
    if (*c.log) {
        EXPECT_EQ(log.countContaining(c.log), 1) << c.log;
    } else {
        EXPECT_EQ(log.countContaining("wait_rtx_cfm"), 0);
    }
    if (c.result) {
        EXPECT_EQ(QByteArray(reinterpret_cast<char *>(confirm), kGood.size()).toHex(),
                  kGood.toHex());
    }
    // The two bounds leave a gap between 4000 and 4900 ms, so a wait cut short and one that ran to
    // its limit cannot be taken for each other. The split answer's two pauses add only about 60
    // ms.
    if (c.waitsOut) {
        EXPECT_GE(elapsed, 4900);
    } else {
        EXPECT_LT(elapsed, 4000);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Link, ConfirmWait,
    ::testing::Values(
        ConfirmCase{"Accepted", {kGood}, true, "", false},
        ConfirmCase{
            "SplitOverChunks", {kGood.left(2), kGood.mid(2, 2), kGood.mid(4)}, true, "", false},
        ConfirmCase{"OtherIdentifier",
                    {UpgTestPeer::rtx_frame(QByteArray::fromHex("1001"))},
                    false,
                    "wait_rtx_cfm unpack err",
                    false},
        ConfirmCase{"BadCrcWaitsOut",
                    {UpgTestPeer::rtx_frame(QByteArray::fromHex("0E01"), true)},
                    false,
                    "wait_rtx_cfm : TimeOut",
                    true},
        ConfirmCase{"LongLengthSkipped", {QByteArray::fromHex("462C01"), kGood}, true, "", false},
        ConfirmCase{"NoAnswer", {}, false, "wait_rtx_cfm : TimeOut", true}),
    [](const ::testing::TestParamInfo<ConfirmCase> &param) {
        return std::string(param.param.name);
    });

// Both kinds of pause: the whole time unless a stop is asked for, then at once and false.
TEST_F(RtxLinkTest, PauseHonoursTheStopRequest)
{
    start_peer({});
    const SleepEvents kinds[] = {SleepEvents::Process, SleepEvents::Quiet};
    QElapsedTimer clock;
    for (SleepEvents events : kinds) {
        SCOPED_TRACE(events == SleepEvents::Process ? "events run" : "quiet");
        clock.start();
        EXPECT_TRUE(_dev->pause_ms(120, events));
        EXPECT_GE(clock.elapsed(), 120);
    }
    _dev->request_stop();
    for (SleepEvents events : kinds) {
        SCOPED_TRACE(events == SleepEvents::Process ? "events run" : "quiet");
        clock.start();
        EXPECT_FALSE(_dev->pause_ms(60000, events));
        EXPECT_LT(clock.elapsed(), 10000);
    }
}

// ---------------------------------------------------------------- a scripted flash loader

// Serial flash of 1 MiB as a real one behaves: an erase clears the whole 4 KiB sector an address
// falls in; a byte can be programmed only once after its erase.
struct FlashModel
{
    static constexpr int kSize = 0x100000;
    // Starts as 0x00, not as the 0xFF of an erased flash, so a sector that was not erased can be
    // told from one that was.
    QByteArray data = QByteArray(kSize, char(0x00));
    // One flag per byte: 1 from the erase of its sector until the byte is programmed.
    QByteArray erased = QByteArray(kSize, char(0));
    // The addresses as they were asked for, not rounded down to their sectors.
    QList<quint32> erases;
    QList<QPair<quint32, int>> programs; // address, word count
    // Counted from 1, so 2 lets the first program through and refuses the second. The default is
    // far beyond any run here.
    int programStatusFrom = 1 << 30;     // programs from this one on are refused
    quint32 crcXor = 0;                  // spoils the region CRC answer
    // Changes only the status byte of the answer; the sector is cleared whatever it says.
    int eraseStatus = 1;
    // Held by answer() for a whole request and taken by the tests before they read the model,
    // since the peer's handler may still be at work.
    mutable QMutex mutex;

    QByteArray answer(const QByteArray &p)
    {
        QMutexLocker locker(&mutex);
        const quint8 id = quint8(p[0]);
        auto rd32 = [&p](int i) { return qFromLittleEndian<quint32>(p.constData() + i); };
        auto le32 = [](quint32 v) {
            QByteArray b(4, 0);
            qToLittleEndian(v, b.data());
            return b;
        };
        if (id == 0x15) {
            const quint32 addr = rd32(1);
            erases << addr;
            const quint32 sector = addr & ~0xFFFu;
            if (sector + 0x1000 <= quint32(kSize)) {
                data.replace(int(sector), 0x1000, QByteArray(0x1000, char(0xFF)));
                erased.replace(int(sector), 0x1000, QByteArray(0x1000, char(1)));
            }
            return UpgTestPeer::rtx_frame(QByteArray(1, char(0x16)) + p.mid(1, 4) +
                                          QByteArray(1, char(eraseStatus)));
        }
        if (id == 0x11) {
            const quint32 addr = rd32(1);
            const int words = qFromLittleEndian<quint16>(p.constData() + 5);
            const QByteArray bytes = p.mid(7);
            programs << qMakePair(addr, words);
            bool ok = programs.size() < programStatusFrom && words * 2 == bytes.size() &&
                      addr + quint32(bytes.size()) <= quint32(kSize);
            for (int i = 0; ok && i < bytes.size(); ++i)
                ok = erased.at(int(addr) + i) == char(1);
            if (ok) {
                data.replace(int(addr), bytes.size(), bytes);
                erased.replace(int(addr), bytes.size(), QByteArray(bytes.size(), char(0)));
            }
            return UpgTestPeer::rtx_frame(QByteArray(1, char(0x12)) + p.mid(1, 6) +
                                          QByteArray(1, char(ok ? 1 : 0)));
        }
        if (id == 0x13) {
            const quint32 start = rd32(1), len = rd32(5);
            quint32 crc = 0;
            if (start + len <= quint32(kSize))
                crc = quint32(
                    crc32(0, reinterpret_cast<const Bytef *>(data.constData()) + start, len));
            return UpgTestPeer::rtx_frame(QByteArray(1, char(0x14)) + p.mid(1, 8) +
                                          le32(crc ^ crcXor));
        }
        return UpgTestPeer::rtx_frame(QByteArray(1, char(id + 1)) + QByteArray(1, char(1)));
    }
};

class FlashProgramTest : public RtxLinkTest
{
protected:
    void start_flash_loader()
    {
        _peer = std::make_unique<UpgTestPeer>(tempPath() + "/COM6");
        auto pending = std::make_shared<QByteArray>();
        FlashModel *model = &_flash;
        ASSERT_TRUE(_peer->start([pending, model](const QByteArray &chunk) {
            pending->append(chunk);
            QByteArray out;
            while (pending->size() >= 3) {
                const int len = qFromLittleEndian<quint16>(pending->constData() + 1);
                if (pending->size() < 5 + len)
                    break;
                out += model->answer(pending->mid(3, len));
                pending->remove(0, 5 + len);
            }
            return out;
        }));
        _port = _peer->path();
        make_dev();
        _dev->set_request(rtx_request(), UpgradeDev::UPG_RTX);
        ASSERT_TRUE(_dev->open_session());
    }
    // Erase, program and verify as the sequence runs them.
    bool program_all()
    {
        return _dev->upgrade_rtx_erase_sectors() && _dev->program_firmware(1) &&
               _dev->verify_firmware_flash();
    }
    FlashModel _flash;
};

TEST_F(FlashProgramTest, EveryTouchedSectorErasedAndProgrammed)
{
    // A region that starts inside a sector and one of 0x2801 data bytes.
    const QList<SpihexSegment> segments = {{0x00000100, pattern_bytes(0x1000, 71)},
                                           {0x00030000, pattern_bytes(0x2801, 72)}};
    write_rtx_files(_folder, segments);
    start_flash_loader();
    ASSERT_TRUE(program_all());
    QMutexLocker locker(&_flash.mutex);
    // From the region's start in steps of 0x1000. The first region ends at 0x1100 and so reaches
    // into a second sector, though it is just 0x1000 bytes long.
    EXPECT_EQ(_flash.erases, (QList<quint32>{0x100, 0x1100, 0x30000, 0x31000, 0x32000}));
    ASSERT_EQ(_dev->region_count(), 2);
    EXPECT_EQ(_dev->region(0).start, 0x100u);
    EXPECT_EQ(_dev->region(0).end, 0x1100u);
    EXPECT_EQ(_dev->region(1).start, 0x30000u);
    // The end is exclusive and the length is rounded up to whole words: 0x2801 bytes become
    // 0x2802.
    EXPECT_EQ(_dev->region(1).end, 0x30000u + 0x2802u);
    // A full frame is 1024 words, or 0x800 bytes. The second region's 0x2802 bytes make five of
    // them, up to 0x32800, and one word more.
    const QList<QPair<quint32, int>> frames = {{0x100, 1024},   {0x900, 1024},   {0x30000, 1024},
                                               {0x30800, 1024}, {0x31000, 1024}, {0x31800, 1024},
                                               {0x32000, 1024}, {0x32800, 1}};
    EXPECT_EQ(_flash.programs, frames);
    for (const SpihexSegment &s : segments)
        EXPECT_TRUE(_flash.data.mid(int(s.address), s.data.size()) == s.data);
    // The last frame's single data byte was padded with one 0xFF.
    EXPECT_EQ(quint8(_flash.data[0x32801]), 0xFF);
    // Each region's CRC is the CRC-32 of what the flash holds over it.
    for (int i = 0; i < 2; ++i) {
        // The padding byte lies inside the region, so it is part of the CRC.
        const FlashRegion r = _dev->region(i);
        EXPECT_EQ(r.crc, quint32(crc32(
                             0, reinterpret_cast<const Bytef *>(_flash.data.constData()) + r.start,
                             r.end - r.start)));
    }
}

TEST_F(FlashProgramTest, ShortRecordBeforeAGapLandsAtItsAddress)
{
    // Records of 16 bytes, the last of the first block 8 bytes long, then a gap in the frame.
    QList<SpihexSegment> segments = {{0x0, pattern_bytes(40, 81)}, {0x40, pattern_bytes(32, 82)}};
    write_bytes(_folder + "/RTX/pre_loader.bin", "p");
    write_bytes(_folder + "/RTX/flash_loader.bin", "f");
    // Written directly because write_rtx_files does not let the record length be chosen.
    write_bytes(_folder + "/RTX/K2918_RTX.spihex", make_spihex(segments, 16));
    start_flash_loader();
    ASSERT_TRUE(program_all());
    QMutexLocker locker(&_flash.mutex);
    EXPECT_TRUE(_flash.data.mid(0, 40) == segments[0].data);
    EXPECT_EQ(_flash.data.mid(40, 0x18), QByteArray(0x18, char(0xFF)));
    EXPECT_TRUE(_flash.data.mid(0x40, 32) == segments[1].data);
}

// The erase scan and the program run read the file the pre-flight took: one rewritten before
// the erase stops the erase before its first sector, one rewritten after the erase stops the
// program run before its first frame.
class SpihexRewritten : public FlashProgramTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(SpihexRewritten, StepStopsBeforeItsFirstFrame)
{
    const bool afterErase = GetParam();
    write_rtx_files(_folder, {{0, pattern_bytes(4096, 93)}});
    start_flash_loader();
    if (afterErase) {
        ASSERT_TRUE(_dev->upgrade_rtx_erase_sectors());
    }
    write_bytes(_folder + "/RTX/K2918_RTX.spihex", make_spihex({{0, pattern_bytes(64, 94)}}));
    LogCapture log;
    EXPECT_FALSE(afterErase ? _dev->program_firmware(1) : _dev->upgrade_rtx_erase_sectors());
    EXPECT_EQ(log.countContaining(QStringLiteral("changed since the pre-flight")), 1);
    QMutexLocker locker(&_flash.mutex);
    // The 4096 bytes of the first file fill one sector, so the one erase seen is that of the run
    // before the rewrite.
    EXPECT_EQ(_flash.erases.size(), afterErase ? 1 : 0);
    EXPECT_TRUE(_flash.programs.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Flash, SpihexRewritten, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &param) {
                             return std::string(param.param ? "AfterTheErase" : "BeforeTheErase");
                         });

struct FlashFailureCase
{
    const char *name;
    int refuseProgramFrom;
    quint32 crcXor;
    int eraseStatus;
    int step; // the step that fails: 0 erase, 1 program, 2 verify
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FlashFailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class FlashFailure : public FlashProgramTest, public ::testing::WithParamInterface<FlashFailureCase>
{
};

TEST_P(FlashFailure, StepFails)
{
    const FlashFailureCase &c = GetParam();
    write_rtx_files(_folder, {{0, pattern_bytes(8192, 91)}});
    // Set before the peer starts, because from then on its handler may read them.
    _flash.programStatusFrom = c.refuseProgramFrom;
    _flash.crcXor = c.crcXor;
    _flash.eraseStatus = c.eraseStatus;
    start_flash_loader();
    const bool erased = _dev->upgrade_rtx_erase_sectors();
    EXPECT_EQ(erased, c.step != 0);
    if (!erased)
        return;
    const bool programmed = _dev->program_firmware(1);
    EXPECT_EQ(programmed, c.step != 1);
    if (!programmed) {
        // The run stopped at the refused frame.
        QMutexLocker locker(&_flash.mutex);
        // The refused frame is in the list as well. The 8192 bytes need four frames, so a run that
        // carried on would show more than two.
        EXPECT_EQ(_flash.programs.size(), c.refuseProgramFrom);
        return;
    }
    // Reached only when erase and programming succeeded, as with WrongRegionCrc, where one flipped
    // bit in the CRC answer has to fail the verify.
    EXPECT_FALSE(_dev->verify_firmware_flash());
}

INSTANTIATE_TEST_SUITE_P(Flash, FlashFailure,
                         ::testing::Values(FlashFailureCase{"EraseRefused", 1 << 30, 0, 0, 0},
                                           FlashFailureCase{"ProgramRefused", 2, 0, 1, 1},
                                           FlashFailureCase{"WrongRegionCrc", 1 << 30, 0x1, 1, 2}),
                         [](const ::testing::TestParamInfo<FlashFailureCase> &param) {
                             return std::string(param.param.name);
                         });

} // namespace
