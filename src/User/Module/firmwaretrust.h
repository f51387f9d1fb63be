#ifndef FIRMWARETRUST_H
#define FIRMWARETRUST_H

#include "Module/jobvocabulary.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// One trusted minisign public key: the 8-byte key number minisign writes into the key and into
// every signature it makes with it, and the Ed25519 key.
struct FirmwareKey
{
    QByteArray id;
    QByteArray publicKey;
    QString file; // the .pub it was read from
};

// What the signature of a catalogue's SHA256SUMS says.
struct CatalogueSignature
{
    Trust state = Trust::NotChecked; // Trusted, NotChecked or the fault of the signature
    QString keyId;                   // the signer's key as minisign shows it (16 hex digits)
    QString trustedComment;          // the comment the signature covers
};

// The publisher's signed catalogue of one catalogue folder: SHA256SUMS (the lines sha256sum
// writes, paths relative to the folder) signed by minisign into SHA256SUMS.minisig, checked
// against the installed public keys. Verification is libsodium's (Ed25519, and BLAKE2b-512 for
// the pre-hashed form); the files' checksums are Qt's SHA-256.
class FirmwareTrust
{
public:
    // The folders whose *.pub files are the trusted keys: those K2918_FIRMWARE_KEYS names
    // (':'-separated) when it is set, else firmware-keys beside the program and
    // /etc/k2918/firmware-keys.
    static QStringList key_folders();
    // The keys in those folders; a file that is no minisign public key is skipped with a log
    // line.
    static QList<FirmwareKey> load_keys(const QStringList &folders);
    // A minisign public key file's text; false when it is none.
    static bool parse_public_key(const QByteArray &text, FirmwareKey *key);
    // Checks a minisign signature file's text over message: the signature by one of keys (the
    // legacy form over the message, the pre-hashed one over its BLAKE2b-512), then the global
    // signature over the signature and its trusted comment.
    static CatalogueSignature verify(const QByteArray &message, const QByteArray &signature,
                                     const QList<FirmwareKey> &keys);
    // The key number as minisign prints it (little-endian, upper-case hex, no leading zeros).
    static QString key_id_text(const QByteArray &id);
    // The content's SHA-256 in lower-case hex; empty when the file cannot be read.
    static QByteArray file_sha256(const QString &path);

    // Reads folder's catalogue and checks its signature against the installed keys.
    void load(const QString &folder);
    void load(const QString &folder, const QList<FirmwareKey> &keys);
    // A trusted key is installed: every file must pass check_file().
    bool in_force() const { return _keyCount > 0; }
    const CatalogueSignature &signature() const { return _signature; }
    QString sums_path() const;
    // The state of the file at path (below the folder): NotChecked without a key, the
    // signature's fault when it has one, else whether the list names it under its own path
    // with its content's SHA-256. sha256 receives the content's checksum (when not null).
    Trust check_file(const QString &path, QByteArray *sha256 = nullptr) const;

private:
    // The path relative to the folder with '/' separators; empty when it lies outside.
    QString relative_path(const QString &path) const;
    void read_sums(const QByteArray &text);

    QString _folder;
    int _keyCount = 0;
    CatalogueSignature _signature;
    QHash<QString, QByteArray> _sums; // relative path -> lower-case hex SHA-256
};

#endif // FIRMWARETRUST_H
