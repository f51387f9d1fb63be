#ifndef SPIHEXMODEL_H
#define SPIHEXMODEL_H

// Spihex files made by the tests, and an independent model of what the flash must hold after
// they were programmed: every record byte at the 32-bit address its record names, padding only
// 0xFF, each region's CRC-32 computed bitwise over the flash, and no sector erased that no record
// writes. Also the frame packing the flash loader received before the packing was reworked, as
// a reference for files laid out in whole 2 KiB frames.
#include "App/spihexflash.h"
#include "upgtestfiles.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace spihexmodel {

inline QByteArray pattern(int n, int seed)
{
    QByteArray d;
    for (int i = 0; i < n; ++i)
        d.append(char((seed * 31 + i * 13 + (i >> 4)) & 0xFF));
    return d;
}

struct Record
{
    quint8 type;
    quint16 offset;
    QByteArray data;
};

class SpihexBuilder
{
public:
    SpihexBuilder &ela(int upper)
    {
        _upper = quint32(upper);
        return record(4, 0, QByteArray(1, char(upper >> 8)) + char(upper & 0xFF));
    }
    SpihexBuilder &data(int offset, const QByteArray &bytes)
    {
        // Linear addressing: a record that passes 0xFFFF goes on into the next 64 KiB.
        for (int i = 0; i < bytes.size(); ++i) {
            const quint64 at = (quint64(_upper) << 16) + quint64(offset) + quint64(i);
            if (_flash.count(at))
                _twice = true;
            _flash[at] = quint8(bytes[i]);
        }
        return record(0, quint16(offset), bytes);
    }
    // count records of size bytes each, back to back from offset
    SpihexBuilder &run(int offset, int count, int size)
    {
        for (int i = 0; i < count; ++i)
            data(offset + i * size, pattern(size, _seed++));
        return *this;
    }
    SpihexBuilder &record(quint8 type, quint16 offset, const QByteArray &bytes)
    {
        _records.append({type, offset, bytes});
        return line(spihex_record(type, offset, bytes));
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
    // What the records put where (absolute addresses).
    const std::map<quint64, quint8> &flash() const { return _flash; }
    // Some address is written by two records.
    bool writes_twice() const { return _twice; }
    const QList<Record> &records() const { return _records; }
    int lineCount() const { return _lines.size(); }

private:
    QList<QByteArray> _lines;
    QList<Record> _records;
    quint32 _upper = 0;
    int _seed = 1;
    bool _twice = false;
    std::map<quint64, quint8> _flash;
};

// count regions of 32 bytes each, 4 KiB apart, in segment 0
inline SpihexBuilder separated_regions(int count)
{
    SpihexBuilder b;
    b.ela(0);
    for (int i = 0; i < count; ++i)
        b.run(i * 0x1000, 2, 16);
    b.eof();
    return b;
}

inline quint32 reference_crc32(const QByteArray &bytes)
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
    QString refusal;
    std::vector<SentFrame> frames;
    std::vector<FlashRegion> regions;
    std::vector<std::pair<qint64, qint64>> progress;
};

inline Outcome run_writer(const QString &path, int mode, int refuseFrame = -1)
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
    out.refusal = writer.refusal();
    for (int i = 0; i < writer.region_count(); ++i)
        out.regions.push_back(writer.region(i));
    return out;
}

// Checks a successful program run against the records: frame shapes (at most 2048 bytes, whole
// words), every record byte at its own address, nothing programmed twice, padding only 0xFF,
// every byte of every region programmed, each region's CRC equal to the CRC-32 of the flash over
// [start, end), and no sector erased that no record writes.
inline void check_against_model(const Outcome &out, const SpihexBuilder &file)
{
    ASSERT_TRUE(out.ok) << out.refusal.toStdString();
    std::map<quint64, quint8> flash;
    for (size_t i = 0; i < out.frames.size(); ++i) {
        const SentFrame &f = out.frames[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(f.words * 2, f.data.size());
        EXPECT_GT(f.data.size(), 0);
        EXPECT_LE(f.data.size(), 2048);
        for (int k = 0; k < f.data.size(); ++k) {
            const quint64 addr = quint64(f.address) + quint64(k);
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

    std::set<quint64> written;
    for (const auto &entry : file.flash())
        written.insert(entry.first / 0x1000);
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
        for (quint32 a : SpihexFlashWriter::erase_addresses(r))
            EXPECT_EQ(written.count(a / 0x1000), 1u) << "erases a sector no record writes: " << a;
    }
    EXPECT_EQ(covered, flash.size()); // regions cover the frames exactly
}

// Scan mode gives the same table without CRCs and sends nothing.
inline void check_scan_matches(const QString &path, const Outcome &program)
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

using Spans = std::vector<std::pair<quint32, quint32>>;

inline Spans spans(const Outcome &out)
{
    Spans v;
    for (const FlashRegion &r : out.regions)
        v.emplace_back(r.start, r.end);
    return v;
}

// The frames and regions the flash loader received before the packing was reworked, restated
// from its rules for the record list: the 16-bit offset decides contiguity; a gap pads the frame,
// and a gap reaching the frame's end flushes it padded to 2048 bytes and starts a new region; an
// extended linear address pads the open frame to 2048 bytes; a record that does not fit the
// frame fails (false); a frame starts a new region unless it starts exactly at the region's end
// and, for the first frame of a segment, exactly 64 KiB after the previous segment's first frame.
inline bool legacy_pack(const QList<Record> &records, std::vector<SentFrame> &frames,
                        Spans &regions)
{
    QByteArray frame;
    quint32 frameAddr = 0, upper = 0, segStart = 0, regionEnd = 0;
    bool open = false, newSeg = false, forceNew = false, haveRun = false;
    quint16 next = 0;
    auto flush = [&](bool full) {
        if (!full && frame.size() % 2)
            frame.append(char(0xFF));
        frames.push_back({frameAddr, int(frame.size() / 2), frame});
        regionEnd = frameAddr + quint32(frame.size());
        frame.clear();
        open = false;
    };
    for (const Record &r : records) {
        if (r.type == 4) {
            upper = quint32(quint8(r.data[0]) << 8 | quint8(r.data[1]));
            haveRun = false;
            newSeg = true;
            if (open) {
                frame.append(QByteArray(2048 - frame.size(), char(0xFF)));
                flush(true);
            }
        } else if (r.type == 0 && !r.data.isEmpty()) {
            if (!haveRun) {
                haveRun = true;
            } else if (r.offset != next && open) {
                const int pad = qMin(int(quint16(r.offset - next)), 2048 - int(frame.size()));
                frame.append(QByteArray(pad, char(0xFF)));
                if (frame.size() == 2048) {
                    flush(true);
                    forceNew = true;
                }
            }
            next = quint16(r.offset + r.data.size());
            if (!open) {
                frameAddr = (upper << 16) | r.offset;
                bool starts = regions.empty() || forceNew || frameAddr != regionEnd;
                if (newSeg) {
                    starts = starts || frameAddr - segStart != 0x10000u;
                    segStart = frameAddr;
                }
                newSeg = forceNew = false;
                if (starts) {
                    if (!regions.empty())
                        regions.back().second = regionEnd;
                    regions.emplace_back(frameAddr, frameAddr);
                }
                open = true;
            }
            if (frame.size() + r.data.size() > 2048)
                return false;
            frame.append(r.data);
            if (frame.size() == 2048)
                flush(true);
        }
    }
    if (open)
        flush(false);
    if (!regions.empty())
        regions.back().second = regionEnd;
    return true;
}

} // namespace spihexmodel

#endif // SPIHEXMODEL_H
