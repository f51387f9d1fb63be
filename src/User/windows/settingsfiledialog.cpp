#include "windows/settingsfiledialog.h"
#include "Module/settingmanage.h"
#include "ui_settingsfiledialog.h"

#include <QByteArray>
#include <QCloseEvent>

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
    if (_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // The plain copy has CR LF line ends on every platform, as the store writes it.
        QByteArray bytes = up_to_nul(ui->txed_File->toPlainText().toUtf8());
        bytes.replace('\n', QByteArrayLiteral("\r\n"));
        _file.write(bytes);
        _file.close();
    }
    close();
}

void SettingsFileDialog::reject()
{
    close();
}

void SettingsFileDialog::closeEvent(QCloseEvent *event)
{
    FileCodeBase64::encode_file(_tmpFilePath, _iniFilePath);
    // A store created again while the editor was open reads this copy; it removes it itself
    // when it is destroyed.
    if (!SettingManage::is_valid())
        QFile::remove(_tmpFilePath);
    event->accept();
}
