/*
 * Builds the inputs of upgrade tests: Intel HEX text, repeatable filler bytes, the settings and
 * folder tree of an upgrade, and a probe for a port's lock file. make_spihex cuts each segment
 * into records and has spihex_record encode them one by one. The folders and settings go below the
 * current directory, so a test must already be in its own working folder.
 */
#include "upgtestfiles.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStringList>

// The length field is one byte, so data may hold at most 255 bytes.
QByteArray spihex_record(quint8 type, quint16 address, const QByteArray &data)
{
    QByteArray body;
    body.append(char(data.size())).append(char(address >> 8)).append(char(address & 0xFF));
    body.append(char(type)).append(data);
    quint8 sum = 0;
    for (char c : body)
        sum = quint8(sum + quint8(c));
    // The checksum makes all bytes of the record add up to 0 modulo 256: a body that sums to 0x01
    // gets 0xFF, and a sum of 0 wraps back to 0x00.
    body.append(char(quint8(0x100 - sum)));
    return ":" + body.toHex().toUpper();
}

QByteArray make_spihex(const QList<SpihexSegment> &segments, int recordLength)
{
    QByteArray text;
    // No 16-bit upper half equals -1, so the first data always gets an address record, even at
    // address 0.
    int upper = -1;
    for (const SpihexSegment &s : segments) {
        int done = 0;
        while (done < s.data.size()) {
            const quint32 address = s.address + quint32(done);
            if (int(address >> 16) != upper) {
                upper = int(address >> 16);
                text += spihex_record(4, 0, QByteArray(1, char(upper >> 8)) + char(upper & 0xFF)) +
                        "\n";
            }
            // From address 0x1FFF0 with 32 bytes left, this is 16: one record fills up to 0x1FFFF,
            // then the next pass sees upper half 2 and emits a new address record. recordLength
            // must be at least 1, or done would never advance.
            const int toBoundary = int(0x10000 - (address & 0xFFFF));
            const int n = qMin(qMin(recordLength, s.data.size() - done), toBoundary);
            text += spihex_record(0, quint16(address & 0xFFFF), s.data.mid(done, n)) + "\n";
            done += n;
        }
    }
    text += ":00000001FF\n";
    return text;
}

QByteArray pattern_bytes(int size, quint32 seed)
{
    QByteArray out(size, 0);
    // The shifts below would keep a state of 0 at 0 forever; the + 1 makes seed 0 start from 1.
    quint32 x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x & 0xFF);
    }
    return out;
}

QString make_upgrade_folder(const QString &upgPath, int role, const QString &hw)
{
    // A country the settings define, so that a configuration job run here has a code to send.
    write_encoded_settings("[Config]\nUpgPath=" + upgPath.toUtf8() +
                           "\nMS_Func=1\nCountryCodeChose=China\n[CountryCode]\nChina=1A\n");
    const QString folder = QStringLiteral("./") + QStringLiteral("/internal_upg/") + upgPath +
                           (role == 0 ? "/MASTER_HEADSET/" : "/SLAVE_HEADSET/") + hw;
    QDir().mkpath(folder + "/MCU");
    QDir().mkpath(folder + "/RTX");
    return folder;
}

void write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

bool port_released(const QString &path)
{
    // Qt locks "/var/lock/LCK.." followed by the port path with '/' turned into '_'.
    QStringList candidates = {path};
    const QString target = QFileInfo(path).canonicalFilePath();
    if (!target.isEmpty() && target != path)
        candidates << target;
    // A copy, because replace() edits the string in place: /dev/pts/3 becomes _dev_pts_3. Both the
    // link and its target are tried, since the lock is named after whichever path the port was
    // opened by.
    for (QString p : candidates) {
        QLockFile lock(QStringLiteral("/var/lock/LCK..") + p.replace('/', '_'));
        // With a timeout of 0 a held lock is reported at once instead of being waited for.
        if (!lock.tryLock(0))
            return false;
        lock.unlock();
    }
    return true;
}
