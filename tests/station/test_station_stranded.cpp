// A headset a stopped or failed switch left half-way: it reports the new role with the old
// radio firmware. The station must see that (list's state), switch it whole when asked for that
// role, and leave alone only a headset that has its role whole; a switch that does not succeed
// says what it left behind.
#include "stationfixture.h"
#include "workfolder.h"

namespace {

class StationStranded : public StationTest
{
};

QJsonObject for_port(const QList<QJsonObject> &events, const QString &port)
{
    for (const QJsonObject &e : events) {
        if (e.value("port").toString() == port)
            return e;
    }
    return {};
}

} // namespace

// Slave MCU with the master's radio (H1: slave V1.1.1.2, master radio V2.1.0.2), a whole slave
// and a headset of hardware the catalogue does not know.
TEST_F(StationStranded, ListTellsWholeMixedAndUnknown)
{
    const QByteArray slaveMcu = emu::catalogue_mcu_version(0, 1).toLatin1();
    const QByteArray slaveRtx = emu::catalogue_rtx_version(0, 1).toLatin1();
    const QByteArray masterRtx = emu::catalogue_rtx_version(0, 0).toLatin1();
    emu::Headset *mixed = add_headset("COM5", "k2918-PU", "H1", slaveMcu, masterRtx);
    emu::Headset *whole = add_headset("COM6", "k2918-PU", "H1", slaveMcu, slaveRtx);
    emu::Headset *unknown = add_headset("COM7", "k2918-PU", "H9", slaveMcu, slaveRtx);
    ASSERT_TRUE(mixed && whole && unknown);

    const StationRun json = run_station({"list", "--json", "--dir", tempPath()});
    ASSERT_TRUE(json.finished);
    const QList<QJsonObject> devices = json.events("device");
    EXPECT_EQ(for_port(devices, mixed->path()).value("state").toString(), "mixed");
    EXPECT_EQ(for_port(devices, whole->path()).value("state").toString(), "ok");
    EXPECT_EQ(for_port(devices, unknown->path()).value("state").toString(), "unknown");

    const StationRun table = run_station({"list", "--dir", tempPath()});
    ASSERT_TRUE(table.finished);
    EXPECT_TRUE(table.out.contains("STATE")) << table.out.toStdString();
    for (const QString &line : table.out.split('\n')) {
        if (line.startsWith(mixed->path() + " ")) {
            EXPECT_TRUE(line.contains(" mixed ")) << line.toStdString();
        }
        if (line.startsWith(whole->path() + " ")) {
            EXPECT_TRUE(line.contains(" ok ")) << line.toStdString();
        }
    }
}

// `switch --to slave` on the half-way headset runs the whole switch (both parts) and leaves it a
// whole slave; the whole slave beside it is skipped and gets nothing but the probe.
TEST_F(StationStranded, HalfSwitchedHeadsetIsSwitchedWholeAndAWholeOneSkipped)
{
    const QString slaveMcu = emu::catalogue_mcu_version(0, 1);
    const QString slaveRtx = emu::catalogue_rtx_version(0, 1);
    const QByteArray masterRtx = emu::catalogue_rtx_version(0, 0).toLatin1();
    emu::Headset *mixed = add_headset("COM5", "k2918-PU", "H1", slaveMcu.toLatin1(), masterRtx);
    emu::Headset *whole =
        add_headset("COM6", "k2918-PU", "H1", slaveMcu.toLatin1(), slaveRtx.toLatin1());
    ASSERT_TRUE(mixed && whole);

    const StationRun run =
        run_station({"switch", "--to", "slave", "--all", "--json", "--dir", tempPath()});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject result = for_port(run.events("result"), mixed->path());
    EXPECT_EQ(result.value("result").toString(), "ok") << run.out.toStdString();
    EXPECT_FALSE(result.contains("headset"));
    EXPECT_EQ(QString::fromLatin1(mixed->rtx_version()), slaveRtx);
    EXPECT_EQ(QString::fromLatin1(mixed->mcu_version()), slaveMcu);
    EXPECT_GT(mixed->count_frames(0xA3), 0); // the MCU image too: the switch is whole

    const QList<QJsonObject> skipped = run.events("skipped");
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_EQ(skipped[0].value("port").toString(), whole->path());
    EXPECT_EQ(whole->frames().size(), whole->count_frames(0xB1));
}

// A switch that fails says in its result what it left: half-switched when the headset is pulled
// in the MCU blocks, boot mode when it is pulled in the radio's programming.
struct LeftCase
{
    const char *name;
    const char *unplugAt;
    const char *headset;
};

void PrintTo(const LeftCase &c, std::ostream *os)
{
    *os << c.name;
}

class StationLeft : public StationTest, public ::testing::WithParamInterface<LeftCase>
{
};

TEST_P(StationLeft, FailedSwitchSaysWhatItLeft)
{
    const LeftCase &c = GetParam();
    emu::Headset *hs = add_headset("COM5", "k2918-PU", "H1");
    ASSERT_TRUE(hs);
    emu::Fault fault;
    fault.unplugAt = QString::fromLatin1(c.unplugAt);
    hs->set_fault(fault);

    const StationRun json =
        run_station({"switch", "--to", "master", hs->path(), "--json", "--dir", tempPath()});
    ASSERT_TRUE(json.finished);
    EXPECT_EQ(json.exitCode, 1) << json.err.toStdString();
    const QJsonObject result = for_port(json.events("result"), hs->path());
    EXPECT_EQ(result.value("result").toString(), "failed") << json.out.toStdString();
    EXPECT_EQ(result.value("headset").toString(), QString::fromLatin1(c.headset));
    // The record keeps the same word.
    const QList<ServiceEntry> list = rows();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].headset, QString::fromLatin1(c.headset));
    // Part of it was written: neither the result nor the row names versions nobody knows.
    EXPECT_TRUE(result.value("mcu_after").isNull()) << json.out.toStdString();
    EXPECT_TRUE(result.value("rtx_after").isNull()) << json.out.toStdString();
    EXPECT_TRUE(list[0].mcuAfter.isEmpty()) << list[0].mcuAfter.toStdString();
    EXPECT_TRUE(list[0].rtxAfter.isEmpty()) << list[0].rtxAfter.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Switch, StationLeft,
                         ::testing::Values(LeftCase{"McuBlocks", "mcu_block:2", "half-switched"},
                                           LeftCase{"RadioProgram", "program:1", "boot-mode"}),
                         [](const ::testing::TestParamInfo<LeftCase> &param) {
                             return std::string(param.param.name);
                         });

// The same words on the terminal, where a person reads them.
TEST_F(StationStranded, ResultLineTellsWhatToDoNext)
{
    emu::Headset *hs = add_headset("COM5", "k2918-PU", "H1");
    ASSERT_TRUE(hs);
    emu::Fault fault;
    fault.unplugAt = QStringLiteral("program:1");
    hs->set_fault(fault);
    const StationRun run =
        run_station({"switch", "--to", "master", hs->path(), "--dir", tempPath()});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.contains("headset in boot mode") && run.out.contains("unplug it"))
        << run.out.toStdString();
}
