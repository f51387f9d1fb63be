#ifndef TRUSTTESTFILES_H
#define TRUSTTESTFILES_H

// The publisher's side of the signed firmware catalogue, made with the programs a publisher
// uses: minisign for the key pair and the signature, sha256sum for the list.
#include <QString>
#include <QStringList>

namespace trusttest {

// dir/name.pub and dir/name.sec, a key pair without a password (minisign -G -W).
bool make_key_pair(const QString &dir, const QString &name);
// file.minisig by the secret key: pre-hashed (minisign's default) or the legacy form (-l);
// comment is the trusted comment (minisign's own when empty).
bool sign(const QString &secretKey, const QString &file, bool legacy = false,
          const QString &comment = QString());
// folder/SHA256SUMS as sha256sum writes it for the files, named relative to folder.
bool write_sums(const QString &folder, const QStringList &files);
// The regular files below folder, relative to it and sorted, the catalogue's own files
// (K2917_upg.ini, SHA256SUMS and its signature) left out.
QStringList firmware_files(const QString &folder);
// The publisher's steps: every firmware file listed, the list signed.
bool publish(const QString &folder, const QString &secretKey, bool legacy = false,
             const QString &comment = QString());

} // namespace trusttest

#endif // TRUSTTESTFILES_H
