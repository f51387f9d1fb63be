// The emulated headset's MCU upgrade (0xA1 target 0x34, 0xA2, 0xA3 blocks, 0xA4) and
// configuration (0xE2, 0xF1): the answers, the records and the strict checks.
#include "emutestfixture.h"

#include <functional>

namespace {

// Builds the 12 bytes of a file information request: target, seven name bytes with the closing
// zero, and the size with its high byte first. A size of 3077 (0x0C05) ends the payload with 00 00
// 0C 05.
QByteArray info_payload(quint32 size, const QByteArray &name = QByteArray("pp.bin\0", 7))
{
    QByteArray p(1, char(0x34));
    p += name;
    p.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8)).append(char(size));
    return p;
}

// The sequence number and the block index are separate so that a test can pair them wrongly. The
// result has 2 + 1024 = 1026 bytes for any index that is not negative: past the end of the image,
// mid() gives nothing and the block is all 0xFF.
QByteArray block_payload(quint8 seq, const QByteArray &image, int index)
{
    QByteArray data = image.mid(index * 1024, 1024);
    // Fills a short last block: with 3077 bytes, index 3 has 5 bytes of image and 1019 of 0xFF.
    data += QByteArray(1024 - data.size(), char(0xFF));
    return QByteArray(1, char(0x34)) + QByteArray(1, char(seq)) + data;
}

// i * 7 alone repeats every 256 bytes, which would make all 1024-byte blocks equal and hide
// swapped ones. The i / 251 term breaks this: byte 0 is 0, but byte 1024 is 4.
QByteArray test_image(int size)
{
    QByteArray b;
    for (int i = 0; i < size; ++i)
        b.append(char((i * 7 + i / 251) & 0xFF));
    return b;
}

// Adds the steps of an upgrade to the fixture. Helpers that use ASSERT_* return void, as
// googletest requires; exchange() returns a bool so that callers can put it inside an assertion.
class McuTest : public HeadsetTest
{
protected:
    // one request, its answer's command byte checked; false when no valid answer came
    bool exchange(quint8 cmd, const QByteArray &payload, QByteArray *answer = nullptr)
    {
        if (!client.send(EmuClient::kdp(cmd, payload)))
            return false;
        quint8 got = 0;
        QByteArray p;
        // The answer to another command counts as a failure too, so a stray answer cannot pass for
        // the expected one.
        if (!client.read_kdp(got, p) || got != cmd)
            return false;
        if (answer)
            *answer = p;
        return true;
    }
    // the tool's way: request, close for a while, reopen, request again, file information
    void begin_upgrade(quint32 size)
    {
        ASSERT_TRUE(exchange(0xA1, QByteArray(1, char(0x34))));
        client.close();
        ASSERT_TRUE(client.open(headset->path()));
        // The upgrade must survive the closed port: the repeated request is answered like the
        // first, and the headset is then in the upgrade stage.
        ASSERT_TRUE(exchange(0xA1, QByteArray(1, char(0x34))));
        ASSERT_EQ(headset->stage(), "mcu_upgrade");
        // The size given here is what later blocks and the final 0xA4 are measured against.
        ASSERT_TRUE(exchange(0xA2, info_payload(size)));
    }
    // a request that must get no answer: a probe sent behind it is answered first
    void expect_no_answer(quint8 cmd, const QByteArray &payload)
    {
        // Both frames go in one write and are handled in order. If the first were answered, its
        // command byte would be read here instead of 0xB1.
        ASSERT_TRUE(client.send(EmuClient::kdp(cmd, payload) + EmuClient::kdp(0xB1)));
        quint8 got = 0;
        QByteArray p;
        ASSERT_TRUE(client.read_kdp(got, p));
        EXPECT_EQ(got, 0xB1);
    }
};

} // namespace

