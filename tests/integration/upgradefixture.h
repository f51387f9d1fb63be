#ifndef UPGRADEFIXTURE_H
#define UPGRADEFIXTURE_H

// Shared set-up of the upgrade tests: a working folder with settings and firmware folders, the
// headset emulator on a pty, and the worker with a recorder of what it reports.
#include "App/shutdown.h"
#include "Module/buffmanage.h"
#include "Module/communication.h"
#include "Module/settingmanage.h"
#include "Module/upgvermanage.h"
#include "headset.h"
#include "testsupport.h"
#include "upgtestdev.h"
#include "upgtestfiles.h"
#include "upgtestpeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <memory>

namespace upgtest {

const QString kHw = QStringLiteral("H1");
constexpr int kWaitMs = 120000; // generous: machines may be slow and loaded

inline QList<emu::RxFrame> frames_of(const emu::Headset &h, quint8 cmd)
{
    QList<emu::RxFrame> out;
    for (const emu::RxFrame &f : h.frames())
        if (f.cmd == cmd)
            out << f;
    return out;
}

class UpgradeTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        _folder = make_upgrade_folder("UPG", 0, kHw);
    }
    void TearDown() override
    {
        _dev.reset();
        _headset.reset();
        shutdown_managers();
        TempDirTest::TearDown();
    }
    void start_headset(const emu::Fault &fault = emu::Fault())
    {
        emu::HeadsetConfig cfg;
        cfg.dir = tempPath();
        cfg.name = "COM5";
        cfg.hwVersion = kHw.toUtf8();
        cfg.fault = fault;
        _headset = std::make_unique<emu::Headset>(cfg);
        ASSERT_TRUE(_headset->start());
        _port = _headset->path();
    }
    void make_dev()
    {
        _dev = std::make_unique<UpgTestDev>(_port);
        _rec = std::make_unique<UpgRecorder>(_dev.get());
    }
    // An MCU-only request: the RTX version counts as current.
    static UpgradeRequest mcu_request(const QString &hw = kHw)
    {
        UpgradeRequest r;
        r.role = 0;
        r.hardwareVersion = hw;
        r.currentMcuVersion = "V0.0.0.0";
        r.targetMcuVersion = "V1.0.0.2";
        r.currentRtxVersion = "V2.0.0.1";
        r.targetRtxVersion = "V2.0.0.1";
        return r;
    }
    // An RTX-only request: the MCU version counts as current.
    static UpgradeRequest rtx_request(const QString &hw = kHw)
    {
        UpgradeRequest r = mcu_request(hw);
        r.currentMcuVersion = r.targetMcuVersion;
        r.currentRtxVersion = "V0.0.0.0";
        r.targetRtxVersion = "V2.0.0.2";
        return r;
    }
    bool wait_finished() { return _rec->wait_finished(1, kWaitMs); }

    QString _folder;
    QString _port;
    std::unique_ptr<emu::Headset> _headset;
    std::unique_ptr<UpgTestDev> _dev;
    std::unique_ptr<UpgRecorder> _rec;
};

// The RTX sequence's progress: its fixed steps around two runs over the spihex file's lines
// (the scan before the erase, rising from 65 to 75, and the programming, from 75 to 95). A run
// gives its first line's value (the file's short first line leaves it at the run's start) and
// then a value whenever a line moves it on, never the same one twice: a file of many more lines
// than the scale has steps (lines) shows each whole value of its run once. The rows of a small
// file are written out in a test of their own.
inline void expect_rtx_progress(const QList<int> &p, int lines)
{
    ASSERT_GE(lines, 100) << "a file with a line or more for every step of the scale";
    QList<int> scan, program;
    for (int v = 65; v <= 75; ++v)
        scan.append(v);
    for (int v = 75; v <= 95; ++v)
        program.append(v);
    EXPECT_EQ(p, (QList<int>{51, 55, 58, 60, 65} + scan + QList<int>{75} + program +
                  QList<int>{95, 100}));
}

// The radio files of a hardware folder: pre-loader, flash loader and the spihex of segments.
// The pre-loader's check byte is awaited 3000 polls after the write returns; at 19200 baud
// (1920 bytes a second) a 2000-byte image leaves time to spare.
inline QByteArray write_rtx_files(const QString &folder, const QList<SpihexSegment> &segments,
                                  int preloaderSize = 2000, int flashloaderSize = 3000)
{
    write_bytes(folder + "/RTX/pre_loader.bin", pattern_bytes(preloaderSize, 21));
    write_bytes(folder + "/RTX/flash_loader.bin", pattern_bytes(flashloaderSize, 22));
    const QByteArray text = make_spihex(segments);
    write_bytes(folder + "/RTX/K2918_RTX.spihex", text);
    return text;
}

} // namespace upgtest

#endif // UPGRADEFIXTURE_H
