#include "Module/firmwaretrust.h"

#include "Utilities/loghandler.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

namespace {

const char kKeysVariable[] = "K2918_FIRMWARE_KEYS";
const char kSumsName[] = "SHA256SUMS";
const char kSignatureSuffix[] = ".minisig";
const char kUntrusted[] = "untrusted comment:";
const char kTrusted[] = "trusted comment: ";
// minisign's binary forms: algorithm (2 bytes), key number (8), then the key or the signature.
constexpr int kAlgorithmSize = 2;
constexpr int kKeyIdSize = 8;
constexpr int kKeyBlobSize = kAlgorithmSize + kKeyIdSize + int(crypto_sign_PUBLICKEYBYTES);
constexpr int kSignatureBlobSize = kAlgorithmSize + kKeyIdSize + int(crypto_sign_BYTES);
// Larger than any catalogue or key of this tool: such a file is refused unread.
constexpr qint64 kTextSizeMax = qint64(1) << 20;

bool sodium_ready()
{
    // sodium_init may be called from several threads and more than once; -1 is a failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// A small text file whole; false when it is missing, no regular file, too large or unreadable.
bool read_text(const QString &path, QByteArray *text)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kTextSizeMax)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *text = file.read(kTextSizeMax + 1);
    return text->size() <= kTextSizeMax;
}

// The lines of a text without their line ends (LF or CR LF).
QList<QByteArray> lines_of(const QByteArray &text)
{
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool decode_base64(const QByteArray &text, int size, QByteArray *out)
{
    const QByteArray::FromBase64Result r =
        QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!r || r.decoded.size() != size)
        return false;
    *out = r.decoded;
    return true;
}

bool ed25519_ok(const QByteArray &signature, const QByteArray &message, const QByteArray &key)
{
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.data()),
                                       reinterpret_cast<const unsigned char *>(message.data()),
                                       quint64(message.size()),
                                       reinterpret_cast<const unsigned char *>(key.data())) == 0;
}

QByteArray blake2b_512(const QByteArray &message)
{
    QByteArray digest(int(crypto_generichash_BYTES_MAX), '\0');
    crypto_generichash(reinterpret_cast<unsigned char *>(digest.data()), size_t(digest.size()),
                       reinterpret_cast<const unsigned char *>(message.data()),
                       quint64(message.size()), nullptr, 0);
    return digest;
}

// sha256sum escapes a name holding a backslash or a line end, and marks the line with a
// leading backslash.
QString unescaped_name(const QByteArray &name)
{
    QByteArray out;
    for (int i = 0; i < name.size(); ++i) {
        if (name.at(i) == '\\' && i + 1 < name.size()) {
            ++i;
            out.append(name.at(i) == 'n' ? '\n' : name.at(i));
        } else {
            out.append(name.at(i));
        }
    }
    return QString::fromUtf8(out);
}

