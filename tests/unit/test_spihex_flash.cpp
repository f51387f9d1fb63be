// The spihex flash-frame writer in scan and program mode over small spihex files made by the
// test. Every program run is checked against an independent model: the flash bytes the records
// describe, the frames applied to an erased flash, and a bitwise CRC-32 over each region.

#include "App/spihexflash.h"
#include "spihexmodel.h"
#include "testsupport.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace {

using namespace spihexmodel;

// The second line of a tagged message from the given function, or an empty text.
QStringList tagged_texts(const LogCapture &logs, const QString &function)
{
    QStringList texts;
    for (const QString &m : logs.messages()) {
        const QStringList lines = m.split('\n');
        if (lines.size() == 2 && lines[0].contains(" : " + function + " \""))
            texts.append(lines[1].mid(1));
    }
    return texts;
}

class SpihexFlashTest : public TempDirTest
{
};

// ---- the packing cases, each a file and the frames and regions it must give ----

struct PackCase
{
    const char *name;
    std::function<void(SpihexBuilder &)> build;
    std::vector<std::pair<quint32, int>> frames; // address, word count
    Spans regions;
};

std::ostream &operator<<(std::ostream &os, const PackCase &c)
{
    return os << c.name;
}

std::vector<PackCase> pack_cases()
{
    return {
        {"one_full_frame",
         [](SpihexBuilder &b) { b.ela(0).run(0, 128, 16).eof(); },
         {{0, 1024}},
         {{0, 0x800}}},
        {"last_frame_33_bytes",
         [](SpihexBuilder &b) {
             b.ela(0)
                 .data(0x100, pattern(16, 1))
                 .data(0x110, pattern(16, 2))
                 .data(0x120, pattern(1, 3))
                 .eof();
         },
         {{0x100, 17}},
         {{0x100, 0x100 + 34}}},
        {"frame_and_a_bit",
         [](SpihexBuilder &b) { b.ela(0).run(0, 130, 16).eof(); },
         {{0, 1024}, {0x800, 16}},
         {{0, 0x820}}},
        {"gap_inside_frame",
         [](SpihexBuilder &b) { b.ela(0).run(0, 16, 16).run(0x200, 16, 16).eof(); },
         {{0, 0x180}},
         {{0, 0x300}}},
        {"gap_past_frame_end",
         [](SpihexBuilder &b) { b.ela(0).run(0, 112, 16).run(0x900, 8, 16).eof(); },
         {{0, 1024}, {0x900, 64}},
         {{0, 0x800}, {0x900, 0x980}}},
        // A gap that ends exactly at the frame's end still flushes and opens a region there.
        {"gap_to_frame_end",
         [](SpihexBuilder &b) { b.ela(0).run(0, 112, 16).run(0x800, 8, 16).eof(); },
         {{0, 1024}, {0x800, 64}},
         {{0, 0x800}, {0x800, 0x880}}},
        {"segments_0x10000_apart_one_region",
         [](SpihexBuilder &b) { b.ela(0).run(0, 4096, 16).ela(1).run(0, 128, 16).eof(); },
         {},
         {{0, 0x10800}}},
        {"segment_at_0x20100_new_region",
         [](SpihexBuilder &b) {
             b.ela(0).run(0, 4096, 16).ela(1).run(0, 128, 16).ela(2).run(0x100, 16, 16).eof();
         },
         {},
         {{0, 0x10800}, {0x20100, 0x20200}}},
        // Segment base 0 and start addresses are skipped.
        {"other_types_skipped",
         [](SpihexBuilder &b) {
             b.ela(0)
                 .line(spihex_record(2, 0, QByteArray("\x00\x00", 2)))
                 .run(0, 4, 16)
                 .line(spihex_record(3, 0, QByteArray("\x00\x00\x01\x00", 4)))
                 .line(spihex_record(5, 0, QByteArray("\x00\x00\x01\x00", 4)))
                 .eof();
         },
         {{0, 32}},
         {{0, 0x40}}},
        // Without any extended linear address the upper half is 0.
        {"no_extended_address",
         [](SpihexBuilder &b) { b.run(0x40, 4, 16).eof(); },
         {{0x40, 32}},
         {{0x40, 0x80}}},
        {"record_of_32_bytes",
         [](SpihexBuilder &b) { b.ela(0x0800).run(0, 64, 32).run(0x800, 3, 32).eof(); },
         {{0x08000000, 1024}, {0x08000800, 48}},
         {{0x08000000, 0x08000860}}},
        // ---- the three mended rules: each of these files goes wrong under the literal ones ----
        // Next offset from the record's own length: a short record followed by a gap.
        {"mended_short_record_then_gap",
         [](SpihexBuilder &b) {
             b.ela(0)
                 .data(0, pattern(16, 1))
                 .data(0x10, pattern(16, 2))
                 .data(0x20, pattern(8, 3))
                 .data(0x30, pattern(16, 4))
                 .data(0x40, pattern(16, 5))
                 .eof();
         },
         {{0, 40}},
         {{0, 0x50}}},
        // ... and a short record followed at once by the next one.
        {"mended_short_record_contiguous",
         [](SpihexBuilder &b) {
             b.ela(0)
                 .data(0, pattern(16, 1))
                 .data(0x10, pattern(8, 2))
                 .data(0x18, pattern(16, 3))
                 .data(0x28, pattern(16, 4))
                 .eof();
         },
         {{0, 28}},
         {{0, 0x38}}},
        // A new region where a frame does not start at the region's end: after a full frame ...
        {"mended_gap_after_full_frame",
         [](SpihexBuilder &b) { b.ela(0).run(0, 128, 16).run(0x900, 8, 16).eof(); },
         {{0, 1024}, {0x900, 64}},
         {{0, 0x800}, {0x900, 0x980}}},
        // ---- every record at the address it names ----
        // A segment's unfilled tail goes out with its data alone: padding it out to 2048 bytes
        // would program (and make the erase wipe) flash the file never defines.
        {"segment_tail_sent_with_its_data",
         [](SpihexBuilder &b) { b.ela(0).run(0x1000, 4, 16).ela(3).run(0, 4, 16).eof(); },
         {{0x1000, 32}, {0x30000, 32}},
         {{0x1000, 0x1040}, {0x30000, 0x30040}}},
        {"partial_segment_then_next",
         [](SpihexBuilder &b) { b.ela(0).run(0, 16, 16).ela(1).run(0, 16, 16).eof(); },
         {{0, 128}, {0x10000, 128}},
         {{0, 0x100}, {0x10000, 0x10100}}},
        // A contiguous image that starts off a 2 KiB boundary and crosses 64 KiB: two frames
        // that meet at 0x10000 (before, the padded first frame lay under the second one).
        {"unaligned_image_across_64k",
         [](SpihexBuilder &b) { b.ela(0).run(0xFF00, 16, 16).ela(1).run(0, 16, 16).eof(); },
         {{0xFF00, 128}, {0x10000, 128}},
         {{0xFF00, 0x10000}, {0x10000, 0x10100}}},
        // A block at an odd address across 64 KiB: the tail's odd last byte is kept back at the
        // address record and goes on with the data behind it, instead of a padding byte there.
        {"odd_tail_continued_across_64k",
         [](SpihexBuilder &b) {
             b.ela(0).data(0xFFF1, pattern(15, 1)).ela(1).data(0x0000, pattern(16, 2)).eof();
         },
         {{0xFFF1, 7}, {0xFFFF, 9}},
         {{0xFFF1, 0x10011}}},
        // ... and when nothing continues it, goes out on its own, made a whole word.
        {"odd_tail_not_continued",
         [](SpihexBuilder &b) {
             b.ela(0).data(0xFFF1, pattern(15, 1)).ela(1).data(0x0100, pattern(16, 2)).eof();
         },
         {{0xFFF1, 7}, {0xFFFF, 1}, {0x10100, 8}},
         {{0xFFF1, 0x10001}, {0x10100, 0x10110}}},
        // The unaligned segment end: the last frame of the segment holds 0x1A0 - 0x100 bytes.
        {"unaligned_segment_end",
         [](SpihexBuilder &b) { b.ela(0).run(0x100, 10, 16).ela(1).run(0x100, 4, 16).eof(); },
         {{0x100, 80}, {0x10100, 32}},
         {{0x100, 0x1A0}, {0x10100, 0x10140}}},
        // The wrapped offset: after 0xFFF0 + 16 comes 0x10000, so a record at 0x0000 of the same
        // segment is data for 0x0000, not for 0x10000.
        {"wrapped_offset",
         [](SpihexBuilder &b) {
             b.ela(0).data(0xFFE0, pattern(16, 1)).data(0xFFF0, pattern(16, 2));
             b.data(0x0000, pattern(16, 3)).eof();
         },
         {{0xFFE0, 16}, {0x0000, 8}},
         {{0xFFE0, 0x10000}, {0x0000, 0x10}}},
        // A record that crosses 0xFFFF goes on linearly into the next 64 KiB.
        {"record_across_64k",
         [](SpihexBuilder &b) {
             b.ela(0).data(0xFFF0, pattern(24, 1)).ela(1).data(0x0008, pattern(16, 2)).eof();
         },
         {{0xFFF0, 12}, {0x10008, 8}},
         {{0xFFF0, 0x10008}, {0x10008, 0x10018}}},
        // Records that do not fit the space left in the frame are split across two frames.
        {"records_split_across_frames",
         [](SpihexBuilder &b) { b.ela(0).run(0, 103, 20).eof(); },
         {{0, 1024}, {0x800, 6}},
         {{0, 0x80C}}},
        {"record_split_in_unaligned_frame",
         [](SpihexBuilder &b) { b.ela(2).run(0x100, 103, 20).eof(); },
         {{0x20100, 1024}, {0x20900, 6}},
         {{0x20100, 0x2090C}}},
        // A gap past the frame's end from a frame off a 2 KiB boundary: padding out to 2048
        // bytes would reach into the next sector, so the frame goes out with its data alone ...
        {"gap_past_unaligned_frame",
         [](SpihexBuilder &b) { b.ela(0).run(0xC00, 16, 16).run(0x5000, 4, 16).eof(); },
         {{0xC00, 128}, {0x5000, 32}},
         {{0xC00, 0xD00}, {0x5000, 0x5040}}},
        // ... while padding that stays in the data's own sector is kept.
        {"gap_past_unaligned_frame_same_sector",
         [](SpihexBuilder &b) { b.ela(0).run(0x100, 16, 16).run(0x5000, 4, 16).eof(); },
         {{0x100, 1024}, {0x5000, 32}},
         {{0x100, 0x900}, {0x5000, 0x5040}}},
    };
}

