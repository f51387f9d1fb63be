// The spihex line parser, as a table of lines: what it accepts, what it fills in, and the one log
// line of each refusal.

#include "App/rtxcrc.h"
#include "App/spihex.h"
#include "testsupport.h"

#include <QByteArray>
#include <QString>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds a record line with a correct checksum: ":" count address type data checksum.
std::string record_line(int count, int address, int type, const std::vector<int> &data,
                        int checksumDelta = 0, bool lower = false)
{
    // The caller passes count separately from data and nothing here compares the two, so they have
    // to agree for a well-formed line; every call in these tests keeps them equal. The result
    // carries no line end: each caller appends "\n", or another tail, itself.
    QByteArray bytes;
    bytes.append(char(count));
    bytes.append(char(address >> 8));
    bytes.append(char(address & 0xFF));
    bytes.append(char(type));
    for (int d : data)
        bytes.append(char(d));
    int sum = 0;
    for (char c : bytes)
        sum += quint8(c);
    // The checksum brings the sum of all bytes to zero modulo 256. For count 2, address 0, type 4,
    // data 00 01 the sum is 7, so the byte is 0x100 - 7 = 0xF9 and the line reads
    // ":020000040001F9". The outer mask is needed when the low byte of the sum is 0, where 0x100
    // has to become 00. A non-zero checksumDelta shifts the result, giving a line that is wrong in
    // its checksum alone.
    bytes.append(char((0x100 - (sum & 0xFF) + checksumDelta) & 0xFF));
    QByteArray hex = bytes.toHex();
    // toHex() yields lower-case digits, so upper case is the extra step and lower leaves the text
    // as it is.
    if (!lower)
        hex = hex.toUpper();
    return ":" + hex.toStdString();
}

// Returns n bytes rising by 7 from first, wrapped to 8 bits: seq(3) is 0, 7, 14. Neighbouring
// bytes differ, so a parser that shifts or swaps data bytes does not pass by chance.
std::vector<int> seq(int n, int first = 0)
{
    std::vector<int> v;
    for (int i = 0; i < n; ++i)
        v.push_back((first + i * 7) & 0xFF);
    return v;
}

// One row of the table. Rows are brace-initialised by position, so the order of the fields here
// must match the order of the values in cases().
struct ParseCase
{
    const char *name;
    std::string line;
    bool ok;
    // Stays nullptr in accepted rows, because the test reads it only in the refusal branch.
    const char *log; // second line of the tagged log message on refusal (after its space)
    // The expected count, address and type are compared only when ok is true; refused rows fill
    // them with zeros.
    int count;
    int address;
    int type;
};

// GoogleTest uses this operator to print the parameter, so a failure shows the row's name instead
// of a dump of the object's bytes.
std::ostream &operator<<(std::ostream &os, const ParseCase &c)
{
    return os << c.name;
}

