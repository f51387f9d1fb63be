#ifndef UPGTESTDEV_H
#define UPGTESTDEV_H

#include "App/upgradedev.h"
#include "Module/communication.h"
#include "Module/fifomsg.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSignalSpy>

// The upgrade worker with its steps opened up, so that a test can run one step on its own
// thread (the test's) against a headset stand-in.
class UpgTestDev : public UpgradeDev
{
public:
    using UpgradeDev::UpgradeDev;

    using UpgradeDev::change_baudrate;
    using UpgradeDev::check_flash_loader;
    using UpgradeDev::DeviceUpgradeRtxFirmware;
    using UpgradeDev::mcu_burn;
    using UpgradeDev::pause_ms;
    using UpgradeDev::preflight;
    using UpgradeDev::preloader_size_limit;
    using UpgradeDev::program_firmware;
    using UpgradeDev::rtx_request;
    using UpgradeDev::send_file_info;
    using UpgradeDev::send_rtx_frame;
    using UpgradeDev::send_upgrade_request;
    using UpgradeDev::unpack_rtx_frame;
    using UpgradeDev::upgrade_rtx_erase_sectors;
    using UpgradeDev::verify_firmware_flash;
    using UpgradeDev::wait_rtx_cfm;

    // The request of a run, and its files taken from the catalogue as the pre-flight takes
    // them, but without its checks: a step then meets the files as they are.
    void set_request(const UpgradeRequest &request, int needFlags)
    {
        _request = request;
        _needFlags = needFlags;
        _partCount = (needFlags & UPG_RTX) ? 2 : 1;
        take_files();
    }
    int need_flags() const { return _needFlags; }
    int region_count() const { return _regionCount; }
    FlashRegion region(int i) const { return _regions[i]; }
    UartSession *session() const { return _pSession; }

    // A session as the steps open it, on the calling thread.
    bool open_session()
    {
        _pSession =
            Communication::get_instance()->add_session(_port, upgrade_fifo_name(_port), true);
        return _pSession != nullptr;
    }
    void close_session()
    {
        if (_pSession)
            Communication::get_instance()->del_session(_pSession);
        _pSession = nullptr;
    }
    void request_stop() { _stopRequested = true; }
};

// Records what a worker reports; lives on the test's thread.
class UpgRecorder : public QObject
{
    Q_OBJECT
public:
    explicit UpgRecorder(UpgradeDev *dev)
    {
        // Emitted on the worker's thread; these slots run on the test's thread (queued).
        clock.start();
        connect(dev, &UpgradeDev::signal_upg_progress, this, [this](int v) {
            progress.append(v);
            progressAt.append(clock.elapsed());
        });
        connect(dev, &UpgradeDev::signal_upg_finished, this, [this](bool ok) {
            finished.append(ok);
            emit signal_finished_recorded();
        });
    }
    // Waits for the run's result on the test's thread (a spy sees the recorder's own signal,
    // emitted there): true once count results have come.
    bool wait_finished(int count, int timeoutMs)
    {
        QSignalSpy spy(this, &UpgRecorder::signal_finished_recorded);
        return wait_for_signals_until(
            spy, [this, count] { return finished.size() >= count; }, timeoutMs);
    }
    // Time (ms since the recorder was made) at which the first value v arrived, or -1.
    qint64 first_time_of(int v) const
    {
        const int i = progress.indexOf(v);
        return i < 0 ? -1 : progressAt[i];
    }
    QElapsedTimer clock;
    QList<int> progress;
    QList<qint64> progressAt;
    QList<bool> finished;

signals:
    void signal_finished_recorded();
};

#endif // UPGTESTDEV_H
