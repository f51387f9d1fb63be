#include "Module/settingmanage.h"
#include "Utilities/folderlayout.h"
#include "Utilities/logcategories.h"
#include "Utilities/loghandler.h"
#include "banner.h"
#include "platform/filelimits.h"
#include "platform/heap.h"
#include "platform/stopsignals.h"
#include "windows/k2918resources.h"
#include "windows/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QTranslator>

#include <cstdio>

// Closing credit of the build line: 22 characters, beginning with a space.
static const char kCredit[] = " K2918 headset service";
static_assert(sizeof(kCredit) - 1 == 22, "the credit text is 22 characters long");

// A working folder without the publisher's settings or firmware gives the windows nothing to
// offer, and they say nothing of it: the log and standard error (which a launcher's user or the
// desktop session's journal sees) tell where the files go. The windows stay as they are.
static void tell_missing_files()
{
    const QString dir = QDir::currentPath();
    const QStringList missing = FolderLayout::missing(dir);
    if (missing.isEmpty())
        return;
    qCWarning(lcFolder,
              "working folder %s: %s/ missing or empty; k2918-station init DIR lays a "
              "folder out and tells what goes where",
              dir.toUtf8().constData(), missing.join(QStringLiteral("/, ")).toUtf8().constData());
    const QString text = QStringLiteral("k2918tool: no settings or no firmware here (%1/ missing "
                                        "or empty)\n")
                             .arg(missing.join(QStringLiteral("/, "))) +
                         FolderLayout::guide(dir);
    fputs(text.toUtf8().constData(), stderr);
}

int main(int argc, char *argv[])
{
    // The main window's repaints reuse their large image blocks (see heap.h).
    heap_keep_large_blocks();
    QTranslator *translator = new QTranslator();
    QApplication app(argc, argv);
    keep_running_past_file_limits();
    qInstallMessageHandler(log_message_handler);
    // From here on SIGTERM, SIGINT and SIGHUP end the tool through the main window's close.
    StopSignals stopSignals;
    k2918_init_resources();

    qDebug() << Qt::endl
             << kStartupBanner << "app build  time is " << __DATE__ << __TIME__ << kCredit
             << Qt::endl;
    tell_missing_files();

    const int language =
        SettingManage::get_instance()->get_value(QStringLiteral("Config/Language")).toInt();
    // A failed load leaves the Chinese source texts on screen.
    translator->load(k2918_translation_path(language));
    QCoreApplication::installTranslator(translator);

    MainWindow window;
    // The main window is hidden while cards are open: its close must still end the loop.
    window.set_quit_on_close(true);
    // Runs on this (the user-interface) thread, from the event loop.
    QObject::connect(&stopSignals, &StopSignals::signal_stop_requested, &window,
                     [&window](int signo) {
                         qDebug("Signal %d: closing", signo);
                         window.close();
                     });
    window.show();
    const int rc = app.exec();
    // Windows closed during the close sequence (the settings editor) are deleted now, while
    // the application still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete translator;
    return rc;
}
