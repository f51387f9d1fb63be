/*
 * Generates a complete working folder: an encoded settings file, a catalogue ini and, for each
 * hardware version and role, an MCU image, a radio image in Intel HEX form and two loader files.
 * The version functions feed the catalogue, the file names and the headers inside the images, so
 * all three agree. The contents come from a seeded generator, so equal options give equal files.
 */
#include "workfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace emu {

namespace {

// deterministic filler, so that every generated folder is byte-identical
class Filler
{
public:
    // The generator only shifts and XORs its state, so a zero state would yield zeros for ever;
    // seed 0 is therefore replaced.
    explicit Filler(quint32 seed) : _s(seed ? seed : 0x2918u) {}
    QByteArray bytes(int n)
    {
        QByteArray b;
        b.reserve(n);
        for (int i = 0; i < n; ++i) {
            // The state carries over between calls, so what a call returns depends on how many
            // bytes were drawn before it.
            _s ^= _s << 13;
            _s ^= _s >> 17;
            _s ^= _s << 5;
            b.append(char(_s >> 24));
        }
        return b;
    }

private:
    quint32 _s;
};

QByteArray field16(const QString &text)
{
    QByteArray f = text.toUtf8().left(16);
    return f + QByteArray(16 - f.size(), '\0');
}

bool write_file(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool ok = f.write(content) == content.size();
    f.close();
    return ok;
}

// One Intel HEX line. The length field is a single byte, so data may hold at most 255 bytes.
QByteArray record(quint8 type, quint16 addr, const QByteArray &data)
{
    QByteArray raw;
    raw.append(char(data.size()));
    raw.append(char(addr >> 8));
    raw.append(char(addr & 0xFF));
    raw.append(char(type));
    raw.append(data);
    quint8 sum = 0;
    for (char c : raw)
        sum = quint8(sum + quint8(c));
    // The two's complement makes all bytes of the record add up to 0 modulo 256. The end record
    // has the bytes 00 00 00 01, so its checksum is FF and the line reads :00000001FF.
    raw.append(char(quint8(0x100 - sum)));
    return ":" + raw.toHex().toUpper() + "\n";
}

// data records of 32 bytes from offset, the last one shorter when the length says so
QByteArray data_records(quint16 offset, const QByteArray &data)
{
    QByteArray out;
    // Addresses are 16 bits wide and would wrap, so offset plus size must stay within 64 KiB.
    for (int i = 0; i < data.size(); i += 32)
        out += record(0, quint16(offset + i), data.mid(i, 32));
    return out;
}

// Sets the upper 16 address bits for the data records that follow: ela(1) moves them to base
// 0x10000.
QByteArray ela(quint16 upper)
{
    return record(4, 0, QByteArray(1, char(upper >> 8)) + QByteArray(1, char(upper & 0xFF)));
}

const char *kRoleFolder[2] = {"MASTER_HEADSET", "SLAVE_HEADSET"};
const char *kRoleType[2] = {"k2918-BS", "k2918-PU"};
const char *kRoleKey[2] = {"BS", "PU"};

} // namespace

QString catalogue_mcu_version(int hwIndex, int role)
{
    return QString("V1.%1.%2.2").arg(hwIndex + 1).arg(role);
}

QString catalogue_rtx_version(int hwIndex, int role)
{
    return QString("V2.%1.%2.2").arg(hwIndex + 1).arg(role);
}

QByteArray settings_ini_text(const WorkFolderOptions &opt)
{
    QByteArray t;
    t += "[Config]\n";
    t += "Language=" + QByteArray::number(opt.language) + "\n";
    t += "Logo=" + QByteArray::number(opt.logo) + "\n";
    t += "MS_Func=" + QByteArray::number(opt.msFunc) + "\n";
    t += "UpgPath=" + opt.upgPath.toUtf8() + "\n";
    t += "CountryCodeChose=" + opt.country.toUtf8() + "\n";
    t += "RTXNvsDefaultFlag=" + QByteArray::number(opt.rtxNvsDefaultFlag) + "\n";
    t += "\n[Version]\n";
    t += "V=" + opt.version.toUtf8() + "\n";
    t += "\n[CountryCode]\n";
    t += "China=1A\nEurope=05\nUSA=0B\nJapan=3C\n";
    return t;
}