class SpihexPackTest : public SpihexFlashTest, public ::testing::WithParamInterface<PackCase>
{
};

TEST_P(SpihexPackTest, FramesRegionsAndCrcs)
{
    const PackCase &c = GetParam();
    SpihexBuilder b;
    c.build(b);
    const QString path = b.write("fw.spihex");

    LogCapture logs;
    const Outcome out = run_writer(path, SpihexFlashWriter::MODE_PROGRAM);
    ASSERT_TRUE(out.ok) << int(out.failure);
    EXPECT_EQ(out.failure, SpihexFlashWriter::Failure::NONE);
    EXPECT_TRUE(logs.messages().isEmpty()) << logs.messages().join("|").toStdString();

    if (!c.frames.empty()) {
        ASSERT_EQ(out.frames.size(), c.frames.size());
        for (size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_EQ(out.frames[i].address, c.frames[i].first) << "frame " << i;
            EXPECT_EQ(out.frames[i].words, c.frames[i].second) << "frame " << i;
        }
    }
    EXPECT_EQ(spans(out), c.regions);
    check_against_model(out, b);
    check_scan_matches(path, out);

    // Every table the file gives passes the pre-flight.
    SpihexFlashWriter writer;
    EXPECT_TRUE(writer.check_file(path));
    EXPECT_EQ(writer.region_count(), int(c.regions.size()));
}

