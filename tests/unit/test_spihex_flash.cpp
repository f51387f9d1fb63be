// The spihex flash-frame writer in scan and program mode over small spihex files made by the
// test. Every program run is checked against an independent model: the flash bytes the records
// describe, the frames applied to an erased flash, and a bitwise CRC-32 over each region.

#include "App/spihexflash.h"
#include "testsupport.h"
#include "upgtestfiles.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// ---- building spihex files, and the flash content they describe ----

QByteArray pattern(int n, int seed)
{
    QByteArray d;
    for (int i = 0; i < n; ++i)
        d.append(char((seed * 31 + i * 13 + (i >> 4)) & 0xFF));
    return d;
}

class SpihexBuilder
{
public:
    SpihexBuilder &ela(int upper)
    {
        _upper = quint32(upper);
        return line(spihex_record(4, 0, QByteArray(1, char(upper >> 8)) + char(upper & 0xFF)));
    }
    SpihexBuilder &data(int offset, const QByteArray &bytes)
    {
        for (int i = 0; i < bytes.size(); ++i)
            _flash[(_upper << 16) + quint32(offset) + quint32(i)] = quint8(bytes[i]);
        return line(spihex_record(0, quint16(offset), bytes));
    }
    // count records of size bytes each, back to back from offset
    SpihexBuilder &run(int offset, int count, int size)
    {
        for (int i = 0; i < count; ++i)
            data(offset + i * size, pattern(size, _seed++));
        return *this;
    }
    SpihexBuilder &line(const QByteArray &text)
    {
        _lines.append(text);
        return *this;
    }
    SpihexBuilder &eof() { return line(":00000001FF"); }

    // Lines joined with the given line end; the last line gets one too unless bareLast.
    QByteArray text(const QByteArray &lineEnd = "\n", bool bareLast = false) const
    {
        QByteArray out;
        for (int i = 0; i < _lines.size(); ++i) {
            out += _lines[i];
            if (!(bareLast && i == _lines.size() - 1))
                out += lineEnd;
        }
        return out;
    }
    QString write(const QString &name, const QByteArray &lineEnd = "\n",
                  bool bareLast = false) const
    {
        QFile f(name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text(lineEnd, bareLast));
        f.close();
        return name;
    }
    const std::map<quint32, quint8> &flash() const { return _flash; }
    int lineCount() const { return _lines.size(); }

private:
    QList<QByteArray> _lines;
    quint32 _upper = 0;
    int _seed = 1;
    std::map<quint32, quint8> _flash; // what the records put where
};

// ---- an independent model of the flash loader ----

quint32 reference_crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

struct SentFrame
{
    quint32 address;
    int words;
    QByteArray data;
};

struct Outcome
{
    bool ok = false;
    SpihexFlashWriter::Failure failure = SpihexFlashWriter::Failure::NONE;
    std::vector<SentFrame> frames;
    std::vector<FlashRegion> regions;
    std::vector<std::pair<qint64, qint64>> progress;
};

Outcome run_writer(const QString &path, int mode, int refuseFrame = -1)
{
    Outcome out;
    SpihexFlashWriter writer;
    writer.set_progress_callback(
        [&](qint64 pos, qint64 size) { out.progress.emplace_back(pos, size); });
    writer.set_frame_sink([&](quint32 address, quint16 words, const quint8 *data, int len) {
        out.frames.push_back(
            {address, words, QByteArray(reinterpret_cast<const char *>(data), len)});
        return int(out.frames.size()) - 1 != refuseFrame;
    });
    out.ok = writer.run(path, mode);
    out.failure = writer.failure();
    for (int i = 0; i < writer.region_count(); ++i)
        out.regions.push_back(writer.region(i));
    return out;
}

