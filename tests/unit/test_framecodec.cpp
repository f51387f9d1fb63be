#include "transport/framecodec.h"

#include <QByteArray>
#include <QVector>

#include <gtest/gtest.h>

#include <memory>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

struct Delivered
{
    quint8 command;
    QByteArray payload;
};

// Feeds bytes to the decoder; collects delivered frames and counts bad frames.
struct Feeder
{
    std::unique_ptr<FrameCodec> codec = std::make_unique<FrameCodec>();
    std::unique_ptr<char[]> payload{new char[FrameCodec::MAX_PAYLOAD]};
    QVector<Delivered> frames;
    int bad = 0;
    QVector<int> results;

    explicit Feeder(bool switchProcTag) { codec->init(switchProcTag); }

    void feed(const QByteArray &bytes)
    {
        for (char b : bytes) {
            quint8 cmd = 0;
            quint16 len = 0;
            const int r = codec->unpack_byte(quint8(b), &cmd, payload.get(), &len);
            results.append(r);
            if (r == FrameCodec::UNPACK_FRAME)
                frames.append({cmd, QByteArray(payload.get(), len)});
            else if (r == FrameCodec::UNPACK_BAD_FRAME)
                ++bad;
        }
    }
};

QByteArray packed(bool switchProcTag, quint8 cmd, const QByteArray &payload)
{
    FrameCodec codec;
    codec.init(switchProcTag);
    QByteArray out(FrameCodec::MAX_FRAME, '\0');
    const int n = codec.pack(cmd, payload.constData(), quint16(payload.size()), out.data());
    return n < 0 ? QByteArray() : out.left(n);
}

} // namespace

struct PackCase
{
    const char *name;
    bool switchProcTag;
    quint8 cmd;
    const char *payloadHex;
    const char *frameHex;
};

class FrameCodecPack : public ::testing::TestWithParam<PackCase>
{
};

TEST_P(FrameCodecPack, WritesTheWholeFrame)
{
    const PackCase &c = GetParam();
    const QByteArray frame = packed(c.switchProcTag, c.cmd, hex(c.payloadHex));
    EXPECT_EQ(frame.toHex().toStdString(), hex(c.frameHex).toHex().toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, FrameCodecPack,
    ::testing::Values(PackCase{"DevInfoFromTool", true, 0xB1, "", "BBDDB10000D7"},
                      PackCase{"DevInfoFromHeadset", false, 0xB1, "", "AADDB10000C6"},
                      // payload with sync bytes inside: no escaping
                      PackCase{"SyncBytesInPayload", true, 0xE2, "AABBDD",
                               "BBDDE20300AABBDD"
                               "4B"},
                      PackCase{"OneByte", true, 0x01, "00",
                               "BBDD010100"
                               "00"
                               "66"},
                      PackCase{"AnswerAA", false, 0x01, "",
                               "AADD010000"
                               "76"}),
    [](const ::testing::TestParamInfo<PackCase> &param) { return std::string(param.param.name); });

TEST(FrameCodec, PackChecksumIsXorOfEveryPrecedingByte)
{
    QByteArray payload;
    for (int i = 0; i < 300; ++i)
        payload.append(char(i * 7 + 3));
    const QByteArray frame = packed(true, 0xA3, payload);
    ASSERT_EQ(frame.size(), 306);
    EXPECT_EQ(quint8(frame[3]), 300 & 0xFF);
    EXPECT_EQ(quint8(frame[4]), 300 >> 8);
    quint8 sum = 0;
    for (int i = 0; i < frame.size() - 1; ++i)
        sum ^= quint8(frame[i]);
    EXPECT_EQ(quint8(frame.back()), sum);
    EXPECT_EQ(frame.mid(5, 300), payload);
}

TEST(FrameCodec, PackLimitsAndBadArguments)
{
    FrameCodec codec;
    codec.init(true);
    std::unique_ptr<char[]> out(new char[FrameCodec::MAX_FRAME + 16]);
    std::unique_ptr<char[]> payload(new char[65535]());
    memset(out.get(), 0x5A, FrameCodec::MAX_FRAME + 16);

    EXPECT_EQ(codec.pack(0x10, payload.get(), 65535, out.get()), -1);
    EXPECT_EQ(quint8(out[0]), 0x5A) << "nothing written on failure";
    EXPECT_EQ(codec.pack(0x10, payload.get(), 3, nullptr), -1);
    EXPECT_EQ(codec.pack(0x10, nullptr, 3, out.get()), -1);
    EXPECT_EQ(quint8(out[0]), 0x5A);
    EXPECT_EQ(codec.pack(0x10, nullptr, 0, out.get()), 6);
    EXPECT_EQ(codec.pack(0x10, payload.get(), 65534, out.get()), 65540);
    EXPECT_EQ(quint8(out[3]), 0xFE);
    EXPECT_EQ(quint8(out[4]), 0xFF);
    EXPECT_EQ(quint8(out[65540]), 0x5A) << "nothing written past the frame";
}

TEST(FrameCodec, DecodesAnswerByteResults)
{
    Feeder f(true);
    f.feed(hex("AADD010000") + QByteArray(1, char(0x76)));
    EXPECT_EQ(f.results, (QVector<int>{1, 0, 1, 1, 1, 2}));
    ASSERT_EQ(f.frames.size(), 1);
    EXPECT_EQ(f.frames[0].command, 0x01);
    EXPECT_TRUE(f.frames[0].payload.isEmpty());
}

struct DecodeCase
{
    const char *name;
    bool switchProcTag;
    QByteArray stream;
    QVector<Delivered> expected;
    int bad;
};

class FrameCodecDecode : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P(FrameCodecDecode, FindsTheFrames)
{
    const DecodeCase &c = GetParam();
    Feeder f(c.switchProcTag);
    f.feed(c.stream);
    ASSERT_EQ(f.frames.size(), c.expected.size());
    for (int i = 0; i < f.frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.frames[i].command, c.expected[i].command);
        EXPECT_EQ(f.frames[i].payload.toHex().toStdString(),
                  c.expected[i].payload.toHex().toStdString());
    }
    EXPECT_EQ(f.bad, c.bad);
}

