// The emulated headset's radio side: boot mode, pre-loader, baud change, flash loader and the
// flash loader's RtxFrame commands over the simulated flash; line-speed checks, radio faults,
// unplug at a named stage, and wire-speed transfers.
#include "emutestfixture.h"

#include <QElapsedTimer>
#include <QtEndian>
#include <zlib.h>

namespace {

// The salt gives tests different data of the same size. i * 31 alone would repeat every 256 bytes;
// adding i / 97 makes neighbouring flash frames differ, so data written to the wrong place shows.
// pattern(4, 1) is 1, 32, 63, 94.
QByteArray pattern(int size, int salt)
{
    QByteArray b;
    for (int i = 0; i < size; ++i)
        b.append(char((i * 31 + salt + i / 97) & 0xFF));
    return b;
}

// The check byte with which the headset acknowledges a raw image. 01 DC 05 gives 0xD8, and no
// bytes give 0.
quint8 xor_of(const QByteArray &b)
{
    quint8 x = 0;
    for (char c : b)
        x ^= quint8(c);
    return x;
}

// Low byte first: 0x20100 becomes 00 01 02 00. The RtxFrame payloads use this order, while the MCU
// file information has its size the other way round.
QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// Does no range check of its own: p must hold at least at + 4 bytes.
quint32 rd32(const QByteArray &p, int at)
{
    return qFromLittleEndian<quint32>(p.constData() + at);
}

// Seven bytes: command 0x15, the address, and two option bytes that the headset compares with 30
// 00.
QByteArray erase_payload(quint32 addr)
{
    return QByteArray(1, char(0x15)) + le32(addr) + QByteArray("\x30\x00", 2);
}

// The length field counts 16-bit words, not bytes: 2048 bytes are sent as 1024, or 00 04. The data
// should have an even size, because an odd last byte would be sent without being counted. The
// count sits at offset 5 and the data starts at offset 7.
QByteArray program_payload(quint32 addr, const QByteArray &data)
{
    const int words = data.size() / 2;
    QByteArray le16(2, '\0');
    qToLittleEndian<quint16>(quint16(words), le16.data());
    return QByteArray(1, char(0x11)) + le32(addr) + le16 + data;
}

QByteArray crc_payload(quint32 start, quint32 len)
{
    return QByteArray(1, char(0x13)) + le32(start) + le32(len);
}

quint32 zcrc(const QByteArray &b)
{
    // The inner call with Z_NULL returns zlib's starting value, and the outer one runs the data
    // through it.
    return quint32(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(b.constData()),
                         uInt(b.size())));
}

const QByteArray kCheck2 =
    QByteArray(1, char(0x0F)) + QByteArray(11, '\0') + QByteArray("\x60\x03", 2);

// Holds the steps of a radio session as small functions that return a bool. They depend on each
// other's order and on the line speed the step before has left, so a test starts with boot() and
// goes on from there.
class RadioTest : public HeadsetTest
{
protected:
    // 1500 is 0x05DC, so both size bytes in the header differ from zero and from each other, and a
    // swapped order would be noticed.
    QByteArray preloader = pattern(1500, 1);
    QByteArray flashloader = pattern(6000, 2);
    QByteArray lastRaw; // what came back for the last raw handshake

