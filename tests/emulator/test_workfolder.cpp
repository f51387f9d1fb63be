// The working-folder generator: settings, catalogue and firmware files, and a radio firmware
// that a flash programming of the specified kind programs and verifies on the emulator.
#include "App/spihexflash.h"
#include "emutestfixture.h"
#include "workfolder.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtEndian>
#include <zlib.h>

namespace {

// A file that can't be opened reads as empty, so the tests notice it only through their checks on
// the content.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

struct HexRecord
{
    int count;
    quint16 addr;
    int type;
    QByteArray data;
};

// a strict reading of one line, as the tool's parser takes it
bool parse_line(const QByteArray &line, HexRecord &r)
{
    if (!line.startsWith(':'))
        return false;
    bool ok = false;
    r.count = line.mid(1, 2).toInt(&ok, 16);
    // A record is the colon, 8 digits of count, address and type, two digits per data byte, two of
    // checksum and the newline: 16 data bytes make 44 characters. Only a record with no data may
    // lack the newline.
    if (!ok || !(line.size() == 2 * r.count + 12 || (r.count == 0 && line.size() == 11)))
        return false;
    r.addr = quint16(line.mid(3, 4).toInt(&ok, 16));
    r.type = line.mid(7, 2).toInt(&ok, 16);
    r.data = QByteArray::fromHex(line.mid(9, 2 * r.count));
    const int sumByte = line.mid(9 + 2 * r.count, 2).toInt(&ok, 16);
    // All bytes of a valid record, checksum included, add up to 0 modulo 256: :020000040001F9
    // gives 0x02 + 0x04 + 0x01 + 0xF9 = 0x100, which quint8 cuts to 0.
    quint8 sum = quint8(r.count + (r.addr >> 8) + (r.addr & 0xFF) + r.type);
    for (char c : r.data)
        sum = quint8(sum + quint8(c));
    return r.type <= 5 && quint8(sum + sumByte) == 0;
}

// One program command's worth of data; addr is the full 32-bit address of its first byte.
struct Frame
{
    quint32 addr;
    QByteArray data;
};
// A stretch of flash verified as a whole: end is exclusive, and crc covers the packed bytes, 0xFF
// padding included.
struct Region
{
    quint32 start;
    quint32 end;
    quint32 crc;
};

// Packs the file into program frames of up to 2048 bytes and flash regions with their CRC-32,
// the way the tool's flash programming does it.
bool pack_frames(const QByteArray &text, QList<Frame> &frames, QList<Region> &regions)
{
    Frame frame{0, {}};
    // open means the current frame has its address, newSeg that a type 4 record came since the
    // last frame began, forceNew that gap filling completed a frame, and first that no region
    // exists yet.
    bool open = false, newSeg = false, forceNew = false, first = true;
    quint32 upper = 0, segStart = 0, regionEnd = 0;
    int runLen = 0;
    quint16 nextOff = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    // Every finished frame passes through here, so the running CRC and regionEnd always match the
    // frames appended so far.
    auto flush = [&](quint32 end) {
        frames.append(frame);
        crc = crc32(crc, reinterpret_cast<const Bytef *>(frame.data.constData()),
                    uInt(frame.data.size()));
        regionEnd = end;
        frame.data.clear();
        open = false;
    };
    // An end of 0xFFFFFFFF marks a region still being filled. It gets its real end and CRC from
    // the last flush, so this has to run before crc is reset for the next region.
    auto closeRegion = [&] {
        if (!regions.isEmpty() && regions.last().end == 0xFFFFFFFF) {
            regions.last().end = regionEnd;
            regions.last().crc = quint32(crc);
        }
    };
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        HexRecord r;
        // split() took the newlines away, so each line but the last piece gets its own back for
        // the length check.
        if (!parse_line(lines[i] + (i + 1 < lines.size() ? "\n" : ""), r))
            return false;
        if (r.type == 4) {
            // The two data bytes are the upper half of the following addresses: 00 01 puts offset
            // 0x0200 at 0x00010200.
            upper = (quint8(r.data[0]) << 8) | quint8(r.data[1]);
            runLen = 0;
            newSeg = true;
            // A frame never crosses into the next segment: what is pending is padded to the full
            // 2048 bytes and sent off under its old address.
            if (!frame.data.isEmpty()) {
                frame.data += QByteArray(2048 - frame.data.size(), char(0xFF));
                flush(frame.addr + 0x800);
            }
        } else if (r.type == 0) {
            const int n = r.count;
            // The first data record after a segment change sets the run length and skips the gap
            // check, because nextOff still belongs to the previous segment.
            if (runLen == 0) {
                runLen = n;
            } else if (r.addr != nextOff && !frame.data.isEmpty()) {
                // Inside a frame a gap becomes 0xFF bytes, up to the room left. With 0x400 bytes
                // held, a jump from 0x0400 to 0x0500 adds 0x100; a jump to 0x2400 adds only 0x400,
                // which completes the frame and makes the record open a new region.
                const int fill = qMin((r.addr - nextOff) & 0xFFFF, 2048 - frame.data.size());
                frame.data += QByteArray(fill, char(0xFF));
                if (frame.data.size() == 2048) {
                    flush(frame.addr + 0x800);
                    forceNew = true;
                }
            }
            // The expected offset advances by the run length, not by this record's own count.
            nextOff = quint16(r.addr + runLen);
            if (!open) {
                frame.addr = (upper << 16) + r.addr;
                open = true;
                // Segments whose first frames lie exactly 64 KiB apart share a region: after
                // 0x10000, a start at 0x20000 continues it, while 0x30000 opens another. segStart
                // must still hold the previous segment's start here, so it is updated afterwards.
                const bool starts =
                    first || forceNew || (newSeg && frame.addr - segStart != 0x10000);
                if (newSeg)
                    segStart = frame.addr;
                newSeg = forceNew = first = false;
                if (starts) {
                    closeRegion();
                    crc = crc32(0L, Z_NULL, 0);
                    regions.append(Region{frame.addr, 0xFFFFFFFF, 0});
                }
            }
            // A record that would straddle the frame limit is refused, not split.
            if (frame.data.size() + n > 2048)
                return false;
            frame.data += r.data;
            if (frame.data.size() == 2048)
                flush(frame.addr + 0x800);
        } else if (r.type == 1) {
            if (!frame.data.isEmpty()) {
                // Frames are programmed in 16-bit words, so an odd tail gets one 0xFF; the
                // region's end and CRC include it.
                if (frame.data.size() % 2)
                    frame.data += char(0xFF);
                flush(frame.addr + quint32(frame.data.size()));
            }
            closeRegion();
            return true;
        }
    }
    // Running out of lines without an end record is a failure, even if frames were already
    // collected.
    return false;
}

