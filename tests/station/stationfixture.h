#ifndef STATIONFIXTURE_H
#define STATIONFIXTURE_H

#include "Module/serviceentry.h"
#include "headset.h"
#include "testsupport.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// What one run of the station left: its exit status and its two output streams.
struct StationRun
{
    int exitCode = -1;
    bool finished = false;
    QString out;
    QString err;
    // The JSON objects of the standard output, one a line; a line that is no object fails.
    QList<QJsonObject> events() const;
    QList<QJsonObject> events(const QString &name) const;
};

// The JSON objects among the lines a running station has written so far (a line it is still
// writing is no object yet, and is left out).
QList<QJsonObject> json_lines_so_far(const QString &text);

// A working folder made by the emulator (settings, catalogue, firmware for H1 and H2), headsets
// on pseudo-terminals in its ports/ folder, and the station run in it as a child process.
class StationTest : public TempDirTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A headset on ports/NAME; nullptr when it could not start.
    emu::Headset *add_headset(const QString &name, const QByteArray &devType,
                              const QByteArray &hw = "H1", const QByteArray &mcu = "V1.0.0.1",
                              const QByteArray &rtx = "V2.0.0.1");
    // K2918_EXTRA_PORTS for the station: every headset's path, then the extra paths.
    QString extra_ports() const;
    QStringList extraPorts; // further paths offered to the station (a silent port, ...)
    // K2918_FIRMWARE_KEYS for the station: empty, no trusted key (the machine's never count).
    QString firmwareKeys;

    QProcessEnvironment station_env() const;
    StationRun run_station(const QStringList &args, int timeoutMs = 120000);
    // The station started, not waited for (watch).
    std::unique_ptr<QProcess> start_station(const QStringList &args);

    // The rows of the working folder's service record, oldest first.
    QList<ServiceEntry> rows() const;

    std::vector<std::unique_ptr<emu::Headset>> headsets;
};

// The station's program in the build's bin folder.
QString station_program();

#endif // STATIONFIXTURE_H