    // each step returns false when its answer did not come (the reason is in the client)
    bool boot()
    {
        if (!client.send(EmuClient::kdp(0xA1, QByteArray(1, char(0x36)))))
            return false;
        quint8 cmd = 0;
        QByteArray p;
        if (!client.read_kdp(cmd, p) || cmd != 0xA1)
            return false;
        // Switches only after the answer has been read, because that answer still comes at 115200;
        // the pre-loader is then spoken to at 19200.
        return client.set_baud(19200);
    }
    bool raw_ack(const QByteArray &send, quint8 ack, int timeoutMs = 5000)
    {
        if (!client.send(send))
            return false;
        lastRaw = client.read_bytes(1, timeoutMs);
        // After a timeout lastRaw is empty and so never equals the acknowledgement. It stays
        // available for tests that need to see a wrong byte.
        return lastRaw == QByteArray(1, char(ack));
    }
    bool preloader_header()
    {
        // The size goes low byte first here, 01 DC 05 for 1500 bytes.
        const QByteArray h =
            QByteArray(1, char(0x01)) + char(preloader.size() & 0xFF) + char(preloader.size() >> 8);
        return raw_ack(h, 0x06);
    }
    bool preloader_image() { return raw_ack(preloader, xor_of(preloader)); }
    bool baud()
    {
        if (!client.send(QByteArray(1, char(0x06)))) // pre-loader release
            return false;
        // The release byte has no acknowledgement to wait for; the 0x02 read here belongs to the
        // 0x01 sent after it.
        return raw_ack(QByteArray(1, char(0x01)), 0x02);
    }
    bool baud_confirm()
    {
        if (!client.send(QByteArray(3, char(0x09))))
            return false;
        // the tool pauses before switching; here the record says when the codes were taken
        if (!wait_until([&] { return headset->stage() != "baud_code"; }, 5000))
            return false;
        // The confirmation is the first byte sent at the new speed, so the 0x04 shows that both
        // sides have switched.
        return client.set_baud(230400) && raw_ack(QByteArray(1, char(0x03)), 0x04);
    }
    bool flashloader_image()
    {
        // Unlike the pre-loader's header, this one has no leading 0x01 and puts the high byte
        // first: 6000 bytes are sent as 17 70. It gets no acknowledgement, so the image follows at
        // once.
        const QByteArray h =
            QByteArray(1, char(flashloader.size() >> 8)) + char(flashloader.size() & 0xFF);
        return client.send(h) && raw_ack(flashloader, xor_of(flashloader));
    }
    bool rtx(const QByteArray &payload, quint8 confirmId, QByteArray *confirm = nullptr)
    {
        if (!client.send(EmuClient::rtx(payload)))
            return false;
        QByteArray c;
        // Only the confirm's id is compared, so a negative confirm still returns true. Tests that
        // care must look at the result byte in *confirm. Each confirm id used here is the
        // request's id plus one.
        if (!client.read_rtx(c) || c.isEmpty() || quint8(c[0]) != confirmId)
            return false;
        if (confirm)
            *confirm = c;
        return true;
    }
    bool checks()
    {
        return rtx(QByteArray(1, char(0x0D)), 0x0E) && rtx(kCheck2, 0x10) &&
               rtx(QByteArray("\x1F\x00", 2), 0x20);
    }
    void to_flash_loader()
    {
        // Every step needs the one before it. The stage is checked after the flash loader's image,
        // so that a session which went astray fails here and not in a later flash command.
        ASSERT_TRUE(boot());
        ASSERT_TRUE(preloader_header());
        ASSERT_TRUE(preloader_image());
        ASSERT_TRUE(baud());
        ASSERT_TRUE(baud_confirm());
        ASSERT_TRUE(flashloader_image());
        ASSERT_EQ(headset->stage(), "flash_loader");
        ASSERT_TRUE(checks());
    }
};

} // namespace