// Least significant byte first: 0x00010200 becomes 00 02 01 00.
QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

} // namespace

TEST_F(HeadsetTest, GeneratedFolderHasSettingsCatalogueAndFirmware)
{
    emu::WorkFolderOptions opt;
    ASSERT_TRUE(emu::make_work_folder(tempPath(), opt));
    const QByteArray encoded = read_all(tempPath() + "/settings/azI5MTcuaW5p");
    EXPECT_FALSE(encoded.contains('\n'));
    const QByteArray ini = QByteArray::fromBase64(encoded);
    EXPECT_FALSE(ini.contains('\r'));
    EXPECT_EQ(ini, emu::settings_ini_text(opt));
    // QSettings reads from a file, so the decoded text is written out in plain form first.
    QFile plain(tempPath() + "/plain.ini");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write(ini);
    plain.close();
    QSettings s(plain.fileName(), QSettings::IniFormat);
    EXPECT_EQ(s.value("Config/MS_Func").toInt(), 1);
    EXPECT_EQ(s.value("Config/UpgPath").toString(), opt.upgPath);
    EXPECT_EQ(s.value("Version/V").toString(), opt.version);
    EXPECT_EQ(s.value("Config/RTXNvsDefaultFlag").toString(), "1");
    const QString chosen = s.value("Config/CountryCodeChose").toString();
    // The chosen code is a key into the CountryCode group, and its value is hexadecimal text.
    EXPECT_EQ(s.value("CountryCode/" + chosen).toString().toInt(nullptr, 16), 0x1A);

    const QString cat = tempPath() + "/internal_upg/" + opt.upgPath;
    QSettings c(cat + "/K2917_upg.ini", QSettings::IniFormat);
    const QStringList keys = c.value("upgrade/list").toString().split('%');
    ASSERT_GE(keys.size(), 2);
    for (int i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i].toStdString());
        EXPECT_EQ(c.value(keys[i] + "/BS_MCU_APP").toString(), emu::catalogue_mcu_version(i, 0));
        EXPECT_EQ(c.value(keys[i] + "/PU_RTX_APP").toString(), emu::catalogue_rtx_version(i, 1));
        for (const QString role : {"MASTER_HEADSET", "SLAVE_HEADSET"}) {
            const QString base = cat + "/" + role + "/" + keys[i];
            const QStringList mcu = QDir(base + "/MCU").entryList({"*.bin"}, QDir::Files);
            ASSERT_EQ(mcu.size(), 1);
            EXPECT_EQ(QFileInfo(base + "/MCU/" + mcu[0]).size(), opt.mcuImageSize);
            const QStringList rtx =
                QDir(base + "/RTX").entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
            EXPECT_EQ(rtx.filter(".spihex").size(), 1);
            EXPECT_TRUE(rtx.contains("pre_loader.bin"));
            EXPECT_TRUE(rtx.contains("flash_loader.bin"));
        }
    }
}

