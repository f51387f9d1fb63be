#include "App/upgradedev.h"

#include "App/spihexflash.h"
#include "Module/communication.h"
#include "Module/upgvermanage.h"
#include "Utilities/loghandler.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>

namespace {

// A firmware file the upgrade can use: a regular file with content. The catalogue hands out the
// folder itself when no name matches, which must not pass.
bool usable_file(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isReadable() && info.size() > 0;
}

// The longest single sleep of a pause: a stop request is noticed within this time.
constexpr int kPauseStepMs = 10;

} // namespace

UpgradeDev::UpgradeDev(const QString &port, QObject *parent) : QThread(parent), _port(port) {}

UpgradeDev::~UpgradeDev()
{
    // Never terminate(): a thread killed inside a FIFO read would leave the buffer lock taken
    // for every other headset. Every wait of the worker checks the stop flag instead.
    _stopRequested = true;
    wait();
    // The steps close their sessions as they unwind; this only catches one left behind.
    if (_pSession) {
        Communication::get_instance()->del_session(_pSession);
        _pSession = nullptr;
    }
}

int UpgradeDev::Start(const UpgradeRequest &request)
{
    QMutexLocker locker(&_mutex);
    if (_running) {
        KLOG_TAG << "Already Started";
        return 0;
    }
    int flags = 0;
    if (request.targetMcuVersion.indexOf(request.currentMcuVersion, 0, Qt::CaseSensitive) == -1)
        flags |= UPG_MCU;
    if (request.targetRtxVersion.indexOf(request.currentRtxVersion, 0, Qt::CaseSensitive) == -1)
        flags |= UPG_RTX;
    if (flags == 0) {
        KLOG_TAG << "There is no need to Upg";
        return -1;
    }
    // run() clears the flag just before it emits its result: the previous run's thread may
    // still be finishing, and start() on a running thread would do nothing.
    wait();
    _stopRequested = false;
    _needFlags = flags;
    _request = request;
    start();
    _running = true;
    return 0;
}

void UpgradeDev::run()
{
    _partCount = (_needFlags & UPG_RTX) ? 2 : 1;
    _part = 0;
    bool result = false;
    if (preflight()) {
        if (_needFlags & UPG_MCU) {
            _part = UPG_MCU;
            result = (mcu_burn() != -1);
            if (result && (_needFlags & UPG_RTX)) {
                // Time for the headset to start the new MCU application.
                result = pause_ms(5000);
                if (result) {
                    _part = UPG_RTX;
                    result = DeviceUpgradeRtxFirmware() != -1;
                }
            }
        } else if (_needFlags & UPG_RTX) {
            _part = UPG_RTX;
            result = (DeviceUpgradeRtxFirmware() != -1);
        }
    }
    {
        QMutexLocker locker(&_mutex);
        _running = false;
    }
    emit signal_upg_finished(result);
}

bool UpgradeDev::preflight()
{
    UpgVerManage *catalogue = UpgVerManage::get_instance();
    const QString &hw = _request.hardwareVersion;
    const int role = _request.role;

    if (_needFlags & UPG_MCU) {
        const QString mcu = catalogue->get_internal_upg_mcu_file(hw, role);
        if (!usable_file(mcu)) {
            KLOG_TAG << "upgrade refused, MCU image missing or empty:"
                     << (mcu.isEmpty() ? QStringLiteral("*.bin for ") + hw : mcu);
            return false;
        }
    }
    if (_needFlags & UPG_RTX) {
        const QString pre = catalogue->get_internal_upg_rtx_preloader_file(hw, role);
        if (!usable_file(pre)) {
            KLOG_TAG << "upgrade refused, RTX pre-loader missing or empty:"
                     << (pre.isEmpty() ? QStringLiteral("pre_loader.bin for ") + hw : pre);
            return false;
        }
        const QString flash = catalogue->get_internal_upg_rtx_flashloader_file(hw, role);
        if (!usable_file(flash)) {
            KLOG_TAG << "upgrade refused, RTX flash loader missing or empty:"
                     << (flash.isEmpty() ? QStringLiteral("flash_loader.bin for ") + hw : flash);
            return false;
        }
        const QString spihex = catalogue->get_internal_upg_rtx_file(hw, role);
        if (!usable_file(spihex)) {
            KLOG_TAG << "upgrade refused, RTX firmware missing or empty:"
                     << (spihex.isEmpty() ? QStringLiteral("*.spihex for ") + hw : spihex);
            return false;
        }
        // The whole file is scanned now: a broken one found later would leave the MCU on the
        // other role and the radio erased.
        SpihexFlashWriter writer;
        if (!writer.check_file(spihex)) {
            KLOG_TAG << "upgrade refused, RTX firmware unusable:" << spihex;
            return false;
        }
    }
    return true;
}

bool UpgradeDev::pause_ms(int ms)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (stop_requested())
            return false;
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            return true;
        QThread::msleep(ulong(qMin<qint64>(left, kPauseStepMs)));
    }
}
