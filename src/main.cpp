#include "Module/settingmanage.h"
#include "Utilities/loghandler.h"
#include "banner.h"
#include "platform/filelimits.h"
#include "platform/heap.h"
#include "platform/stopsignals.h"
#include "windows/k2918resources.h"
#include "windows/mainwindow.h"

#include <QApplication>
#include <QTranslator>

// Closing credit of the build line: 22 characters, beginning with a space.
static const char kCredit[] = " K2918 headset service";
static_assert(sizeof(kCredit) - 1 == 22, "the credit text is 22 characters long");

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