QByteArray make_spihex(const QString &rtxVersion, quint32 seed)
{
    Filler fill(seed);
    QByteArray out;
    // Segment 0x0000: 12 KiB from address 0, the version header first, with a 256-byte gap inside
    // the first 2 KiB frame (the tool fills it with 0xFF).
    QByteArray seg0 = QByteArray("K2918RTX") + field16(rtxVersion);
    // The header takes 8 + 16 = 24 bytes, so 12264 filler bytes complete the 12 KiB.
    seg0 += fill.bytes(0x3000 - seg0.size());
    out += ela(0x0000);
    out += data_records(0x0000, seg0.left(0x0400));
    // Bytes 0x0400 to 0x04FF of seg0 are generated but not written, which makes the gap.
    out += data_records(0x0500, seg0.mid(0x0500));
    // Segment 0x0001 from offset 0x0800: not 64 KiB after the previous segment, a new region.
    out += ela(0x0001);
    out += data_records(0x0800, fill.bytes(0x1800));
    // Segment 0x0002 from offset 0x0100, ending in an odd 17-byte record: a short last frame.
    out += ela(0x0002);
    // 0x1200 bytes fill 144 records of 32, and the remaining 17 make the last one.
    out += data_records(0x0100, fill.bytes(0x1200 + 17));
    out += record(5, 0, QByteArray("\x00\x00\x00\x00", 4)); // start address: skipped by the tool
    out += record(1, 0, QByteArray());
    return out;
}

bool make_work_folder(const QString &dir, const WorkFolderOptions &opt)
{
    const QDir root(dir);
    bool ok = write_file(root.filePath("settings/azI5MTcuaW5p"), settings_ini_text(opt).toBase64());

    const QString cat = root.filePath("internal_upg/" + opt.upgPath);
    // The section names below must match this list, which is joined with percent signs, as in
    // H1%H2.
    QByteArray ini = "[upgrade]\nlist=" + opt.hwVersions.join('%').toUtf8() + "\n";
    for (int i = 0; i < opt.hwVersions.size(); ++i) {
        ini += "\n[" + opt.hwVersions[i].toUtf8() + "]\n";
        ini += "PU_MCU_APP=" + catalogue_mcu_version(i, 1).toUtf8() + "\n";
        ini += "PU_RTX_APP=" + catalogue_rtx_version(i, 1).toUtf8() + "\n";
        ini += "BS_MCU_APP=" + catalogue_mcu_version(i, 0).toUtf8() + "\n";
        ini += "BS_RTX_APP=" + catalogue_rtx_version(i, 0).toUtf8() + "\n";
    }
    // The write stands left of && so that it still runs after an earlier failure; ok only
    // remembers that something failed.
    ok = write_file(cat + "/K2917_upg.ini", ini) && ok;

    for (int i = 0; i < opt.hwVersions.size(); ++i) {
        for (int role = 0; role < 2; ++role) {
            // Gives each version and role its own seed: 0x1007 and 0x1107 for the first version,
            // 0x2007 and 0x2107 for the second. The radio image uses seed + 1.
            const quint32 seed = quint32(0x1000 * (i + 1) + role * 0x100 + 7);
            Filler fill(seed);
            const QString base = cat + "/" + kRoleFolder[role] + "/" + opt.hwVersions[i];
            const QString mcuVer = catalogue_mcu_version(i, role);
            const QString rtxVer = catalogue_rtx_version(i, role);
            // the MCU image names the role and version the headset reports after the upgrade
            QByteArray mcu = QByteArray("K2918MCU") + field16(kRoleType[role]) + field16(mcuVer);
            // The header is 40 bytes and is kept whole even if a smaller image size is asked for.
            // The loaders below draw from the same filler, so another image size changes their
            // contents too.
            mcu += fill.bytes(qMax(0, opt.mcuImageSize - mcu.size()));
            const QString key = kRoleKey[role];
            ok = write_file(base + "/MCU/K2918_" + key + "_MCU_" + mcuVer + ".bin", mcu) && ok;
            ok = write_file(base + "/RTX/K2918_" + key + "_RTX_" + rtxVer + ".spihex",
                            make_spihex(rtxVer, seed + 1)) &&
                 ok;
            ok = write_file(base + "/RTX/pre_loader.bin", fill.bytes(1500)) && ok;
            ok = write_file(base + "/RTX/flash_loader.bin", fill.bytes(6000)) && ok;
        }
    }
    return ok;
}

} // namespace emu
