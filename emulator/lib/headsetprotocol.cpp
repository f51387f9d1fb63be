/*
 * Turns the bytes a tool sends into the answers of a headset's MCU and radio, as a state machine
 * over _stage. feed takes them one by one: in the two MCU stages a byte goes to a frame decoder
 * and a command table, in the radio stages to the handler of the stage, with KDP frames still
 * recognised between exchanges. Handlers append answers to out and return true when the headset is
 * to be unplugged instead. Input that breaks the protocol is recorded as a violation, in many
 * cases without an answer. Nothing here locks, so the caller has to serialise access.
 */
#include "headsetprotocol.h"

#include "rtxcodec.h"

#include <QtEndian>

namespace emu {

namespace {

const int kKdpBaud = 115200; // the MCU's own line speed
const int kBootBaud = 19200; // the radio's boot code and pre-loader
const quint8 kTargetMcu = 0x34;
const quint8 kTargetRtx = 0x36;
const char kMcuMagic[] = "K2918MCU"; // generated images carry role and version behind it
const char kRtxMagic[] = "K2918RTX"; // generated radio firmware, at flash address 0

// The result has 16 bytes whatever the input: longer text is cut and shorter text filled with
// NULs, so k2918-BS gets eight of them and a 16-byte text none.
QByteArray field16(const QByteArray &text)
{
    QByteArray f = text.left(16);
    f.append(QByteArray(16 - f.size(), '\0'));
    return f;
}

// The reverse of field16; a field without a NUL is text in full.
QByteArray text16(const QByteArray &f)
{
    const int nul = f.indexOf('\0');
    return nul < 0 ? f : f.left(nul);
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// The caller has to make sure that four bytes exist from at on, as nothing is checked here.
quint32 rd32(const QByteArray &p, int at)
{
    return qFromLittleEndian<quint32>(p.constData() + at);
}

QString hex2(quint8 b)
{
    // toUpper changes the prefix as well: 0xa4 becomes 0XA4, and the replace turns that into 0xA4.
    return QString("0x%1").arg(b, 2, 16, QChar('0')).toUpper().replace("0X", "0x");
}

int baud_for_code(quint8 code)
{
    switch (code) {
    case 0x05:
        return 9600;
    case 0x06:
        return 19200;
    case 0x07:
        return 57600;
    case 0x08:
        return 115200;
    case 0x09:
        return 230400;
    case 0x0A:
        return 460800;
    case 0x0B:
        return 921600;
    case 0x0C:
        return 1843200;
    // 0 marks an unknown code, which raw_baud_code refuses.
    default:
        return 0;
    }
}

} // namespace

HeadsetProtocol::HeadsetProtocol(const HeadsetConfig &cfg)
    : _dev(cfg.devType), _mcu(cfg.mcuVersion), _hw(cfg.hwVersion), _rtx(cfg.rtxVersion)
{
}

void HeadsetProtocol::set_identity(const QByteArray &dev, const QByteArray &mcu,
                                   const QByteArray &hw, const QByteArray &rtx)
{
    _dev = dev;
    _mcu = mcu;
    _hw = hw;
    _rtx = rtx;
}

QByteArray HeadsetProtocol::mcu_image() const
{
    // Cuts the filler of the last block: an image of 1500 bytes arrives as two blocks, 2048 bytes.
    // During an upload the result holds what has come so far.
    return QByteArray(_image.constData(), qMin(_image.size(), int(_imageSize)));
}

void HeadsetProtocol::clear_records()
{
    _frames.clear();
    _bauds.clear();
    // No line runs at 0 baud, so the next chunk's speed is listed again even if it did not change.
    _lastBaud = 0;
    _violations.clear();
    _configs.clear();
    _rtxRaw.clear();
    _rtxCommands.clear();
    // the MCU image is the headset's state, not a record: an upgrade may go on after a clear
}

QString HeadsetProtocol::stage_name() const
{
    switch (_stage) {
    case Stage::Idle:
        return "idle";
    case Stage::McuUpgrade:
        return "mcu_upgrade";
    case Stage::Boot:
        return "boot";
    case Stage::PreloaderImage:
        return "preloader_image";
    case Stage::PreloaderRelease:
        return "preloader_release";
    case Stage::BaudRequest:
        return "baud_request";
    case Stage::BaudCode:
        return "baud_code";
    case Stage::BaudConfirm:
        return "baud_confirm";
    case Stage::FlashloaderHeader:
        return "flashloader_header";
    case Stage::FlashloaderImage:
        return "flashloader_image";
    case Stage::FlashLoader:
        return "flash_loader";
    case Stage::Unplugged:
        return "unplugged";
    }
    return "idle";
}

void HeadsetProtocol::violation(const QString &what)
{
    _violations.append(Violation{_now, what});
}

// Counts an occurrence of the named event and applies the settings that wait for it. A count of 0
// uses the counter kept per name; handlers with a counter of their own pass that. "erase:3"
// matches the third occurrence, a bare "erase" the first. fault is the caller's own object, so a
// setting cleared here stays cleared for later calls. True means unplug, and the handler must
// return at once.
bool HeadsetProtocol::event(const QString &name, int count, Fault &fault)
{
    if (count <= 0)
        count = ++_events[name];
    auto names = [&](const QString &setting) {
        return setting == name + ":" + QString::number(count) || (setting == name && count == 1);
    };
    if (!fault.faultFrom.isEmpty() && names(fault.faultFrom))
        fault.faultFrom.clear(); // armed: the answer faults apply from this event's answer on
    if (!fault.unplugAt.isEmpty() && names(fault.unplugAt)) {
        fault.unplugAt.clear(); // one unplug per setting: the replugged headset runs normally
        return true;
    }
    return false;
}

bool HeadsetProtocol::take_bad_checksum(Fault &fault)
{
    // The single bad checksum is not used up while faultFrom still waits for its event; it is
    // spent on the first checked answer after that.
    if (!fault.badChecksumOnce || !fault.faultFrom.isEmpty())
        return false;
    fault.badChecksumOnce = false;
    return true;
}

// Goes back to the MCU's command stage and drops half-received input. Flash, identity, records and
// the uploaded image stay as they are.
void HeadsetProtocol::restart()
{
    _stage = Stage::Idle;
    _kdp.reset();
    _sniffing = false;
    _rawHeader.clear();
    _rtxBuf.clear();
    _infoSeen = false;
}

void HeadsetProtocol::set_unplugged()
{
    restart();
    // Has to follow restart, which sets the stage to Idle.
    _stage = Stage::Unplugged;
}

int HeadsetProtocol::expected_baud() const
{
    switch (_stage) {
    case Stage::Idle:
    case Stage::McuUpgrade:
        return kKdpBaud;
    case Stage::Boot:
    case Stage::PreloaderImage:
    case Stage::PreloaderRelease:
    case Stage::BaudRequest:
    case Stage::BaudCode:
        return kBootBaud;
    default:
        // From the baud confirm on, the line has to run at the speed that raw_baud_code stored.
        return _newBaud;
    }
}

// Tells whether a 0xBB may start a KDP frame here. Inside an image, a header, the baud codes or an
// RtxFrame the same value is ordinary data and must reach the stage's handler.
bool HeadsetProtocol::radio_boundary() const
{
    switch (_stage) {
    case Stage::Boot:
    case Stage::FlashloaderHeader:
        return _rawHeader.isEmpty();
    case Stage::PreloaderRelease:
    case Stage::BaudRequest:
    case Stage::BaudConfirm:
        return true;
    case Stage::FlashLoader:
        return _rtxBuf.isEmpty();
    default:
        return false;
    }
}

void HeadsetProtocol::answer_kdp(quint8 cmd, const QByteArray &payload, Fault &fault,
                                 QList<QByteArray> &out)
{
    out.append(KdpDecoder::pack(0xAA, cmd, payload, take_bad_checksum(fault)));
}

void HeadsetProtocol::answer_rtx(const QByteArray &payload, Fault &fault, QList<QByteArray> &out)
{
    out.append(RtxCodec::pack(payload, take_bad_checksum(fault)));
}

void HeadsetProtocol::feed(const QByteArray &chunk, int baud, qint64 tMs, Fault &fault,
                           QList<QByteArray> &out, bool &unplugNow)
{
    _now = tMs;
    unplugNow = false;
    if (baud != _lastBaud) {
        // Only changes are listed: chunks at 115200, 115200 and 19200 baud leave two entries.
        _bauds.append(baud);
        _lastBaud = baud;
    }
    if (_stage == Stage::Unplugged)
        return;
    bool speedReported = false; // one speed violation per chunk, not one per byte
    for (int i = 0; i < chunk.size(); ++i) {
        const quint8 b = quint8(chunk[i]);
        // Decided anew for each byte, because a byte can change the stage: after the radio's
        // upgrade request the rest of the same chunk already goes to feed_radio.
        const bool mcu = _stage == Stage::Idle || _stage == Stage::McuUpgrade;
        if (mcu ? feed_kdp(b, baud, speedReported, fault, out)
                : feed_radio(b, baud, speedReported, fault, out)) {
            // The rest of the chunk is lost with the connection.
            unplugNow = true;
            return;
        }
    }
}

bool HeadsetProtocol::feed_kdp(quint8 b, int baud, bool &speedReported, Fault &fault,
                               QList<QByteArray> &out)
{
    if (baud != kKdpBaud) {
        // the MCU's UART would see only garbage at another speed
        if (!speedReported)
            violation(
                QString("KDP bytes at %1 baud, the headset listens at %2").arg(baud).arg(kKdpBaud));
        speedReported = true;
        return false;
    }
    const int r = _kdp.unpack_byte(b);
    if (r == KdpDecoder::Frame) {
        // Recorded before the handler judges it, so refused frames are listed as well.
        _frames.append(RxFrame{_now, _kdp.command(), _kdp.payload(), baud});
        return handle_kdp(_kdp.command(), _kdp.payload(), fault, out);
    }
    if (r == KdpDecoder::BadFrame)
        violation(QString("KDP frame %1 with a wrong checksum").arg(hex2(_kdp.command())));
    return false;
}

bool HeadsetProtocol::feed_radio(quint8 b, int baud, bool &speedReported, Fault &fault,
                                 QList<QByteArray> &out)
{
    // Kept before any check, so this record also holds sniffed KDP frames and bytes that came at a
    // wrong speed.
    _rtxRaw.append(char(b));
    // This has to come before the speed check, which would drop the upgrade end if it came at
    // another speed.
    if (_sniffing || (radio_boundary() && b == 0xBB))
        return sniff_byte(b, baud, fault, out);
    const int expected = expected_baud();
    if (baud != expected) {
        if (!speedReported)
            violation(QString("%1 bytes at %2 baud, expected %3")
                          .arg(stage_name())
                          .arg(baud)
                          .arg(expected));
        speedReported = true;
        return false;
    }
    return handle_raw(b, fault, out);
}

bool HeadsetProtocol::sniff_byte(quint8 b, int baud, Fault &fault, QList<QByteArray> &out)
{
    // Between the radio's exchanges the MCU still hears the upgrade-end command that the tool
    // sends after the radio stages, at whatever speed the line runs.
    if (!_sniffing) {
        _sniffing = true;
        _sniff.reset();
        _sniffed.clear();
    }
    _sniffed.append(char(b));
    const int r = _sniff.unpack_byte(b);
    if (r == KdpDecoder::Frame) {
        _sniffing = false;
        _frames.append(RxFrame{_now, _sniff.command(), _sniff.payload(), baud});
        return sniffed_frame(fault, out);
    }
    if (r == KdpDecoder::BadFrame) {
        _sniffing = false;
        violation(QString("KDP frame %1 with a wrong checksum during the radio stage %2")
                      .arg(hex2(_sniff.command()), stage_name()));
    } else if (_sniff.hunting()) {
        _sniffing = false;
        // The decoder gave up on these bytes; they are reported and dropped, not replayed to the
        // radio stage.
        violation(QString("unexpected bytes %1 in the radio stage %2")
                      .arg(QString::fromLatin1(_sniffed.toHex(' ')), stage_name()));
    }
    return false;
}

// Accepts the upgrade end alone. Another command is noted, gets no answer and leaves the radio
// stage as it was.
bool HeadsetProtocol::sniffed_frame(Fault &fault, QList<QByteArray> &out)
{
    if (_sniff.command() != 0xA4) {
        violation(QString("KDP frame %1 during the radio stage %2")
                      .arg(hex2(_sniff.command()), stage_name()));
        return false;
    }
    if (event("rtx_end", 0, fault))
        return true;
    // A wrong payload is only noted and the session ends all the same, whereas kdp_upgrade_end
    // gives no answer in that case.
    if (_sniff.payload() != QByteArray("\x34\x00", 2))
        violation("upgrade end with a payload other than 34 00");
    answer_kdp(0xA4, QByteArray("\x34\x00", 2), fault, out);
    end_radio_session();
    return false;
}

void HeadsetProtocol::end_radio_session()
{
    // the radio is released; a successfully verified generated firmware names its version
    if (_verifies > 0) {
        // Bytes 0 to 7 hold the magic and 8 to 23 the version text. Without the magic the reported
        // version stays the old one.
        const QByteArray head = _flash.read(0, 8 + 16);
        if (head.startsWith(kRtxMagic))
            _rtx = text16(head.mid(8, 16));
    }
    restart();
}

bool HeadsetProtocol::handle_kdp(quint8 cmd, const QByteArray &p, Fault &fault,
                                 QList<QByteArray> &out)
{
    // the commands the MCU's application knows; any other one gets no answer
    static const struct
    {
        quint8 cmd;
        FrameStep step;
    } kSteps[] = {
        {0xB1, &HeadsetProtocol::kdp_probe},           // four 16-byte identity texts
        {0xA1, &HeadsetProtocol::kdp_upgrade_request}, // MCU (0x34) or radio (0x36)
        {0xA2, &HeadsetProtocol::kdp_file_info},       // the MCU image's size
        {0xA3, &HeadsetProtocol::kdp_data_block},      // 1024 image bytes behind target and seq
        {0xA4, &HeadsetProtocol::kdp_upgrade_end},     // the end of an upgrade
        {0xE2, &HeadsetProtocol::kdp_config},          // 14 bytes of settings
        {0xF1, &HeadsetProtocol::kdp_close},           // ends the configuration
    };
    // The handler's result is passed up to feed, where true unplugs the headset.
    for (const auto &row : kSteps) {
        if (row.cmd == cmd)
            return (this->*row.step)(p, fault, out);
    }
    violation(QString("unknown command %1").arg(hex2(cmd)));
    return false;
}

bool HeadsetProtocol::kdp_probe(const QByteArray &, Fault &fault, QList<QByteArray> &out)
{
    // Handlers that raise an event do so before they answer, so an unplug at this point leaves the
    // request unanswered.
    if (event("probe", 0, fault))
        return true;
    // 64 bytes in fixed order: device type, MCU version, hardware version, radio version.
    answer_kdp(0xB1, field16(_dev) + field16(_mcu) + field16(_hw) + field16(_rtx), fault, out);
    return false;
}

bool HeadsetProtocol::kdp_upgrade_request(const QByteArray &p, Fault &fault, QList<QByteArray> &out)
{
    if (p.size() != 1) {
        violation(QString("upgrade request with %1 payload bytes, expected 1").arg(p.size()));
        return false;
    }
    const quint8 target = quint8(p[0]);
    if (target == kTargetMcu) {
        if (event("mcu_request", 0, fault))
            return true;
        _stage = Stage::McuUpgrade;
        // Blocks are refused until a new file information has come, even if an earlier upgrade had
        // one.
        _infoSeen = false;
        answer_kdp(0xA1, QByteArray("\x34\x00", 2), fault, out);
    } else if (target == kTargetRtx) {
        if (event("boot", 0, fault))
            return true;
        answer_kdp(0xA1, QByteArray("\x36\x00", 2), fault, out);
        // The answer belongs to the request's 115200 baud; from the next byte on, the boot code
        // expects 19200.
        _stage = Stage::Boot;
        _rawHeader.clear();
        _rtxBuf.clear();
        // Cleared so that end_radio_session reads a version only if this session had a region CRC
        // query.
        _verifies = 0;
    } else {
        violation(QString("upgrade request for the unknown target %1").arg(hex2(target)));
    }
    return false;
}

bool HeadsetProtocol::kdp_file_info(const QByteArray &p, Fault &fault, QList<QByteArray> &out)
{
    if (_stage != Stage::McuUpgrade) {
        violation("file information outside an MCU upgrade");
        return false;
    }
    if (p.size() != 12) {
        violation(QString("file information of %1 bytes, expected 12").arg(p.size()));
        return false;
    }
    // Byte 0 is the target and bytes 1 to 7 the name with its closing NUL; the explicit length
    // keeps that NUL in the comparison.
    if (quint8(p[0]) != kTargetMcu || p.mid(1, 7) != QByteArray("pp.bin\0", 7)) {
        violation("file information without target 0x34 and name field pp.bin");
        return false;
    }
    // The size is big-endian, unlike the numbers in the flash loader's frames: 00 00 05 DC means
    // 1500 bytes.
    const quint32 size = (quint32(quint8(p[8])) << 24) | (quint32(quint8(p[9])) << 16) |
                         (quint32(quint8(p[10])) << 8) | quint32(quint8(p[11]));
    if (size == 0) {
        violation("file information with image size 0");
        return false;
    }
    if (event("mcu_info", 0, fault))
        return true;
    _imageSize = size;
    // A repeated file information starts the upload over, with sequence number 1 and an empty
    // image.
    _image.clear();
    _nextSeq = 1;
    _blocks = 0;
    _infoSeen = true;
    answer_kdp(0xA2, QByteArray("\x34\x00", 2), fault, out);
    return false;
}

bool HeadsetProtocol::kdp_data_block(const QByteArray &p, Fault &fault, QList<QByteArray> &out)
{
    if (_stage != Stage::McuUpgrade || !_infoSeen) {
        violation("data block before the file information");
        return false;
    }
    if (p.size() != 1026) {
        violation(QString("data block of %1 bytes, expected 1026").arg(p.size()));
        return false;
    }
    if (quint8(p[0]) != kTargetMcu) {
        violation(QString("data block for target %1, expected 0x34").arg(hex2(quint8(p[0]))));
        return false;
    }
    const quint8 seq = quint8(p[1]);
    // A repeated or skipped block gets no answer, and the expected number stays as it is.
    if (seq != _nextSeq) {
        violation(QString("data block sequence %1, expected %2").arg(seq).arg(_nextSeq));
        return false;
    }
    // Rounded up: 1500 bytes give (1500 + 1023) / 1024 = 2 blocks, and 2048 bytes give 2 as well.
    const int maxBlocks = int((_imageSize + 1023) / 1024);
    if (_blocks >= maxBlocks) {
        violation(
            QString("data block %1 beyond the image size %2").arg(_blocks + 1).arg(_imageSize));
        return false;
    }
    // Counted before the event, so that "mcu_block:1" names the first block. The bytes are stored
    // after it, so an unplug loses the block it hits.
    ++_blocks;
    if (event("mcu_block", _blocks, fault))
        return true;
    _image.append(p.mid(2));
    // The number is one byte and wraps: block 255 carries 255, block 256 carries 0 and block 257
    // carries 1.
    _nextSeq = quint8(_nextSeq + 1);
    if (_blocks == maxBlocks) {
        // With an image size of 1500 the last 548 of 2048 bytes must be 0xFF; a full last block
        // leaves nothing to compare. Wrong filler is noted, but the block is still answered.
        const QByteArray pad = _image.mid(int(_imageSize));
        if (pad != QByteArray(pad.size(), char(0xFF)))
            violation("last data block not padded with 0xFF");
    }
    answer_kdp(0xA3, QByteArray(1, char(kTargetMcu)) + QByteArray(1, char(seq)), fault, out);
    return false;
}

bool HeadsetProtocol::kdp_upgrade_end(const QByteArray &p, Fault &fault, QList<QByteArray> &out)
{
    if (p != QByteArray("\x34\x00", 2)) {
        violation("upgrade end with a payload other than 34 00");
        return false;
    }
    // With no MCU upgrade running, the command is confirmed without changing anything, and it
    // counts under an event name of its own.
    if (_stage != Stage::McuUpgrade) {
        if (event("upgrade_end", 0, fault))
            return true;
        answer_kdp(0xA4, QByteArray("\x34\x00", 2), fault, out);
        return false;
    }
    if (event("mcu_end", 0, fault))
        return true;
    // The stored size includes the last block's filler, so it may exceed the announced one.
    const bool complete = _infoSeen && quint32(_image.size()) >= _imageSize;
    if (!complete) {
        violation(
            QString("upgrade end after %1 of %2 image bytes").arg(_image.size()).arg(_imageSize));
    } else if (_image.startsWith(kMcuMagic) && _image.size() >= 8 + 32) {
        // the new application reports the role and version it was built for
        _dev = text16(_image.mid(8, 16));
        // Behind the 8-byte magic the first text fills bytes 8 to 23 and this one 24 to 39, which
        // is why at least 40 bytes are required.
        _mcu = text16(_image.mid(24, 16));
    }
    // An incomplete upload ends the upgrade too, with status 1 instead of 0; another try has to
    // begin with a new upgrade request.
    _stage = Stage::Idle;
    _infoSeen = false;
    answer_kdp(0xA4, QByteArray(1, char(kTargetMcu)) + QByteArray(1, char(complete ? 0 : 1)), fault,
               out);
    return false;
}

bool HeadsetProtocol::kdp_config(const QByteArray &p, Fault &fault, QList<QByteArray> &out)
{
    // Stored before the length check, so that a refused payload can be looked at as well.
    _configs.append(p);
    if (p.size() != 14) {
        violation(QString("configuration of %1 bytes, expected 14").arg(p.size()));
        return false;
    }
    if (event("config_e2", 0, fault))
        return true;
    answer_kdp(0xE2, QByteArray(1, char(fault.refuseConfig ? 1 : 0)), fault, out);
    return false;
}

bool HeadsetProtocol::kdp_close(const QByteArray &p, Fault &fault, QList<QByteArray> &out)
{
    // An unexpected payload is noted only; the command is still answered.
    if (!p.isEmpty())
        violation(QString("closing command with %1 payload bytes").arg(p.size()));
    if (event("config_f1", 0, fault))
        return true;
    answer_kdp(0xF1, QByteArray(1, '\0'), fault, out);
    return false;
}

bool HeadsetProtocol::handle_raw(quint8 b, Fault &fault, QList<QByteArray> &out)
{
    // the radio's boot code, pre-loader and flash loader, one step per stage of the raw exchange
    static const struct
    {
        Stage stage;
        ByteStep step;
    } kSteps[] = {
        {Stage::Boot, &HeadsetProtocol::raw_boot},
        {Stage::PreloaderImage, &HeadsetProtocol::raw_preloader_image},
        {Stage::PreloaderRelease, &HeadsetProtocol::raw_preloader_release},
        {Stage::BaudRequest, &HeadsetProtocol::raw_baud_request},
        {Stage::BaudCode, &HeadsetProtocol::raw_baud_code},
        {Stage::BaudConfirm, &HeadsetProtocol::raw_baud_confirm},
        {Stage::FlashloaderHeader, &HeadsetProtocol::raw_flashloader_header},
        {Stage::FlashloaderImage, &HeadsetProtocol::raw_flashloader_image},
        {Stage::FlashLoader, &HeadsetProtocol::raw_flash_loader},
    };
    // Only the radio stages have a row, because feed sends the bytes of the MCU stages to feed_kdp
    // and drops those that come while unplugged.
    for (const auto &row : kSteps) {
        if (row.stage == _stage)
            return (this->*row.step)(b, fault, out);
    }
    return false;
}

// Collects the three header bytes: 0x01 and the image size, low byte first, so 01 00 20 announces
// 8192 bytes. Only the first byte is checked; a wrong one is noted and the wait for a header goes
// on.
bool HeadsetProtocol::raw_boot(quint8 b, Fault &fault, QList<QByteArray> &out)
{
    if (_rawHeader.isEmpty() && b != 0x01) {
        violation(QString("byte %1 where the pre-loader header (0x01) was expected").arg(hex2(b)));
        return false;
    }
    _rawHeader.append(char(b));
    if (_rawHeader.size() < 3)
        return false;
    _rawSize = qFromLittleEndian<quint16>(_rawHeader.constData() + 1);
    _rawHeader.clear();
    if (event("preloader", 0, fault))
        return true;
    _rawCount = 0;
    _rawXor = 0;
    _stage = Stage::PreloaderImage;
    out.append(QByteArray(1, char(0x06)));
    // No image byte will come to trigger raw_preloader_image, so the check byte, 0 for no data,
    // follows the acknowledgement at once.
    if (_rawSize == 0) {
        _stage = Stage::PreloaderRelease;
        out.append(QByteArray(1, char(0x00)));
    }
    return false;
}

bool HeadsetProtocol::raw_preloader_image(quint8 b, Fault &fault, QList<QByteArray> &out)
{
    _rawXor ^= b;
    // The check byte is the XOR of the whole image: A5 5A 01 gives FE. The checksum fault inverts
    // it, here to 01.
    if (++_rawCount < _rawSize)
        return false;
    if (event("preloader_image", 0, fault))
        return true;
    _stage = Stage::PreloaderRelease;
    out.append(QByteArray(1, char(_rawXor ^ (take_bad_checksum(fault) ? 0xFF : 0x00))));
    return false;
}

// The tool's release byte gets no answer. After a wrong byte the stage keeps waiting for the right
// one.
bool HeadsetProtocol::raw_preloader_release(quint8 b, Fault &, QList<QByteArray> &)
{
    if (b != 0x06) {
        violation(QString("byte %1 where the pre-loader release (0x06) was expected").arg(hex2(b)));
        return false;
    }
    _stage = Stage::BaudRequest;
    return false;
}

bool HeadsetProtocol::raw_baud_request(quint8 b, Fault &fault, QList<QByteArray> &out)
{
    if (b != 0x01) {
        violation(QString("byte %1 where the baud request (0x01) was expected").arg(hex2(b)));
        return false;
    }
    if (event("baud", 0, fault))
        return true;
    _stage = Stage::BaudCode;
    // Emptied because raw_baud_code gathers its codes in this buffer.
    _rawHeader.clear();
    out.append(QByteArray(1, char(0x02)));
    return false;
}

// The speed code has to come three times in a row: 09 09 09 selects 230400 baud. Neither success
// nor refusal is answered; after a refusal the tool has to begin again with the baud request.
bool HeadsetProtocol::raw_baud_code(quint8 b, Fault &, QList<QByteArray> &)
{
    if (baud_for_code(b) == 0) {
        violation(QString("unknown baud code %1").arg(hex2(b)));
        _rawHeader.clear();
        _stage = Stage::BaudRequest;
        return false;
    }
    _rawHeader.append(char(b));
    if (_rawHeader.size() < 3)
        return false;
    // Counting the last code is enough to find a difference: in 09 08 09 it occurs twice, not
    // three times.
    if (_rawHeader.count(char(b)) != 3) {
        violation(QString("baud codes %1 differ").arg(QString::fromLatin1(_rawHeader.toHex(' '))));
        _rawHeader.clear();
        _stage = Stage::BaudRequest;
        return false;
    }
    _rawHeader.clear();
    // The codes themselves still came at the boot speed; expected_baud returns the new one as soon
    // as the stage changes.
    _newBaud = baud_for_code(b);
    _stage = Stage::BaudConfirm;
    return false;
}

// The first exchange at the new speed. A confirm sent at a different one is dropped in feed_radio
// and does not get here.
bool HeadsetProtocol::raw_baud_confirm(quint8 b, Fault &fault, QList<QByteArray> &out)
{
    if (b != 0x03) {
        violation(QString("byte %1 where the baud confirm (0x03) was expected").arg(hex2(b)));
        return false;
    }
    if (event("baud_confirm", 0, fault))
        return true;
    _stage = Stage::FlashloaderHeader;
    _rawHeader.clear();
    out.append(QByteArray(1, char(0x04)));
    return false;
}

bool HeadsetProtocol::raw_flashloader_header(quint8 b, Fault &fault, QList<QByteArray> &out)
{
    _rawHeader.append(char(b));
    if (_rawHeader.size() < 2)
        return false;
    // High byte first, the other way round from the pre-loader's header: 8192 bytes are 20 00
    // here.
    _rawSize = (quint32(quint8(_rawHeader[0])) << 8) | quint32(quint8(_rawHeader[1]));
    _rawHeader.clear();
    if (event("flashloader", 0, fault))
        return true;
    _rawCount = 0;
    _rawXor = 0;
    _stage = Stage::FlashloaderImage;
    if (_rawSize != 0)
        return false;
    // an empty flash loader is complete with its header: its check byte follows at once
    return raw_flashloader_image(b, fault, out);
}

bool HeadsetProtocol::raw_flashloader_image(quint8 b, Fault &fault, QList<QByteArray> &out)
{
    // Size 0 means the call came straight from the header step. b is then a header byte and must
    // stay out of the XOR, which leaves 0 as the check byte.
    if (_rawSize != 0) {
        _rawXor ^= b;
        if (++_rawCount < _rawSize)
            return false;
    }
    if (event("flashloader_image", 0, fault))
        return true;
    _stage = Stage::FlashLoader;
    _rtxBuf.clear();
    // The numbered events count from the start of the flash loader, so "program:3" is its third
    // program frame, not the third since the headset was started.
    _checks = _erases = _programs = _verifies = 0;
    out.append(QByteArray(1, char(_rawXor ^ (take_bad_checksum(fault) ? 0xFF : 0x00))));
    return false;
}

// Gathers one RtxFrame: 0x46, the payload length in two bytes, the payload and its CRC-16, both
// numbers low byte first. Frames that are damaged or have an impossible length get no answer.
bool HeadsetProtocol::raw_flash_loader(quint8 b, Fault &fault, QList<QByteArray> &out)
{
    _rtxBuf.append(char(b));
    // A stray byte is dropped on its own, so the next byte can already begin a frame.
    if (quint8(_rtxBuf[0]) != 0x46) {
        violation(
            QString("byte %1 where an RtxFrame (0x46) was expected").arg(hex2(quint8(_rtxBuf[0]))));
        _rtxBuf.clear();
        return false;
    }
    if (_rtxBuf.size() < 3)
        return false;
    const int len = qFromLittleEndian<quint16>(_rtxBuf.constData() + 1);
    // An empty payload is refused because handle_rtx reads its first byte. The upper limit leaves
    // room for a program frame with 7 bytes in front of 2048 data bytes.
    if (len == 0 || len > 2055) {
        violation(QString("RtxFrame with payload length %1").arg(len));
        _rtxBuf.clear();
        return false;
    }
    // Three bytes stand before the payload and two CRC bytes behind it, so the 9-byte region query
    // makes a frame of 14 bytes.
    if (_rtxBuf.size() < 3 + len + 2)
        return false;
    const QByteArray payload = _rtxBuf.mid(3, len);
    const quint16 crc = qFromLittleEndian<quint16>(_rtxBuf.constData() + 3 + len);
    // Emptied before the frame is judged, because radio_boundary takes an empty buffer as the gap
    // between two frames.
    _rtxBuf.clear();
    if (crc != RtxCodec::crc16(payload)) {
        violation(QString("RtxFrame %1 with a wrong CRC").arg(hex2(quint8(payload[0]))));
        return false;
    }
    return handle_rtx(payload, fault, out);
}

bool HeadsetProtocol::handle_rtx(const QByteArray &p, Fault &fault, QList<QByteArray> &out)
{
    // the flash loader's commands, by the first payload byte of the RtxFrame
    static const struct
    {
        quint8 id;
        FrameStep step;
    } kSteps[] = {
        {0x0D, &HeadsetProtocol::rtx_check},   // first of the three checks before erasing
        {0x0F, &HeadsetProtocol::rtx_check},   // second check
        {0x1F, &HeadsetProtocol::rtx_check},   // third check
        {0x15, &HeadsetProtocol::rtx_erase},   // one 4 KiB sector
        {0x11, &HeadsetProtocol::rtx_program}, // words into erased flash
        {0x13, &HeadsetProtocol::rtx_verify},  // CRC-32 of a region
    };
    const quint8 id = quint8(p[0]);
    // Listed before the lookup, so unknown commands appear in the record too.
    _rtxCommands.append(id);
    for (const auto &row : kSteps) {
        if (row.id == id)
            return (this->*row.step)(p, fault, out);
    }
    violation(QString("unknown flash-loader command %1").arg(hex2(id)));
    return false;
}

// Each check must match its expected payload byte for byte; a different one is noted and gets no
// answer.
bool HeadsetProtocol::rtx_check(const QByteArray &p, Fault &fault, QList<QByteArray> &out)
{
    static const QByteArray check2 =
        QByteArray(1, char(0x0F)) + QByteArray(11, '\0') + QByteArray("\x60\x03", 2);
    const quint8 id = quint8(p[0]);
    const QByteArray expected = id == 0x0D   ? QByteArray(1, char(0x0D))
                                : id == 0x0F ? check2
                                             : QByteArray("\x1F\x00", 2);
    if (p != expected) {
        violation(QString("check %1 with the payload %2")
                      .arg(hex2(id), QString::fromLatin1(p.toHex(' '))));
        return false;
    }
    // The three checks share one counter, so "check:2" is the second one accepted, whatever its
    // identifier. Refused ones do not count.
    if (event("check", ++_checks, fault))
        return true;
    // The confirm carries the identifier plus one and status 1: check 0x0D is answered with 0E 01.
    answer_rtx(QByteArray(1, char(id + 1)) + QByteArray(1, char(0x01)), fault, out);
    return false;
}

bool HeadsetProtocol::rtx_erase(const QByteArray &p, Fault &fault, QList<QByteArray> &out)
{
    // The payload is the identifier, a four-byte address and the fixed bytes 30 00.
    if (p.size() != 7 || quint8(p[5]) != 0x30 || quint8(p[6]) != 0x00) {
        violation(
            QString("sector erase with the payload %1").arg(QString::fromLatin1(p.toHex(' '))));
        // If the address is complete, the refusal echoes it with status 0; a shorter frame gets no
        // answer.
        if (p.size() >= 5)
            answer_rtx(QByteArray(1, char(0x16)) + p.mid(1, 4) + QByteArray(1, '\0'), fault, out);
        return false;
    }
    const quint32 addr = rd32(p, 1);
    if (event("erase", ++_erases, fault))
        return true;
    // as a serial flash does, the erase clears the whole 4 KiB sector the address falls in
    const bool ok = _flash.erase(addr & ~quint32(FlashMemory::kPage - 1), FlashMemory::kPage);
    if (!ok)
        violation(QString("sector erase outside the flash at 0x%1").arg(addr, 0, 16));
    // The confirm repeats the address as it was sent: a request for 0x12345 erases from 0x12000
    // but is answered with 0x12345.
    answer_rtx(QByteArray(1, char(0x16)) + le32(addr) + QByteArray(1, char(ok ? 1 : 0)), fault,
               out);
    return false;
}

bool HeadsetProtocol::rtx_program(const QByteArray &p, Fault &fault, QList<QByteArray> &out)
{
    // Identifier, address and word count take seven bytes. A shorter frame lacks the fields the
    // confirm repeats, so it gets no answer and is not counted.
    if (p.size() < 7) {
        violation(QString("program frame of %1 bytes").arg(p.size()));
        return false;
    }
    const quint32 addr = rd32(p, 1);
    // The count is in 16-bit words, so 1024 stands for 2048 data bytes.
    const int words = qFromLittleEndian<quint16>(p.constData() + 5);
    const QByteArray data = p.mid(7);
    if (event("program", ++_programs, fault))
        return true;
    // From here on a refusal is answered with status 0 instead of silence, and the flash stays
    // unchanged.
    bool ok = true;
    if (data.isEmpty() || words * 2 != data.size()) {
        violation(QString("program frame at 0x%1 with %2 words but %3 data bytes")
                      .arg(addr, 0, 16)
                      .arg(words)
                      .arg(data.size()));
        ok = false;
    } else if (!_flash.in_range(addr, quint32(data.size()))) {
        // FlashMemory::program would refuse this range too; the separate test lets the violation
        // tell a bad address from flash that was not erased.
        violation(QString("program frame outside the flash at 0x%1").arg(addr, 0, 16));
        ok = false;
    } else if (!_flash.program(addr, data)) {
        violation(QString("program into flash not erased at 0x%1").arg(addr, 0, 16));
        ok = false;
    }
    // Address and word count are repeated from the request, so the tool can match the confirm to
    // its frame.
    answer_rtx(QByteArray(1, char(0x12)) + le32(addr) + p.mid(5, 2) +
                   QByteArray(1, char(ok ? 1 : 0)),
               fault, out);
    return false;
}

bool HeadsetProtocol::rtx_verify(const QByteArray &p, Fault &fault, QList<QByteArray> &out)
{
    if (p.size() != 9) {
        violation(QString("region CRC query of %1 bytes, expected 9").arg(p.size()));
        return false;
    }
    const quint32 start = rd32(p, 1);
    const quint32 len = rd32(p, 5);
    if (event("verify", ++_verifies, fault))
        return true;
    // A query outside the flash is answered as well, with CRC 0, since this confirm has no status
    // byte.
    quint32 crc = 0;
    if (!_flash.in_range(start, len))
        violation(QString("region CRC query outside the flash at 0x%1").arg(start, 0, 16));
    else
        crc = _flash.crc32(start, len);
    // The inverted value differs from the computed one in every bit, so the fault shows whatever
    // the flash holds.
    if (fault.wrongRegionCrc)
        crc = ~crc;
    answer_rtx(QByteArray(1, char(0x14)) + le32(start) + le32(len) + le32(crc), fault, out);
    return false;
}

} // namespace emu
