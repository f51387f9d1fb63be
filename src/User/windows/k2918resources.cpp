/*
 * Registers the embedded resources and picks the translation path.
 */
#include "windows/k2918resources.h"

#include <QtGlobal>

void k2918_init_resources()
{
    // This macro must stay outside any namespace.
    Q_INIT_RESOURCE(k2918);
}

QString k2918_translation_path(int language)
{
    return language == 1 ? QStringLiteral(":/tr/qlumo_EN.qm")
                         : QStringLiteral(":/tr/qlumo_zh_CN.qm");
}
