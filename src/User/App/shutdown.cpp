#include "App/shutdown.h"
#include "App/uartprobe.h"
#include "Module/buffmanage.h"
#include "Module/communication.h"
#include "Module/settingmanage.h"
#include "Module/upgvermanage.h"

void shutdown_managers(const ShutdownSteps &steps)
{
    if (UartProbe::has_instance())
        UartProbe::get_instance()->Stop();
    if (steps.stop_jobs)
        steps.stop_jobs();
    // Each goes before what it uses: the scanner and the jobs use the hub, the hub uses the
    // FIFO buffers, and the catalogue reads the settings store.
    UartProbe::destroy_instance();
    if (steps.release_jobs)
        steps.release_jobs();
    Communication::destroy_instance();
    BuffManage::destroy_instance();
    UpgVerManage::destroy_instance();
    SettingManage::destroy_instance();
}
