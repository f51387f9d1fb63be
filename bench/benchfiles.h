#ifndef BENCHFILES_H
#define BENCHFILES_H

#include <QString>

// Writes a radio firmware file of size data bytes from flash address 0 in Intel HEX records of
// 32 bytes (an extended-linear-address record every 64 KiB), as the flash loader expects it.
bool write_bench_spihex(const QString &path, int size);

// The path of the radio firmware (.spihex) that the generated working folder names for the
// hardware version index and role.
QString bench_spihex_path(const QString &workDir, int hwIndex, const QString &hw, int role);

// The path of the MCU image for the hardware version index and role.
QString bench_mcu_path(const QString &workDir, int hwIndex, const QString &hw, int role);

// Peak resident memory of this process in KiB (VmHWM), -1 when unknown.
qint64 peak_rss_kib();

#endif // BENCHFILES_H
