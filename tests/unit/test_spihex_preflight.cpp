// The pre-flight check of the spihex flash-frame writer: every file that could not end in a
// correct radio flash is refused before anything is sent, with the reason in words for the one
// log line the caller writes.

#include "App/spihexflash.h"
#include "spihexmodel.h"
#include "testsupport.h"

#include <QByteArray>
#include <QString>

#include <string>

namespace {

using namespace spihexmodel;

class SpihexPreflightTest : public TempDirTest
{
};

// ---- region table capacity and overlaps: refused by the pre-flight ----

TEST_F(SpihexPreflightTest, TenRegionsFitTheTable)
{
    SpihexBuilder b = separated_regions(10);
    const QString path = b.write("fw.spihex");
    const Outcome out = run_writer(path, SpihexFlashWriter::MODE_PROGRAM);
    ASSERT_EQ(out.regions.size(), 10u);
    check_against_model(out, b);
    SpihexFlashWriter writer;
    EXPECT_TRUE(writer.check_file(path));
}

TEST_F(SpihexPreflightTest, ElevenRegionsAreRefusedBeforeAnythingIsSent)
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
    EXPECT_TRUE(logs.messages().isEmpty()); // the caller writes the one line, with the file
    EXPECT_EQ(writer.refusal(), QStringLiteral("needs more than 10 flash regions"));
}

// ---- files the pre-flight refuses: no frame may be sent for them ----

struct RefusalCase
{
    const char *name;
    std::function<void(SpihexBuilder &)> build;
    SpihexFlashWriter::Failure failure;
    const char *refusal;
    bool runPasses; // the plain run packs the file; only the pre-flight sees the fault
};

std::ostream &operator<<(std::ostream &os, const RefusalCase &c)
{
    return os << c.name;
}

class SpihexRefusalTest : public SpihexPreflightTest,
                          public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(SpihexRefusalTest, RefusedByThePreflightWithoutALogLineOfItsOwn)
{
    const RefusalCase &c = GetParam();
    SpihexBuilder b;
    c.build(b);
    const QString path = b.write("fw.spihex");
    const Outcome out = run_writer(path, SpihexFlashWriter::MODE_SCAN);
    EXPECT_EQ(out.ok, c.runPasses);
    LogCapture logs;
    SpihexFlashWriter writer;
    EXPECT_FALSE(writer.check_file(path));
    EXPECT_TRUE(logs.messages().isEmpty()) << logs.messages().join("|").toStdString();
    EXPECT_EQ(writer.failure(), c.failure);
    EXPECT_EQ(writer.refusal(), QString::fromUtf8(c.refusal));
    if (!c.runPasses) {
        // A program run refuses the file at the same record, before the frame it lies in goes.
        const Outcome program = run_writer(path, SpihexFlashWriter::MODE_PROGRAM);
        EXPECT_FALSE(program.ok);
        EXPECT_EQ(program.failure, c.failure);
    }
}

using F = SpihexFlashWriter::Failure;

INSTANTIATE_TEST_SUITE_P(
    Files, SpihexRefusalTest,
    ::testing::Values(
        RefusalCase{"same_segment_twice",
                    [](SpihexBuilder &b) { b.ela(0).run(0, 8, 16).ela(0).run(0x40, 8, 16).eof(); },
                    F::UNSAFE_LAYOUT, "frames overlap at 0x00000040", true},
        // Going back inside one segment, under the frame padded out to its full size.
        RefusalCase{"backwards_in_segment",
                    [](SpihexBuilder &b) { b.ela(0).run(0x100, 8, 16).run(0xF0, 2, 16).eof(); },
                    F::UNSAFE_LAYOUT, "frames overlap at 0x00000100", true},
        RefusalCase{"backwards_after_full_frame",
                    [](SpihexBuilder &b) { b.ela(0).run(0, 128, 16).run(0x7F0, 1, 16).eof(); },
                    F::UNSAFE_LAYOUT, "frames overlap at 0x000007f0", true},
        // The wrapped offset lands on data already programmed at 0x0000.
        RefusalCase{"wrapped_offset_onto_data",
                    [](SpihexBuilder &b) {
                        b.ela(0).run(0, 2, 16).data(0xFFF0, pattern(16, 9));
                        b.data(0x0000, pattern(16, 8)).eof();
                    },
                    F::UNSAFE_LAYOUT, "frames overlap at 0x00000000", true},
        // A frame at an odd address whose whole-word padding byte is the first of a sector no
        // record writes.
        RefusalCase{"padding_byte_in_an_unwritten_sector",
                    [](SpihexBuilder &b) { b.ela(0).data(0xFFD, pattern(3, 1)).eof(); },
                    F::UNSAFE_LAYOUT,
                    "the erase would wipe the sector at 0x00001000, which no record writes", true},
        // Nothing to program.
        RefusalCase{"only_an_end_record", [](SpihexBuilder &b) { b.eof(); }, F::NO_DATA,
                    "no data to program", true},
        RefusalCase{
            "only_address_records",
            [](SpihexBuilder &b) { b.ela(0).ela(1).record(5, 0, QByteArray(4, '\0')).eof(); },
            F::NO_DATA, "no data to program", true},
        RefusalCase{"only_empty_data_records",
                    [](SpihexBuilder &b) { b.ela(0).record(0, 0x100, {}).record(0, 0, {}).eof(); },
                    F::NO_DATA, "no data to program", true},
        // Address records the writer cannot honour.
        RefusalCase{"extended_linear_address_of_one_byte",
                    [](SpihexBuilder &b) {
                        b.ela(0).run(0, 4, 16).record(4, 0, QByteArray(1, '\x01')).run(0, 4, 16);
                        b.eof();
                    },
                    F::BAD_ADDRESS, "line 6: extended linear address record of 1 bytes, not 2",
                    false},
        RefusalCase{"extended_linear_address_of_four_bytes",
                    [](SpihexBuilder &b) {
                        b.record(4, 0, QByteArray("\x00\x01\x00\x00", 4)).run(0, 4, 16).eof();
                    },
                    F::BAD_ADDRESS, "line 1: extended linear address record of 4 bytes, not 2",
                    false},
        RefusalCase{"extended_linear_address_without_bytes",
                    [](SpihexBuilder &b) { b.record(4, 0, {}).run(0, 4, 16).eof(); },
                    F::BAD_ADDRESS, "line 1: extended linear address record of 0 bytes, not 2",
                    false},
        RefusalCase{"extended_segment_address_non_zero",
                    [](SpihexBuilder &b) {
                        b.ela(0).record(2, 0, QByteArray("\x10\x00", 2)).run(0, 4, 16).eof();
                    },
                    F::BAD_ADDRESS, "line 2: extended segment address record with a non-zero base",
                    false},
        RefusalCase{"extended_segment_address_of_one_byte",
                    [](SpihexBuilder &b) {
                        b.ela(0).record(2, 0, QByteArray(1, '\0')).run(0, 4, 16).eof();
                    },
                    F::BAD_ADDRESS, "line 2: extended segment address record of 1 bytes, not 2",
                    false},
        RefusalCase{"data_past_four_gibibytes",
                    [](SpihexBuilder &b) { b.ela(0xFFFF).run(0xFFF0, 1, 32).eof(); },
                    F::BAD_ADDRESS, "line 2: data past the end of the 32-bit address space",
                    false}),
    [](const ::testing::TestParamInfo<RefusalCase> &param) {
        return std::string(param.param.name);
    });

} // namespace
