#ifndef K2918RESOURCES_H
#define K2918RESOURCES_H

#include <QString>

// Registers the compiled-in pictures (":/pic/") and translations (":/tr/"). They live in a
// static library, so every program that shows a window calls this once at start.
void k2918_init_resources();

// The compiled-in translation for the setting Config/Language: 1 English, anything else Chinese.
QString k2918_translation_path(int language);

#endif // K2918RESOURCES_H
