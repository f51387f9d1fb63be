#include "windows/settingsfiledialog.h"
#include "Module/settingmanage.h"
#include "ui_settingsfiledialog.h"

#include <QByteArray>
#include <QCloseEvent>
#include <QMessageBox>

namespace {

// The bytes up to the first NUL, if any: the editor treats the file as one C text.
QByteArray up_to_nul(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return nul < 0 ? bytes : bytes.left(nul);
}

} // namespace

SettingsFileDialog::SettingsFileDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui_SettingsFileDialog)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);

    // The store writes its plain copy back and removes it; from here on the copy is ours until
    // some reader creates the store again.
    SettingManage::destroy_instance();

    _tmpFilePath = QStringLiteral(".") + QStringLiteral("/settings/tmp");
    _iniFilePath = QStringLiteral(".") + QStringLiteral("/settings/azI5MTcuaW5p");
    FileCodeBase64::decode_file(_iniFilePath, _tmpFilePath);

    // Read without text mode: the CR LF pairs reach the editor, which makes each one line break.
    QByteArray bytes;
    _file.setFileName(_tmpFilePath);
    if (_file.open(QIODevice::ReadOnly)) {
        bytes = _file.readAll();
        _file.close();
    }
    bytes = up_to_nul(bytes);
    // A byte-order mark is not part of the settings text: it is neither shown nor saved.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    ui->txed_File->setPlainText(QString::fromUtf8(bytes));
}

SettingsFileDialog::~SettingsFileDialog()
{
    delete ui;
}

void SettingsFileDialog::on_pb_Cancle_clicked()
{
    close();
}

void SettingsFileDialog::on_pb_SaveFile_clicked()
{
    // An emptied text would leave nothing to encode, and the user would believe it saved.
    const QString text = ui->txed_File->toPlainText();
    if (text.trimmed().isEmpty()) {
        qDebug("Settings not saved: the text is empty");
        show_save_error(tr("设置未保存：内容为空。"));
        return;
    }
    // The plain copy has CR LF line ends on every platform, as the store writes it. It is
    // replaced only once the whole text is on disk, so a failed write keeps the previous one.
    QFile previous(_tmpFilePath);
    _previousText = previous.open(QIODevice::ReadOnly) ? previous.readAll() : QByteArray();
    previous.close();
    QString error;
    if (!FileCodeBase64::write_text_file(_tmpFilePath, up_to_nul(text.toUtf8()), &error)) {
        qDebug("Settings not saved: %s cannot be written: %s", _tmpFilePath.toUtf8().constData(),
               error.toUtf8().constData());
        show_save_error(tr("设置未保存：无法写入设置文件。"));
        return;
    }
    _bSaving = true;
    close();
    _bSaving = false;
}

void SettingsFileDialog::show_save_error(const QString &text)
{
    // Window-modal and without a local event loop: the editor stays open for another try.
    auto *box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("msg_SaveError"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void SettingsFileDialog::reject()
{
    close();
}

void SettingsFileDialog::closeEvent(QCloseEvent *event)
{
    if (FileCodeBase64::encode_file(_tmpFilePath, _iniFilePath) != 0) {
        // The encoded file keeps the previous settings and the plain copy keeps the text. A
        // Save that cannot reach the encoded file is reported and leaves the editor open.
        if (_bSaving) {
            // The plain copy gets its previous text back, so that a later Cancel does not
            // write what the user was told was not saved.
            QString error;
            if (!FileCodeBase64::write_text_file(_tmpFilePath, _previousText.replace("\r\n", "\n"),
                                                 &error))
                qDebug("Settings file %s not restored: %s", _tmpFilePath.toUtf8().constData(),
                       error.toUtf8().constData());
            show_save_error(tr("设置未保存：无法写入设置文件。"));
            event->ignore();
            return;
        }
        event->accept();
        return;
    }
    // A store created again while the editor was open reads this copy; it removes it itself
    // when it is destroyed.
    if (!SettingManage::is_valid())
        QFile::remove(_tmpFilePath);
    event->accept();
}