INSTANTIATE_TEST_SUITE_P(Files, SpihexPackTest, ::testing::ValuesIn(pack_cases()),
                         [](const ::testing::TestParamInfo<PackCase> &param) {
                             return std::string(param.param.name);
                         });

TEST_F(SpihexFlashTest, OneFullFrameCrcIsTheCrcOfIts2048Bytes)
{
    SpihexBuilder b;
    b.ela(0).run(0, 128, 16).eof();
    const Outcome out = run_writer(b.write("fw.spihex"), SpihexFlashWriter::MODE_PROGRAM);
    ASSERT_TRUE(out.ok);
    ASSERT_EQ(out.frames.size(), 1u);
    QByteArray image;
    for (quint32 a = 0; a < 0x800; ++a)
        image.append(char(b.flash().at(a)));
    EXPECT_EQ(out.frames[0].data, image);
    ASSERT_EQ(out.regions.size(), 1u);
    EXPECT_EQ(out.regions[0].crc, reference_crc32(image));
}

TEST_F(SpihexFlashTest, LastFrameOf33BytesIsPaddedToWholeWords)
{
    SpihexBuilder b;
    b.ela(0)
        .data(0x100, pattern(16, 1))
        .data(0x110, pattern(16, 2))
        .data(0x120, pattern(1, 3))
        .eof();
    const Outcome out = run_writer(b.write("fw.spihex"), SpihexFlashWriter::MODE_PROGRAM);
    ASSERT_TRUE(out.ok);
    ASSERT_EQ(out.frames.size(), 1u);
    EXPECT_EQ(out.frames[0].data.size(), 34); // a frame payload of 7 + 34 = 41 bytes
    EXPECT_EQ(out.frames[0].words, 17);
    EXPECT_EQ(quint8(out.frames[0].data[33]), 0xFF);
    EXPECT_EQ(quint8(out.frames[0].data[32]), b.flash().at(0x120));
}