std::vector<ParseCase> cases()
{
    const std::string full = record_line(32, 0x1230, 0, seq(32)) + "\n";
    // The refused rows also pin the order of the checks. A lone ":" reports a bad digit at 1, not
    // a length error, so the count is read before the length is compared; ":01000000ZZ\n" has 12
    // characters where a count of 1 needs 14, and reports the length, not the Z. The position in
    // "hex digit err at" is the first character of the two-digit pair, counted from the colon as
    // 0: in ":0G000001FF\n" the G stands at 2 but the message says 1.
    return {
        {"eof_with_lf", ":00000001FF\n", true, nullptr, 0, 0, 1},
        {"eof_without_lf", ":00000001FF", true, nullptr, 0, 0, 1},
        {"data_16", record_line(16, 0x0100, 0, seq(16)) + "\n", true, nullptr, 16, 0x0100, 0},
        {"data_32_full_line", full, true, nullptr, 32, 0x1230, 0},
        {"lower_case_digits", record_line(4, 0xABCD, 0, {0xde, 0xad, 0xbe, 0xef}, 0, true) + "\n",
         true, nullptr, 4, 0xABCD, 0},
        {"ext_linear_address", record_line(2, 0, 4, {0x00, 0x01}) + "\n", true, nullptr, 2, 0, 4},
        {"ext_segment_address", record_line(2, 0, 2, {0x10, 0x00}) + "\n", true, nullptr, 2, 0, 2},
        {"start_segment_address", record_line(4, 0, 3, seq(4)) + "\n", true, nullptr, 4, 0, 3},
        {"start_linear_address", record_line(4, 0, 5, seq(4)) + "\n", true, nullptr, 4, 0, 5},
        {"data_33_bytes", record_line(33, 0, 0, seq(33)) + "\n", false,
         "str len err :  78  record len :  33", 0, 0, 0},
        {"crlf_data", record_line(16, 0, 0, seq(16)) + "\r\n", false,
         "str len err :  45  record len :  16", 0, 0, 0},
        {"crlf_eof", ":00000001FF\r\n", false, "str len err :  13  record len :  0", 0, 0, 0},
        {"data_without_lf", record_line(16, 0, 0, seq(16)), false,
         "str len err :  43  record len :  16", 0, 0, 0},
        {"count_longer_than_line", ":10000000\n", false, "str len err :  10  record len :  16", 0,
         0, 0},
        {"leading_space", " " + record_line(1, 0, 0, {1}) + "\n", false, "file err", 0, 0, 0},
        {"not_a_colon", ";00000001FF\n", false, "file err", 0, 0, 0},
        {"empty_line", "", false, "file err", 0, 0, 0},
        {"type_6_right_checksum", record_line(0, 0, 6, {}) + "\n", false,
         "p_hex_record_t->type err", 0, 0, 0},
        {"checksum_off_by_one", record_line(4, 0x10, 0, seq(4), 1) + "\n", false, "check sum err",
         0, 0, 0},
        {"eof_checksum_off", ":00000001FE\n", false, "check sum err", 0, 0, 0},
        // Each field in turn holds a character that is not a hexadecimal digit.
        {"count_not_hex", ":0G000001FF\n", false, "hex digit err at : 1", 0, 0, 0},
        {"colon_only", ":", false, "hex digit err at : 1", 0, 0, 0},
        {"address_not_hex", ":00x00001FF\n", false, "hex digit err at : 3", 0, 0, 0},
        {"address_low_not_hex", ":00000x01FF\n", false, "hex digit err at : 5", 0, 0, 0},
        {"type_not_hex", ":000000 1FF\n", false, "hex digit err at : 7", 0, 0, 0},
        {"data_not_hex", ":0200000012Z4EA\n", false, "hex digit err at : 11", 0, 0, 0},
        {"checksum_not_hex", ":00000001F\n\n", false, "hex digit err at : 9", 0, 0, 0},
        // The length fits, but the character behind the checksum is no line feed.
        {"other_character_where_the_lf_belongs", ":00000001FF&", false, "line end err :  38", 0, 0,
         0},
        {"control_character_where_the_lf_belongs", record_line(2, 0, 4, {0, 1}) + "\x18", false,
         "line end err :  24", 0, 0, 0},
        // A length failure is reported before a later field's bad digit.
        {"length_before_digits", ":01000000ZZ\n", false, "str len err :  12  record len :  1", 0, 0,
         0},
    };
}

class SpihexParseTest : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(SpihexParseTest, ParsesOrRefusesWithItsLogLine)
{
    const ParseCase &c = GetParam();
    LogCapture logs;
    // Left uninitialised, so its fields are read only after a successful parse; a refused line
    // makes no promise about them.
    hex_record_t record;
    const std::string before = c.line;
    const bool ok = spihex_data_parse(c.line.c_str(), &record);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(c.line, before); // the line is not changed
    if (c.ok) {
        EXPECT_TRUE(logs.messages().isEmpty()) << logs.messages().join("|").toStdString();
        EXPECT_EQ(record.start, ':');
        EXPECT_EQ(record.count, c.count);
        EXPECT_EQ(record.address, c.address);
        EXPECT_EQ(record.type, c.type);
        // The data bytes and the checksum as written in the line.
        const QByteArray raw = QByteArray::fromHex(QByteArray(c.line.c_str() + 1).trimmed());
        // Five bytes surround the data: count, two for the address, type and checksum. Data
        // therefore starts at raw[4], and the checksum sits at raw[4 + count]. The assertion stops
        // the test before the loop could index past the end of raw.
        ASSERT_EQ(raw.size(), 5 + c.count);
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(record.data[i], quint8(raw[4 + i])) << "data byte " << i;
        EXPECT_EQ(record.checksum, quint8(raw[4 + c.count]));
    } else {
        const QStringList msgs = logs.messages();
        // An assertion rather than an expectation, since msgs[0] below must exist.
        ASSERT_EQ(msgs.size(), 1) << msgs.join("|").toStdString();
        // Tagged form: header line naming the function, then a space and the message items.
        const QStringList lines = msgs[0].split('\n');
        ASSERT_EQ(lines.size(), 2) << msgs[0].toStdString();
        EXPECT_TRUE(lines[0].startsWith("[ ")) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(" : spihex_data_parse \"")) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].endsWith("] ")) << lines[0].toStdString();
        EXPECT_EQ(lines[1].toStdString(), std::string(" ") + c.log);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, SpihexParseTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<ParseCase> &param) {
                             // GoogleTest accepts only unique names of letters, digits and
                             // underscores here, so a new row needs a name in that form.
                             return std::string(param.param.name);
                         });

