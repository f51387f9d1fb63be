// The radio checked without writing: the worker's radio sequence up to the flash loader's checks,
// then the region CRCs of the role's spihex file asked and compared with the file's own. The
// triage for a headset that failed a switch or came back from the field: it tells whether the
// radio holds that firmware and leaves the flash as it found it.
#include "App/upgradedev.h"

#include "App/spihexflash.h"
#include "Utilities/loghandler.h"

#include <QMutexLocker>

#include <algorithm>

namespace {

QString hex32(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

} // namespace

int UpgradeDev::start_verify(const UpgradeRequest &request)
{
    QMutexLocker locker(&_mutex);
    if (_running) {
        KLOG_TAG << "Already Started";
        return -1;
    }
    // As for a switch: the previous run's thread may still be finishing.
    wait();
    _stopRequested = false;
    _verify = true;
    _needFlags = UPG_RTX;
    _request = request;
    start();
    _running = true;
    return 0;
}

bool UpgradeDev::file_region_crcs()
{
    _checks.clear();
    _differsLine.clear();
    // A programming run whose frames go nowhere: the regions get the CRCs of exactly the bytes
    // (padding included) a switch would send into them, which is what the flash loader's CRC
    // over a programmed region equals.
    SpihexFlashWriter writer;
    writer.set_frame_sink([](quint32, quint16, const quint8 *, int) { return true; });
    if (!writer.run(_files.spihex.path, SpihexFlashWriter::MODE_PROGRAM)) {
        KLOG_TAG << QStringLiteral("verify refused, RTX firmware unusable: %1 (%2)")
                        .arg(_files.spihex.path, writer.refusal())
                        .toUtf8()
                        .constData();
        return false;
    }
    if (!file_unchanged(_files.spihex))
        return false;
    for (int i = 0; i < writer.region_count(); ++i) {
        const FlashRegion region = writer.region(i);
        RegionCheck check;
        check.start = region.start;
        check.end = region.end;
        check.fileCrc = region.crc;
        _checks.append(check);
    }
    return true;
}

bool UpgradeDev::ask_region_crcs()
{
    for (int i = 0; i < _checks.size(); ++i) {
        RegionCheck &check = _checks[i];
        FlashRegion region;
        region.start = check.start;
        region.end = check.end;
        region.crc = check.fileCrc;
        if (!region_crc(region, &check.headsetCrc))
            return false;
        check.answered = true;
        if (check.matches())
            continue;
        const QString line = QStringLiteral("radio region %1 (%2 to %3) differs: CRC %4 in the "
                                            "headset, %5 in %6")
                                 .arg(i + 1)
                                 .arg(hex32(check.start), hex32(check.end), hex32(check.headsetCrc),
                                      hex32(check.fileCrc), _files.spihex.path);
        KLOG_TAG << line.toUtf8().constData();
        if (_differsLine.isEmpty())
            _differsLine = line;
    }
    return true;
}

void UpgradeDev::complete_verify_report(JobReport &report) const
{
    report.job = JobKind::Verify;
    // The role whose firmware the radio was compared with; nothing was written.
    report.mcuWritten.clear();
    report.rtxWritten.clear();
    report.regions = _checks;
    const bool differs = std::any_of(_checks.cbegin(), _checks.cend(),
                                     [](const RegionCheck &c) { return !c.matches(); });
    if (report.ok() && differs) {
        // Every region was asked and the boot mode ended: the headset runs as it did.
        report.result = JobResult::Failed;
        report.error = JobError::RadioDiffers;
        report.endLine = _differsLine;
        report.headset = HeadsetLeft::Unchanged;
    }
}