TEST_F(RadioTest, AWholeSessionProgramsAndVerifiesTheFlash)
{
    start_headset(config());
    to_flash_loader();
    const QByteArray data = pattern(4096, 9);
    // Three sectors of 4096 bytes, at 0, 0x1000 and 0x2000; the programming below uses only the
    // first two.
    for (quint32 a = 0; a < 0x3000; a += 0x1000) {
        QByteArray c;
        ASSERT_TRUE(rtx(erase_payload(a), 0x16, &c));
        ASSERT_GE(c.size(), 6);
        // The confirm holds its id, the four address bytes and then the result, where 1 means
        // done.
        EXPECT_EQ(quint8(c[5]), 1);
        EXPECT_EQ(rd32(c, 1), a);
    }
    EXPECT_EQ(headset->flash(0, 0x3000), QByteArray(0x3000, char(0xFF)));
    for (int f = 0; f < 2; ++f) {
        QByteArray c;
        ASSERT_TRUE(rtx(program_payload(quint32(f * 2048), data.mid(f * 2048, 2048)), 0x12, &c));
        ASSERT_GE(c.size(), 8);
        // A program confirm repeats the address and the word count, so its result byte comes two
        // places later than in an erase confirm.
        EXPECT_EQ(quint8(c[7]), 1);
    }
    // a short last frame: 34 bytes, 17 words
    QByteArray c;
    ASSERT_TRUE(rtx(program_payload(0x1000, data.left(34)), 0x12, &c));
    EXPECT_EQ(quint8(c[7]), 1);
    EXPECT_EQ(headset->flash(0, 4096), data);
    EXPECT_EQ(headset->flash(0x1000, 34), data.left(34));
    // One query covers both areas, 0x1000 + 34 = 4130 bytes, because the short frame starts right
    // where the first 4096 bytes end.
    ASSERT_TRUE(rtx(crc_payload(0, 0x1000 + 34), 0x14, &c));
    ASSERT_GE(c.size(), 13);
    // The checksum follows the id, the start and the length: 1 + 4 + 4 = 9.
    EXPECT_EQ(rd32(c, 9), zcrc(data + data.left(34)));
    // One entry for each speed of the session: KDP, then the pre-loader, then the flash loader.
    EXPECT_EQ(headset->baud_history(), (QList<int>{115200, 19200, 230400}));
    const QByteArray raw = headset->rtx_raw_received();
    // The raw record starts with the pre-loader's header, so the KDP request that entered boot
    // mode is not part of it.
    EXPECT_TRUE(raw.startsWith(QByteArray("\x01\xDC\x05", 3) + preloader))
        << raw.left(8).toHex().constData();
    EXPECT_TRUE(headset->violations().isEmpty()) << violation_text().toStdString();

    // the tool's closing upgrade-end, heard at the flash loader's speed, ends the radio session
    ASSERT_TRUE(client.send(EmuClient::kdp(0xA4, QByteArray("\x34\x00", 2))));
    quint8 cmd = 0;
    QByteArray p;
    ASSERT_TRUE(client.read_kdp(cmd, p));
    EXPECT_EQ(cmd, 0xA4);
    EXPECT_EQ(headset->stage(), "idle");
    EXPECT_TRUE(headset->violations().isEmpty()) << violation_text().toStdString();
}

TEST_F(RadioTest, ProgramIntoUnerasedFlashGetsANegativeConfirm)
{
    start_headset(config());
    to_flash_loader();
    const QByteArray data = pattern(2048, 3);
    QByteArray c;
    ASSERT_TRUE(rtx(program_payload(0x4000, data), 0x12, &c));
    // Fresh flash does not count as erased: it reads as zeros until a sector erase sets it to
    // 0xFF.
    EXPECT_EQ(quint8(c[7]), 0);
    EXPECT_TRUE(has_violation("not erased at 0x4000")) << violation_text().toStdString();
    // erased once, programmed once: a second program of the same bytes is refused as well
    ASSERT_TRUE(rtx(erase_payload(0x4000), 0x16, &c));
    ASSERT_TRUE(rtx(program_payload(0x4000, data), 0x12, &c));
    EXPECT_EQ(quint8(c[7]), 1);
    ASSERT_TRUE(rtx(program_payload(0x4000, data), 0x12, &c));
    EXPECT_EQ(quint8(c[7]), 0);
    // The refused second program left the bytes of the first one in place.
    EXPECT_EQ(headset->flash(0x4000, 2048), data);
}

TEST_F(RadioTest, EraseClearsTheSectorAnUnalignedAddressFallsIn)
{
    start_headset(config());
    to_flash_loader();
    QByteArray c;
    ASSERT_TRUE(rtx(erase_payload(0x20100), 0x16, &c));
    // The confirm repeats the address as it was sent, not the start of the sector, although the
    // erase covers 0x20000 to 0x20FFF.
    EXPECT_EQ(rd32(c, 1), 0x20100u);
    EXPECT_EQ(headset->flash(0x20000, 0x1000), QByteArray(0x1000, char(0xFF)));
    // The bytes just before and just after the sector are still zero, so exactly one sector was
    // cleared.
    EXPECT_EQ(headset->flash(0x1FFFF, 1), QByteArray(1, '\0'));
    EXPECT_EQ(headset->flash(0x21000, 1), QByteArray(1, '\0'));
    // a program frame reaching past that sector is refused
    ASSERT_TRUE(rtx(program_payload(0x20900, pattern(2048, 4)), 0x12, &c));
    // The frame runs from 0x20900 to 0x210FF, and its last 256 bytes lie in the next sector, which
    // was not erased. The violation names the frame's address, not the first byte that was not
    // erased.
    EXPECT_EQ(quint8(c[7]), 0);
    EXPECT_TRUE(has_violation("not erased at 0x20900")) << violation_text().toStdString();
}

