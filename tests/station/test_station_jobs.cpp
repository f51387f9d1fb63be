// configure and switch on several headsets at once, as the cards run them: the emulator's
// records are the verdict, and the service record holds exactly one row per job.
#include "stationfixture.h"
#include "workfolder.h"

namespace {

// Plugs emulated headsets, runs one station command over them with --json, and compares three
// accounts of each job: the events printed, the rows read back from the service record, and what
// the emulator saw or now holds. Headsets, and a fault if there is one, must be in place before
// the run starts. Events and rows are matched to a headset by its port, so the tests do not depend
// on the order in which jobs end. List sizes are asserted first, which shows up a missing or
// doubled job before the details are compared.
class StationJobs : public StationTest
{
protected:
    // Returns the first event of that port, or an empty object when there is none. An empty object
    // reads as ok = false and as empty strings, so a check for failure needs the count of events
    // or a non-empty text beside it.
    static QJsonObject for_port(const QList<QJsonObject> &events, const QString &port)
    {
        for (const QJsonObject &o : events)
            if (o.value("port").toString() == port)
                return o;
        return QJsonObject();
    }
    // The pointer leads into the caller's list, which must stay alive and unchanged while it is
    // used; null means the port has no row.
    static const ServiceEntry *row_for(const QList<ServiceEntry> &rows, const QString &port)
    {
        for (const ServiceEntry &r : rows)
            if (r.port == port)
                return &r;
        return nullptr;
    }
};

} // namespace

TEST_F(StationJobs, ConfigureAllConfiguresEveryHeadsetOnce)
{
    ASSERT_NE(add_headset("COM5", "k2918-BS", "H1"), nullptr);
    ASSERT_NE(add_headset("COM6", "k2918-PU", "H2"), nullptr);
    // A type that is neither of the two the switch test uses: configure must still take this
    // headset, and its row must keep the type as reported.
    ASSERT_NE(add_headset("COM7", "k2918-XX", "H1"), nullptr);

    const StationRun run = run_station({"configure", "--all", "--json", "--dir", tempPath()});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QList<QJsonObject> results = run.events("result");
    ASSERT_EQ(results.size(), 3) << run.out.toStdString();
    const QList<ServiceEntry> recorded = rows();
    ASSERT_EQ(recorded.size(), 3);
    for (const auto &hs : headsets) {
        SCOPED_TRACE(hs->path().toStdString());
        // The settings' flag 1 and country code 1A went out once, then the closing command.
        const QList<QByteArray> payloads = hs->config_payloads();
        // Exactly one payload, asserted before indexing: an empty list would make the next lines
        // read past its end, and a second entry would mean the settings were sent twice.
        ASSERT_EQ(payloads.size(), 1);
        EXPECT_EQ(quint8(payloads[0][0]), 1);
        EXPECT_EQ(quint8(payloads[0][1]), 0x1A);
        EXPECT_EQ(hs->count_frames(0xF1), 1);
        EXPECT_TRUE(hs->violations().isEmpty());

        const QJsonObject result = for_port(results, hs->path());
        EXPECT_EQ(result.value("job").toString(), "configure");
        EXPECT_TRUE(result.value("ok").toBool());
        // True only for an explicit JSON null; a missing key would be undefined and fail here.
        EXPECT_TRUE(result.value("error").isNull());
        EXPECT_GT(result.value("seconds").toDouble(), 0.0);

        const ServiceEntry *row = row_for(recorded, hs->path());
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->job, "configure");
        EXPECT_EQ(row->result, "ok");
        EXPECT_EQ(row->type, QString::fromLatin1(hs->dev_type()));
        // A successful job's row keeps the last stage it reached, here the closing command.
        EXPECT_EQ(row->stage, "configuration 0xF1");
        EXPECT_EQ(row->mcuBefore, "V1.0.0.1");
        // Configure writes no firmware, so the version after equals the one before.
        EXPECT_EQ(row->mcuAfter, "V1.0.0.1");
        EXPECT_TRUE(row->target.isEmpty());
        EXPECT_TRUE(row->error.isEmpty());
    }
    const QList<QJsonObject> summary = run.events("summary");
    ASSERT_EQ(summary.size(), 1);
    EXPECT_EQ(summary[0].value("ok").toInt(), 3);
    EXPECT_EQ(summary[0].value("failed").toInt(), 0);
}

