// Asks the font loader for the faces given as arguments and prints each id on a line.
#include "Utilities/loghandler.h"
#include "Utilities/myfontloader.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    qInstallMessageHandler(log_message_handler);
    for (int i = 1; i < argc; ++i)
        printf("id=%d\n", MyFontLoader::get_instance()->get_font_id(atoi(argv[i])));
    return 0;
}
