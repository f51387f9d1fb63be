#ifndef UPGTESTFILES_H
#define UPGTESTFILES_H

#include <QByteArray>
#include <QList>
#include <QString>

// Firmware files for upgrade tests, built in the current working folder.

// One block of flash data of a spihex file.
struct SpihexSegment
{
    quint32 address;
    QByteArray data;
};

// One Intel HEX record, ':' to checksum, without a line end.
QByteArray spihex_record(quint8 type, quint16 address, const QByteArray &data);

// Intel HEX text (LF line ends) of the segments: an extended-linear-address record whenever the
// upper 16 address bits change, data records of recordLength bytes (never across a 64 KiB
// boundary), an end-of-file record.
QByteArray make_spihex(const QList<SpihexSegment> &segments, int recordLength = 32);

// Deterministic bytes that differ from block to block (seeded).
QByteArray pattern_bytes(int size, quint32 seed);

// Settings with Config/UpgPath = upgPath (and the country China, code 1A), and the catalogue
// folder below internal_upg.
// Returns the hardware folder for role and hw ("./" "/internal_upg/" upgPath "/…/" hw).
QString make_upgrade_folder(const QString &upgPath, int role, const QString &hw);

void write_bytes(const QString &path, const QByteArray &bytes);

// True when no program holds the serial port at path open (Qt's lock file for the port is free).
bool port_released(const QString &path);
#endif // UPGTESTFILES_H