static QVector<DecodeCase> decode_cases()
{
    const QByteArray answer = packed(false, 0xB1, hex("0102AADD03"));
    const QByteArray plain = packed(false, 0xB1, hex("0102"));
    const QByteArray empty = packed(false, 0xF1, QByteArray());
    QByteArray badSum = packed(false, 0xE2, hex("10"));
    badSum[badSum.size() - 1] = char(badSum.back() ^ 0x01);
    const QByteArray ownFrame = packed(true, 0xB1, hex("AADD"));
    return {
        {"RepeatedSyncBytes", true, hex("AAAAAA") + answer.mid(1), {{0xB1, hex("0102AADD03")}}, 0},
        // the 55 sends the decoder back to hunting: the header bytes after it are skipped
        {"FiftyFiveBetweenSyncBytes",
         true,
         hex("AA55DD") + plain.mid(2) + plain,
         {{0xB1, hex("0102")}},
         0},
        {"ZeroLength", true, empty, {{0xF1, QByteArray()}}, 0},
        {"BadChecksumThenGood", true, badSum + answer, {{0xB1, hex("0102AADD03")}}, 1},
        {"TwoFrames", true, answer + empty, {{0xB1, hex("0102AADD03")}, {0xF1, QByteArray()}}, 0},
        {"NoiseAround",
         true,
         hex("00FFDD55") + answer + hex("1234"),
         {{0xB1, hex("0102AADD03")}},
         0},
        {"OwnDirectionNeverDelivered", true, ownFrame + packed(true, 0x01, QByteArray()), {}, 0},
        {"OtherOrientation", false, ownFrame, {{0xB1, hex("AADD")}}, 0},
        {"OtherOrientationIgnoresAA", false, answer, {}, 0},
    };
}

INSTANTIATE_TEST_SUITE_P(Streams, FrameCodecDecode, ::testing::ValuesIn(decode_cases()),
                         [](const ::testing::TestParamInfo<DecodeCase> &param) {
                             return std::string(param.param.name);
                         });

TEST(FrameCodec, FrameSplitByteByByteIsDeliveredOnceOnItsChecksum)
{
    const QByteArray frame = packed(false, 0xA2, hex("00112233445566778899"));
    Feeder f(true);
    for (int i = 0; i < frame.size(); ++i) {
        f.feed(frame.mid(i, 1));
        EXPECT_EQ(f.frames.size(), i == frame.size() - 1 ? 1 : 0) << "after byte " << i;
    }
    ASSERT_EQ(f.frames.size(), 1);
    EXPECT_EQ(f.frames[0].payload, hex("00112233445566778899"));
}

TEST(FrameCodec, BadChecksumYieldsThreeOnce)
{
    QByteArray bad = packed(false, 0xE2, hex("0203"));
    bad[bad.size() - 1] = char(~bad.back());
    Feeder f(true);
    f.feed(bad);
    EXPECT_EQ(f.results.count(FrameCodec::UNPACK_BAD_FRAME), 1);
    EXPECT_EQ(f.results.back(), FrameCodec::UNPACK_BAD_FRAME);
}

TEST(FrameCodec, LargestPayloadIsDelivered)
{
    QByteArray payload(65534, '\0');
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char(i % 251);
    Feeder f(true);
    f.feed(packed(false, 0xA3, payload));
    ASSERT_EQ(f.frames.size(), 1);
    EXPECT_EQ(f.frames[0].payload.size(), 65534);
    EXPECT_TRUE(f.frames[0].payload == payload);
}

TEST(FrameCodec, LengthFieldOf65535DropsTheFrame)
{
    Feeder f(true);
    // header with length FFFF, a few bytes after it, then a valid frame
    const QByteArray good = packed(false, 0x01, hex("AB"));
    f.feed(hex("AADD01FFFF") + hex("0000") + good);
    ASSERT_EQ(f.frames.size(), 1);
    EXPECT_EQ(f.frames[0].command, 0x01);
    EXPECT_EQ(f.frames[0].payload, hex("AB"));
    EXPECT_EQ(f.bad, 0);
}

TEST(FrameCodec, MissingOutputPlaceYieldsThree)
{
    FrameCodec codec;
    codec.init(true);
    char payload[16];
    quint8 cmd;
    quint16 len;
    EXPECT_EQ(codec.unpack_byte(0xAA, nullptr, payload, &len), FrameCodec::UNPACK_BAD_FRAME);
    EXPECT_EQ(codec.unpack_byte(0xAA, &cmd, nullptr, &len), FrameCodec::UNPACK_BAD_FRAME);
    EXPECT_EQ(codec.unpack_byte(0xAA, &cmd, payload, nullptr), FrameCodec::UNPACK_BAD_FRAME);
}

TEST(FrameCodec, InitResetsTheDecoder)
{
    Feeder f(true);
    f.feed(hex("AADDB10500")); // a frame broken off in its header
    f.codec->init(true);
    f.feed(packed(false, 0xB1, hex("01")));
    ASSERT_EQ(f.frames.size(), 1);
    EXPECT_EQ(f.frames[0].payload, hex("01"));
}
