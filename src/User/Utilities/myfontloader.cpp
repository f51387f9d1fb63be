/*
 * Registers font files with Qt on demand and remembers the ids, which the destructor uses to
 * unregister them. Qt's font database needs a running QGuiApplication.
 */
#include "Utilities/myfontloader.h"
#include "Utilities/loghandler.h"

#include <QCoreApplication>
#include <QFontDatabase>

K2918_SINGLETON_IMPL(MyFontLoader)

int MyFontLoader::get_font_id(int index)
{
    struct Face
    {
        int *id;
        const char *file;
        const char *label;
    };
    // The table holds pointers to the members, so an id written through it outlasts the call.
    // Index 1 with id 4 logs "FontId_B:4".
    const Face faces[3] = {
        {&FontId_M, "/Font/SourceHanSansCN-Medium.otf", "FontId_M:%d"},
        {&FontId_B, "/Font/SourceHanSansCN-Bold.otf", "FontId_B:%d"},
        {&FontId_R, "/Font/SourceHanSansCN-Regular.otf", "FontId_R:%d"},
    };
    if (index < 0 || index > 2)
        return -1;
    const Face &face = faces[index];
    // A face that failed to register is tried again at every call.
    if (*face.id == -1) {
        // addApplicationFont returns -1 on failure, the same value that marks a face as not
        // registered.
        const QString path = QCoreApplication::applicationDirPath() + QLatin1String(face.file);
        *face.id = QFontDatabase::addApplicationFont(path);
    }
    qDebug(face.label, *face.id);
    return *face.id;
}

MyFontLoader::~MyFontLoader()
{
    struct Face
    {
        int *id;
        const char *label;
    };
    const Face faces[3] = {{&FontId_M, "Remove FontId_M:%d"},
                           {&FontId_B, "Remove FontId_B:%d"},
                           {&FontId_R, "Remove FontId_R:%d"}};
    for (const Face &face : faces) {
        if (*face.id != -1) {
            qDebug(face.label, *face.id);
            // The id is reset only when Qt confirms the removal.
            if (QFontDatabase::removeApplicationFont(*face.id))
                *face.id = -1;
        }
    }
}