TEST_F(RadioTest, FaultyFlashLoaderRequestsAreRefused)
{
    start_headset(config());
    to_flash_loader();
    QByteArray c;
    // erase with another option byte: negative confirm
    ASSERT_TRUE(rtx(QByteArray(1, char(0x15)) + le32(0) + QByteArray("\x31\x00", 2), 0x16, &c));
    EXPECT_EQ(quint8(c[5]), 0);
    EXPECT_TRUE(has_violation("sector erase with the payload")) << violation_text().toStdString();
    // program whose word count does not match its data
    ASSERT_TRUE(rtx(erase_payload(0), 0x16, &c));
    QByteArray bad = program_payload(0, pattern(100, 1));
    // Offset 5 is the low byte of the word count; 100 bytes are 50 words. The sector was erased
    // just before, so missing erasure cannot be the reason for the refusal.
    bad[5] = 49;
    ASSERT_TRUE(rtx(bad, 0x12, &c));
    EXPECT_EQ(quint8(c[7]), 0);
    EXPECT_TRUE(has_violation("49 words but 100 data bytes")) << violation_text().toStdString();
}

struct FrameCase
{
    const char *label;
    QByteArray bytes; // sent as they are
    const char *violation;
};

class RadioFrameStrict : public RadioTest, public ::testing::WithParamInterface<FrameCase>
{
};

TEST_P(RadioFrameStrict, IsAViolationWithoutConfirm)
{
    start_headset(config());
    to_flash_loader();
    ASSERT_TRUE(client.send(GetParam().bytes));
    // There is no confirm to wait for, so the violation record tells when the faulty bytes have
    // been handled.
    ASSERT_TRUE(wait_until([&] { return has_violation(GetParam().violation); }, 5000))
        << violation_text().toStdString();
    // the next good request is answered, and nothing came before its confirm
    ASSERT_TRUE(rtx(QByteArray(1, char(0x0D)), 0x0E));
    EXPECT_TRUE(client.pending().isEmpty());
}

// Spoils one bit in the last byte of a frame that is otherwise a valid 0x0D request, so that only
// the CRC is wrong.
static QByteArray bad_crc_frame()
{
    QByteArray f = EmuClient::rtx(QByteArray(1, char(0x0D)));
    f[f.size() - 1] = char(f[f.size() - 1] ^ 0x01);
    return f;
}

// Apart from "bad_crc" and "noise", the frames have a correct CRC, so they are refused for their
// content. Payloads with zero bytes need the explicit length, or QByteArray would stop at the
// first zero.
INSTANTIATE_TEST_SUITE_P(
    Frames, RadioFrameStrict,
    ::testing::Values(FrameCase{"bad_crc", bad_crc_frame(), "RtxFrame 0x0D with a wrong CRC"},
                      FrameCase{"wrong_check", EmuClient::rtx(QByteArray("\x1F\x01", 2)),
                                "check 0x1F"},
                      FrameCase{"unknown_id", EmuClient::rtx(QByteArray("\x42", 1)),
                                "unknown flash-loader command 0x42"},
                      FrameCase{"crc_query_short", EmuClient::rtx(QByteArray("\x13\x00\x00", 3)),
                                "region CRC query of 3 bytes"},
                      FrameCase{"noise", QByteArray("\x47", 1), "0x47 where an RtxFrame"}),
    [](const ::testing::TestParamInfo<FrameCase> &i) { return std::string(i.param.label); });

