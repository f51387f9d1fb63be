#include "Module/settingmanage.h"
#include "Utilities/loghandler.h"
#include "Utilities/stopsignals.h"
#include "banner.h"
#include "windows/k2918resources.h"
#include "windows/mainwindow.h"

#include <QApplication>
#include <QTranslator>

#include <malloc.h>

// Closing credit of the build line: 22 characters, beginning with a space.
static const char kCredit[] = " K2918 headset service";
static_assert(sizeof(kCredit) - 1 == 22, "the credit text is 22 characters long");

int main(int argc, char *argv[])
{
    // The main window repaints twice a second through its drop shadow, which renders and blurs
    // the whole window into images of about 1 MiB each time. Keep such blocks in the heap for
    // reuse instead of mapping fresh pages (and faulting them in) for every repaint.
    mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
    QTranslator *translator = new QTranslator();
    QApplication app(argc, argv);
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
