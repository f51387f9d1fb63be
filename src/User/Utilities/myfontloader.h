#ifndef MYFONTLOADER_H
#define MYFONTLOADER_H

#include "Utilities/singleton.h"

#include <QObject>

// Registers the three faces of the application typeface (0 medium, 1 bold, 2 regular) from
// the folder Font beside the executable, the first time a window asks for each.
class MyFontLoader : public QObject
{
    Q_OBJECT
    K2918_SINGLETON(MyFontLoader)
public:
    int get_font_id(int index);

private:
    MyFontLoader() = default;
    ~MyFontLoader() override;

    int FontId_B = -1;
    int FontId_R = -1;
    int FontId_M = -1;
};

#endif // MYFONTLOADER_H
