// A well-formed role switch, byte for byte on the wire: the firmware folder the emulator
// generates (three radio segments, a gap inside a frame, frames starting off a 2 KiB boundary, a
// short odd last frame) switched by the worker, and everything the headset received compared
// with the record taken from the tool before its frame packing was reworked. A change in any
// byte, its order or the line speed it went at shows here.
#include "upgradefixture.h"
#include "workfolder.h"

#include <QCryptographicHash>

namespace {

using namespace upgtest;

class UpgradeWireTest : public UpgradeTest
{
};

// Everything the headset took in: each KDP frame (command, length, payload, line speed), then
// the raw bytes of the radio stages.
QByteArray wire_record(const emu::Headset &h)
{
    QByteArray out;
    for (const emu::RxFrame &f : h.frames()) {
        out += char(f.cmd);
        out += QByteArray::number(f.payload.size()) + ':' + f.payload.toHex() + '@' +
               QByteArray::number(f.baud) + '\n';
    }
    out += "raw:" + h.rtx_raw_received().toHex() + '\n';
    for (int baud : h.baud_history())
        out += QByteArray::number(baud) + ' ';
    return out;
}

struct WireCase
{
    const char *name;
    int role; // the role switched to
    const char *sha256;
};

void PrintTo(const WireCase &c, std::ostream *os)
{
    *os << c.name;
}

class UpgradeWire : public UpgradeWireTest, public ::testing::WithParamInterface<WireCase>
{
};

TEST_P(UpgradeWire, RoleSwitchIsByteForByteTheRecordedOne)
{
    const WireCase &c = GetParam();
    emu::WorkFolderOptions opt;
    opt.hwVersions = QStringList{kHw};
    ASSERT_TRUE(emu::make_work_folder(tempPath(), opt));
    start_headset();
    make_dev();

    UpgradeRequest r;
    r.role = c.role;
    r.hardwareVersion = kHw;
    r.currentMcuVersion = "V0.0.0.0";
    r.currentRtxVersion = "V0.0.0.0";
    r.targetMcuVersion = emu::catalogue_mcu_version(0, c.role);
    r.targetRtxVersion = emu::catalogue_rtx_version(0, c.role);
    ASSERT_EQ(_dev->Start(r), 0);
    ASSERT_TRUE(wait_finished());
    ASSERT_EQ(_rec->finished, QList<bool>{true});
    EXPECT_TRUE(_headset->violations().isEmpty());

    const QByteArray record = wire_record(*_headset);
    const QByteArray digest = QCryptographicHash::hash(record, QCryptographicHash::Sha256).toHex();
    printf("%s: %d bytes of wire record, sha256 %s\n", c.name, int(record.size()),
           digest.constData());
    EXPECT_EQ(digest, QByteArray(c.sha256));
}

INSTANTIATE_TEST_SUITE_P(
    Switch, UpgradeWire,
    ::testing::Values(WireCase{"ToSlave", 1,
                               "633743adc03dfe3d42da7e0a73547d97d20420d9407d08e9b6c45e33bebee3a4"},
                      WireCase{"ToMaster", 0,
                               "544e9b0a44fae0a4021ab8b9b2fe14353d8c39941d45b513add192c3cf10196a"}),
    [](const ::testing::TestParamInfo<WireCase> &param) { return std::string(param.param.name); });

} // namespace
