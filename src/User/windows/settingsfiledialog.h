#ifndef SETTINGSFILEDIALOG_H
#define SETTINGSFILEDIALOG_H

#include <QDialog>
#include <QFile>
#include <QString>

class QCloseEvent;
class Ui_SettingsFileDialog;

// Hidden service editor of the whole settings text: it makes the settings store write back and
// release the plain copy, decodes the encoded file into that copy for itself, and encodes the
// copy again whenever it closes.
class SettingsFileDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SettingsFileDialog(QWidget *parent = nullptr);
    ~SettingsFileDialog() override;

public slots:
    void on_pb_Cancle_clicked();
    void on_pb_SaveFile_clicked();

protected slots:
    // Every way of closing (Save, Cancel, the window's close button) ends here.
    void closeEvent(QCloseEvent *event) override;

public:
    // Escape closes like Cancel: QDialog's own rejection would hide the editor without a close
    // event and leave the plain settings text on disk.
    void reject() override;

private:
    Ui_SettingsFileDialog *ui;
    QString _tmpFilePath;
    QString _iniFilePath;
    QFile _file;
};

#endif // SETTINGSFILEDIALOG_H
