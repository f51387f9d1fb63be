#include "Module/settingmanage.h"
#include "Utilities/loghandler.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Reads a file whole the way a text-mode read does: every CR is dropped.
bool read_text_file(const QString &path, QByteArray &out)
{
    QFileInfo info(path);
    if (!info.exists() || info.size() == 0)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    out = file.readAll();
    file.close();
    out.replace('\r', QByteArray());
    return true;
}

// Writes bytes the way a text-mode write does: every LF becomes CR LF.
void write_text_file(const QString &path, QByteArray bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    bytes.replace('\n', QByteArrayLiteral("\r\n"));
    file.write(bytes);
    file.close();
}

} // namespace

void FileCodeBase64::encode_file(const QString &src, const QString &dst)
{
    QByteArray plain;
    if (!read_text_file(src, plain))
        return;
    // The Base64 text holds no line break, so the text-mode write leaves it unchanged.
    write_text_file(dst, plain.toBase64());
}

void FileCodeBase64::decode_file(const QString &src, const QString &dst)
{
    QByteArray encoded;
    if (!read_text_file(src, encoded))
        return;
    write_text_file(dst, QByteArray::fromBase64(encoded));
}

K2918_SINGLETON_IMPL(SettingManage)

std::atomic<bool> SettingManage::_valid{false};

SettingManage::SettingManage()
{
    _tmpFilePath = QStringLiteral(".") + QStringLiteral("/settings/tmp");
    _iniFilePath = QStringLiteral(".") + QStringLiteral("/settings/azI5MTcuaW5p");
    QFileInfo ini(_iniFilePath);
    _valid = ini.exists() && ini.size() != 0;
    FileCodeBase64::decode_file(_iniFilePath, _tmpFilePath);
    QByteArray plain;
    if (_valid && read_text_file(_tmpFilePath, plain) && plain.contains("@Variant(")) {
        _serialisedValue = true;
        KLOG_TAG << "settings file holds a serialised value (@Variant), every setting reads empty";
    }
    _pSettings = new QSettings(_tmpFilePath, QSettings::IniFormat);
    _pSettings->setIniCodec("UTF-8");
}

SettingManage::~SettingManage()
{
    KLOG_TAG << "delete";
    delete _pSettings;
    _pSettings = nullptr;
    _valid = false;
    FileCodeBase64::encode_file(_tmpFilePath, _iniFilePath);
    QFile::remove(_tmpFilePath);
}

QVariant SettingManage::get_value(const QString &key)
{
    QMutexLocker locker(&_instanceMutex);
    if (_pInstance && _pInstance->_pSettings && _valid && !_pInstance->_serialisedValue)
        return _pInstance->_pSettings->value(key, QVariant());
    return QVariant();
}

void SettingManage::set_value(const QString &key, const QVariant &value)
{
    QMutexLocker locker(&_instanceMutex);
    if (_pInstance && _pInstance->_pSettings && _valid && !_pInstance->_serialisedValue)
        _pInstance->_pSettings->setValue(key, value);
}

bool SettingManage::is_valid()
{
    return _valid;
}

bool SettingManage::has_settings()
{
    QMutexLocker locker(&_instanceMutex);
    return _pInstance && _pInstance->_pSettings && _valid && !_pInstance->_serialisedValue &&
           !_pInstance->_pSettings->allKeys().isEmpty();
}
