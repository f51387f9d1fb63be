#ifndef EMU_HEADSETPROTOCOL_H
#define EMU_HEADSETPROTOCOL_H

#include "emutypes.h"
#include "flashmemory.h"
#include "kdpdecoder.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

namespace emu {

// What the headset does with the bytes it receives: the MCU's KDP commands, and in the radio
// stages the boot code, pre-loader and flash loader. Pure logic without I/O or threads; the
// owner serialises every call and turns the returned answers into bytes on the line.
class HeadsetProtocol
{
public:
    enum class Stage
    {
        Idle,
        McuUpgrade,
        Boot,
        PreloaderImage,
        PreloaderRelease,
        BaudRequest,
        BaudCode,
        BaudConfirm,
        FlashloaderHeader,
        FlashloaderImage,
        FlashLoader,
        Unplugged
    };

    explicit HeadsetProtocol(const HeadsetConfig &cfg);

    // Consumes one chunk that arrived while the line ran at baud. Answers are appended to out
    // (each a complete frame or raw ack). unplugNow is set when the fault's unplug event fired;
    // the rest of the chunk is then dropped.
    void feed(const QByteArray &chunk, int baud, qint64 tMs, Fault &fault, QList<QByteArray> &out,
              bool &unplugNow);
    void restart(); // power cycle: back to the MCU's idle state (flash is kept)
    void set_unplugged();
    void reset_event_counts() { _events.clear(); }

    void set_identity(const QByteArray &dev, const QByteArray &mcu, const QByteArray &hw,
                      const QByteArray &rtx);
    QByteArray dev_type() const { return _dev; }
    QByteArray mcu_version() const { return _mcu; }
    QByteArray rtx_version() const { return _rtx; }

    // records
    // records by reference: the owner copies them under its lock
    const QList<RxFrame> &frames() const { return _frames; }
    const QList<int> &baud_history() const { return _bauds; }
    const QList<Violation> &violations() const { return _violations; }
    QByteArray mcu_image() const;
    const QList<QByteArray> &config_payloads() const { return _configs; }
    QByteArray flash(quint32 addr, int len) const { return _flash.read(addr, len); }
    const QByteArray &rtx_raw_received() const { return _rtxRaw; }
    // The identifier (payload byte 0) of every flash-loader frame received with a correct CRC,
    // in order.
    const QList<quint8> &rtx_commands() const { return _rtxCommands; }
    bool overwrite_flash(quint32 addr, const QByteArray &data)
    {
        return _flash.overwrite(addr, data);
    }
    QString stage_name() const;
    Stage stage() const { return _stage; }
    void clear_records();

private:
    void violation(const QString &what);
    bool event(const QString &name, int count, Fault &fault); // true: unplug now
    // true once when a wrong checksum is due on this answer (for a raw ack: its XOR check byte)
    static bool take_bad_checksum(Fault &fault);
    int expected_baud() const;
    bool radio_boundary() const;

    // One step of the protocol, found in a table by command byte or stage: it checks what came
    // in, records violations and appends the answers. true: the fault's unplug event fired.
    using FrameStep = bool (HeadsetProtocol::*)(const QByteArray &p, Fault &fault,
                                                QList<QByteArray> &out);
    using ByteStep = bool (HeadsetProtocol::*)(quint8 b, Fault &fault, QList<QByteArray> &out);

    // one byte of a chunk, in the MCU's stages or the radio's; speedReported keeps one speed
    // violation per chunk
    bool feed_kdp(quint8 b, int baud, bool &speedReported, Fault &fault, QList<QByteArray> &out);
    bool feed_radio(quint8 b, int baud, bool &speedReported, Fault &fault, QList<QByteArray> &out);
    bool sniff_byte(quint8 b, int baud, Fault &fault, QList<QByteArray> &out);
    bool sniffed_frame(Fault &fault, QList<QByteArray> &out);

    // the MCU's KDP commands
    bool handle_kdp(quint8 cmd, const QByteArray &p, Fault &fault, QList<QByteArray> &out);
    bool kdp_probe(const QByteArray &p, Fault &fault, QList<QByteArray> &out);
    bool kdp_upgrade_request(const QByteArray &p, Fault &fault, QList<QByteArray> &out);
    bool kdp_file_info(const QByteArray &p, Fault &fault, QList<QByteArray> &out);
    bool kdp_data_block(const QByteArray &p, Fault &fault, QList<QByteArray> &out);
    bool kdp_upgrade_end(const QByteArray &p, Fault &fault, QList<QByteArray> &out);
    bool kdp_config(const QByteArray &p, Fault &fault, QList<QByteArray> &out);
    bool kdp_close(const QByteArray &p, Fault &fault, QList<QByteArray> &out);

    // the radio's raw boot exchange, one step per stage
    bool handle_raw(quint8 b, Fault &fault, QList<QByteArray> &out);
    bool raw_boot(quint8 b, Fault &fault, QList<QByteArray> &out);
    bool raw_preloader_image(quint8 b, Fault &fault, QList<QByteArray> &out);
    bool raw_preloader_release(quint8 b, Fault &fault, QList<QByteArray> &out);
    bool raw_baud_request(quint8 b, Fault &fault, QList<QByteArray> &out);
    bool raw_baud_code(quint8 b, Fault &fault, QList<QByteArray> &out);
    bool raw_baud_confirm(quint8 b, Fault &fault, QList<QByteArray> &out);
    bool raw_flashloader_header(quint8 b, Fault &fault, QList<QByteArray> &out);
    bool raw_flashloader_image(quint8 b, Fault &fault, QList<QByteArray> &out);
    bool raw_flash_loader(quint8 b, Fault &fault, QList<QByteArray> &out);

    // the flash loader's RtxFrame commands
    bool handle_rtx(const QByteArray &p, Fault &fault, QList<QByteArray> &out);
    bool rtx_check(const QByteArray &p, Fault &fault, QList<QByteArray> &out);
    bool rtx_erase(const QByteArray &p, Fault &fault, QList<QByteArray> &out);
    bool rtx_program(const QByteArray &p, Fault &fault, QList<QByteArray> &out);
    bool rtx_verify(const QByteArray &p, Fault &fault, QList<QByteArray> &out);

    void answer_kdp(quint8 cmd, const QByteArray &payload, Fault &fault, QList<QByteArray> &out);
    void answer_rtx(const QByteArray &payload, Fault &fault, QList<QByteArray> &out);
    void end_radio_session();

    QByteArray _dev, _mcu, _hw, _rtx;
    Stage _stage = Stage::Idle;
    qint64 _now = 0;
    int _lastBaud = 0;
    KdpDecoder _kdp;
    KdpDecoder _sniff; // finds the tool's 0xA4 between the radio's raw exchanges
    bool _sniffing = false;
    QByteArray _sniffed;

    // MCU upgrade
    bool _infoSeen = false;
    quint32 _imageSize = 0;
    quint8 _nextSeq = 1;
    int _blocks = 0;
    QByteArray _image;

    // radio stages
    QByteArray _rawHeader;
    quint32 _rawSize = 0;
    quint32 _rawCount = 0;
    quint8 _rawXor = 0;
    int _newBaud = 0;
    QByteArray _rtxBuf;
    int _checks = 0, _erases = 0, _programs = 0, _verifies = 0;
    FlashMemory _flash;

    QHash<QString, int> _events;
    QList<RxFrame> _frames;
    QList<int> _bauds;
    QList<Violation> _violations;
    QList<QByteArray> _configs;
    QByteArray _rtxRaw;
    QList<quint8> _rtxCommands;
};

} // namespace emu

#endif // EMU_HEADSETPROTOCOL_H