TEST_F(McuTest, KeepsTheImageOfAWholeUpgrade)
{
    start_headset(config());
    // 3077 bytes make three full blocks and a fourth with 5 bytes, so the padding is tried as
    // well.
    const QByteArray image = test_image(3 * 1024 + 5);
    begin_upgrade(quint32(image.size()));
    for (int i = 0; i < 4; ++i) {
        QByteArray answer;
        ASSERT_TRUE(exchange(0xA3, block_payload(quint8(i + 1), image, i), &answer)) << i;
        // The second answer byte repeats the block's sequence number, which starts at 1 and not 0.
        EXPECT_EQ(quint8(answer[1]), i + 1);
    }
    // The image is whole before 0xA4 is sent, and the 1019 padding bytes of the last block are not
    // part of it.
    EXPECT_EQ(headset->mcu_image(), image);
    ASSERT_TRUE(exchange(0xA4, QByteArray("\x34\x00", 2)));
    EXPECT_EQ(headset->stage(), "idle");
    EXPECT_EQ(headset->mcu_image(), image);
    EXPECT_EQ(headset->count_frames(0xA3), 4);
    // Both come from begin_upgrade(), one before and one after the port was reopened.
    EXPECT_EQ(headset->count_frames(0xA1), 2);
    EXPECT_TRUE(headset->violations().isEmpty()) << violation_text().toStdString();
}

TEST_F(McuTest, SequenceNumbersWrapAfter255)
{
    start_headset(config());
    // 257 blocks are just enough to pass the wrap: block 255 has number 255, block 256 has
    // quint8(256) = 0, and block 257 has 1 again.
    const QByteArray image = test_image(257 * 1024);
    begin_upgrade(quint32(image.size()));
    for (int i = 0; i < 257; ++i)
        ASSERT_TRUE(exchange(0xA3, block_payload(quint8(i + 1), image, i))) << i;
    ASSERT_TRUE(exchange(0xA4, QByteArray("\x34\x00", 2)));
    EXPECT_EQ(headset->mcu_image(), image);
    EXPECT_TRUE(headset->violations().isEmpty()) << violation_text().toStdString();
}

TEST_F(McuTest, AGeneratedImageChangesTheReportedRoleAndVersion)
{
    start_headset(config());
    // The image opens with an 8-byte mark, then a 16-byte role and a 16-byte version, both filled
    // with zeros. These 40 bytes lie wholly in the first block; with the 1500 that follow, two
    // blocks are needed.
    QByteArray image = QByteArray("K2918MCU") + QByteArray("k2918-PU").append(QByteArray(8, '\0')) +
                       QByteArray("V1.1.1.2").append(QByteArray(8, '\0'));
    image += test_image(1500);
    begin_upgrade(quint32(image.size()));
    ASSERT_TRUE(exchange(0xA3, block_payload(1, image, 0)));
    ASSERT_TRUE(exchange(0xA3, block_payload(2, image, 1)));
    ASSERT_TRUE(exchange(0xA4, QByteArray("\x34\x00", 2)));
    // The headset reports the texts without the zeros that fill their fields in the image.
    EXPECT_EQ(headset->dev_type(), QByteArray("k2918-PU"));
    EXPECT_EQ(headset->mcu_version(), QByteArray("V1.1.1.2"));
}

struct StrictCase
{
    const char *label;
    // sends what comes before the faulty request (the upgrade is begun with a 3000-byte image)
    int goodBlocks;
    // A function and not ready bytes, since the image is made inside the test.
    std::function<QByteArray(const QByteArray &image)> bad; // payload of the faulty 0xA3
    const char *violation;
};

class McuStrict : public McuTest, public ::testing::WithParamInterface<StrictCase>
{
};

TEST_P(McuStrict, RefusesAFaultyBlockWithoutAnswer)
{
    const StrictCase &c = GetParam();
    start_headset(config());
    const QByteArray image = test_image(3000);
    begin_upgrade(quint32(image.size()));
    // After these blocks the headset expects the number goodBlocks + 1, which is the figure named
    // in the sequence cases below.
    for (int i = 0; i < c.goodBlocks; ++i)
        ASSERT_TRUE(exchange(0xA3, block_payload(quint8(i + 1), image, i)));
    expect_no_answer(0xA3, c.bad(image));
    EXPECT_TRUE(has_violation(c.violation)) << violation_text().toStdString();
}