bool is_hex_sha256(const QByteArray &text)
{
    if (text.size() != 64)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace

QStringList FirmwareTrust::key_folders()
{
    // The variable replaces both folders, so that a test or a bench never reads the machine's.
    if (qEnvironmentVariableIsSet(kKeysVariable))
        return qEnvironmentVariable(kKeysVariable).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return {QCoreApplication::applicationDirPath() + QStringLiteral("/firmware-keys"),
            QStringLiteral("/etc/k2918/firmware-keys")};
}

QList<FirmwareKey> FirmwareTrust::load_keys(const QStringList &folders)
{
    QList<FirmwareKey> keys;
    for (const QString &folder : folders) {
        const QDir dir(folder);
        const QStringList names =
            dir.entryList({QStringLiteral("*.pub")}, QDir::Files | QDir::Readable, QDir::Name);
        for (const QString &name : names) {
            FirmwareKey key;
            QByteArray text;
            if (!read_text(dir.filePath(name), &text) || !parse_public_key(text, &key)) {
                KLOG_TAG_IN("firmware_keys")
                    << ("not a minisign public key, skipped: " + dir.filePath(name))
                           .toUtf8()
                           .constData();
                continue;
            }
            key.file = dir.filePath(name);
            keys.append(key);
        }
    }
    return keys;
}

bool FirmwareTrust::parse_public_key(const QByteArray &text, FirmwareKey *key)
{
    const QList<QByteArray> lines = lines_of(text);
    QByteArray blob;
    if (lines.size() < 2 || !lines.at(0).startsWith(kUntrusted) ||
        !decode_base64(lines.at(1), kKeyBlobSize, &blob) || !blob.startsWith("Ed"))
        return false;
    key->id = blob.mid(kAlgorithmSize, kKeyIdSize);
    key->publicKey = blob.mid(kAlgorithmSize + kKeyIdSize);
    return true;
}

CatalogueSignature FirmwareTrust::verify(const QByteArray &message, const QByteArray &signature,
                                         const QList<FirmwareKey> &keys)
{
    CatalogueSignature result;
    result.state = Trust::SignatureInvalid;
    const QList<QByteArray> lines = lines_of(signature);
    QByteArray blob;
    QByteArray global;
    if (!sodium_ready() || lines.size() < 4 || !lines.at(0).startsWith(kUntrusted) ||
        !decode_base64(lines.at(1), kSignatureBlobSize, &blob) ||
        !lines.at(2).startsWith(kTrusted) ||
        !decode_base64(lines.at(3), int(crypto_sign_BYTES), &global))
        return result;
    const QByteArray algorithm = blob.left(kAlgorithmSize);
    const QByteArray id = blob.mid(kAlgorithmSize, kKeyIdSize);
    const QByteArray sig = blob.mid(kAlgorithmSize + kKeyIdSize);
    const QByteArray comment = lines.at(2).mid(int(qstrlen(kTrusted)));
    result.keyId = key_id_text(id);
    result.trustedComment = QString::fromUtf8(comment);
    if (algorithm != "Ed" && algorithm != "ED")
        return result;
    // The pre-hashed form signs the file's BLAKE2b-512, the legacy one the file itself.
    const QByteArray signedBytes = algorithm == "ED" ? blake2b_512(message) : message;
    result.state = Trust::UntrustedKey;
    for (const FirmwareKey &key : keys) {
        if (key.id != id)
            continue;
        if (!ed25519_ok(sig, signedBytes, key.publicKey)) {
            result.state = Trust::SignatureInvalid;
            continue;
        }
        result.state = ed25519_ok(global, sig + comment, key.publicKey) ? Trust::Trusted
                                                                        : Trust::CommentAltered;
        if (result.state == Trust::Trusted)
            break;
    }
    return result;
}

QString FirmwareTrust::key_id_text(const QByteArray &id)
{
    QByteArray reversed;
    for (int i = id.size() - 1; i >= 0; --i)
        reversed.append(id.at(i));
    // minisign shows the id as a 64-bit number in hex without leading zeros ("minisign public
    // key 5AF245E22E4F89B"): the same spelling here, so a publisher finds the key by its id.
    QByteArray hex = reversed.toHex().toUpper();
    while (hex.size() > 1 && hex.startsWith('0'))
        hex.remove(0, 1);
    return QString::fromLatin1(hex);
}

QByteArray FirmwareTrust::file_sha256(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QByteArray();
    return hash.result().toHex();
}

void FirmwareTrust::load(const QString &folder)
{
    load(folder, load_keys(key_folders()));
}

void FirmwareTrust::load(const QString &folder, const QList<FirmwareKey> &keys)
{
    _folder = folder;
    _keyCount = keys.size();
    _signature = CatalogueSignature();
    _sums.clear();
    if (keys.isEmpty())
        return;
    QByteArray sums;
    QByteArray signature;
    if (!read_text(sums_path(), &sums) ||
        !read_text(sums_path() + QLatin1String(kSignatureSuffix), &signature)) {
        _signature.state = Trust::NoSignature;
        return;
    }
    _signature = verify(sums, signature, keys);
    // Only a list whose signature holds names anything.
    if (_signature.state == Trust::Trusted)
        read_sums(sums);
}

QString FirmwareTrust::sums_path() const
{
    return QDir(_folder).filePath(QLatin1String(kSumsName));
}

void FirmwareTrust::read_sums(const QByteArray &text)
{
    for (QByteArray line : lines_of(text)) {
        const bool escaped = line.startsWith('\\');
        if (escaped)
            line.remove(0, 1);
        // 64 hex digits, a space, then a space (text mode) or '*' (binary mode), the name.
        if (line.size() < 67 || line.at(64) != ' ' || (line.at(65) != ' ' && line.at(65) != '*'))
            continue;
        const QByteArray sum = line.left(64).toLower();
        if (!is_hex_sha256(sum))
            continue;
        const QByteArray rawName = line.mid(66);
        const QString name =
            QDir::cleanPath(escaped ? unescaped_name(rawName) : QString::fromUtf8(rawName));
        if (QDir::isAbsolutePath(name) || name == QLatin1String("..") ||
            name.startsWith(QLatin1String("../")))
            continue;
        // A path listed twice with two checksums names no content at all.
        const auto it = _sums.constFind(name);
        _sums.insert(name, it == _sums.constEnd() || it.value() == sum ? sum : QByteArray());
    }
}

QString FirmwareTrust::relative_path(const QString &path) const
{
    const QString folder = QDir::cleanPath(QDir(_folder).absolutePath());
    const QString file = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!file.startsWith(folder + QLatin1Char('/')))
        return QString();
    return file.mid(folder.size() + 1);
}

Trust FirmwareTrust::check_file(const QString &path, QByteArray *sha256) const
{
    const QByteArray content = file_sha256(path);
    if (sha256)
        *sha256 = content;
    if (!in_force())
        return Trust::NotChecked;
    if (_signature.state != Trust::Trusted)
        return _signature.state;
    // Listed under its own path only: the same bytes listed as another file do not count.
    const auto it = _sums.constFind(relative_path(path));
    if (it == _sums.constEnd())
        return Trust::NotListed;
    return !content.isEmpty() && it.value() == content ? Trust::Trusted : Trust::ChecksumDiffers;
}
