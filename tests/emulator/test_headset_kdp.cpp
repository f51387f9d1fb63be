// The emulated headset's MCU side: device information, records, unplug, and the faults that
// touch KDP answers.
#include "emutestfixture.h"

#include <QElapsedTimer>
#include <QFileInfo>

namespace {

// Gives a field of exactly 16 bytes: "V7" becomes two letters and 14 zero bytes, while a longer
// text is cut. The qMin keeps the pad count from going negative, and a text of 16 or more bytes
// ends without any zero byte.
QByteArray field(const QByteArray &text)
{
    return text.left(16) + QByteArray(16 - qMin(16, text.size()), '\0');
}

struct IdentityCase
{
    // Becomes the last part of the test's name, so it must be unique in the suite and hold only
    // letters, digits and underscores.
    const char *label;
    QByteArray dev, mcu, hw, rtx;
};

class HeadsetIdentity : public HeadsetTest, public ::testing::WithParamInterface<IdentityCase>
{
};

} // namespace

TEST_P(HeadsetIdentity, AnswersDeviceInformationWithFourTexts)
{
    const IdentityCase &c = GetParam();
    emu::HeadsetConfig cfg = config();
    cfg.devType = c.dev;
    cfg.mcuVersion = c.mcu;
    cfg.hwVersion = c.hw;
    cfg.rtxVersion = c.rtx;
    start_headset(cfg);
    ASSERT_TRUE(client.send(EmuClient::kdp(0xB1)));
    quint8 cmd = 0;
    QByteArray payload;
    ASSERT_TRUE(client.read_kdp(cmd, payload));
    EXPECT_EQ(cmd, 0xB1);
    // The order is fixed: device type, MCU, hardware, radio, each 16 bytes, 64 in all. Comparing
    // the whole payload also catches a missing or extra byte at the end.
    EXPECT_EQ(payload, field(c.dev) + field(c.mcu) + field(c.hw) + field(c.rtx));
}

// The "full16" case tries the field limit: its device type fills all 16 bytes, and its hardware
// text has 17 characters, so the last "6" must be missing from the answer.
INSTANTIATE_TEST_SUITE_P(
    Texts, HeadsetIdentity,
    ::testing::Values(IdentityCase{"master", "k2918-BS", "V1.0.0.1", "H1", "V2.0.0.1"},
                      IdentityCase{"slave", "k2918-PU", "V1.2.3.4", "HW-REV-B", "V9.9.9.9"},
                      IdentityCase{"unknown", "k2918-XX", "V0", "H", "V0"},
                      IdentityCase{"full16", "ABCDEFGHIJKLMNOP", "V1.0.0.1000000",
                                   "H1234567890123456", "V2"}),
    [](const ::testing::TestParamInfo<IdentityCase> &i) { return std::string(i.param.label); });

TEST_F(HeadsetTest, SetIdentityChangesTheNextAnswer)
{
    start_headset(config());
    // Changes the texts on a headset that is already running, where the test above sets them in
    // the configuration before the start.
    headset->set_identity("k2918-PU", "V7", "H2", "V8");
    ASSERT_TRUE(client.send(EmuClient::kdp(0xB1)));
    quint8 cmd = 0;
    QByteArray payload;
    ASSERT_TRUE(client.read_kdp(cmd, payload));
    EXPECT_EQ(payload.left(16), field("k2918-PU"));
    // The fourth text starts at 3 * 16 = 48. Checking the first and last fields shows that the
    // arguments come in the same order as the fields.
    EXPECT_EQ(payload.mid(48, 16), field("V8"));
}

TEST_F(HeadsetTest, RecordsEveryFrameWithTimeAndSpeed)
{
    start_headset(config());
    // Taken before the first send, and its partner after the last answer, so each recorded time
    // must fall between the two. This works only while the records use the same clock as now_ms().
    const qint64 before = emu::now_ms();
    ASSERT_TRUE(client.send(EmuClient::kdp(0xB1)));
    quint8 cmd = 0;
    QByteArray payload;
    ASSERT_TRUE(client.read_kdp(cmd, payload));
    ASSERT_TRUE(client.send(EmuClient::kdp(0xE2, QByteArray(14, '\x07'))));
    // Once the second answer is here, both requests have been handled, so the copy of the records
    // taken below is complete.
    ASSERT_TRUE(client.read_kdp(cmd, payload));
    const qint64 after = emu::now_ms();
    const QList<emu::RxFrame> frames = headset->frames();
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[0].cmd, 0xB1);
    EXPECT_TRUE(frames[0].payload.isEmpty());
    EXPECT_EQ(frames[1].cmd, 0xE2);
    EXPECT_EQ(frames[1].payload, QByteArray(14, '\x07'));
    for (const emu::RxFrame &f : frames) {
        EXPECT_EQ(f.baud, 115200);
        EXPECT_GE(f.tMs, before);
        EXPECT_LE(f.tMs, after);
    }
    EXPECT_LE(frames[0].tMs, frames[1].tMs);
    EXPECT_EQ(headset->count_frames(0xB1), 1);
    EXPECT_EQ(headset->count_frames(0xE2), 1);
    // Two frames but one entry: the history grows when the line speed changes, not with each
    // frame.
    EXPECT_EQ(headset->baud_history(), QList<int>{115200});
    EXPECT_TRUE(headset->violations().isEmpty()) << violation_text().toStdString();
    headset->clear_records();
    EXPECT_TRUE(headset->frames().isEmpty());
}