// Each case breaks one rule and keeps the others. In "beyond_size", three blocks already cover
// 3072 bytes, more than the 3000 announced; the fourth has the right number, length and target, so
// only its position can be refused.
INSTANTIATE_TEST_SUITE_P(
    Blocks, McuStrict,
    ::testing::Values(
        StrictCase{"first_seq_0", 0, [](const QByteArray &im) { return block_payload(0, im, 0); },
                   "sequence 0, expected 1"},
        StrictCase{"skipped_seq", 1, [](const QByteArray &im) { return block_payload(3, im, 2); },
                   "sequence 3, expected 2"},
        StrictCase{"repeated_seq", 2, [](const QByteArray &im) { return block_payload(2, im, 1); },
                   "sequence 2, expected 3"},
        StrictCase{"short_block", 0,
                   [](const QByteArray &im) { return block_payload(1, im, 0).left(1025); },
                   "1025 bytes, expected 1026"},
        StrictCase{"long_block", 0,
                   [](const QByteArray &im) { return block_payload(1, im, 0) + "x"; },
                   "1027 bytes, expected 1026"},
        StrictCase{"wrong_target", 0,
                   [](const QByteArray &im) {
                       QByteArray p = block_payload(1, im, 0);
                       // 0x36 is the target with which the radio tests enter boot mode, so it is
                       // known to 0xA1 but wrong for a block of this upgrade.
                       p[0] = char(0x36);
                       return p;
                   },
                   "target 0x36"},
        StrictCase{"beyond_size", 3, [](const QByteArray &im) { return block_payload(4, im, 3); },
                   "beyond the image size"}),
    [](const ::testing::TestParamInfo<StrictCase> &i) { return std::string(i.param.label); });

TEST_F(McuTest, LastBlockMustBePaddedWith0xFF)
{
    start_headset(config());
    const QByteArray image = test_image(1000);
    begin_upgrade(quint32(image.size()));
    QByteArray p = block_payload(1, image, 0);
    // Two bytes of target and sequence, then 1000 of image: this is the first padding byte. The
    // block is still answered, and the fault shows only in the violations.
    p[2 + 1000] = '\0';
    ASSERT_TRUE(exchange(0xA3, p));
    EXPECT_TRUE(has_violation("not padded")) << violation_text().toStdString();
}

struct InfoCase
{
    const char *label;
    QByteArray payload;
    const char *violation;
};

class McuInfoStrict : public McuTest, public ::testing::WithParamInterface<InfoCase>
{
};

TEST_P(McuInfoStrict, RefusesFaultyFileInformation)
{
    start_headset(config());
    // One request is enough to enter the upgrade. begin_upgrade() is not used because it would
    // send correct file information first.
    ASSERT_TRUE(exchange(0xA1, QByteArray(1, char(0x34))));
    expect_no_answer(0xA2, GetParam().payload);
    EXPECT_TRUE(has_violation(GetParam().violation)) << violation_text().toStdString();
}

// "other_name" keeps seven name bytes, so its payload still has 12 bytes and cannot be refused for
// its length.
INSTANTIATE_TEST_SUITE_P(
    Info, McuInfoStrict,
    ::testing::Values(
        InfoCase{"other_name", info_payload(100, QByteArray("pq.bin\0", 7)), "pp.bin"},
        InfoCase{"size_zero", info_payload(0), "size 0"},
        InfoCase{"eleven_bytes", info_payload(100).left(11), "11 bytes, expected 12"}),
    [](const ::testing::TestParamInfo<InfoCase> &i) { return std::string(i.param.label); });

TEST_F(McuTest, UpgradeCommandsOutOfOrderAreViolations)
{
    start_headset(config());
    // Sent from the idle stage, without any 0xA1. The violations pile up during this test, so each
    // check looks for a text that only its own request produces.
    expect_no_answer(0xA2, info_payload(100));
    EXPECT_TRUE(has_violation("outside an MCU upgrade")) << violation_text().toStdString();
    ASSERT_TRUE(exchange(0xA1, QByteArray(1, char(0x34))));
    expect_no_answer(0xA3, block_payload(1, test_image(10), 0));
    EXPECT_TRUE(has_violation("before the file information")) << violation_text().toStdString();
    expect_no_answer(0xA1, QByteArray(1, char(0x35)));
    EXPECT_TRUE(has_violation("unknown target 0x35")) << violation_text().toStdString();
    expect_no_answer(0xA4, QByteArray("\x34\x01", 2));
    EXPECT_TRUE(has_violation("other than 34 00")) << violation_text().toStdString();
}