TEST_F(RadioTest, PreloaderAtTheWrongSpeedIsNotAnswered)
{
    start_headset(config());
    ASSERT_TRUE(boot());
    ASSERT_TRUE(client.set_baud(115200)); // the tool forgot to switch to 19200
    ASSERT_TRUE(client.send(QByteArray("\x01\xDC\x05", 3)));
    ASSERT_TRUE(wait_until(
        [&] { return has_violation("boot bytes at 115200 baud, expected 19200"); }, 5000))
        << violation_text().toStdString();
    // Switched only after the violation is recorded, so that the early bytes are judged at 115200
    // and not taken as a good header.
    ASSERT_TRUE(client.set_baud(19200));
    ASSERT_TRUE(preloader_header()); // the first byte back is this header's ack
}

TEST_F(RadioTest, FlashLoaderAtTheWrongSpeedIsNotAnswered)
{
    start_headset(config());
    ASSERT_TRUE(boot());
    ASSERT_TRUE(preloader_header());
    ASSERT_TRUE(preloader_image());
    ASSERT_TRUE(baud());
    // Sent by hand because baud_confirm() would switch the client to 230400 itself, which is the
    // step left out here.
    ASSERT_TRUE(client.send(QByteArray(3, char(0x09))));
    // The stage changes once the three codes have been taken; a 0x03 sent after that is judged as
    // a confirmation.
    ASSERT_TRUE(wait_until([&] { return headset->stage() == "baud_confirm"; }, 5000));
    ASSERT_TRUE(client.send(QByteArray(1, char(0x03)))); // still at 19200
    ASSERT_TRUE(wait_until(
        [&] { return has_violation("baud_confirm bytes at 19200 baud, expected 230400"); }, 5000))
        << violation_text().toStdString();
    ASSERT_TRUE(client.set_baud(230400));
    // The stage did not move on after the byte at the wrong speed, so the same confirmation is
    // accepted now.
    ASSERT_TRUE(raw_ack(QByteArray(1, char(0x03)), 0x04));
}

TEST_F(RadioTest, WrongPreloaderHeaderIsAViolation)
{
    start_headset(config());
    ASSERT_TRUE(boot());
    ASSERT_TRUE(client.send(QByteArray(1, char(0x02))));
    ASSERT_TRUE(wait_until([&] { return has_violation("0x02 where the pre-loader header"); }, 5000))
        << violation_text().toStdString();
    // A wrong first byte leaves the stage as it was: a complete header sent afterwards is
    // acknowledged.
    ASSERT_TRUE(preloader_header());
}

TEST_F(RadioTest, UpgradeEndAfterAFailedStageEndsTheRadioSession)
{
    start_headset(config());
    ASSERT_TRUE(boot());
    ASSERT_TRUE(client.send(EmuClient::kdp(0xA4, QByteArray("\x34\x00", 2)))); // at 19200
    quint8 cmd = 0;
    QByteArray p;
    ASSERT_TRUE(client.read_kdp(cmd, p));
    EXPECT_EQ(cmd, 0xA4);
    // A KDP upgrade end is understood in the middle of the boot stage and at 19200, and no
    // line-speed violation is noted for it.
    EXPECT_EQ(headset->stage(), "idle");
    EXPECT_TRUE(headset->violations().isEmpty()) << violation_text().toStdString();
}

TEST_F(RadioTest, WrongRegionCrcFault)
{
    emu::HeadsetConfig cfg = config();
    cfg.fault.wrongRegionCrc = true;
    start_headset(cfg);
    to_flash_loader();
    QByteArray c;
    // Erasing first gives the region known content, 4096 bytes of 0xFF, so the right checksum can
    // be worked out here.
    ASSERT_TRUE(rtx(erase_payload(0), 0x16, &c));
    ASSERT_TRUE(rtx(crc_payload(0, 0x1000), 0x14, &c));
    EXPECT_NE(rd32(c, 9), zcrc(QByteArray(0x1000, char(0xFF))));
    emu::Fault f = headset->fault();
    f.wrongRegionCrc = false;
    headset->set_fault(f);
    ASSERT_TRUE(rtx(crc_payload(0, 0x1000), 0x14, &c));
    // The same query now gives the right value, so the fault changed the answer and not the flash.
    EXPECT_EQ(rd32(c, 9), zcrc(QByteArray(0x1000, char(0xFF))));
}

