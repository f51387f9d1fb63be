// The station's list: one scan, every headset with its identity and the versions a role switch
// would write, field by field; a port where nothing answers is not listed.
#include "stationfixture.h"
#include "workfolder.h"

namespace {

class StationList : public StationTest
{
};

} // namespace

TEST_F(StationList, ShowsMasterAndSlaveButNotASilentPort)
{
    emu::Headset *master =
        add_headset(QStringLiteral("COM5"), "k2918-BS", "H1", "V1.0.0.1", "V2.0.0.1");
    emu::Headset *slave =
        add_headset(QStringLiteral("COM6"), "k2918-PU", "H2", "V1.0.0.7", "V2.0.0.7");
    emu::Headset *silent = add_headset(QStringLiteral("COM7"), "k2918-BS");
    ASSERT_TRUE(master && slave && silent);
    emu::Fault quiet;
    quiet.silent = true;
    silent->set_fault(quiet);

    const StationRun run = run_station({"list", "--json", "--dir", tempPath()});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QList<QJsonObject> devices = run.events(QStringLiteral("device"));
    ASSERT_EQ(devices.size(), 2) << run.out.toStdString();

    struct Expect
    {
        emu::Headset *hs;
        const char *type, *role, *mcu, *hw, *rtx;
        int hwIndex;
    };
    const Expect expected[] = {{master, "k2918-BS", "master", "V1.0.0.1", "H1", "V2.0.0.1", 0},
                               {slave, "k2918-PU", "slave", "V1.0.0.7", "H2", "V2.0.0.7", 1}};
    for (const Expect &e : expected) {
        SCOPED_TRACE(e.type);
        const auto it = std::find_if(devices.cbegin(), devices.cend(), [&](const QJsonObject &o) {
            return o.value("port").toString() == e.hs->path();
        });
        ASSERT_NE(it, devices.cend());
        EXPECT_EQ(it->value("type").toString(), e.type);
        EXPECT_EQ(it->value("role").toString(), e.role);
        EXPECT_EQ(it->value("mcu").toString(), e.mcu);
        EXPECT_EQ(it->value("hw").toString(), e.hw);
        EXPECT_EQ(it->value("rtx").toString(), e.rtx);
        EXPECT_EQ(it->value("master_mcu").toString(), emu::catalogue_mcu_version(e.hwIndex, 0));
        EXPECT_EQ(it->value("master_rtx").toString(), emu::catalogue_rtx_version(e.hwIndex, 0));
        EXPECT_EQ(it->value("slave_mcu").toString(), emu::catalogue_mcu_version(e.hwIndex, 1));
        EXPECT_EQ(it->value("slave_rtx").toString(), emu::catalogue_rtx_version(e.hwIndex, 1));
    }
    // The silent port was asked, and nothing else happened to any headset.
    EXPECT_GE(silent->count_frames(0xB1), 1);
    for (const auto &hs : headsets)
        EXPECT_EQ(hs->frames().size(), hs->count_frames(0xB1)) << hs->path().toStdString();
    // A list runs no job: nothing is recorded.
    EXPECT_TRUE(rows().isEmpty());

    // The table shows the same, one line per headset, the switch target beside the other role.
    const StationRun table = run_station({"list", "--dir", tempPath()});
    EXPECT_EQ(table.exitCode, 0);
    const QStringList lines = table.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << table.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith("PORT"));
    for (const QString &line : lines.mid(1)) {
        if (line.startsWith(master->path()))
            EXPECT_TRUE(line.contains(emu::catalogue_mcu_version(0, 1) + "/" +
                                      emu::catalogue_rtx_version(0, 1)))
                << line.toStdString();
        else
            EXPECT_TRUE(line.startsWith(slave->path())) << line.toStdString();
    }
}
