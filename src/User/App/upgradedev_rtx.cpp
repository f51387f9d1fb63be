// The RTX radio upgrade sequence of the upgrade worker: boot mode through the MCU, the
// pre-loader at 19200 baud, the switch to 230400 baud, the flash loader, its checks, then erase,
// program and verify in RtxFrames.
#include "App/upgradedev.h"

#include "Module/communication.h"
#include "Module/fifomsg.h"
#include "Module/sessionwait.h"
#include "Utilities/loghandler.h"

#include <QFileInfo>
#include <QtEndian>

#include <cstring>

namespace {

// Raw chunks of up to 953 bytes are read; a longer one is skipped.
constexpr int kRawPayloadMax = 953;

constexpr qint32 kFlashLoaderBaud = 230400;

quint8 xor_of(const QByteArray &bytes)
{
    quint8 x = 0;
    for (char c : bytes)
        x ^= quint8(c);
    return x;
}

// Code byte of the baud change request; 0 for a rate the radio does not offer.
quint8 baud_code(qint32 baud)
{
    switch (baud) {
    case 9600:
        return 0x05;
    case 19200:
        return 0x06;
    case 57600:
        return 0x07;
    case 115200:
        return 0x08;
    case 230400:
        return 0x09;
    case 460800:
        return 0x0A;
    case 921600:
        return 0x0B;
    case 1843200:
        return 0x0C;
    default:
        return 0;
    }
}

} // namespace

int UpgradeDev::DeviceUpgradeRtxFirmware()
{
    Communication *com = Communication::get_instance();
    _trail.set_stage(Stage::RadioBootMode);
    // The radio files the pre-flight checked, or nothing is sent at all (a role switch reaches
    // this point only after the MCU part and its pause).
    if (!file_unchanged(_files.preloader) || !file_unchanged(_files.flashloader) ||
        !file_unchanged(_files.spihex))
        return -1;
    _pSession = com->add_session(_port, upgrade_fifo_name(_port), true);
    if (!_pSession) {
        KLOG_TAG << ("Can not open Com:" + _port).toUtf8().constData();
        return -1;
    }

    const Step *failed = run_steps(_verify ? Sequence::Verify : Sequence::Radio);
    if (failed) {
        KLOG_TAG << failed->failure;
        // What failed is said by now; the closing command's own lines must not replace it.
        _trail.freeze();
    }
    // In every case: tell the MCU the upgrade is over (the line may still run at 230400 baud;
    // the result does not matter), then release the port.
    send_upgrade_end(_pSession);
    com->del_session(_pSession);
    _pSession = nullptr;
    return failed ? -1 : 0;
}

bool UpgradeDev::enter_bootmode()
{
    if (send_upgrade_request(TARGET_RTX, _pSession) == -1)
        return false;
    if (!Communication::get_instance()->set_baud_rate(BOOT_BAUD, _pSession)) {
        KLOG_TAG << "com_uart_setBaudrate failed";
        return false;
    }
    // Time for the MCU to restart the radio into its boot code.
    return pause_ms(2000, SleepEvents::Process);
}

bool UpgradeDev::write_raw_all(const char *data, int size)
{
    Communication *com = Communication::get_instance();
    int done = 0;
    while (done < size) {
        if (stop_requested())
            return false;
        const int n = com->write(data + done, size - done, _pSession, 0);
        // No progress counts as a failure too: it would never end otherwise.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool UpgradeDev::wait_raw_ack(quint8 ack)
{
    const auto found = [ack](const char *bytes, int count) {
        // Only this chunk is searched; earlier chunks are not kept.
        return memchr(bytes, ack, size_t(count)) ? SessionWait::Verdict::Done
                                                 : SessionWait::Verdict::More;
    };
    const SessionWait::RawOutcome outcome =
        SessionWait(_pSession, _stopRequested).raw_poll(RAW_ACK_POLLS, kRawPayloadMax, found);
    JobTrail::note_wait(outcome);
    return outcome == SessionWait::RawOutcome::Done;
}

bool UpgradeDev::download_preloader()
{
    // The lookup hands out the folder itself when no name matches: that is no pre-loader.
    if (!QFileInfo(_files.preloader.path).isFile())
        return false;
    QByteArray image;
    if (!read_taken_file(_files.preloader, image))
        return false;
    const quint8 x = xor_of(image);

    // The size field holds only the low 16 bits of the size.
    const int size = image.size();
    char header[3] = {0x01};
    qToLittleEndian<quint16>(quint16(size), header + 1);
    if (!write_raw_all(header, sizeof(header)))
        return false;
    KLOG_TAG << "PreloaderFile size = " << size;
    if (!wait_raw_ack(0x06))
        return false;

    _trail.set_stage(Stage::RadioPreLoaderImage);
    KLOG_TAG << "PreloaderFile data size = " << image.size();
    if (!write_raw_all(image.constData(), image.size()))
        return false;
    if (!wait_raw_ack(x))
        return false;

    const char release = 0x06;
    return write_raw_all(&release, 1) && pause_ms(250, SleepEvents::Process);
}

bool UpgradeDev::change_baudrate(qint32 baud)
{
    const char request = 0x01;
    if (!write_raw_all(&request, 1) || !wait_raw_ack(0x02))
        return false;
    const quint8 code = baud_code(baud);
    if (code == 0)
        return false;
    const char codes[3] = {char(code), char(code), char(code)};
    if (!write_raw_all(codes, sizeof(codes)))
        return false;
    // Let the three code bytes leave at the old speed before the port switches.
    if (!pause_ms(150, SleepEvents::Process) ||
        !Communication::get_instance()->set_baud_rate(baud, _pSession))
        return false;
    const char confirm = 0x03;
    return pause_ms(100, SleepEvents::Process) && write_raw_all(&confirm, 1) && wait_raw_ack(0x04);
}

bool UpgradeDev::change_to_loader_baud()
{
    return change_baudrate(kFlashLoaderBaud);
}

bool UpgradeDev::download_flashloader()
{
    if (!QFileInfo(_files.flashloader.path).isFile()) {
        KLOG_TAG << "flash loader file not exists!";
        return false;
    }
    QByteArray image;
    if (!read_taken_file(_files.flashloader, image))
        return false;
    // Big-endian size, no ack awaited for it: the pre-loader takes the image right after.
    const int size = image.size();
    const char header[2] = {char((size >> 8) & 0xFF), char(size & 0xFF)};
    if (!write_raw_all(header, sizeof(header)))
        return false;
    _trail.set_stage(Stage::RadioFlashLoaderImage);
    if (!write_raw_all(image.constData(), image.size()))
        return false;
    return wait_raw_ack(xor_of(image));
}

bool UpgradeDev::check_flash_loader()
{
    quint8 confirm[RTX_CONFIRM_SIZE];

    quint8 first[3 + 1 + 2] = {0x46, 1, 0, 0x0D};
    if (!rtx_request(first, 0x0E, confirm)) {
        KLOG_TAG << "wait_rtx_cfm err";
        return false;
    }
    quint8 second[3 + 14 + 2] = {0x46, 14, 0, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x60, 0x03};
    if (!rtx_request(second, 0x10, confirm))
        return false;
    quint8 third[3 + 2 + 2] = {0x46, 2, 0, 0x1F, 0x00};
    return rtx_request(third, 0x20, confirm);
}