TEST_F(RadioTest, BadChecksumOnceSpoilsTheNextConfirm)
{
    start_headset(config());
    to_flash_loader();
    // Set only after the session is up; set from the start, the fault would have been spent on the
    // first answer of the boot sequence.
    emu::Fault f = headset->fault();
    f.badChecksumOnce = true;
    headset->set_fault(f);
    ASSERT_TRUE(client.send(EmuClient::rtx(QByteArray(1, char(0x0D)))));
    QByteArray c;
    EXPECT_FALSE(client.read_rtx(c)); // complete, but its CRC is wrong
    // read_rtx() hands over the payload even when it returns false, which shows that a whole
    // confirm arrived.
    EXPECT_EQ(c, QByteArray("\x0E\x01", 2));
    ASSERT_TRUE(rtx(QByteArray(1, char(0x0D)), 0x0E));
}

TEST_F(RadioTest, WrongChecksumFromAStageInvertsTheRawCheckByte)
{
    emu::HeadsetConfig cfg = config();
    cfg.fault.faultFrom = "preloader_image";
    cfg.fault.badChecksumOnce = true;
    start_headset(cfg);
    ASSERT_TRUE(boot()); // the KDP answer before the stage is sound
    ASSERT_TRUE(preloader_header());
    EXPECT_FALSE(preloader_image());
    // The wrong check byte is the right one with all bits inverted. The header's acknowledgement
    // before it was sound, as the fault waited for its stage.
    EXPECT_EQ(lastRaw, QByteArray(1, char(xor_of(preloader) ^ 0xFF)));
    EXPECT_FALSE(headset->fault().badChecksumOnce);
}

struct UnplugCase
{
    const char *event;
    const char *failingStep; // the first step of the session that sees no answer
    // Used to decide whether the flash can be compared: only the case that fails at the third
    // program frame has a value other than 0.
    int programs;            // program frames the headset took before the unplug
};

class RadioStageFault : public RadioTest, public ::testing::WithParamInterface<UnplugCase>
{
protected:
    // the whole session, step by step; returns the name of the first step that failed
    QString run_session()
    {
        // The two erases cover 0 to 0x1FFF and the three program frames fill 0 to 0x17FF, so each
        // one finds erased flash. The names must match failingStep in the cases below.
        const QList<QPair<QString, std::function<bool()>>> steps = {
            {"boot", [&] { return boot(); }},
            {"preloader", [&] { return preloader_header(); }},
            {"preloader_image", [&] { return preloader_image(); }},
            {"baud", [&] { return baud(); }},
            {"baud_confirm", [&] { return baud_confirm(); }},
            {"flashloader_image", [&] { return flashloader_image(); }},
            {"check", [&] { return checks(); }},
            {"erase", [&] { return rtx(erase_payload(0), 0x16); }},
            {"erase:2", [&] { return rtx(erase_payload(0x1000), 0x16); }},
            {"program", [&] { return rtx(program_payload(0, pattern(2048, 1)), 0x12); }},
            {"program:2", [&] { return rtx(program_payload(0x800, pattern(2048, 2)), 0x12); }},
            {"program:3", [&] { return rtx(program_payload(0x1000, pattern(2048, 3)), 0x12); }},
            {"verify", [&] { return rtx(crc_payload(0, 0x1800), 0x14); }},
        };
        // Stops at the first failure, since later steps would only wait for answers that cannot
        // come. When every step passes, the result is an empty string.
        for (const auto &s : steps)
            if (!s.second())
                return s.first;
        return QString();
    }
};

TEST_P(RadioStageFault, UnplugsAtTheNamedStage)
{
    const UnplugCase &c = GetParam();
    emu::HeadsetConfig cfg = config();
    cfg.fault.unplugAt = c.event;
    start_headset(cfg);
    EXPECT_EQ(run_session(), QString(c.failingStep));
    EXPECT_TRUE(client.wait_error());
    // a read error, or a write or resource error when the client was writing at that moment
    EXPECT_TRUE(client.last_error() == QSerialPort::ReadError ||
                client.last_error() == QSerialPort::WriteError ||
                client.last_error() == QSerialPort::ResourceError)
        << client.last_error();
    EXPECT_FALSE(headset->plugged());
    // the flash keeps what was programmed before the unplug, and nothing of the refused frame
    const QByteArray programmed = pattern(2048, 1) + pattern(2048, 2).left(0x800);
    // The first two frames fill 0 to 0xFFF. The third was meant for 0x1000, which the second erase
    // had cleared, so it must still read 0xFF.
    if (c.programs == 2) {
        EXPECT_EQ(headset->flash(0, 0x1000), programmed);
        EXPECT_EQ(headset->flash(0x1000, 0x800), QByteArray(0x800, char(0xFF)));
    }
    // replugged, the headset starts afresh at the MCU
    headset->replug();
    ASSERT_TRUE(client.open(headset->path()));
    // An unplug drops the radio session: the headset is back at its idle stage and answers KDP
    // again.
    EXPECT_EQ(headset->stage(), "idle");
    ASSERT_TRUE(client.send(EmuClient::kdp(0xB1)));
    quint8 cmd = 0;
    QByteArray p;
    EXPECT_TRUE(client.read_kdp(cmd, p));
}

