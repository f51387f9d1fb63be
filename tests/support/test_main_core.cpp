#include "Utilities/loghandler.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

// Test entry of the core tier: a QGuiApplication (the font loader needs one; no widgets) on the
// offscreen platform unless the caller chose another, the tool's message handler, then every
// test of the executable.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The machine's own firmware keys never count in a test: one that wants keys names its
    // folder.
    if (!qEnvironmentVariableIsSet("K2918_FIRMWARE_KEYS"))
        qputenv("K2918_FIRMWARE_KEYS", "");
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    qInstallMessageHandler(log_message_handler);
    return RUN_ALL_TESTS();
}
