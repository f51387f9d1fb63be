// The files checked are the files used: the worker takes the four firmware paths once, in its
// pre-flight, and a file rewritten after that stops the step that would use it before it sends
// a byte, with one log line; a run started again takes the new file and goes through.
#include "upgradefixture.h"

#include <QDateTime>

namespace {

using namespace upgtest;

// Both parts, as a role switch writes them.
UpgradeRequest both_parts()
{
    UpgradeRequest r;
    r.role = 0;
    r.hardwareVersion = kHw;
    r.currentMcuVersion = "V0.0.0.0";
    r.currentRtxVersion = "V0.0.0.0";
    r.targetMcuVersion = "V1.0.0.2";
    r.targetRtxVersion = "V2.0.0.2";
    return r;
}

struct ChangedCase
{
    const char *name;
    const char *file; // below the hardware folder
    bool sameSize;    // rewritten with other bytes of the same size and a later time
    bool mcuStep;     // the step that uses it: the MCU upgrade, else the radio sequence
};

void PrintTo(const ChangedCase &c, std::ostream *os)
{
    *os << c.name;
}

class UpgradeChanged : public UpgradeTest, public ::testing::WithParamInterface<ChangedCase>
{
};

TEST_P(UpgradeChanged, StepStopsBeforeItsFirstByteAndARetryTakesTheNewFile)
{
    const ChangedCase &c = GetParam();
    const QList<SpihexSegment> segments = {{0, pattern_bytes(3000, 11)}};
    write_rtx_files(_folder, segments);
    write_bytes(_folder + "/MCU/app.bin", pattern_bytes(3000, 12));
    start_headset();
    make_dev();
    _dev->set_request(both_parts(), UpgradeDev::UPG_MCU | UpgradeDev::UPG_RTX);
    ASSERT_TRUE(_dev->preflight());

    // Rewritten between the pre-flight and its use.
    const QString path = _folder + "/" + c.file;
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    f.close();
    if (c.sameSize) {
        for (char &b : bytes)
            b = char(~b);
    } else {
        bytes = path.endsWith(".spihex") ? make_spihex({{0, pattern_bytes(1000, 13)}})
                                         : pattern_bytes(bytes.size() + 10, 13);
    }
    write_bytes(path, bytes);
    if (c.sameSize) {
        // A time of its own, whatever the clock's resolution.
        QFile touched(path);
        ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
        ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(60),
                                        QFileDevice::FileModificationTime));
    }

    LogCapture log;
    EXPECT_EQ(c.mcuStep ? _dev->mcu_burn() : _dev->DeviceUpgradeRtxFirmware(), -1);
    EXPECT_EQ(log.countContaining(QStringLiteral("upgrade stopped, file changed since the "
                                                 "pre-flight: ") +
                                  path),
              1)
        << log.messages().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(log.countContaining(QStringLiteral("changed since the pre-flight")), 1);
    EXPECT_TRUE(_headset->frames().isEmpty());
    EXPECT_TRUE(_headset->rtx_raw_received().isEmpty());
    EXPECT_TRUE(_rec->progress.isEmpty());
    EXPECT_EQ(_dev->session(), nullptr);
    EXPECT_TRUE(port_released(_port));

    // Started again, the worker checks and takes the file as it is now.
    ASSERT_EQ(_dev->Start(both_parts()), 0);
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_rec->finished, QList<bool>{true});
    if (c.mcuStep) {
        EXPECT_TRUE(_headset->mcu_image().left(bytes.size()) == bytes);
    }
    EXPECT_TRUE(_headset->violations().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Upgrade, UpgradeChanged,
    ::testing::Values(ChangedCase{"McuImageOtherSize", "MCU/app.bin", false, true},
                      ChangedCase{"McuImageSameSizeNewTime", "MCU/app.bin", true, true},
                      ChangedCase{"PreLoader", "RTX/pre_loader.bin", false, false},
                      ChangedCase{"FlashLoaderSameSizeNewTime", "RTX/flash_loader.bin", true,
                                  false},
                      ChangedCase{"Spihex", "RTX/K2918_RTX.spihex", false, false}),
    [](const ::testing::TestParamInfo<ChangedCase> &param) {
        return std::string(param.param.name);
    });

// A file that vanished after the pre-flight is a change too.
TEST_F(UpgradeTest, RadioFileRemovedAfterThePreflightStopsTheRadioSequence)
{
    write_rtx_files(_folder, {{0, pattern_bytes(3000, 11)}});
    start_headset();
    make_dev();
    _dev->set_request(rtx_request(), UpgradeDev::UPG_RTX);
    ASSERT_TRUE(_dev->preflight());
    ASSERT_TRUE(QFile::remove(_folder + "/RTX/K2918_RTX.spihex"));
    LogCapture log;
    EXPECT_EQ(_dev->DeviceUpgradeRtxFirmware(), -1);
    EXPECT_EQ(log.countContaining(QStringLiteral("changed since the pre-flight")), 1);
    EXPECT_TRUE(_headset->frames().isEmpty());
    EXPECT_TRUE(port_released(_port));
}

} // namespace
