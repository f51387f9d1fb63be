#include "Module/settingmanage.h"
#include "Module/settingsplaintext.h"
#include "Utilities/loghandler.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>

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

// The one failure line of encode_file and decode_file.
int not_written(const QString &path, const QString &error)
{
    qDebug("Settings file %s not written: %s", path.toUtf8().constData(),
           error.toUtf8().constData());
    return -1;
}

} // namespace

bool FileCodeBase64::write_text_file(const QString &path, QByteArray bytes, QString *error)
{
    // Every LF becomes CR LF, as a text-mode write does. The file is replaced only once the
    // whole text is on disk: a full disk or a crash leaves the previous file as it was.
    bytes.replace('\n', QByteArrayLiteral("\r\n"));
    QSaveFile file(path);
    // Unbuffered: a buffered QSaveFile loses a short write (a full disk) in its flush and
    // commits the truncated file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    errno = 0;
    const qint64 written = file.write(bytes);
    const int writeErrno = errno;
    if (written != bytes.size()) {
        // Not committed: the temporary file is removed with the QSaveFile.
        if (error)
            *error = written < 0 || writeErrno == 0 ? file.errorString()
                                                    : QString::fromLocal8Bit(strerror(writeErrno));
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

int FileCodeBase64::encode_file(const QString &src, const QString &dst)
{
    QByteArray plain;
    if (!read_text_file(src, plain))
        return 0;
    QString error;
    // The Base64 text holds no line break, so the text-mode write leaves it unchanged.
    return write_text_file(dst, plain.toBase64(), &error) ? 0 : not_written(dst, error);
}

int FileCodeBase64::decode_file(const QString &src, const QString &dst)
{
    QByteArray encoded;
    if (!read_text_file(src, encoded))
        return 0;
    QString error;
    return write_text_file(dst, QByteArray::fromBase64(encoded), &error) ? 0
                                                                         : not_written(dst, error);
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

    bool readable = true;
    QString readPath = _tmpFilePath;
    QFile plainFile(_tmpFilePath);
    if (_valid && plainFile.open(QIODevice::ReadOnly)) {
        QStringList escapedKeys;
        const QByteArray view = settings_text_as_plain(plainFile.readAll(), &escapedKeys);
        plainFile.close();
        for (const QString &key : qAsConst(escapedKeys))
            qDebug("Setting %s begins with '@': read as plain text", key.toUtf8().constData());
        if (!escapedKeys.isEmpty()) {
            // Beside the plain copy, where that copy may lie; removed with the store.
            _pPlainView =
                std::make_unique<QTemporaryFile>(_tmpFilePath + QStringLiteral(".XXXXXX"));
            if (_pPlainView->open() && _pPlainView->write(view) == view.size() &&
                _pPlainView->flush()) {
                readPath = _pPlainView->fileName();
                _pPlainView->close();
            } else {
                // Never hand QSettings the unescaped text: nothing is read then.
                qDebug("Settings not read: no room for the escaped copy of %s",
                       _tmpFilePath.toUtf8().constData());
                _pPlainView.reset();
                readable = false;
            }
        }
    }
    if (!readable)
        return;
    _pSettings = new QSettings(readPath, QSettings::IniFormat);
    _pSettings->setIniCodec("UTF-8");
}

SettingManage::~SettingManage()
{
    KLOG_TAG << "delete";
    delete _pSettings;
    _pSettings = nullptr;
    _pPlainView.reset();
    _valid = false;
    // The plain copy goes only once its text is safely in the encoded file: after a failed
    // write (a full disk) it stays, and the previous encoded file is whole.
    if (FileCodeBase64::encode_file(_tmpFilePath, _iniFilePath) == 0)
        QFile::remove(_tmpFilePath);
}

QVariant SettingManage::get_value(const QString &key)
{
    QMutexLocker locker(&_instanceMutex);
    if (_pInstance && _pInstance->_pSettings && _valid)
        return _pInstance->_pSettings->value(key, QVariant());
    return QVariant();
}

void SettingManage::set_value(const QString &key, const QVariant &value)
{
    QMutexLocker locker(&_instanceMutex);
    if (_pInstance && _pInstance->_pSettings && _valid)
        _pInstance->_pSettings->setValue(key, value);
}

bool SettingManage::is_valid()
{
    return _valid;
}

bool SettingManage::has_settings()
{
    QMutexLocker locker(&_instanceMutex);
    return _pInstance && _pInstance->_pSettings && _valid &&
           !_pInstance->_pSettings->allKeys().isEmpty();
}