// Noise, the ignored 0xB1 and a good 0xE2 go out in one write. As the first answer read belongs to
// 0xE2, nothing was sent for 0xB1, and the test needs no timeout to show it.
TEST_F(HeadsetTest, IgnoresItsOwnDirectionAndNoise)
{
    start_headset(config());
    // an AA DD frame is what the headset itself sends: never taken as a request
    ASSERT_TRUE(client.send(QByteArray("\x55\x00", 2) + EmuClient::kdp(0xB1, {}, 0xAA) +
                            EmuClient::kdp(0xE2, QByteArray(14, '\0'))));
    quint8 cmd = 0;
    QByteArray payload;
    ASSERT_TRUE(client.read_kdp(cmd, payload));
    EXPECT_EQ(cmd, 0xE2);
    EXPECT_EQ(headset->count_frames(0xB1), 0);
}

TEST_F(HeadsetTest, WrongChecksumIsAViolationAndGetsNoAnswer)
{
    start_headset(config());
    QByteArray bad = EmuClient::kdp(0xB1);
    // The checksum is the last byte of the frame. Flipping one bit of it leaves command and length
    // intact, so the checksum is the only thing wrong.
    bad[bad.size() - 1] = char(bad[bad.size() - 1] ^ 0x01);
    ASSERT_TRUE(client.send(bad + EmuClient::kdp(0xE2, QByteArray(14, '\0'))));
    quint8 cmd = 0;
    QByteArray payload;
    ASSERT_TRUE(client.read_kdp(cmd, payload));
    EXPECT_EQ(cmd, 0xE2); // the first answer is the second request's: B1 got none
    EXPECT_TRUE(has_violation("wrong checksum")) << violation_text().toStdString();
    // A frame that fails its checksum is noted as a violation but does not enter the frame
    // records.
    EXPECT_EQ(headset->count_frames(0xB1), 0);
}

TEST_F(HeadsetTest, KdpAtAnotherLineSpeedIsAViolation)
{
    start_headset(config());
    ASSERT_TRUE(client.set_baud(57600));
    ASSERT_TRUE(client.send(EmuClient::kdp(0xB1)));
    // Wait for the record before changing the speed back. Otherwise the headset might read the
    // bytes only when the line is already at 115200, and there would be no violation to see.
    ASSERT_TRUE(wait_until([&] { return has_violation("57600"); }, 5000))
        << violation_text().toStdString();
    ASSERT_TRUE(client.set_baud(115200));
    ASSERT_TRUE(client.send(EmuClient::kdp(0xE2, QByteArray(14, '\0'))));
    quint8 cmd = 0;
    QByteArray payload;
    ASSERT_TRUE(client.read_kdp(cmd, payload));
    EXPECT_EQ(cmd, 0xE2);
    EXPECT_EQ(headset->count_frames(0xB1), 0);
    // The list starts at 57600 because nothing was sent at 115200 before the first change; opening
    // the port alone adds no entry.
    EXPECT_EQ(headset->baud_history(), (QList<int>{57600, 115200}));
}

TEST_F(HeadsetTest, SurvivesTheToolClosingAndReopeningThePort)
{
    start_headset(config());
    // Only the client's end is closed. The headset keeps running and must serve the next opener of
    // the same path without a restart.
    client.close();
    ASSERT_TRUE(client.open(headset->path()));
    ASSERT_TRUE(client.send(EmuClient::kdp(0xB1)));
    quint8 cmd = 0;
    QByteArray payload;
    ASSERT_TRUE(client.read_kdp(cmd, payload));
    EXPECT_EQ(cmd, 0xB1);
}

