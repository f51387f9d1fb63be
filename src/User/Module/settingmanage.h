#ifndef SETTINGMANAGE_H
#define SETTINGMANAGE_H

#include "Utilities/singleton.h"

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>

class QTemporaryFile;

// Whole-file Base64 conversion of the settings file. Reading for encoding drops every CR;
// writing decoded text turns every LF into CR LF, on every platform. dst is replaced
// atomically (a temporary file in its folder, then a rename): a failed write leaves the
// previous dst whole. Both return 0 when dst was written or src has nothing to convert (missing
// or empty; not a regular file, or for decoding not Base64 text, each with one log line: dst
// stays as it is), and -1 with one log line when dst could not be written.
class FileCodeBase64 : public QObject
{
    Q_OBJECT
public:
    static int encode_file(const QString &src, const QString &dst);
    static int decode_file(const QString &src, const QString &dst);
    // Replaces path atomically with the text (every LF written as CR LF); false, with the
    // reason in error, when it could not be written whole (nothing logged).
    static bool write_text_file(const QString &path, QByteArray text, QString *error);
};

// The settings store: the ini text lies on disk only Base64-encoded; while the store lives a
// plain copy ("settings/tmp") is read through QSettings, and encoded back when the store goes.
// Only a copy the store itself decoded is encoded back: an encoded file it could not read
// (missing, no regular file, no Base64 text) stays byte for byte as it is.
class SettingManage : public QObject
{
    Q_OBJECT
    K2918_SINGLETON(SettingManage)
public:
    QVariant get_value(const QString &key);
    void set_value(const QString &key, const QVariant &value);
    static bool is_valid();
    // True while the store reads at least one setting: false when the settings file is
    // missing, empty or undecodable.
    bool has_settings();
    // A program that only reads the settings (the station) calls this before it first makes
    // the store: the store then writes nothing into the working folder, neither the plain copy
    // nor the encoded file (it reads through a temporary file of its own elsewhere).
    static void set_read_only(bool readOnly);

private:
    SettingManage();
    ~SettingManage() override;

    QSettings *_pSettings = nullptr;
    // QSettings reads a value that begins with '@' as a serialised one ("@Variant(...)",
    // "@DateTime(...)") and feeds it to QDataStream, where a damaged one can ask for any amount
    // of memory and end the program. When the plain text holds such values, QSettings reads
    // this copy of it instead, in which each of them is escaped to read as the plain text it
    // is; the plain copy itself (the text the editor shows and the store encodes back) is
    // never changed.
    std::unique_ptr<QTemporaryFile> _pPlainView;
    QString _tmpFilePath;
    QString _iniFilePath;
    // The plain copy holds the text this store decoded: only then is it encoded back.
    bool _copyWritten = false;
    // read without the mutex by is_valid(), hence atomic; true while the store holds the text
    // of a settings file it could read
    static std::atomic<bool> _valid;
    static std::atomic<bool> _readOnly;
};

#endif // SETTINGMANAGE_H
