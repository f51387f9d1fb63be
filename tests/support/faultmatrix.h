#ifndef FAULTMATRIX_H
#define FAULTMATRIX_H

// Shared by the fault-matrix tests: the faults, one cell of the matrix, the record of outcomes
// and its printing (at the end of the process, and row by row into the file named by
// K2918_FAULT_MATRIX_OUT, from which test.sh prints the whole table: ctest runs every cell in
// a process of its own).
#include "Module/jobvocabulary.h"
#include "headset.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace faultmatrix {

enum class FaultKind
{
    Unplug,
    Silence,
    BadChecksum,
    Junk,
    Dribble,
    WrongRegionCrc
};

inline const char *fault_name(FaultKind f)
{
    switch (f) {
    case FaultKind::Unplug:
        return "unplug";
    case FaultKind::Silence:
        return "silence";
    case FaultKind::BadChecksum:
        return "wrong checksum";
    case FaultKind::Junk:
        return "junk bytes";
    case FaultKind::Dribble:
        return "dribbled bytes";
    case FaultKind::WrongRegionCrc:
        return "wrong region CRC";
    }
    return "?";
}

// The scanner's probe is no job's stage: the matrix names it itself.
constexpr char kScanProbe[] = "scan probe 0xB1";

struct Cell
{
    const char *stage; // as printed in the table: stage_name() of a job's stage, or kScanProbe
    const char *event; // the emulator's event of this stage: where the headset is unplugged,
                       // or the first answer an answer fault spoils (empty: the first of all)
    FaultKind fault;
    bool expectOk; // the outcome the job must report
    int boundMs;   // the job ends within this
};

struct Outcome
{
    QString stage;
    QString fault;
    QString result;
    double seconds;
};

inline QString row(const Outcome &o)
{
    return QString::asprintf("%-24s | %-16s | %-7s | %6.2f\n", o.stage.toUtf8().constData(),
                             o.fault.toUtf8().constData(), o.result.toUtf8().constData(),
                             o.seconds);
}

constexpr char kHeader[] = "stage                    | fault            | outcome | seconds\n"
                           "-------------------------+------------------+---------+--------\n";

inline std::vector<Outcome> &outcomes()
{
    static std::vector<Outcome> table;
    return table;
}

inline QStringList open_fds()
{
    QStringList out;
    const QDir dir(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : dir.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        out.append(fd + QStringLiteral("->") + QFileInfo(dir.filePath(fd)).symLinkTarget());
    return out;
}

inline int open_fd_count()
{
    return open_fds().size();
}

// The port can be opened and closed again by someone else: the tool let it go.
inline bool port_is_free(const QString &path)
{
    QSerialPort port(path);
    if (!port.open(QIODevice::ReadWrite))
        return false;
    port.close();
    return true;
}

// Restores the headset after a fault: fault cleared, replugged when it was unplugged.
inline void clear_fault(emu::Headset *hs)
{
    hs->set_fault(emu::Fault());
    if (!hs->plugged())
        hs->replug();
}

inline emu::Fault fault_for(const Cell &c)
{
    emu::Fault f;
    if (c.fault != FaultKind::Unplug)
        f.faultFrom = QString::fromLatin1(c.event);
    switch (c.fault) {
    case FaultKind::Unplug:
        f.unplugAt = QString::fromLatin1(c.event);
        break;
    case FaultKind::Silence:
        f.silent = true;
        break;
    case FaultKind::BadChecksum:
        f.badChecksumOnce = true;
        break;
    case FaultKind::Junk:
        f.junkBeforeAnswers = QByteArray::fromHex("00AA55DDAABB13FF");
        break;
    case FaultKind::Dribble:
        f.dribble = true;
        break;
    case FaultKind::WrongRegionCrc:
        f.wrongRegionCrc = true;
        break;
    }
    return f;
}

// The stages in the order a job meets them, for the order of the printed table.
inline int stage_rank(const QString &stage)
{
    static const QStringList order = [] {
        QStringList names = {QLatin1String(kScanProbe), QLatin1String(stage_name(Stage::ConfigE2)),
                             QLatin1String(stage_name(Stage::ConfigF1))};
        // A role switch meets its stages in the order of the enumeration.
        for (int s = int(Stage::McuFirstRequest); s <= int(Stage::RadioVerify); ++s)
            names.append(QLatin1String(stage_name(Stage(s))));
        return names;
    }();
    const int i = order.indexOf(stage);
    return i < 0 ? order.size() : i;
}

inline void record_outcome(const char *stage, FaultKind fault, bool ok, qint64 ms)
{
    const Outcome o{QString::fromLatin1(stage), QString::fromLatin1(fault_name(fault)),
                    ok ? QStringLiteral("ok") : QStringLiteral("failed"), ms / 1000.0};
    outcomes().push_back(o);
    const QString out = qEnvironmentVariable("K2918_FAULT_MATRIX_OUT");
    if (!out.isEmpty()) {
        QFile file(out);
        // each row behind its sort key "stage.fault ", which test.sh sorts on and cuts off
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(QString::asprintf("%02d.%d ", stage_rank(o.stage), int(fault)).toUtf8() +
                       row(o).toUtf8());
    }
}

// A test name from a cell: its stage or event and its fault, letters and digits.
inline std::string cell_name(const Cell &c)
{
    std::string name = std::string(*c.event ? c.event : c.stage) + "_" + fault_name(c.fault);
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

// Prints the table of every cell that ran in this process.
class MatrixPrinter : public ::testing::Environment
{
public:
    void TearDown() override
    {
        if (outcomes().empty())
            return;
        std::vector<Outcome> sorted = outcomes();
        std::stable_sort(sorted.begin(), sorted.end(), [](const Outcome &a, const Outcome &b) {
            return stage_rank(a.stage) < stage_rank(b.stage);
        });
        printf("\n%s", kHeader);
        for (const Outcome &o : sorted)
            printf("%s", row(o).toUtf8().constData());
        fflush(stdout);
    }
};

inline const ::testing::Environment *const kPrinter =
    ::testing::AddGlobalTestEnvironment(new MatrixPrinter);

} // namespace faultmatrix

#endif // FAULTMATRIX_H