TEST_F(McuTest, EndBeforeTheWholeImageIsAViolation)
{
    start_headset(config());
    const QByteArray image = test_image(3000);
    begin_upgrade(quint32(image.size()));
    ASSERT_TRUE(exchange(0xA3, block_payload(1, image, 0)));
    QByteArray answer;
    ASSERT_TRUE(exchange(0xA4, QByteArray("\x34\x00", 2), &answer));
    // An early end is answered, unlike the refused blocks, but with 1 in the second byte. One
    // block of 1024 bytes has arrived, so 1976 are still missing.
    EXPECT_EQ(answer, QByteArray("\x34\x01", 2));
    EXPECT_TRUE(has_violation("after 1024 of 3000")) << violation_text().toStdString();
}

TEST_F(McuTest, UnplugAtTheTenthBlock)
{
    emu::HeadsetConfig cfg = config();
    cfg.fault.unplugAt = "mcu_block:10";
    start_headset(cfg);
    const QByteArray image = test_image(12 * 1024);
    begin_upgrade(quint32(image.size()));
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(exchange(0xA3, block_payload(quint8(i + 1), image, i))) << i;
    // Sent without exchange(), which would wait for an answer that cannot come.
    ASSERT_TRUE(client.send(EmuClient::kdp(0xA3, block_payload(10, image, 9))));
    EXPECT_TRUE(client.wait_error());
    EXPECT_EQ(client.last_error(), QSerialPort::ReadError);
    EXPECT_EQ(headset->count_frames(0xA3), 10);
    // The tenth block is in the frame records but not in the image: the unplug comes after the
    // frame is recorded and before its data is stored.
    EXPECT_EQ(headset->mcu_image(), image.left(9 * 1024));
    EXPECT_FALSE(headset->plugged());
}

// ---- configuration ----

TEST_F(McuTest, ConfigurationIsRecordedAndAnsweredWithStatus)
{
    start_headset(config());
    QByteArray payload(14, '\0');
    payload[0] = 1;
    payload[1] = char(0x1A);
    QByteArray answer;
    ASSERT_TRUE(exchange(0xE2, payload, &answer));
    EXPECT_EQ(answer, QByteArray(1, '\0'));
    ASSERT_TRUE(exchange(0xF1, QByteArray()));
    // Holds the 0xE2 payload alone; the 0xF1 request shows up only in the frame records.
    EXPECT_EQ(headset->config_payloads(), QList<QByteArray>{payload});
    EXPECT_EQ(headset->count_frames(0xF1), 1);
}

TEST_F(McuTest, RefuseConfigAnswersStatusOne)
{
    emu::HeadsetConfig cfg = config();
    cfg.fault.refuseConfig = true;
    start_headset(cfg);
    QByteArray answer;
    ASSERT_TRUE(exchange(0xE2, QByteArray(14, '\0'), &answer));
    // A refusal is a normal answer with status 1, not silence, so exchange() still succeeds.
    EXPECT_EQ(answer, QByteArray(1, '\1'));
    emu::Fault f = headset->fault();
    f.refuseConfig = false;
    headset->set_fault(f);
    ASSERT_TRUE(exchange(0xE2, QByteArray(14, '\0'), &answer));
    EXPECT_EQ(answer, QByteArray(1, '\0'));
}

TEST_F(McuTest, ConfigurationOfAnotherLengthIsRefused)
{
    start_headset(config());
    expect_no_answer(0xE2, QByteArray(13, '\0'));
    EXPECT_TRUE(has_violation("13 bytes, expected 14")) << violation_text().toStdString();
    // The payload is kept although its length was refused, so a test can look at what was sent.
    EXPECT_EQ(headset->config_payloads().size(), 1);
}

TEST_F(McuTest, UnplugAtConfiguration)
{
    emu::HeadsetConfig cfg = config();
    // Without a number after the name, the event fires at its first occurrence.
    cfg.fault.unplugAt = "config_e2";
    start_headset(cfg);
    ASSERT_TRUE(client.send(EmuClient::kdp(0xE2, QByteArray(14, '\0'))));
    EXPECT_TRUE(client.wait_error());
    // The configuration is recorded before the port goes away, so the unplug costs the client its
    // answer but not the record.
    EXPECT_EQ(headset->config_payloads().size(), 1);
}
