// The spihex line parser and the flash-frame writer on whole files.
//
// Besides "no crash, no sanitizer report", every file that passes the pre-flight check must
// also pass a program run, and that run must agree with the check: the same regions, frames
// that tile each region exactly from start to end, and each region's CRC-32 equal to the
// CRC-32 of the bytes the sink received for it. These are the facts the flash verification
// relies on. Against an independent reading of the file's records it must also hold that every
// byte programmed is at the address its record names (anything else programmed is 0xFF
// padding), every record byte is programmed exactly once, and no sector is erased that no
// record writes.
#include "App/rtxcrc.h"
#include "App/spihex.h"
#include "App/spihexflash.h"
#include "fuzzsupport.h"

#include <QByteArray>
#include <QList>
#include <QVector>

#include <cstring>
#include <map>
#include <set>

namespace {

struct SentFrame
{
    quint32 address;
    QByteArray data;
};

void check_single_line(const uint8_t *data, size_t size)
{
    // The parser sees at most 99 characters and the NUL, as the file reader hands them over.
    char line[100];
    const size_t n = size < 99 ? size : 99;
    std::memcpy(line, data, n);
    line[n] = '\0';
    hex_record_t record;
    if (spihex_data_parse(line, &record)) {
        FUZZ_CHECK(record.start == ':');
        FUZZ_CHECK(record.count <= 32);
        FUZZ_CHECK(record.type <= HEX_TYPE_START_LINEAR_ADDR);
        quint8 sum = record.count + quint8(record.address >> 8) + quint8(record.address) +
                     record.type + record.checksum;
        for (int i = 0; i < record.count; ++i)
            sum += record.data[i];
        FUZZ_CHECK(sum == 0);
    }
}

// How the model reads a file's lines.
enum class Lines
{
    ACCEPTED,    // every line up to the end-of-file record is a record
    REFUSED,     // some line is not (or the end-of-file record is missing)
    DOUBLE_WRITE // accepted, but some address is written twice
};

// What the records of a file put where, read independently of the writer: the lines up to the
// end-of-file record, each data byte at (upper << 16) + offset + its index, upper taken from the
// last extended linear address record. A line is its text and its line feed; it is refused when
// it holds a NUL or is longer than the reader's 99 characters, and only the last line of the
// file may lack its line feed.
Lines record_bytes(const QByteArray &content, std::map<quint64, quint8> &flash)
{
    quint64 upper = 0;
    bool once = true;
    for (int from = 0; from < content.size();) {
        const int lineFeed = content.indexOf('\n', from);
        const QByteArray line =
            content.mid(from, lineFeed < 0 ? content.size() - from : lineFeed - from + 1);
        from += line.size();
        hex_record_t record;
        if (line.size() > 99 || line.contains('\0') ||
            !spihex_data_parse(line.constData(), &record))
            return Lines::REFUSED;
        if (record.type == HEX_TYPE_END_OF_FILE)
            return once ? Lines::ACCEPTED : Lines::DOUBLE_WRITE;
        if (record.type == HEX_TYPE_EXT_LINEAR_ADDR && record.count == 2)
            upper = quint64(record.data[0]) << 8 | record.data[1];
        if (record.type != HEX_TYPE_DATA)
            continue;
        for (int i = 0; i < record.count; ++i) {
            const quint64 at = (upper << 16) + record.address + quint64(i);
            once = once && flash.count(at) == 0;
            flash[at] = record.data[i];
        }
    }
    return Lines::REFUSED;
}

// Whether the writer stopped at a line it could not read as a record.
bool refused_a_line(const SpihexFlashWriter &writer)
{
    return writer.failure() == SpihexFlashWriter::Failure::PARSE_ERROR ||
           writer.failure() == SpihexFlashWriter::Failure::READ_ERROR;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz_init_quiet();
    fuzz_absolute_args(argc, argv);
    fuzz_workdir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    check_single_line(data, size);

    const QString path = QStringLiteral("fw.spihex");
    if (!fuzz_write_file(path, data, size))
        return 0;

    SpihexFlashWriter checker;
    const bool checked = checker.check_file(path);
    FUZZ_CHECK(checker.region_count() >= 0 &&
               checker.region_count() <= SpihexFlashWriter::MAX_REGIONS);

    QVector<SentFrame> frames;
    SpihexFlashWriter writer;
    qint64 lastPos = -1;
    writer.set_progress_callback([&](qint64 pos, qint64 fileSize) {
        FUZZ_CHECK(pos > lastPos && pos <= fileSize);
        lastPos = pos;
    });
    writer.set_frame_sink([&](quint32 address, quint16 words, const quint8 *bytes, int len) {
        FUZZ_CHECK(len > 0 && len <= SpihexFlashWriter::FRAME_DATA_MAX && len % 2 == 0);
        FUZZ_CHECK(words == len / 2);
        frames.append({address, QByteArray(reinterpret_cast<const char *>(bytes), len)});
        return true;
    });
    const bool programmed = writer.run(path, SpihexFlashWriter::MODE_PROGRAM);

    // The writer and the model read the lines alike: a file whose lines the model refuses is
    // refused by both runs, and a run that stops at a line stops at one the model refuses.
    std::map<quint64, quint8> expected;
    const Lines lines =
        record_bytes(QByteArray(reinterpret_cast<const char *>(data), int(size)), expected);
    if (lines == Lines::REFUSED)
        FUZZ_CHECK(!checked && !programmed);
    if (refused_a_line(checker) || refused_a_line(writer))
        FUZZ_CHECK(lines == Lines::REFUSED);
    if (!checked)
        return 0;

    FUZZ_CHECK(programmed);
    FUZZ_CHECK(writer.region_count() == checker.region_count());

    // Every byte programmed where its record says, every record byte programmed once.
    FUZZ_CHECK(lines == Lines::ACCEPTED);
    FUZZ_CHECK(!expected.empty());
    std::set<quint64> programmedAt;
    std::set<quint64> written; // sectors some record writes
    for (const auto &entry : expected)
        written.insert(entry.first / SpihexFlashWriter::SECTOR_SIZE);
    for (const SentFrame &f : frames) {
        for (int k = 0; k < f.data.size(); ++k) {
            const quint64 at = quint64(f.address) + quint64(k);
            FUZZ_CHECK(programmedAt.insert(at).second);
            const auto it = expected.find(at);
            FUZZ_CHECK(quint8(f.data[k]) == (it == expected.end() ? 0xFF : it->second));
        }
    }
    for (const auto &entry : expected)
        FUZZ_CHECK(programmedAt.count(entry.first) == 1);
    int next = 0;
    for (int r = 0; r < writer.region_count(); ++r) {
        const FlashRegion p = writer.region(r);
        const FlashRegion s = checker.region(r);
        FUZZ_CHECK(p.start == s.start && p.end == s.end);
        FUZZ_CHECK(p.start < p.end);
        // The region's frames follow one another without a gap, from start to end.
        quint32 at = p.start;
        quint32 crc = RTX_CRC32_INIT;
        while (next < frames.size() && at != p.end) {
            const SentFrame &f = frames[next];
            FUZZ_CHECK(f.address == at);
            crc = rtx_crc32_fold(crc, reinterpret_cast<const quint8 *>(f.data.constData()),
                                 f.data.size());
            at += quint32(f.data.size());
            ++next;
        }
        FUZZ_CHECK(at == p.end);
        FUZZ_CHECK(~crc == p.crc);

        const QVector<quint32> erase = SpihexFlashWriter::erase_addresses(p);
        FUZZ_CHECK(!erase.isEmpty() && erase.first() == p.start);
        // No sector is erased that no record writes.
        for (quint32 address : erase)
            FUZZ_CHECK(written.count(address / SpihexFlashWriter::SECTOR_SIZE) == 1);
        // Every sector the region touches is erased.
        const quint64 lastSector = (quint64(p.end) - 1) / SpihexFlashWriter::SECTOR_SIZE;
        FUZZ_CHECK(quint64(erase.last()) / SpihexFlashWriter::SECTOR_SIZE == lastSector);
    }
    FUZZ_CHECK(next == frames.size());
    return 0;
}