TEST_F(HeadsetTest, UnplugGivesAReadErrorAndReplugKeepsThePath)
{
    start_headset(config());
    const QString path = headset->path();
    headset->unplug();
    // The client still holds the port it opened before the unplug, so it learns of the loss
    // through an error and not through a failed open.
    EXPECT_TRUE(client.wait_error());
    EXPECT_EQ(client.last_error(), QSerialPort::ReadError);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(headset->stage(), "unplugged");
    // A second client is used because the first still has its old port; a fresh open must fail
    // while the path is gone.
    EmuClient other;
    EXPECT_FALSE(other.open(path));
    headset->replug();
    // The path was saved before the unplug, so this compares the old name with the new one. A tool
    // that remembers the port name can go on using it.
    EXPECT_EQ(headset->path(), path);
    ASSERT_TRUE(client.open(path));
    ASSERT_TRUE(client.send(EmuClient::kdp(0xB1)));
    quint8 cmd = 0;
    QByteArray payload;
    ASSERT_TRUE(client.read_kdp(cmd, payload));
    EXPECT_EQ(cmd, 0xB1);
}

TEST_F(HeadsetTest, StopRemovesTheSymlink)
{
    start_headset(config());
    const QString path = headset->path();
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    client.close();
    headset->stop();
    // Asks through a new QFileInfo, as an existing one may return what it cached before the stop.
    EXPECT_FALSE(QFileInfo(path).isSymLink());
}

// ---- faults on KDP answers ----

TEST_F(HeadsetTest, SilentNeverAnswersButRecords)
{
    emu::HeadsetConfig cfg = config();
    cfg.fault.silent = true;
    start_headset(cfg);
    ASSERT_TRUE(client.send(EmuClient::kdp(0xB1)));
    // The record shows that 0xB1 was handled while the headset was silent. Without this wait the
    // fault could be cleared first, and the request would then get an answer.
    ASSERT_TRUE(wait_until([&] { return headset->count_frames(0xB1) == 1; }, 5000));
    // The current fault set is copied, one field is changed and the whole is put back, so the
    // other settings stay as they were.
    emu::Fault f = headset->fault();
    f.silent = false;
    headset->set_fault(f);
    ASSERT_TRUE(client.send(EmuClient::kdp(0xE2, QByteArray(14, '\0'))));
    quint8 cmd = 0;
    QByteArray payload;
    ASSERT_TRUE(client.read_kdp(cmd, payload));
    EXPECT_EQ(cmd, 0xE2); // nothing came for the B1 sent while silent
    EXPECT_TRUE(client.pending().isEmpty());
}

TEST_F(HeadsetTest, BadChecksumOnceSpoilsOnlyTheNextAnswer)
{
    emu::HeadsetConfig cfg = config();
    cfg.fault.badChecksumOnce = true;
    start_headset(cfg);
    quint8 cmd = 0;
    QByteArray payload;
    ASSERT_TRUE(client.send(EmuClient::kdp(0xB1)));
    EXPECT_FALSE(client.read_kdp(cmd, payload));
    // read_kdp() returns false here yet still fills in the command. As cmd started at 0, the value
    // 0xB1 can only come from a received frame, which tells a spoilt answer from no answer.
    EXPECT_EQ(cmd, 0xB1); // a complete frame came, with a wrong checksum
    // The headset clears the flag itself once it has spoilt an answer, so the next request needs
    // no set_fault() to be answered correctly.
    EXPECT_FALSE(headset->fault().badChecksumOnce);
    ASSERT_TRUE(client.send(EmuClient::kdp(0xB1)));
    EXPECT_TRUE(client.read_kdp(cmd, payload));
}

// An answer fault held back until an event spares the answers before it.
TEST_F(HeadsetTest, FaultFromWaitsForItsEvent)
{
    emu::HeadsetConfig cfg = config();
    // The number after the colon picks the occurrence: the faults start with the second 0xE2. The
    // 0xB1 and the first 0xE2 must not use up badChecksumOnce.
    cfg.fault.faultFrom = "config_e2:2";
    cfg.fault.badChecksumOnce = true;
    cfg.fault.junkBeforeAnswers = QByteArray("\x00\x55", 2);
    start_headset(cfg);
    const QByteArray request = EmuClient::kdp(0xE2, QByteArray(14, '\0'));
    const QByteArray answer = EmuClient::kdp(0xE2, QByteArray(1, '\0'), 0xAA);
    for (const QByteArray &probe : {EmuClient::kdp(0xB1), request}) {
        ASSERT_TRUE(client.send(probe));
        quint8 cmd = 0;
        QByteArray payload;
        EXPECT_TRUE(client.read_kdp(cmd, payload)); // before the event: sound, no junk
        EXPECT_TRUE(client.pending().isEmpty());
    }
    ASSERT_TRUE(client.send(request)); // the second 0xE2: junk, then a wrong checksum
    // Reads raw bytes instead of using read_kdp(), because the junk and the exact place of the
    // damage have to be seen.
    QByteArray got = client.read_bytes(2 + answer.size());
    ASSERT_EQ(got.size(), 2 + answer.size());
    EXPECT_EQ(got.left(2), cfg.fault.junkBeforeAnswers);
    EXPECT_NE(got.mid(2).toHex(), answer.toHex());
    // Everything but the last byte matches, so the difference found above must lie in the checksum
    // byte.
    EXPECT_EQ(got.mid(2).left(answer.size() - 1).toHex(), answer.left(answer.size() - 1).toHex());
    ASSERT_TRUE(client.send(request)); // junk stays, the checksum was wrong once
    got = client.read_bytes(2 + answer.size());
    EXPECT_EQ(got.toHex(), (cfg.fault.junkBeforeAnswers + answer).toHex());
}

