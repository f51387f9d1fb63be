// Emits log messages through the tool's message handler, as the first argument says.
#include "Utilities/loghandler.h"

#include <QCoreApplication>
#include <QThread>

#include <cstring>
#include <vector>

// Runs one logging scenario per process, chosen by comparing the first argument, with the handler
// installed before any message is emitted. A mode that runs to its end exits with 0 and an
// unrecognised one with 2, while qFatal ends the process before the return.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(log_message_handler);
    const char *mode = argc > 1 ? argv[1] : "";

    if (strcmp(mode, "kinds") == 0) {
        qDebug("plain %s %d", "text", 42);
        qWarning("a warning");
        qCritical("a critical one");
        qDebug("only on the console");
        qDebug("Console goes to the file");
        qDebug("中文 text");
    } else if (strcmp(mode, "tagged") == 0) {
        KLOG_TAG << "Already started!";
        KLOG_TAG_IN("destroy_instance") << "delete" << QStringLiteral("quoted") << 7;
    } else if (strcmp(mode, "threads") == 0) {
        std::vector<QThread *> threads;
        for (int t = 0; t < 8; ++t) {
            // Captures t by value, because the loop changes it while earlier threads are already
            // logging; together they emit 8 * 300 = 2400 messages.
            threads.push_back(QThread::create([t] {
                for (int i = 0; i < 300; ++i)
                    qDebug("thread %d message %d %s end", t, i,
                           "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnop");
            }));
            threads.back()->start();
        }
        for (QThread *thread : threads) {
            // A QThread must have finished before it is deleted.
            thread->wait();
            delete thread;
        }
    } else if (strcmp(mode, "rotate") == 0) {
        // 100 numbered lines of 50 bytes into a log that turns over at 1000 bytes.
        log_set_rotate_size(1000);
        // Nine characters of prefix, 40 digits and the line end make 50 bytes, so 20 lines amount
        // to 1000.
        for (int i = 0; i < 100; ++i)
            qDebug("line %03d 0123456789012345678901234567890123456789", i);
    } else if (strcmp(mode, "fatal") == 0) {
        qDebug("before");
        qFatal("fatal %d", 1);
    } else {
        return 2;
    }
    return 0;
}
