#ifndef EMU_EMUTYPES_H
#define EMU_EMUTYPES_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace emu {

// Misbehaviour switched on per headset; every field can be changed while the headset runs.
struct Fault
{
    bool silent = false;          // never answer (frames are still received and recorded)
    bool badChecksumOnce = false; // wrong checksum on the next KDP answer or RtxFrame confirm
    QByteArray junkBeforeAnswers; // bytes written before every answer
    bool dribble = false;         // answers written one byte at a time, 2 ms apart
    bool refuseConfig = false;    // 0xE2 answered with status 1
    QString unplugAt;             // event at which to unplug instead of answering, e.g.
                                  //   "mcu_block:10", "preloader", "program:3" (see README)
    int replugAfterMs = -1;       // replug that long after an unplug (-1: never)
    QString faultFrom;            // the answer faults above (silent, badChecksumOnce, junk,
                                  //   dribble) wait for this event, named as for unplugAt, and
                                  //   apply from its answer on; empty: from the start
    bool wrongRegionCrc = false;  // region CRC confirm carries a wrong CRC
    int latencyMs = 0;            // extra delay before every answer
    bool wireSpeed = false;       // bytes move no faster than the line speed (10 bits a byte)
};

struct HeadsetConfig
{
    QString dir;                     // folder for the stable symlink
    QString name = "COM5";           // symlink dir/name -> pty slave
    QByteArray devType = "k2918-BS"; // up to 16 bytes (16 without NUL allowed)
    QByteArray mcuVersion = "V1.0.0.1";
    QByteArray hwVersion = "H1";
    QByteArray rtxVersion = "V2.0.0.1";
    Fault fault;
};

// One valid KDP frame received from the tool. tMs is on the monotonic clock of now_ms().
struct RxFrame
{
    qint64 tMs;
    quint8 cmd;
    QByteArray payload;
    int baud;
};

// One strict-check failure: what a real headset would have refused or not understood.
struct Violation
{
    qint64 tMs;
    QString what;
};

// One chunk on the line, for timing the tool: a chunk the tool wrote (stamped when the headset
// took it from the pty) or an answer (stamped when its last byte left). tUs is in microseconds on
// the monotonic clock of now_us().
struct WireMark
{
    qint64 tUs;
    bool fromTool;
    int bytes;
    QByteArray head; // the chunk's first bytes (at most 8)
};

// Milliseconds on the monotonic clock (the clock QElapsedTimer uses), for comparing record times.
qint64 now_ms();
// Microseconds on the same clock, the unit of the wire marks: a time compared with a mark must
// not be rounded down to its millisecond.
qint64 now_us();

} // namespace emu

#endif // EMU_EMUTYPES_H
