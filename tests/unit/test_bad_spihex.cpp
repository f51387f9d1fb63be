// Bad radio firmware files against the pre-flight the upgrade runs before it sends anything:
// each is refused with its reason in words (and, for a file that is not read to its end, the
// flash programming's own log line), the worker's order
// (check, then program only when the check passed) never hands a frame to the link, and a
// 50 MiB file is read in bounded memory.
#include "App/spihexflash.h"
#include "testsupport.h"
#include "upgtestfiles.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>

namespace {

QByteArray ela(int upper)
{
    return spihex_record(4, 0, QByteArray(1, char(upper >> 8)) + char(upper & 0xFF)) + "\n";
}

QByteArray data_line(int offset, int n, int seed = 0)
{
    QByteArray d;
    for (int i = 0; i < n; ++i)
        d.append(char((seed + offset + i * 7) & 0xFF));
    return spihex_record(0, quint16(offset), d) + "\n";
}

const QByteArray kEnd = ":00000001FF\n";

// A file of whole frames: segment 0, two frames of 32-byte records.
QByteArray good_body()
{
    QByteArray f = ela(0);
    for (int off = 0; off < 4096; off += 32)
        f += data_line(off, 32);
    return f;
}

struct BadFile
{
    const char *name;
    std::function<QByteArray()> content;
    const char *logLine; // the flash programming's own line, or none
    const char *refusal; // part of the reason the pre-flight's one line gives
};

class BadSpihexTest : public TempDirTest, public ::testing::WithParamInterface<BadFile>
{
};

TEST_P(BadSpihexTest, RefusedBeforeAnyFrameWithOneClearLogLine)
{
    const BadFile &c = GetParam();
    {
        QFile f(QStringLiteral("fw.spihex"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_GT(f.write(c.content()), 0);
    }
    LogCapture log;
    int frames = 0;
    SpihexFlashWriter writer;
    writer.set_frame_sink([&](quint32, quint16, const quint8 *, int) {
        ++frames;
        return true;
    });
    // The worker's order: the pre-flight, and the program run only after it passed.
    const bool checked = writer.check_file(QStringLiteral("fw.spihex"));
    if (checked)
        writer.run(QStringLiteral("fw.spihex"), SpihexFlashWriter::MODE_PROGRAM);
    EXPECT_FALSE(checked);
    EXPECT_EQ(frames, 0);
    if (*c.logLine) {
        EXPECT_EQ(log.countContaining(QString::fromUtf8(c.logLine)), 1)
            << log.messages().join(QStringLiteral(" | ")).toStdString();
    } else {
        EXPECT_TRUE(log.messages().isEmpty());
    }
    EXPECT_TRUE(writer.refusal().contains(QString::fromUtf8(c.refusal)))
        << writer.refusal().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    BadFiles, BadSpihexTest,
    ::testing::Values(
        BadFile{"CrLf", [] { return QByteArray(good_body() + kEnd).replace("\n", "\r\n"); },
                "spihex_data_parse err", "line 1 is no valid record"},
        BadFile{"BadChecksumInTheMiddle",
                [] {
                    QByteArray line = data_line(4096, 32);
                    line[line.size() - 2] = line[line.size() - 2] == '0' ? '1' : '0';
                    return good_body() + line + data_line(4128, 32) + kEnd;
                },
                "spihex_data_parse err", "line 130 is no valid record"},
        BadFile{"ElevenRegions",
                [] {
                    QByteArray f;
                    for (int r = 0; r < 11; ++r)
                        f += ela(r * 2) + data_line(0, 16);
                    return f + kEnd;
                },
                "", "needs more than 10 flash regions"},
        BadFile{"TruncatedLastLine", [] { return good_body() + data_line(4096, 32).left(30); },
                "spihex_data_parse err", "is no valid record"},
        BadFile{"TruncatedEndRecord", [] { return good_body() + ":000000"; },
                "spihex_data_parse err", "is no valid record"},
        BadFile{"NoEndRecord", [] { return good_body(); }, "SpihexFile.readLine err",
                "no end-of-file record"},
        BadFile{"OnlyNulBytes", [] { return QByteArray(5000, '\0'); }, "spihex_data_parse err",
                "line 1 is no valid record: a NUL character inside the line"},
        // A line whose text up to a NUL looks like a whole record, with more records behind the
        // NUL in the same line: none of it may be read as a record.
        BadFile{"RecordCutShortByANul",
                [] {
                    return QByteArray(":020000040000FA\x18") + '\0' + "junk:020000040001F9\n" +
                           good_body() + kEnd;
                },
                "spihex_data_parse err", "line 1 is no valid record: a NUL character inside"},
        // Longer than the reader's 99 characters: its last characters would be read as a line of
        // their own.
        BadFile{"LineLongerThanTheReader",
                [] { return QByteArray(84, '0').prepend(':') + ":020000040001F9\n" + kEnd; },
                "spihex_data_parse err",
                "line 1 is no valid record: longer than the 98 characters a line may have"},
        BadFile{"ByteBehindTheLastChecksum", [] { return good_body() + ":00000001FF&"; },
                "spihex_data_parse err", "line 130 is no valid record"},
        BadFile{"OverlappingFrames",
                [] { return good_body() + ela(0) + data_line(0x100, 16) + kEnd; }, "",
                "frames overlap at 0x00000100"},
        BadFile{"NoDataAtAll", [] { return ela(0) + ela(1) + kEnd; }, "", "no data to program"},
        BadFile{"ShortExtendedLinearAddress",
                [] { return good_body() + spihex_record(4, 0, "\x01") + "\n" + kEnd; }, "",
                "extended linear address record of 1 bytes, not 2"}),
    [](const ::testing::TestParamInfo<BadFile> &param) { return std::string(param.param.name); });

// 50 MiB of well-formed records in contiguous segments, cut off in its last line: the whole
// file is read by the pre-flight, line by line, and memory stays flat.
class BigSpihexTest : public TempDirTest
{
};

TEST_F(BigSpihexTest, FiftyMebibyteFileIsReadLineByLineAndRefused)
{
    const qint64 target = 50LL * 1024 * 1024;
    {
        QFile f(QStringLiteral("big.spihex"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        qint64 size = 0;
        for (int seg = 0; size < target; ++seg) {
            QByteArray chunk = ela(seg);
            for (int off = 0; off < 0x10000; off += 32)
                chunk += data_line(off, 32, seg);
            ASSERT_EQ(f.write(chunk), chunk.size());
            size += chunk.size();
        }
        ASSERT_GT(f.write(data_line(0, 32).left(40)), 0);
    }
    ASSERT_GE(QFile(QStringLiteral("big.spihex")).size(), target);

    LogCapture log;
    const long rssBefore = rss_kib();
    int lines = 0;
    long rssPeak = rssBefore;
    SpihexFlashWriter writer;
    writer.set_progress_callback([&](qint64, qint64) {
        if (++lines % 65536 == 0)
            rssPeak = std::max(rssPeak, rss_kib());
    });
    EXPECT_FALSE(writer.check_file(QStringLiteral("big.spihex")));
    EXPECT_EQ(log.countContaining(QStringLiteral("spihex_data_parse err")), 1);
    EXPECT_GT(lines, 600000);
    // The image is never held whole: growth far below the file's 50 MiB.
    ASSERT_GT(rssBefore, 0);
    EXPECT_LT(rssPeak - rssBefore, 8 * 1024) << "RSS grew by " << (rssPeak - rssBefore) << " KiB";
}

} // namespace