TEST_F(HeadsetTest, JunkComesBeforeEveryAnswer)
{
    emu::HeadsetConfig cfg = config();
    // Holds both bytes that open an answer, 0xAA and 0xDD, but not side by side, so a reader that
    // reacts to either one alone would be misled.
    cfg.fault.junkBeforeAnswers = QByteArray("\x00\xAA\x55\xDD", 4);
    start_headset(cfg);
    // The second round shows that junk, unlike badChecksumOnce, is not used up by the first
    // answer.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(client.send(EmuClient::kdp(0xE2, QByteArray(14, '\0'))));
        const QByteArray expected =
            cfg.fault.junkBeforeAnswers + EmuClient::kdp(0xE2, QByteArray(1, '\0'), 0xAA);
        const QByteArray got = client.read_bytes(expected.size());
        EXPECT_EQ(got.toHex(), expected.toHex());
    }
}

TEST_F(HeadsetTest, DribbleSendsOneByteAtATime)
{
    emu::HeadsetConfig cfg = config();
    cfg.fault.dribble = true;
    start_headset(cfg);
    QElapsedTimer t;
    // Started before the send, so the measured time can only be longer than the answer's own. The
    // 70 bytes are 64 of payload and 6 of framing, with 69 gaps of 2 ms between them.
    t.start();
    ASSERT_TRUE(client.send(EmuClient::kdp(0xB1)));
    quint8 cmd = 0;
    QByteArray payload;
    ASSERT_TRUE(client.read_kdp(cmd, payload, 10000));
    // 70 bytes with at least 2 ms between them cannot come sooner than 138 ms
    EXPECT_GE(t.elapsed(), 138);
    EXPECT_EQ(payload.size(), 64);
}

TEST_F(HeadsetTest, LatencyDelaysEveryAnswer)
{
    emu::HeadsetConfig cfg = config();
    cfg.fault.latencyMs = 300;
    start_headset(cfg);
    for (int i = 0; i < 2; ++i) {
        // A new timer for each round: a delay on the first answer alone would fail in the second.
        QElapsedTimer t;
        t.start();
        ASSERT_TRUE(client.send(EmuClient::kdp(0xB1)));
        quint8 cmd = 0;
        QByteArray payload;
        ASSERT_TRUE(client.read_kdp(cmd, payload, 10000));
        EXPECT_GE(t.elapsed(), 300);
    }
}

TEST_F(HeadsetTest, UnplugAtProbeAndReplugLater)
{
    emu::HeadsetConfig cfg = config();
    cfg.fault.unplugAt = "probe";
    cfg.fault.replugAfterMs = 200;
    start_headset(cfg);
    ASSERT_TRUE(client.send(EmuClient::kdp(0xB1)));
    EXPECT_TRUE(client.wait_error());
    EXPECT_EQ(client.last_error(), QSerialPort::ReadError);
    // The setting empties itself when it fires. If it stayed, the 0xB1 sent after the replug would
    // pull the plug again.
    EXPECT_TRUE(headset->fault().unplugAt.isEmpty());
    // Nothing here calls replug(); the headset comes back by itself after the 200 ms set above.
    ASSERT_TRUE(wait_until([&] { return headset->plugged(); }, 10000));
    ASSERT_TRUE(client.open(headset->path()));
    ASSERT_TRUE(client.send(EmuClient::kdp(0xB1)));
    quint8 cmd = 0;
    QByteArray payload;
    ASSERT_TRUE(client.read_kdp(cmd, payload));
    EXPECT_EQ(cmd, 0xB1);
    // The records outlive the unplug, and the request that triggered it is counted although it got
    // no answer.
    EXPECT_EQ(headset->count_frames(0xB1), 2);
}

TEST_F(HeadsetTest, UnknownCommandIsAViolationWithoutAnswer)
{
    start_headset(config());
    // The good 0xB1 travels right behind the unknown command, so its answer coming first shows
    // both that 0x77 got none and that the parser carried on with the next frame.
    ASSERT_TRUE(client.send(EmuClient::kdp(0x77, "x") + EmuClient::kdp(0xB1)));
    quint8 cmd = 0;
    QByteArray payload;
    ASSERT_TRUE(client.read_kdp(cmd, payload));
    EXPECT_EQ(cmd, 0xB1);
    EXPECT_TRUE(has_violation("unknown command 0x77")) << violation_text().toStdString();
}