TEST_F(HeadsetTest, GeneratedSpihexHasTheAwkwardPlaces)
{
    const QByteArray text = emu::make_spihex("V2.1.0.2", 5);
    EXPECT_FALSE(text.contains('\r'));
    QList<Frame> frames;
    QList<Region> regions;
    ASSERT_TRUE(pack_frames(text, frames, regions));
    int elas = 0;
    for (const QByteArray &line : text.split('\n'))
        if (line.startsWith(":02000004"))
            ++elas;
    EXPECT_GE(elas, 3);
    // Address records and regions need not match in number, as pack_frames joins segments that
    // follow on.
    EXPECT_EQ(regions.size(), 3);
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_LT(frames.last().data.size(), 2048);                        // short last frame
    EXPECT_EQ(frames.last().data.right(1), QByteArray(1, char(0xFF))); // padded to even
    EXPECT_EQ(frames.first().data.mid(0x400, 0x100), QByteArray(0x100, char(0xFF))); // gap
    EXPECT_TRUE(frames.first().data.startsWith("K2918RTX"));
}

// The generated firmware on the emulated flash loader: erased, programmed and verified region by
// region as the tool does it, every CRC agrees and no strict check fires.
TEST_F(HeadsetTest, GeneratedFirmwareProgramsAndVerifiesOnTheEmulator)
{
    ASSERT_TRUE(emu::make_work_folder(tempPath()));
    const QString dir = tempPath() + "/internal_upg/K2918/MASTER_HEADSET/H1/RTX";
    const QStringList hex = QDir(dir).entryList({"*.spihex"}, QDir::Files);
    ASSERT_EQ(hex.size(), 1);
    QList<Frame> frames;
    QList<Region> regions;
    ASSERT_TRUE(pack_frames(read_all(dir + "/" + hex[0]), frames, regions));
    const QByteArray pre = read_all(dir + "/pre_loader.bin");
    const QByteArray fl = read_all(dir + "/flash_loader.bin");

    start_headset(config());
    auto rtx = [&](const QByteArray &payload, QByteArray &confirm) {
        return client.send(EmuClient::rtx(payload)) && client.read_rtx(confirm);
    };
    // The loaders acknowledge an image with the XOR of all its bytes: 01 02 04 gives 07.
    auto xor_of = [](const QByteArray &b) {
        quint8 x = 0;
        for (char ch : b)
            x ^= quint8(ch);
        return QByteArray(1, char(x));
    };
    quint8 cmd = 0;
    QByteArray p;
    ASSERT_TRUE(client.send(EmuClient::kdp(0xA1, QByteArray(1, char(0x36)))) &&
                client.read_kdp(cmd, p));
    ASSERT_TRUE(client.set_baud(19200));
    // The pre-loader's length goes low byte first, so 0x1234 is sent as 34 12; the flash loader's
    // length further down goes high byte first.
    ASSERT_TRUE(
        client.send(QByteArray(1, char(1)) + char(pre.size() & 0xFF) + char(pre.size() >> 8)));
    ASSERT_EQ(client.read_bytes(1), QByteArray(1, char(0x06)));
    ASSERT_TRUE(client.send(pre));
    ASSERT_EQ(client.read_bytes(1), xor_of(pre));
    ASSERT_TRUE(client.send(QByteArray("\x06\x01", 2)));
    ASSERT_EQ(client.read_bytes(1), QByteArray(1, char(0x02)));
    ASSERT_TRUE(client.send(QByteArray(3, char(0x09))));
    // The host changes speed only once the headset has reached this stage, since both ends must
    // use the same rate for the next byte.
    ASSERT_TRUE(wait_until([&] { return headset->stage() == "baud_confirm"; }, 5000));
    ASSERT_TRUE(client.set_baud(230400));
    ASSERT_TRUE(client.send(QByteArray(1, char(0x03))));
    ASSERT_EQ(client.read_bytes(1), QByteArray(1, char(0x04)));
    ASSERT_TRUE(client.send(QByteArray(1, char(fl.size() >> 8)) + char(fl.size() & 0xFF) + fl));
    ASSERT_EQ(client.read_bytes(1), xor_of(fl));

    QByteArray c;
    // Everything is erased before the first frame is written, in steps of 0x1000 from the region's
    // start: a region of 0x2800 bytes takes three.
    for (const Region &r : regions)
        for (quint32 a = r.start; a < r.end; a += 0x1000) {
            // The explicit length keeps the zero byte, at which a plain C string would end.
            ASSERT_TRUE(rtx(QByteArray(1, char(0x15)) + le32(a) + QByteArray("\x30\x00", 2), c));
            ASSERT_EQ(quint8(c[5]), 1);
        }
    for (const Frame &f : frames) {
        // The length field counts words, low byte first: 2048 bytes are 1024 words, sent as 00 04.
        // pack_frames keeps sizes even, so the division drops nothing.
        const int words = f.data.size() / 2;
        ASSERT_TRUE(rtx(QByteArray(1, char(0x11)) + le32(f.addr) + char(words & 0xFF) +
                            char(words >> 8) + f.data,
                        c));
        ASSERT_EQ(quint8(c[7]), 1) << std::hex << f.addr;
    }
    for (const Region &r : regions) {
        ASSERT_TRUE(rtx(QByteArray(1, char(0x13)) + le32(r.start) + le32(r.end - r.start), c));
        // The CRC comes back low byte first; going through quint8 keeps bytes above 0x7F from
        // being sign-extended.
        const quint32 got = quint32(quint8(c[9])) | (quint32(quint8(c[10])) << 8) |
                            (quint32(quint8(c[11])) << 16) | (quint32(quint8(c[12])) << 24);
        EXPECT_EQ(got, r.crc) << std::hex << r.start;
    }
    EXPECT_TRUE(headset->violations().isEmpty()) << violation_text().toStdString();

    // the upgrade end releases the radio, which now runs the generated firmware's version
    ASSERT_TRUE(client.send(EmuClient::kdp(0xA4, QByteArray("\x34\x00", 2))) &&
                client.read_kdp(cmd, p));
    EXPECT_EQ(headset->rtx_version(), emu::catalogue_rtx_version(0, 0).toUtf8());
}