TEST(SpihexParseLength, Full32ByteLineIs76Characters)
{
    const std::string line = record_line(32, 0, 0, seq(32)) + "\n";
    // 1 for the colon, 2 × (4 + 32 + 1) = 74 digits for header, data and checksum, and 1 for the
    // line feed.
    EXPECT_EQ(line.size(), 76u);
    hex_record_t record;
    EXPECT_TRUE(spihex_data_parse(line.c_str(), &record));
}

TEST(SpihexParseLength, EveryCountAcceptsExactlyItsOwnLength)
{
    // For each count only 2 * count + 12 characters (and 11 for an empty record) pass.
    for (int count = 0; count <= 32; ++count) {
        // The count is also the first data value, so the contents change with the length.
        const std::string body = record_line(count, 0x0040, 0, seq(count, count));
        for (const std::string &tail :
             {std::string(), std::string("\n"), std::string("\r\n"), std::string("\n\n")}) {
            const std::string line = body + tail;
            SCOPED_TRACE(line);
            // With count 0 the body alone has 11 characters and passes with or without one line
            // feed. With count 16 the body has 43, and only 44 passes: no tail is too short, while
            // "\r\n" and "\n\n" are too long at 45.
            const bool expected = tail == "\n" || (count == 0 && tail.empty());
            hex_record_t record;
            LogCapture logs;
            EXPECT_EQ(spihex_data_parse(line.c_str(), &record), expected);
            EXPECT_EQ(logs.messages().size(), expected ? 0 : 1);
        }
    }
}

// The CRC helpers against their published check values and a bitwise reference.
TEST(RtxCrc, CheckValues)
{
    const quint8 *text = reinterpret_cast<const quint8 *>("123456789");
    EXPECT_EQ(rtx_crc16_xmodem(text, 9), 0x31C3);
    EXPECT_EQ(rtx_crc32(text, 9), 0xCBF43926u);
    // Empty input gives 0 in both, for different reasons: the 16-bit CRC starts at 0, while the
    // 32-bit one starts at all ones and the final inversion cancels that.
    EXPECT_EQ(rtx_crc16_xmodem(text, 0), 0);
    EXPECT_EQ(rtx_crc32(text, 0), 0u);
}

TEST(RtxCrc, MatchBitwiseReferenceAndFoldInPieces)
{
    QByteArray buf;
    // The i * 131 term alone would repeat every 256 bytes; mixing in i >> 3 changes the later
    // blocks.
    for (int i = 0; i < 3000; ++i)
        buf.append(char((i * 131 + 7) ^ (i >> 3)));
    const quint8 *p = reinterpret_cast<const quint8 *>(buf.constData());

    quint16 ref16 = 0;
    quint32 ref32 = 0xFFFFFFFFu;
    for (int i = 0; i < buf.size(); ++i) {
        // The 16-bit CRC works from the top bit down, so the byte enters the high half and the
        // register shifts left. The 32-bit one below is reflected: the byte enters at the low end
        // and the register shifts right.
        ref16 ^= quint16(p[i] << 8);
        for (int b = 0; b < 8; ++b)
            ref16 = (ref16 & 0x8000) ? quint16((ref16 << 1) ^ 0x1021) : quint16(ref16 << 1);
        ref32 ^= p[i];
        for (int b = 0; b < 8; ++b)
            ref32 = (ref32 & 1) ? (ref32 >> 1) ^ 0xEDB88320u : ref32 >> 1;
    }
    EXPECT_EQ(rtx_crc16_xmodem(p, buf.size()), ref16);
    // ref32 is kept without the final inversion, which is applied only for this comparison; the
    // folding check below needs the raw register.
    EXPECT_EQ(rtx_crc32(p, buf.size()), ~ref32);

    // Folding carries the raw register from piece to piece, so 1000 + 0 + 2000 bytes must end
    // where one pass over all 3000 does. The empty piece in the middle must leave the state
    // unchanged.
    quint32 state = RTX_CRC32_INIT;
    state = rtx_crc32_fold(state, p, 1000);
    state = rtx_crc32_fold(state, p + 1000, 0);
    state = rtx_crc32_fold(state, p + 1000, 2000);
    EXPECT_EQ(state, ref32);
}

} // namespace