TEST_F(SpihexFlashTest, ShortRecordThenGapKeepsLaterBytesAtTheirAddress)
{
    // Counting the next offset from the run length (16) would place the record at 0x30 at 0x28.
    SpihexBuilder b;
    b.ela(0)
        .data(0, pattern(16, 1))
        .data(0x10, pattern(16, 2))
        .data(0x20, pattern(8, 3))
        .data(0x30, pattern(16, 4))
        .eof();
    const Outcome out = run_writer(b.write("fw.spihex"), SpihexFlashWriter::MODE_PROGRAM);
    ASSERT_TRUE(out.ok);
    ASSERT_EQ(out.frames.size(), 1u);
    const QByteArray &d = out.frames[0].data;
    ASSERT_EQ(d.size(), 0x40);
    EXPECT_EQ(d.mid(0x28, 8), QByteArray(8, char(0xFF)));
    EXPECT_EQ(d.mid(0x30, 16), pattern(16, 4));
}

TEST_F(SpihexFlashTest, RecordThatDoesNotFitIsSplitAcrossTwoFrames)
{
    // 102 records of 20 bytes fill 2040 bytes; the 103rd gives 8 bytes to this frame and 12 to
    // the next, which starts right at 0x800.
    SpihexBuilder b;
    b.ela(0).run(0, 103, 20).eof();
    const Outcome out = run_writer(b.write("fw.spihex"), SpihexFlashWriter::MODE_PROGRAM);
    check_against_model(out, b);
    ASSERT_EQ(out.frames.size(), 2u);
    const QByteArray last = b.text().split('\n')[103].mid(9, 40); // the 103rd record's data
    EXPECT_EQ(out.frames[0].data.right(8).toHex().toUpper(), last.left(16));
    EXPECT_EQ(out.frames[1].address, 0x800u);
    EXPECT_EQ(out.frames[1].data.toHex().toUpper(), last.mid(16));
}

TEST_F(SpihexFlashTest, ExactlyFullFramesOf20ByteRecordsDoNotOverflow)
{
    // 2048 is not a multiple of 20, but a gap that fills the frame is fine.
    SpihexBuilder b;
    b.ela(0).run(0, 102, 20).eof();
    const Outcome out = run_writer(b.write("fw.spihex"), SpihexFlashWriter::MODE_PROGRAM);
    check_against_model(out, b);
}

// ---- sector erase: every touched sector, from the unrounded region start ----

struct EraseCase
{
    quint32 start;
    quint32 end;
    std::vector<quint32> addresses;
};

