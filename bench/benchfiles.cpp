/*
 * Writes made-up radio firmware as Intel HEX text and builds the paths where the working folder
 * keeps its radio and MCU images. hex_record() frames one record, and write_bench_spihex() strings
 * such records together and closes with an end-of-file record. Both path functions use the role as
 * an index into the same two name tables, so only 0 and 1 are valid.
 */
#include "benchfiles.h"

#include "workfolder.h"

#include <QDir>
#include <QFile>

namespace {

const char *kRoleFolder[2] = {"MASTER_HEADSET", "SLAVE_HEADSET"};
const char *kRoleKey[2] = {"BS", "PU"};

// The checksum is the two's complement of the byte sum, so a whole record adds up to 0 modulo 256:
// the end record 00 00 00 01 sums to 1 and becomes :00000001FF.
QByteArray hex_record(quint8 type, quint16 addr, const char *data, int n)
{
    QByteArray raw;
    raw.reserve(n + 5);
    raw.append(char(n));
    raw.append(char(addr >> 8));
    raw.append(char(addr & 0xFF));
    raw.append(char(type));
    raw.append(data, n);
    quint8 sum = 0;
    for (char c : qAsConst(raw))
        sum = quint8(sum + quint8(c));
    raw.append(char(quint8(0x100 - sum)));
    return ':' + raw.toHex().toUpper() + '\n';
}

} // namespace

bool write_bench_spihex(const QString &path, int size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A fixed start gives the same bytes on every run; it must not be 0, or the shifts and XORs
    // below would yield only zeros.
    quint32 s = 0x2918u;
    char chunk[32];
    bool ok = true;
    for (int pos = 0; pos < size && ok; pos += 32) {
        if (pos % 0x10000 == 0) {
            const char upper[2] = {char(pos >> 24), char(pos >> 16)};
            ok = f.write(hex_record(4, 0, upper, 2)) > 0;
        }
        const int n = qMin(32, size - pos);
        for (int i = 0; i < n; ++i) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            chunk[i] = char(s >> 24);
        }
        ok = ok && f.write(hex_record(0, quint16(pos & 0xFFFF), chunk, n)) > 0;
    }
    ok = ok && f.write(hex_record(1, 0, nullptr, 0)) > 0;
    f.close();
    return ok;
}

QString bench_spihex_path(const QString &workDir, int hwIndex, const QString &hw, int role)
{
    return QDir(workDir).filePath(
        QStringLiteral("internal_upg/K2918/%1/%2/RTX/K2918_%3_RTX_%4.spihex")
            .arg(kRoleFolder[role], hw, kRoleKey[role], emu::catalogue_rtx_version(hwIndex, role)));
}

QString bench_mcu_path(const QString &workDir, int hwIndex, const QString &hw, int role)
{
    return QDir(workDir).filePath(
        QStringLiteral("internal_upg/K2918/%1/%2/MCU/K2918_%3_MCU_%4.bin")
            .arg(kRoleFolder[role], hw, kRoleKey[role], emu::catalogue_mcu_version(hwIndex, role)));
}

qint64 peak_rss_kib()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