// Checks a successful program run against the records: frame shapes, every record byte at its
// own address, nothing programmed twice, padding only 0xFF, every byte of every region
// programmed, and each region's CRC equal to the CRC-32 of the flash over [start, end).
void check_against_model(const Outcome &out, const SpihexBuilder &file)
{
    ASSERT_TRUE(out.ok);
    std::map<quint32, quint8> flash;
    for (size_t i = 0; i < out.frames.size(); ++i) {
        const SentFrame &f = out.frames[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(f.words * 2, f.data.size());
        EXPECT_GT(f.data.size(), 0);
        if (i + 1 < out.frames.size()) {
            EXPECT_EQ(f.data.size(), 2048); // only the last frame is shorter
            EXPECT_EQ(f.words, 1024);
        }
        for (int k = 0; k < f.data.size(); ++k) {
            const quint32 addr = f.address + quint32(k);
            EXPECT_EQ(flash.count(addr), 0u) << "programmed twice: " << addr;
            flash[addr] = quint8(f.data[k]);
        }
    }
    for (const auto &[addr, value] : file.flash()) {
        ASSERT_EQ(flash.count(addr), 1u) << "never programmed: " << addr;
        ASSERT_EQ(flash.at(addr), value) << "wrong byte at " << addr;
    }
    for (const auto &[addr, value] : flash) {
        if (file.flash().count(addr) == 0) {
            ASSERT_EQ(value, 0xFF) << "padding at " << addr;
        }
    }

    quint64 covered = 0;
    for (const FlashRegion &r : out.regions) {
        SCOPED_TRACE("region " + std::to_string(r.start));
        ASSERT_LT(r.start, r.end);
        QByteArray bytes;
        for (quint32 a = r.start; a < r.end; ++a) {
            ASSERT_EQ(flash.count(a), 1u) << "region byte never programmed: " << a;
            bytes.append(char(flash.at(a)));
        }
        EXPECT_EQ(r.crc, reference_crc32(bytes));
        covered += r.end - r.start;
    }
    EXPECT_EQ(covered, flash.size()); // regions cover the frames exactly
}

// Scan mode gives the same table without CRCs and sends nothing.
void check_scan_matches(const QString &path, const Outcome &program)
{
    const Outcome scan = run_writer(path, SpihexFlashWriter::MODE_SCAN);
    ASSERT_TRUE(scan.ok);
    EXPECT_TRUE(scan.frames.empty());
    ASSERT_EQ(scan.regions.size(), program.regions.size());
    for (size_t i = 0; i < scan.regions.size(); ++i) {
        EXPECT_EQ(scan.regions[i].start, program.regions[i].start);
        EXPECT_EQ(scan.regions[i].end, program.regions[i].end);
        EXPECT_EQ(scan.regions[i].crc, 0u);
    }
}

std::vector<std::pair<quint32, quint32>> spans(const Outcome &out)
{
    std::vector<std::pair<quint32, quint32>> v;
    for (const FlashRegion &r : out.regions)
        v.emplace_back(r.start, r.end);
    return v;
}

using Spans = std::vector<std::pair<quint32, quint32>>;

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
        // A segment's unfilled tail goes out padded to a full frame.
        {"segment_tail_padded",
         [](SpihexBuilder &b) { b.ela(0).run(0x1000, 4, 16).ela(3).run(0, 4, 16).eof(); },
         {{0x1000, 1024}, {0x30000, 32}},
         {{0x1000, 0x1800}, {0x30000, 0x30040}}},
        // Segment addresses and start addresses are skipped.
        {"other_types_skipped",
         [](SpihexBuilder &b) {
             b.ela(0)
                 .line(spihex_record(2, 0, QByteArray("\x10\x00", 2)))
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
        // ... and after a partly filled segment followed by one exactly 0x10000 further.
        {"mended_partial_segment_then_next",
         [](SpihexBuilder &b) { b.ela(0).run(0, 16, 16).ela(1).run(0, 16, 16).eof(); },
         {{0, 1024}, {0x10000, 128}},
         {{0, 0x800}, {0x10000, 0x10100}}},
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
                         [](const ::testing::TestParamInfo<PackCase> &info) {
                             return std::string(info.param.name);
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

TEST_F(SpihexFlashTest, RecordsOverflowingAFrameFail)
{
    // 102 records of 20 bytes fill 2040 bytes; the 103rd does not fit.
    SpihexBuilder b;
    b.ela(0).run(0, 103, 20).eof();
    const QString path = b.write("fw.spihex");
    for (int mode : {int(SpihexFlashWriter::MODE_SCAN), int(SpihexFlashWriter::MODE_PROGRAM)}) {
        SCOPED_TRACE(mode);
        LogCapture logs;
        const Outcome out = run_writer(path, mode);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.failure, SpihexFlashWriter::Failure::FRAME_OVERFLOW);
        EXPECT_TRUE(out.frames.empty());
        EXPECT_TRUE(logs.messages().isEmpty()); // the caller reports the step's failure
    }
    LogCapture logs;
    SpihexFlashWriter writer;
    EXPECT_FALSE(writer.check_file(path));
    EXPECT_EQ(tagged_texts(logs, "check_file"),
              QStringList{"spihex record overflows its program frame"});
}

TEST_F(SpihexFlashTest, ExactlyFullFramesOf20ByteRecordsDoNotOverflow)
{
    // 2048 is not a multiple of 20, but a gap that fills the frame is fine.
    SpihexBuilder b;
    b.ela(0).run(0, 102, 20).eof();
    const Outcome out = run_writer(b.write("fw.spihex"), SpihexFlashWriter::MODE_PROGRAM);
    check_against_model(out, b);
}

// ---- region table capacity and overlaps: refused by the pre-flight ----

SpihexBuilder separated_regions(int count)
{
    SpihexBuilder b;
    b.ela(0);
    for (int i = 0; i < count; ++i)
        b.run(i * 0x1000, 2, 16);
    b.eof();
    return b;
}

TEST_F(SpihexFlashTest, TenRegionsFitTheTable)
{
    SpihexBuilder b = separated_regions(10);
    const QString path = b.write("fw.spihex");
    const Outcome out = run_writer(path, SpihexFlashWriter::MODE_PROGRAM);
    ASSERT_EQ(out.regions.size(), 10u);
    check_against_model(out, b);
    SpihexFlashWriter writer;
    EXPECT_TRUE(writer.check_file(path));
}

TEST_F(SpihexFlashTest, ElevenRegionsAreRefusedBeforeAnythingIsSent)
{
    SpihexBuilder b = separated_regions(11);
    const QString path = b.write("fw.spihex");
    {
        const Outcome out = run_writer(path, SpihexFlashWriter::MODE_SCAN);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.failure, SpihexFlashWriter::Failure::TOO_MANY_REGIONS);
        EXPECT_EQ(out.regions.size(), 10u);
    }
    LogCapture logs;
    SpihexFlashWriter writer;
    EXPECT_FALSE(writer.check_file(path));
    EXPECT_EQ(logs.messages().size(), 1);
    EXPECT_EQ(tagged_texts(logs, "check_file"),
              QStringList{"spihex file needs more than 10 flash regions"});
}

struct OverlapCase
{
    const char *name;
    std::function<void(SpihexBuilder &)> build;
    const char *log;
};

std::ostream &operator<<(std::ostream &os, const OverlapCase &c)
{
    return os << c.name;
}

class SpihexOverlapTest : public SpihexFlashTest, public ::testing::WithParamInterface<OverlapCase>
{
};

TEST_P(SpihexOverlapTest, RefusedByThePreflight)
{
    SpihexBuilder b;
    GetParam().build(b);
    const QString path = b.write("fw.spihex");
    // The run itself packs the file; only the pre-flight sees that it cannot verify.
    EXPECT_TRUE(run_writer(path, SpihexFlashWriter::MODE_SCAN).ok);
    LogCapture logs;
    SpihexFlashWriter writer;
    EXPECT_FALSE(writer.check_file(path));
    EXPECT_EQ(logs.messages().size(), 1);
    EXPECT_EQ(tagged_texts(logs, "check_file"), QStringList{GetParam().log});
}

INSTANTIATE_TEST_SUITE_P(
    Files, SpihexOverlapTest,
    ::testing::Values(
        OverlapCase{"same_segment_twice",
                    [](SpihexBuilder &b) { b.ela(0).run(0, 8, 16).ela(0).run(0x40, 8, 16).eof(); },
                    "spihex frames overlap : 0x00000040"},
        // The padding of a segment's last frame lies under the next segment's data.
        OverlapCase{
            "padding_under_next_segment",
            [](SpihexBuilder &b) { b.ela(0).run(0xFF00, 4, 16).ela(1).run(0, 4, 16).eof(); },
            "spihex frames overlap : 0x00010000"},
        // Going back inside one segment.
        OverlapCase{"backwards_in_segment",
                    [](SpihexBuilder &b) { b.ela(0).run(0x100, 8, 16).run(0xF0, 2, 16).eof(); },
                    "spihex frames overlap : 0x00000100"},
        OverlapCase{"backwards_after_full_frame",
                    [](SpihexBuilder &b) { b.ela(0).run(0, 128, 16).run(0x7F0, 1, 16).eof(); },
                    "spihex frames overlap : 0x000007f0"}),
    [](const ::testing::TestParamInfo<OverlapCase> &info) { return std::string(info.param.name); });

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
    EXPECT_FALSE(run_writer(b.write("fw.spihex"), SpihexFlashWriter::MODE_SCAN).ok);
    EXPECT_EQ(tagged_texts(logs, "spihex_data_parse"),
              QStringList{"str len err :  99  record len :  0"});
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

// ---- many generated files against the model ----

TEST_F(SpihexFlashTest, GeneratedFilesMatchTheModel)
{
    std::mt19937 rng(20260917);
    int checked = 0;
    for (int fileNo = 0; fileNo < 60; ++fileNo) {
        SCOPED_TRACE("file " + std::to_string(fileNo));
        SpihexBuilder b;
        // Laid out as real images are: records of one size that divides a frame, on offsets of
        // that size; a block may end in a shorter record, and blocks are separated by gaps.
        const int segments = 1 + int(rng() % 3);
        int upper = int(rng() % 4);
        for (int s = 0; s < segments; ++s) {
            b.ela(upper);
            const int size = (rng() % 2) ? 16 : 32;
            int offset = size * int(rng() % 64);
            const int records = 1 + int(rng() % 300);
            for (int r = 0; r < records && offset < 0xE000; ++r) {
                const bool shortRecord = rng() % 16 == 0;
                const int n = shortRecord ? 1 + int(rng() % (size - 1)) : size;
                b.data(offset, pattern(n, int(rng() % 251)));
                offset += size;
                const unsigned pick = rng() % 128;
                if (pick < 8)
                    offset += size * (1 + int(rng() % 4)); // a gap inside a frame
                else if (pick == 8)
                    offset += size * int(rng() % 200); // a gap that may pass a frame
            }
            upper += 1 + int(rng() % 2);
        }
        b.eof();
        const QString path = b.write("gen.spihex");
        SpihexFlashWriter pre;
        LogCapture logs;
        if (!pre.check_file(path)) {
            // Only a full table or an overflowing record may stop a file made this way.
            EXPECT_TRUE(pre.failure() == SpihexFlashWriter::Failure::TOO_MANY_REGIONS ||
                        pre.failure() == SpihexFlashWriter::Failure::FRAME_OVERFLOW);
            continue;
        }
        const Outcome out = run_writer(path, SpihexFlashWriter::MODE_PROGRAM);
        check_against_model(out, b);
        check_scan_matches(path, out);
        ++checked;
    }
    EXPECT_GT(checked, 40);
}

} // namespace
