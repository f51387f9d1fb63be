#include "Module/settingmanage.h"
#include "Module/settingsplaintext.h"
#include "Utilities/loghandler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>

namespace {

// Reads a file whole the way a text-mode read does: every CR is dropped. False when there is
// nothing to read: the file is missing or empty, or (with one log line) it is no regular file,
// which is never opened: a FIFO would block the read for ever.
bool read_text_file(const QString &path, QByteArray &out)
{
    QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return false;
    if (!info.isFile()) {
        qDebug("Settings file %s not read: not a regular file", path.toUtf8().constData());
        return false;
    }
    if (info.size() == 0)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    out = file.readAll();
    file.close();
    out.replace('\r', QByteArray());
    return true;
}

// The settings text of an encoded file. False when there is none (see read_text_file) and, with
// one log line, when the file is no Base64 text (plain ini text put in its place, say): a
// decoder that skips what it does not know would turn it into garbage, and the store would
// write that garbage back over the file. White space may stand anywhere (a text another tool
// wrapped into lines); padding may be left off.
bool decode_text(const QString &path, QByteArray &plain)
{
    QByteArray encoded;
    if (!read_text_file(path, encoded))
        return false;
    QByteArray compact;
    compact.reserve(encoded.size());
    for (const char c : qAsConst(encoded)) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f')
            compact += c;
    }
    const QByteArray::FromBase64Result result =
        QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        qDebug("Settings file %s not read: not Base64 text", path.toUtf8().constData());
        return false;
    }
    plain = result.decoded;
    return true;
}

// The one failure line of encode_file and decode_file.
int not_written(const QString &path, const QString &error)
{
    qDebug("Settings file %s not written: %s", path.toUtf8().constData(),
           error.toUtf8().constData());
    return -1;
}

enum class Decoded
{
    Nothing, // src had nothing to convert: dst was left as it is
    Written,
    NotWritten, // with one log line
};

Decoded decode_to(const QString &src, const QString &dst)
{
    QByteArray plain;
    if (!decode_text(src, plain))
        return Decoded::Nothing;
    QString error;
    if (!FileCodeBase64::write_text_file(dst, plain, &error)) {
        not_written(dst, error);
        return Decoded::NotWritten;
    }
    return Decoded::Written;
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
    return decode_to(src, dst) == Decoded::NotWritten ? -1 : 0;
}

K2918_SINGLETON_IMPL(SettingManage)

std::atomic<bool> SettingManage::_valid{false};
std::atomic<bool> SettingManage::_readOnly{false};

void SettingManage::set_read_only(bool readOnly)
{
    _readOnly = readOnly;
}

SettingManage::SettingManage()
{
    _tmpFilePath = QStringLiteral(".") + QStringLiteral("/settings/tmp");
    _iniFilePath = QStringLiteral(".") + QStringLiteral("/settings/azI5MTcuaW5p");
    QByteArray plain;
    if (_readOnly) {
        // The text as the plain copy would hold it, but only in memory.
        _valid = decode_text(_iniFilePath, plain);
        plain.replace('\n', QByteArrayLiteral("\r\n"));
    } else {
        // Only a plain copy this store wrote is read, and later encoded back: a file it could
        // not decode, and a copy some earlier run left, stay as they are.
        _copyWritten = decode_to(_iniFilePath, _tmpFilePath) == Decoded::Written;
        _valid = _copyWritten;
        QFile plainFile(_tmpFilePath);
        if (_valid && plainFile.open(QIODevice::ReadOnly)) {
            plain = plainFile.readAll();
            plainFile.close();
        }
    }
    if (!_valid)
        return;

    QString readPath = _tmpFilePath;
    QStringList escapedKeys;
    const QByteArray view = settings_text_as_plain(plain, &escapedKeys);
    for (const QString &key : qAsConst(escapedKeys))
        qDebug("Setting %s begins with '@': read as plain text", key.toUtf8().constData());
    if (!escapedKeys.isEmpty() || _readOnly) {
        // Beside the plain copy, where that copy may lie; a store that writes nothing keeps its
        // text outside the working folder. Removed with the store.
        _pPlainView = std::make_unique<QTemporaryFile>(
            _readOnly ? QDir::tempPath() + QStringLiteral("/k2918-settings.XXXXXX")
                      : _tmpFilePath + QStringLiteral(".XXXXXX"));
        if (_pPlainView->open() && _pPlainView->write(view) == view.size() &&
            _pPlainView->flush()) {
            readPath = _pPlainView->fileName();
            _pPlainView->close();
        } else {
            // Never hand QSettings the unescaped text: nothing is read then.
            qDebug("Settings not read: no room for the escaped copy of %s",
                   (_readOnly ? _iniFilePath : _tmpFilePath).toUtf8().constData());
            _pPlainView.reset();
            return;
        }
    }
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
    if (!_copyWritten)
        return;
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
