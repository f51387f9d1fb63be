#ifndef SETTINGSFILEDIALOG_H
#define SETTINGSFILEDIALOG_H

#include <QByteArray>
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
    // Tells the user why the text was not saved; the editor stays open.
    void show_save_error(const QString &text);

    Ui_SettingsFileDialog *ui;
    QString _tmpFilePath;
    QString _iniFilePath;
    QFile _file;
    bool _bSaving = false;    // the close under way follows a Save
    QByteArray _previousText; // the plain copy before the Save under way
};

#endif // SETTINGSFILEDIALOG_H