TEST_F(StationJobs, SwitchToMasterSwitchesTheSlavesAndRefusesTheMaster)
{
    emu::Headset *slaveH1 = add_headset("COM5", "k2918-PU", "H1");
    emu::Headset *slaveH2 = add_headset("COM6", "k2918-PU", "H2");
    // The master has its role whole (the catalogue's versions): nothing to do for it.
    emu::Headset *master =
        add_headset("COM7", "k2918-BS", "H1", emu::catalogue_mcu_version(0, 0).toLatin1(),
                    emu::catalogue_rtx_version(0, 0).toLatin1());
    ASSERT_TRUE(slaveH1 && slaveH2 && master);

    const StationRun run =
        run_station({"switch", "--to", "master", "--all", "--json", "--dir", tempPath()});
    ASSERT_TRUE(run.finished);
    // A skipped headset does not count as a failure: the status stays 0.
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QList<QJsonObject> skipped = run.events("skipped");
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_EQ(skipped[0].value("port").toString(), master->path());
    // The total equals the number of 0xB1 frames only if no other kind of frame arrived.
    EXPECT_EQ(master->frames().size(), master->count_frames(0xB1)); // nothing but the probe

    const QList<ServiceEntry> recorded = rows();
    // Two rows for three headsets: the skipped one had no job and leaves none.
    ASSERT_EQ(recorded.size(), 2);
    // The index selects the hardware in the catalogue: H1 is 0 and H2 is 1. The second argument 0
    // in the calls below selects the master's firmware, so H2 must end with the versions at (1,
    // 0).
    for (auto [hs, hwIndex] : {std::make_pair(slaveH1, 0), std::make_pair(slaveH2, 1)}) {
        SCOPED_TRACE(hs->path().toStdString());
        // The master firmware of the headset's hardware is in it now.
        EXPECT_EQ(hs->dev_type(), QByteArray("k2918-BS"));
        EXPECT_EQ(QString::fromLatin1(hs->mcu_version()), emu::catalogue_mcu_version(hwIndex, 0));
        EXPECT_EQ(QString::fromLatin1(hs->rtx_version()), emu::catalogue_rtx_version(hwIndex, 0));
        EXPECT_TRUE(hs->violations().isEmpty());
        const QJsonObject result = for_port(run.events("result"), hs->path());
        EXPECT_EQ(result.value("job").toString(), "switch");
        EXPECT_TRUE(result.value("ok").toBool());

        const ServiceEntry *row = row_for(recorded, hs->path());
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->job, "switch");
        EXPECT_EQ(row->target, "master");
        EXPECT_EQ(row->roleBefore, "slave");
        // The row keeps the type from before the switch, k2918-PU, although the headset itself now
        // answers k2918-BS.
        EXPECT_EQ(row->type, "k2918-PU");
        EXPECT_EQ(row->mcuBefore, "V1.0.0.1");
        EXPECT_EQ(row->mcuAfter, emu::catalogue_mcu_version(hwIndex, 0));
        EXPECT_EQ(row->rtxAfter, emu::catalogue_rtx_version(hwIndex, 0));
        EXPECT_EQ(row->result, "ok");
        EXPECT_EQ(row->stage, "radio verify");
    }
}

TEST_F(StationJobs, FaultMidSwitchFailsThatHeadsetWithItsLine)
{
    emu::Headset *faulty = add_headset("COM5", "k2918-PU", "H1");
    emu::Headset *good = add_headset("COM6", "k2918-PU", "H2");
    ASSERT_TRUE(faulty && good);
    emu::Fault unplug;
    // Set before the run, so that the cable goes during the radio's erase; the stage expected
    // below follows from this.
    unplug.unplugAt = QStringLiteral("erase:2");
    faulty->set_fault(unplug);

    const StationRun run = run_station(
        {"switch", "--to", "master", "--json", "--dir", tempPath(), faulty->path(), good->path()});
    ASSERT_TRUE(run.finished);
    // One failed job is enough for status 1, even though the other headset succeeds.
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QList<QJsonObject> results = run.events("result");
    ASSERT_EQ(results.size(), 2) << run.out.toStdString();
    const QJsonObject failed = for_port(results, faulty->path());
    EXPECT_FALSE(failed.value("ok").toBool());
    const QString line = failed.value("error").toString();
    // Without this check, an empty error in both the event and the row would pass the comparison
    // at the end.
    EXPECT_FALSE(line.isEmpty());
    EXPECT_EQ(failed.value("stage").toString(), "radio erase");
    // The fault stays with its own headset: the other one's switch still runs to its end.
    EXPECT_TRUE(for_port(results, good->path()).value("ok").toBool());
    const QList<QJsonObject> summary = run.events("summary");
    ASSERT_EQ(summary.size(), 1);
    EXPECT_EQ(summary[0].value("ok").toInt(), 1);
    EXPECT_EQ(summary[0].value("failed").toInt(), 1);

    const QList<ServiceEntry> recorded = rows();
    ASSERT_EQ(recorded.size(), 2);
    const ServiceEntry *row = row_for(recorded, faulty->path());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->result, "failed");
    EXPECT_EQ(row->stage, "radio erase");
    // The record must hold the same error text as the event printed.
    EXPECT_EQ(row->error, line);
    EXPECT_EQ(row_for(recorded, good->path())->result, "ok");
}
