#ifndef FAULTMATRIX_H
#define FAULTMATRIX_H

// Shared by the fault-matrix tests: the faults, one cell of the matrix, the record of outcomes
// and its printing (at the end of the process, and row by row into the file named by
// K2918_FAULT_MATRIX_OUT, from which test.sh prints the whole table: ctest runs every cell in
// a process of its own).
#include "headset.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace faultmatrix {

enum class FaultKind { Unplug, Silence, BadChecksum, Junk, Dribble, WrongRegionCrc };

inline const char *fault_name(FaultKind f)
{
    switch (f) {
    case FaultKind::Unplug: return "unplug";
    case FaultKind::Silence: return "silence";
    case FaultKind::BadChecksum: return "wrong checksum";
    case FaultKind::Junk: return "junk bytes";
    case FaultKind::Dribble: return "dribbled bytes";
    case FaultKind::WrongRegionCrc: return "wrong region CRC";
    }
    return "?";
}

struct Cell
{
    const char *stage;     // as printed in the table
    const char *unplugAt;  // the emulator's event name for an unplug at this stage
    FaultKind fault;
    bool expectOk;         // the outcome the job must report
    int boundMs;           // the job ends within this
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
    return QString::asprintf("%-22s | %-16s | %-7s | %6.2f\n", o.stage.toUtf8().constData(),
                             o.fault.toUtf8().constData(), o.result.toUtf8().constData(), o.seconds);
}

constexpr char kHeader[] = "stage                  | fault            | outcome | seconds\n"
                           "-----------------------+------------------+---------+--------\n";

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

inline emu::Fault fault_for(const Cell &c)
{
    emu::Fault f;
    switch (c.fault) {
    case FaultKind::Unplug: f.unplugAt = QString::fromLatin1(c.unplugAt); break;
    case FaultKind::Silence: f.silent = true; break;
    case FaultKind::BadChecksum: f.badChecksumOnce = true; break;
    case FaultKind::Junk: f.junkBeforeAnswers = QByteArray::fromHex("00AA55DDAABB13FF"); break;
    case FaultKind::Dribble: f.dribble = true; break;
    case FaultKind::WrongRegionCrc: f.wrongRegionCrc = true; break;
    }
    return f;
}

inline void record_outcome(const char *stage, FaultKind fault, bool ok, qint64 ms)
{
    const Outcome o{QString::fromLatin1(stage), QString::fromLatin1(fault_name(fault)),
                    ok ? QStringLiteral("ok") : QStringLiteral("failed"), ms / 1000.0};
    outcomes().push_back(o);
    const QString out = qEnvironmentVariable("K2918_FAULT_MATRIX_OUT");
    if (!out.isEmpty()) {
        QFile file(out);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(row(o).toUtf8());
    }
}

// A test name from a cell: its unplug event (when it has one) and its fault, letters and digits.
inline std::string cell_name(const Cell &c)
{
    std::string name = c.fault == FaultKind::Unplug || c.fault == FaultKind::WrongRegionCrc
        ? std::string(c.unplugAt) + "_" + fault_name(c.fault)
        : std::string(c.stage) + "_" + fault_name(c.fault);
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
        printf("\n%s", kHeader);
        for (const Outcome &o : outcomes())
            printf("%s", row(o).toUtf8().constData());
        fflush(stdout);
    }
};

inline const ::testing::Environment *const kPrinter =
    ::testing::AddGlobalTestEnvironment(new MatrixPrinter);

} // namespace faultmatrix

#endif // FAULTMATRIX_H