TEST(SpihexEraseAddresses, CoverEveryTouchedSector)
{
    const std::vector<EraseCase> cases = {
        {0x0, 0x2801, {0x0, 0x1000, 0x2000}},
        {0x10000, 0x12801, {0x10000, 0x11000, 0x12000}},
        {0x0, 0x1000, {0x0}},
        {0x0, 0x1001, {0x0, 0x1000}},
        {0x0, 0x800, {0x0}},
        // Starting inside a sector: one more step than the length alone needs.
        {0x100, 0x1100, {0x100, 0x1100}},
        {0xFFF, 0x1001, {0xFFF, 0x1FFF}},
        {0x20100, 0x20200, {0x20100}},
        {0x800, 0x3800, {0x800, 0x1800, 0x2800, 0x3800}},
        {0x400, 0x400, {}},
    };
    for (const EraseCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        FlashRegion r;
        r.start = c.start;
        r.end = c.end;
        const QVector<quint32> got = SpihexFlashWriter::erase_addresses(r);
        EXPECT_EQ(std::vector<quint32>(got.begin(), got.end()), c.addresses);
        // Independent check: the sectors erased are exactly those holding a region byte.
        std::set<quint32> touched, erased;
        for (quint32 a = c.start; a < c.end; ++a)
            touched.insert(a / 0x1000);
        for (quint32 a : got)
            erased.insert(a / 0x1000);
        EXPECT_EQ(erased, touched);
    }
}

TEST_F(SpihexFlashTest, RegionStartingInsideASectorErasesItsLastSector)
{
    SpihexBuilder b;
    b.ela(0).run(0x100, 256, 16).eof(); // [0x100, 0x1100)
    const Outcome out = run_writer(b.write("fw.spihex"), SpihexFlashWriter::MODE_SCAN);
    ASSERT_EQ(spans(out), (Spans{{0x100, 0x1100}}));
    const QVector<quint32> got = SpihexFlashWriter::erase_addresses(out.regions[0]);
    EXPECT_EQ(std::vector<quint32>(got.begin(), got.end()), (std::vector<quint32>{0x100, 0x1100}));
}

// ---- failures of the file ----

TEST_F(SpihexFlashTest, MissingFile)
{
    LogCapture logs;
    const Outcome out = run_writer("nothing.spihex", SpihexFlashWriter::MODE_SCAN);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.failure, SpihexFlashWriter::Failure::FILE_MISSING);
    EXPECT_EQ(tagged_texts(logs, "program_firmware"), QStringList{"spihex file not exists!"});
    EXPECT_EQ(logs.messages().size(), 1);
    EXPECT_TRUE(out.progress.empty());
}

TEST_F(SpihexFlashTest, NoEndRecord)
{
    SpihexBuilder b;
    b.ela(0).run(0, 130, 16);
    LogCapture logs;
    const Outcome out = run_writer(b.write("fw.spihex"), SpihexFlashWriter::MODE_PROGRAM);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.failure, SpihexFlashWriter::Failure::READ_ERROR);
    EXPECT_EQ(tagged_texts(logs, "program_firmware"), QStringList{"SpihexFile.readLine err"});
    EXPECT_EQ(out.frames.size(), 1u); // the full frame went out before the end was missed
}

TEST_F(SpihexFlashTest, EmptyFile)
{
    QFile f("fw.spihex");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    LogCapture logs;
    EXPECT_FALSE(run_writer("fw.spihex", SpihexFlashWriter::MODE_SCAN).ok);
    EXPECT_EQ(tagged_texts(logs, "program_firmware"), QStringList{"SpihexFile.readLine err"});
}

TEST_F(SpihexFlashTest, CrLfFileIsRefused)
{
    SpihexBuilder b;
    b.ela(0).run(0, 4, 16).eof();
    LogCapture logs;
    const Outcome out = run_writer(b.write("fw.spihex", "\r\n"), SpihexFlashWriter::MODE_SCAN);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.failure, SpihexFlashWriter::Failure::PARSE_ERROR);
    EXPECT_EQ(tagged_texts(logs, "spihex_data_parse"),
              QStringList{"str len err :  17  record len :  2"});
    EXPECT_EQ(tagged_texts(logs, "program_firmware"), QStringList{"spihex_data_parse err"});
    EXPECT_EQ(out.progress.size(), 1u); // progress for the line, then the refusal
}

TEST_F(SpihexFlashTest, EndRecordWithoutLineFeedIsAccepted)
{
    SpihexBuilder b;
    b.ela(0).run(0, 4, 16).eof();
    const Outcome out =
        run_writer(b.write("fw.spihex", "\n", true), SpihexFlashWriter::MODE_PROGRAM);
    check_against_model(out, b);
}

