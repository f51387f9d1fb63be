// RTX flash programming of the upgrade worker: the spihex file is packed into program frames by
// SpihexFlashWriter; this part sends them, erases the regions' sectors and checks their CRCs.
#include "App/upgradedev.h"

#include "App/spihexflash.h"
#include "Utilities/loghandler.h"

#include <QtEndian>

#include <cstring>

namespace {

constexpr quint8 RTX_START = 0x46;
constexpr quint8 RTX_PROGRAM = 0x11;
constexpr quint8 RTX_PROGRAM_CFM = 0x12;
constexpr quint8 RTX_REGION_CRC = 0x13;
constexpr quint8 RTX_REGION_CRC_CFM = 0x14;
constexpr quint8 RTX_SECTOR_ERASE = 0x15;
constexpr quint8 RTX_SECTOR_ERASE_CFM = 0x16;
// Erase option byte of the sector erase.
constexpr quint8 RTX_ERASE_OPTION = 0x30;

// Payload byte index of a received confirm record, or -1 when the confirm is too short for it.
int confirm_byte(const quint8 *confirm, int index)
{
    const int length = qFromLittleEndian<quint16>(confirm + 1);
    return index < length ? confirm[3 + index] : -1;
}

// A program frame (0x11): L = 7 + data bytes, the flash address, the 16-bit word count and the
// data; room is left for the CRC the link appends.
void pack_program_frame(quint8 *frame, quint32 address, quint16 words, const quint8 *data,
                        int length)
{
    frame[0] = RTX_START;
    qToLittleEndian<quint16>(quint16(7 + length), frame + 1);
    frame[3] = RTX_PROGRAM;
    qToLittleEndian<quint32>(address, frame + 4);
    qToLittleEndian<quint16>(words, frame + 8);
    memcpy(frame + 10, data, size_t(length));
}

// The writer tells its position after every line of the file. Each signal is an event queued for
// the thread that shows the progress, and the scan reads the file far faster than that thread
// takes them in: with a hundred headsets, a signal per line piles up hundreds of megabytes of
// events. Only a new value goes out.
SpihexFlashWriter::ProgressCallback progress_reporter(UpgradeDev *dev, int from, int to)
{
    return [dev, from, to, shown = -1](qint64 position, qint64 size) mutable {
        if (size <= 0)
            return;
        const int value = int(from + (to - from) * position / size);
        if (value == shown)
            return;
        shown = value;
        emit dev->signal_upg_progress(value);
    };
}

} // namespace

bool UpgradeDev::program_firmware(int mode)
{
    _crc = 0xFFFFFFFF;
    _regionCount = 0;
    // The file the pre-flight checked: the erase scan and the program run read the same one.
    const QString path = _files.spihex.path;
    if (!file_unchanged(_files.spihex))
        return false;

    SpihexFlashWriter writer;
    // The scan runs inside the erase's step, the programming is a step of its own.
    const Span span = step_span(mode == SpihexFlashWriter::MODE_PROGRAM ? Stage::RadioProgram
                                                                        : Stage::RadioErase);
    writer.set_progress_callback(progress_reporter(this, span.from, span.to));
    // A frame's confirm is awaited once the next frame is packed: the next lines are read and
    // parsed (and their progress emitted) while the line still carries the frame, so the next
    // frame follows the confirm at once. No frame is sent before the one ahead of it is confirmed.
    bool awaiting = false;
    const auto confirmed = [this, &awaiting] {
        if (!awaiting)
            return true;
        awaiting = false;
        quint8 confirm[RTX_CONFIRM_SIZE];
        return rtx_confirm(RTX_PROGRAM_CFM, confirm) && confirm_byte(confirm, 7) == 1;
    };
    writer.set_frame_sink([this, &confirmed, &awaiting](quint32 address, quint16 words,
                                                        const quint8 *data, int length) {
        quint8 frame[RTX_FRAME_MAX];
        pack_program_frame(frame, address, words, data, length);
        if (stop_requested() || !confirmed() || stop_requested())
            return false;
        awaiting = send_rtx_frame(frame);
        return awaiting;
    });

    bool ok = writer.run(path, mode);
    // The pre-flight passed this file; a refusal now means its content changed unseen since.
    if (!ok && writer.failure() != SpihexFlashWriter::Failure::SINK_REFUSED)
        KLOG_TAG_IN("program_firmware")
            << QStringLiteral("upgrade stopped, RTX firmware unusable: %1 (%2)")
                   .arg(path, writer.refusal())
                   .toUtf8()
                   .constData();
    // The last frame's confirm; after a failed run still the confirm of the frame already sent,
    // so the headset is left between two frames as it was before.
    ok = confirmed() && ok;
    ok = ok && spihex_still_checked(mode);
    // The table is the writer's; keep a copy for the erase and the verification.
    _regionCount = qMin(writer.region_count(), int(MAX_REGIONS));
    for (int i = 0; i < _regionCount; ++i)
        _regions[i] = writer.region(i);
    return ok;
}

bool UpgradeDev::spihex_still_checked(int mode)
{
    // Rewritten while it was scanned: the regions about to be erased may not be the file's. With
    // a signature in force the programmed content is held against the checked one as well,
    // before the verification can call the headset good.
    if (mode == SpihexFlashWriter::MODE_SCAN || !_files.spihex.sha256.isEmpty())
        return file_unchanged(_files.spihex);
    return true;
}

bool UpgradeDev::program_spihex()
{
    return program_firmware(SpihexFlashWriter::MODE_PROGRAM);
}

bool UpgradeDev::upgrade_rtx_erase_sectors()
{
    if (!program_firmware(SpihexFlashWriter::MODE_SCAN))
        return false;
    quint8 confirm[RTX_CONFIRM_SIZE];
    for (int i = 0; i < _regionCount; ++i) {
        // Every 4 KiB sector the region touches, also the last one of a region that starts
        // inside a sector.
        const QVector<quint32> addresses = SpihexFlashWriter::erase_addresses(_regions[i]);
        for (quint32 address : addresses) {
            quint8 frame[3 + 7 + 2] = {RTX_START, 7, 0, RTX_SECTOR_ERASE};
            qToLittleEndian<quint32>(address, frame + 4);
            frame[8] = RTX_ERASE_OPTION;
            frame[9] = 0x00;
            if (!rtx_request(frame, RTX_SECTOR_ERASE_CFM, confirm) || confirm_byte(confirm, 5) != 1)
                return false;
        }
    }
    return true;
}

bool UpgradeDev::verify_firmware_flash()
{
    for (int i = 0; i < _regionCount; ++i) {
        quint32 crc = 0;
        if (!region_crc(_regions[i], &crc) || crc != _regions[i].crc)
            return false;
    }
    return true;
}

bool UpgradeDev::region_crc(const FlashRegion &region, quint32 *crc)
{
    quint8 confirm[RTX_CONFIRM_SIZE];
    quint8 frame[3 + 9 + 2] = {RTX_START, 9, 0, RTX_REGION_CRC};
    qToLittleEndian<quint32>(region.start, frame + 4);
    qToLittleEndian<quint32>(region.end - region.start, frame + 8);
    if (!rtx_request(frame, RTX_REGION_CRC_CFM, confirm))
        return false;
    const int length = qFromLittleEndian<quint16>(confirm + 1);
    if (length < 13)
        return false;
    // The flash's CRC-32 of the region, payload bytes 9 to 12.
    *crc = qFromLittleEndian<quint32>(confirm + 3 + 9);
    return true;
}
