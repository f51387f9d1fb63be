#include "k2918resources.h"

#include <QtGlobal>

void k2918_init_resources()
{
    Q_INIT_RESOURCE(k2918);
}