// The same stages with silence held back until the named event: every step before it is
// answered, its own step is the first that sees nothing, and the headset stays plugged.
TEST_P(RadioStageFault, SilenceFromTheNamedStage)
{
    const UnplugCase &c = GetParam();
    emu::HeadsetConfig cfg = config();
    cfg.fault.faultFrom = c.event;
    cfg.fault.silent = true;
    start_headset(cfg);
    // Silence makes the same step fail as the unplug does, so both tests share one table.
    EXPECT_EQ(run_session(), QString(c.failingStep));
    EXPECT_TRUE(headset->plugged());
    EXPECT_TRUE(headset->fault().faultFrom.isEmpty()); // armed by its event
}

// Event and step names differ in two cases: the event "flashloader" belongs to the step
// "flashloader_image", and "check:2" falls inside "check", which sends three requests.
INSTANTIATE_TEST_SUITE_P(
    Stages, RadioStageFault,
    ::testing::Values(UnplugCase{"boot", "boot", 0}, UnplugCase{"preloader", "preloader", 0},
                      UnplugCase{"preloader_image", "preloader_image", 0},
                      UnplugCase{"baud", "baud", 0}, UnplugCase{"baud_confirm", "baud_confirm", 0},
                      UnplugCase{"flashloader", "flashloader_image", 0},
                      UnplugCase{"check:2", "check", 0}, UnplugCase{"erase:2", "erase:2", 0},
                      UnplugCase{"program:3", "program:3", 2}, UnplugCase{"verify", "verify", 0}),
    [](const ::testing::TestParamInfo<UnplugCase> &i) {
        // googletest does not allow a colon in a test name, so "erase:2" becomes "erase_2".
        return QString(i.param.event).replace(':', '_').toStdString();
    });

// ---- wire speed ----

TEST_F(RadioTest, WireSpeedTakesTheLineTimeOfThePreloader)
{
    emu::HeadsetConfig cfg = config();
    cfg.fault.wireSpeed = true;
    start_headset(cfg);
    ASSERT_TRUE(boot());
    ASSERT_TRUE(preloader_header());
    QElapsedTimer t;
    // Started after the header has been acknowledged, so the limit applies to the image alone.
    t.start();
    ASSERT_TRUE(preloader_image());
    // 1500 bytes of 10 bits at 19200 baud need 781 ms on a real line
    EXPECT_GE(t.elapsed(), 1500 * 10 * 1000 / 19200);
}

TEST_F(RadioTest, WireSpeedAlsoPacesTheAnswers)
{
    emu::HeadsetConfig cfg = config();
    cfg.fault.wireSpeed = true;
    // The plain answer of 70 bytes would take only about 6 ms, too little to tell pacing from
    // chance. The junk brings it to 2070 bytes.
    cfg.fault.junkBeforeAnswers = QByteArray(2000, '\x11');
    start_headset(cfg);
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(client.send(EmuClient::kdp(0xB1)));
    quint8 cmd = 0;
    QByteArray p;
    // read_kdp() has to pass over all 2000 junk bytes before it finds the answer, hence the longer
    // timeout.
    ASSERT_TRUE(client.read_kdp(cmd, p, 10000));
    // 2070 bytes at 115200 baud need 179 ms
    EXPECT_GE(t.elapsed(), 2070 * 10 * 1000 / 115200);
}