TEST_F(SpihexFlashTest, OverlongLineIsRefused)
{
    SpihexBuilder b;
    b.ela(0).line(QByteArray(":") + QByteArray(120, '0')).eof();
    LogCapture logs;
    SpihexFlashWriter writer;
    EXPECT_FALSE(writer.check_file(b.write("fw.spihex")));
    EXPECT_EQ(writer.failure(), SpihexFlashWriter::Failure::PARSE_ERROR);
    EXPECT_EQ(writer.refusal(), QStringLiteral("line 2 is no valid record: longer than the 98 "
                                               "characters a line may have"));
    // The reader refused the cut line before the parser could misread a piece of it.
    EXPECT_TRUE(tagged_texts(logs, "spihex_data_parse").isEmpty());
    EXPECT_EQ(tagged_texts(logs, "program_firmware"), QStringList{"spihex_data_parse err"});
}

TEST_F(SpihexFlashTest, LinesAfterTheEndRecordAreNotRead)
{
    SpihexBuilder b;
    b.ela(0).run(0, 4, 16).eof().line("garbage");
    const Outcome out = run_writer(b.write("fw.spihex"), SpihexFlashWriter::MODE_PROGRAM);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(int(out.progress.size()), b.lineCount() - 1);
}

TEST_F(SpihexFlashTest, RefusedFrameEndsTheRunAtOnce)
{
    SpihexBuilder b;
    b.ela(0).run(0, 400, 16).eof();
    LogCapture logs;
    const Outcome out = run_writer(b.write("fw.spihex"), SpihexFlashWriter::MODE_PROGRAM, 1);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.failure, SpihexFlashWriter::Failure::SINK_REFUSED);
    EXPECT_EQ(out.frames.size(), 2u);
    EXPECT_TRUE(logs.messages().isEmpty());
    // The refusal came at the line that filled the second frame.
    EXPECT_EQ(out.progress.size(), 1u + 256u);
}

TEST_F(SpihexFlashTest, ProgramModeWithoutSinkFails)
{
    SpihexBuilder b;
    b.ela(0).run(0, 4, 16).eof();
    SpihexFlashWriter writer;
    EXPECT_FALSE(writer.run(b.write("fw.spihex"), SpihexFlashWriter::MODE_PROGRAM));
    EXPECT_EQ(writer.failure(), SpihexFlashWriter::Failure::SINK_REFUSED);
}

TEST_F(SpihexFlashTest, ProgressOncePerLineUpToTheFileSize)
{
    SpihexBuilder b;
    b.ela(0).run(0, 300, 16).eof();
    const QString path = b.write("fw.spihex");
    const qint64 size = QFile(path).size();
    const Outcome out = run_writer(path, SpihexFlashWriter::MODE_SCAN);
    ASSERT_TRUE(out.ok);
    ASSERT_EQ(int(out.progress.size()), b.lineCount());
    qint64 last = 0;
    for (const auto &[pos, total] : out.progress) {
        EXPECT_EQ(total, size);
        EXPECT_GT(pos, last);
        last = pos;
    }
    EXPECT_EQ(last, size);
    // The first line is the extended address ":020000040000FE\n", 16 characters.
    EXPECT_EQ(out.progress.front().first, 16);
}

TEST_F(SpihexFlashTest, RunClearsTheTableOfTheRunBefore)
{
    SpihexBuilder two = separated_regions(2);
    SpihexBuilder one = separated_regions(1);
    SpihexFlashWriter writer;
    writer.set_frame_sink([](quint32, quint16, const quint8 *, int) { return true; });
    ASSERT_TRUE(writer.run(two.write("two.spihex"), SpihexFlashWriter::MODE_PROGRAM));
    ASSERT_EQ(writer.region_count(), 2);
    ASSERT_TRUE(writer.run(one.write("one.spihex"), SpihexFlashWriter::MODE_SCAN));
    ASSERT_EQ(writer.region_count(), 1);
    EXPECT_EQ(writer.region(0).crc, 0u);
    EXPECT_EQ(writer.regions()[1].end, 0u);
    EXPECT_FALSE(writer.run("missing.spihex", SpihexFlashWriter::MODE_SCAN));
    EXPECT_EQ(writer.region_count(), 0);
}

} // namespace
