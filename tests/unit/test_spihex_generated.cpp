// Generated spihex files through the flash-frame writer: each program run against the
// independent flash model, and files laid out in whole 2 KiB frames against the frames the flash
// loader received before the packing was reworked.

#include "App/spihexflash.h"
#include "spihexmodel.h"
#include "testsupport.h"

#include <QByteArray>
#include <QString>

#include <random>
#include <string>

namespace {

using namespace spihexmodel;

class SpihexGeneratedTest : public TempDirTest
{
};

// ---- many generated files against the model ----

TEST_F(SpihexGeneratedTest, GeneratedFilesMatchTheModel)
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
            // Only a full table may stop a file made this way.
            EXPECT_EQ(pre.failure(), SpihexFlashWriter::Failure::TOO_MANY_REGIONS);
            continue;
        }
        const Outcome out = run_writer(path, SpihexFlashWriter::MODE_PROGRAM);
        check_against_model(out, b);
        check_scan_matches(path, out);
        ++checked;
    }
    EXPECT_GT(checked, 40);
}

// Any record length at any offset, records across 64 KiB, segments that start anywhere: every
// byte lands at its own address. Addresses only grow, so no two records write the same byte.
TEST_F(SpihexGeneratedTest, AnyLayoutMatchesTheModel)
{
    std::mt19937 rng(4711);
    int checked = 0;
    for (int fileNo = 0; fileNo < 200; ++fileNo) {
        SCOPED_TRACE("file " + std::to_string(fileNo));
        SpihexBuilder b;
        quint64 address = quint64(rng() % 0x30000);
        int upper = -1;
        const int records = 1 + int(rng() % 400);
        for (int r = 0; r < records; ++r) {
            const int n = 1 + int(rng() % 32);
            if (int(address >> 16) != upper || rng() % 128 == 0) {
                upper = int(address >> 16);
                b.ela(upper);
            }
            const quint64 offset = address - (quint64(upper) << 16);
            if (offset + quint64(n) > 0x10000 && rng() % 2) {
                // Crossing 64 KiB inside one record is linear; or stop at the boundary.
                address = (quint64(upper) + 1) << 16;
                continue;
            }
            b.data(int(offset), pattern(n, int(rng() % 251)));
            address += quint64(n);
            const unsigned pick = rng() % 32;
            if (pick < 3)
                address += 1 + rng() % 64; // a gap inside a frame, perhaps to an odd address
            else if (pick == 3 && rng() % 4 == 0)
                address += rng() % 0x3000; // a gap that may pass a frame or a sector
        }
        b.eof();
        ASSERT_FALSE(b.writes_twice());
        const QString path = b.write("gen.spihex");
        SpihexFlashWriter pre;
        if (!pre.check_file(path)) {
            // A full table, or a frame at an odd address whose whole-word padding byte opens a
            // sector no record writes; nothing else may stop a file made this way.
            const bool oddPadding = pre.failure() == SpihexFlashWriter::Failure::UNSAFE_LAYOUT &&
                                    pre.refusal().startsWith("the erase would wipe");
            EXPECT_TRUE(pre.failure() == SpihexFlashWriter::Failure::TOO_MANY_REGIONS || oddPadding)
                << pre.refusal().toStdString();
            continue;
        }
        const Outcome out = run_writer(path, SpihexFlashWriter::MODE_PROGRAM);
        check_against_model(out, b);
        check_scan_matches(path, out);
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

// Files laid out in whole 2 KiB frames (every frame starts on a 2 KiB boundary, and every
// segment but the last ends on one): the frames, regions, CRCs and erase list the flash loader
// receives are exactly those it received before the packing was reworked.
TEST_F(SpihexGeneratedTest, AlignedFilesPackExactlyAsBefore)
{
    std::mt19937 rng(1291);
    for (int fileNo = 0; fileNo < 80; ++fileNo) {
        SCOPED_TRACE("file " + std::to_string(fileNo));
        SpihexBuilder b;
        const int segments = 1 + int(rng() % 3);
        int upper = int(rng() % 3);
        for (int s = 0; s < segments; ++s) {
            b.ela(upper);
            const int size = (rng() % 2) ? 16 : 32;
            const bool lastSegment = s + 1 == segments;
            // The 2 KiB frame the segment starts in; at most 8 + 3 × 5 frames later it still ends
            // well inside its 64 KiB.
            int frame = int(rng() % 8);
            const int blocks = 1 + int(rng() % 3);
            for (int k = 0; k < blocks; ++k) {
                const bool lastBlock = lastSegment && k + 1 == blocks;
                // Whole frames, except where a gap follows inside the segment or the file ends.
                const int frames = 1 + int(rng() % 3);
                int bytes = frames * 2048;
                if (rng() % 2 && (k + 1 < blocks || lastBlock))
                    bytes -= size * int(1 + rng() % 20);
                int offset = frame * 2048;
                const int end = offset + bytes;
                while (offset < end) {
                    const int n = std::min(size, end - offset);
                    b.data(offset, pattern(n, int(rng() % 251)));
                    offset += n;
                    if (rng() % 40 == 0 && offset % 2048 != 0 &&
                        (offset % 2048) + 2 * size < 2048 && offset + size < end)
                        offset += size; // a gap inside a frame
                }
                frame += frames + int(rng() % 3);
            }
            upper += 1 + int(rng() % 2);
        }
        b.eof();
        const QString path = b.write("aligned.spihex");

        std::vector<SentFrame> before;
        Spans beforeRegions;
        ASSERT_TRUE(legacy_pack(b.records(), before, beforeRegions));
        SpihexFlashWriter pre;
        ASSERT_TRUE(pre.check_file(path)) << pre.refusal().toStdString();
        const Outcome out = run_writer(path, SpihexFlashWriter::MODE_PROGRAM);
        ASSERT_TRUE(out.ok);
        ASSERT_EQ(out.frames.size(), before.size());
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(out.frames[i].address, before[i].address) << "frame " << i;
            EXPECT_EQ(out.frames[i].words, before[i].words) << "frame " << i;
            EXPECT_TRUE(out.frames[i].data == before[i].data) << "frame " << i;
        }
        ASSERT_EQ(spans(out), beforeRegions);
        // The CRC of each region is the CRC of the frames that tile it.
        size_t next = 0;
        for (const FlashRegion &r : out.regions) {
            QByteArray bytes;
            while (next < before.size() && before[next].address < r.end)
                bytes += before[next++].data;
            EXPECT_EQ(r.crc, reference_crc32(bytes));
        }
        check_against_model(out, b);
    }
}

} // namespace
