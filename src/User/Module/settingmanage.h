#ifndef SETTINGMANAGE_H
#define SETTINGMANAGE_H

#include "Utilities/singleton.h"

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <atomic>

// Whole-file Base64 conversion of the settings file. Reading for encoding drops every CR;
// writing decoded text turns every LF into CR LF, on every platform.
class FileCodeBase64 : public QObject
{
    Q_OBJECT
public:
    static void encode_file(const QString &src, const QString &dst);
    static void decode_file(const QString &src, const QString &dst);
};

// The settings store: the ini text lies on disk only Base64-encoded; while the store lives a
// plain copy ("settings/tmp") is read through QSettings.
class SettingManage : public QObject
{
    Q_OBJECT
    K2918_SINGLETON(SettingManage)
public:
    QVariant get_value(const QString &key);
    void set_value(const QString &key, const QVariant &value);
    static bool is_valid();
    // True while the store reads at least one setting: false when the settings file is
    // missing, empty, undecodable, or refused for a serialised value.
    bool has_settings();

private:
    SettingManage();
    ~SettingManage() override;

    QSettings *_pSettings = nullptr;
    // The plain text holds a value in Qt's serialised form ("@Variant(...)"): QSettings would
    // feed it to QDataStream, where a damaged one can ask for any amount of memory and end the
    // program. Nothing the program reads is ever stored so; such a text reads as empty.
    bool _serialisedValue = false;
    QString _tmpFilePath;
    QString _iniFilePath;
    // read without the mutex by is_valid(), hence atomic
    static std::atomic<bool> _valid;
};

#endif // SETTINGMANAGE_H