// The tool's own flash writer packs the generated firmware into the same frames and regions.
TEST_F(HeadsetTest, GeneratedFirmwarePacksAlikeInTheToolsFlashWriter)
{
    const QByteArray text = emu::make_spihex("V2.2.1.2", 11);
    const QString path = tempPath() + "/fw.spihex";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    QList<Frame> frames;
    QList<Region> regions;
    ASSERT_TRUE(pack_frames(text, frames, regions));

    SpihexFlashWriter writer;
    ASSERT_TRUE(writer.check_file(path));
    QList<Frame> sent;
    // The sink stands in for the serial link: it copies each frame into sent and returns true to
    // report it as accepted.
    writer.set_frame_sink([&](quint32 addr, quint16 words, const quint8 *data, int len) {
        EXPECT_EQ(words * 2, len);
        sent.append(Frame{addr, QByteArray(reinterpret_cast<const char *>(data), len)});
        return true;
    });
    ASSERT_TRUE(writer.run(path, SpihexFlashWriter::MODE_PROGRAM));
    // Equal counts are asserted first because the loop indexes both lists.
    ASSERT_EQ(sent.size(), frames.size());
    for (int i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].addr, frames[i].addr) << i;
        EXPECT_EQ(sent[i].data, frames[i].data) << i;
    }
    ASSERT_EQ(writer.region_count(), regions.size());
    for (int i = 0; i < regions.size(); ++i) {
        EXPECT_EQ(writer.region(i).start, regions[i].start) << i;
        EXPECT_EQ(writer.region(i).end, regions[i].end) << i;
        // Equal CRCs also show that both sides count the padding the same way.
        EXPECT_EQ(writer.region(i).crc, regions[i].crc) << i;
    }
}
