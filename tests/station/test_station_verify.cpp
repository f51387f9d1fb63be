// verify against emulated headsets: the radio's region CRCs compared with the role's spihex file
// while nothing is erased or programmed, which the emulator's record of the flash loader's frames
// proves; match, differs and failed results in JSON and in the table, and the refusals.
#include "platform/seriallock.h"
#include "stationfixture.h"
#include "workfolder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <zlib.h>

namespace {

// The flash regions of the generated radio firmware (make_spihex): 12 KiB from 0, 6 KiB from
// 0x10800, and 0x1211 bytes from 0x20100 padded to whole words.
const struct
{
    quint32 start;
    quint32 end;
} kRegions[] = {{0x00000000, 0x00003000}, {0x00010800, 0x00012000}, {0x00020100, 0x00021312}};

constexpr quint8 kErase = 0x15;
constexpr quint8 kProgram = 0x11;

QString hex32(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

// The CRC-32 of the headset's flash over [start, end), as zlib computes it.
QString flash_crc(const emu::Headset *hs, quint32 start, quint32 end)
{
    const QByteArray bytes = hs->flash(start, int(end - start));
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
    return hex32(quint32(crc));
}

class StationVerify : public StationTest
{
protected:
    static QJsonObject for_port(const QList<QJsonObject> &events, const QString &port)
    {
        for (const QJsonObject &o : events)
            if (o.value("port").toString() == port)
                return o;
        return QJsonObject();
    }

    // Nothing of the verify wrote: no erase or program frame reached the flash loader, no MCU
    // image and no settings went out.
    static void expect_nothing_written(const emu::Headset *hs)
    {
        EXPECT_EQ(hs->count_rtx(kErase), 0);
        EXPECT_EQ(hs->count_rtx(kProgram), 0);
        EXPECT_EQ(hs->count_frames(0xA2), 0);
        EXPECT_EQ(hs->count_frames(0xA3), 0);
        EXPECT_EQ(hs->count_frames(0xE2), 0);
    }

    // The headsets switched to master by one station run, their records cleared after it.
    void switch_to_master(const QList<emu::Headset *> &list)
    {
        QStringList args = {"switch", "--to", "master", "--json", "--dir", tempPath()};
        for (const emu::Headset *hs : list)
            args.append(hs->path());
        const StationRun run = run_station(args);
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        for (emu::Headset *hs : list) {
            ASSERT_EQ(hs->dev_type(), QByteArray("k2918-BS"));
            hs->clear_records();
        }
    }

    // The result's regions are the file's three, each with the headset's CRC of its flash.
    static void expect_regions(const QJsonObject &result, const emu::Headset *hs,
                               const QList<bool> &matches)
    {
        const QJsonArray regions = result.value("regions").toArray();
        ASSERT_EQ(regions.size(), int(std::size(kRegions)));
        for (int i = 0; i < regions.size(); ++i) {
            SCOPED_TRACE(i + 1);
            const QJsonObject r = regions.at(i).toObject();
            EXPECT_EQ(r.value("region").toInt(), i + 1);
            EXPECT_EQ(r.value("start").toString(), hex32(kRegions[i].start));
            EXPECT_EQ(r.value("end").toString(), hex32(kRegions[i].end));
            EXPECT_EQ(r.value("headset_crc").toString(),
                      flash_crc(hs, kRegions[i].start, kRegions[i].end));
            EXPECT_EQ(r.value("match").toBool(), matches.at(i));
            EXPECT_EQ(r.value("file_crc") == r.value("headset_crc"), matches.at(i));
        }
    }
};

} // namespace

TEST_F(StationVerify, SwitchedHeadsetMatchesAndAChangedRegionDiffers)
{
    emu::Headset *intact = add_headset("COM5", "k2918-PU", "H1");
    emu::Headset *changed = add_headset("COM6", "k2918-PU", "H2");
    ASSERT_TRUE(intact && changed);
    switch_to_master({intact, changed});
    // One byte of the second region turned in the field.
    const quint32 spot = 0x00011234;
    const QByteArray old = changed->flash(spot, 1);
    ASSERT_TRUE(changed->overwrite_flash(spot, QByteArray(1, char(~old.at(0)))));

    const StationRun run = run_station({"verify", "--all", "--json", "--dir", tempPath()});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 5) << run.err.toStdString();
    const QList<QJsonObject> results = run.events("result");
    ASSERT_EQ(results.size(), 2) << run.out.toStdString();

    const QJsonObject match = for_port(results, intact->path());
    EXPECT_EQ(match.value("job").toString(), "verify");
    EXPECT_EQ(match.value("result").toString(), "match");
    EXPECT_TRUE(match.value("ok").toBool());
    EXPECT_TRUE(match.value("error").isNull());
    EXPECT_EQ(match.value("stage").toString(), "radio verify");
    EXPECT_EQ(match.value("role").toString(), "master");
    expect_regions(match, intact, {true, true, true});

    const QJsonObject differs = for_port(results, changed->path());
    EXPECT_EQ(differs.value("result").toString(), "differs");
    EXPECT_FALSE(differs.value("ok").toBool());
    EXPECT_TRUE(differs.value("error").isNull());
    EXPECT_FALSE(differs.contains("headset"));
    expect_regions(differs, changed, {true, false, true});

    const QList<QJsonObject> summary = run.events("summary");
    ASSERT_EQ(summary.size(), 1);
    EXPECT_EQ(summary[0].value("match").toInt(), 1);
    EXPECT_EQ(summary[0].value("differs").toInt(), 1);
    EXPECT_EQ(summary[0].value("failed").toInt(), 0);

    for (const emu::Headset *hs : {intact, changed}) {
        SCOPED_TRACE(hs->path().toStdString());
        expect_nothing_written(hs);
        EXPECT_TRUE(hs->violations().isEmpty());
        // The whole road of a switch's radio part but the erase and the programming: the
        // three checks, then a CRC ask per region.
        const QList<quint8> asked = {0x0D, 0x0F, 0x1F, 0x13, 0x13, 0x13};
        EXPECT_EQ(hs->rtx_commands(), asked);
        // Besides the scan's identity probes: the radio's upgrade request, the upgrade end.
        QList<emu::RxFrame> kdp;
        for (const emu::RxFrame &f : hs->frames())
            if (f.cmd != 0xB1)
                kdp.append(f);
        ASSERT_EQ(kdp.size(), 2);
        EXPECT_EQ(kdp[0].cmd, 0xA1);
        EXPECT_EQ(kdp[0].payload, QByteArray(1, char(0x36)));
        EXPECT_EQ(kdp[1].cmd, 0xA4);
        EXPECT_EQ(hs->stage(), "idle");
    }
    // The flash is as the verify found it.
    EXPECT_EQ(changed->flash(spot, 1), QByteArray(1, char(~old.at(0))));

    // The same as a table for a person.
    const StationRun table = run_station({"verify", "--all", "--dir", tempPath()});
    ASSERT_TRUE(table.finished);
    EXPECT_EQ(table.exitCode, 5) << table.err.toStdString();
    EXPECT_TRUE(table.out.contains(intact->path() + ": verify match in "))
        << table.out.toStdString();
    EXPECT_TRUE(table.out.contains(QRegularExpression(
        QRegularExpression::escape(changed->path()) +
        ": verify differs in [0-9.]+ s: region 2 \\(0x00010800 to 0x00012000\\)\n")))
        << table.out.toStdString();
    EXPECT_TRUE(table.out.contains("\n\nPORT ")) << table.out.toStdString();
    EXPECT_TRUE(table.out.contains(
        QRegularExpression("\nPORT +JOB +RESULT +SECONDS +STAGE / REGIONS / ERROR\n")))
        << table.out.toStdString();
    EXPECT_TRUE(
        table.out.contains(QRegularExpression("\n" + QRegularExpression::escape(intact->path()) +
                                              " +verify +match +[0-9.]+ +radio verify\n")))
        << table.out.toStdString();
    EXPECT_TRUE(table.out.contains(QRegularExpression(
        "\n" + QRegularExpression::escape(changed->path()) +
        " +verify +differs +[0-9.]+ +region 2 \\(0x00010800 to 0x00012000\\)\n")))
        << table.out.toStdString();
    EXPECT_TRUE(table.out.endsWith("summary: 1 match, 1 differs, 0 failed, 0 stopped\n"))
        << table.out.toStdString();
    for (const emu::Headset *hs : {intact, changed})
        expect_nothing_written(hs);
}

TEST_F(StationVerify, HeadsetWithOtherFirmwareDiffersInEveryRegion)
{
    // Never switched: its flash holds another firmware than the catalogue's.
    emu::Headset *hs = add_headset("COM5", "k2918-BS", "H1");
    ASSERT_TRUE(hs);
    const StationRun run = run_station({"verify", hs->path(), "--json", "--dir", tempPath()});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 5) << run.err.toStdString();
    const QList<QJsonObject> results = run.events("result");
    ASSERT_EQ(results.size(), 1) << run.out.toStdString();
    EXPECT_EQ(results[0].value("result").toString(), "differs");
    expect_regions(results[0], hs, {false, false, false});
    expect_nothing_written(hs);
    EXPECT_TRUE(hs->violations().isEmpty());
    // The service record keeps the verify with the vocabulary's text.
    const QList<ServiceEntry> recorded = rows();
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded[0].job, "verify");
    EXPECT_EQ(recorded[0].result, "failed");
    EXPECT_EQ(recorded[0].error, "the radio's flash differs from the catalogue's firmware");
    EXPECT_EQ(recorded[0].rtxAfter, recorded[0].rtxBefore);
}

namespace {

struct VerifyFault
{
    const char *name;
    emu::Fault fault;
    const char *stage;
    const char *error;
    int answered; // regions whose CRC the headset gave before the job failed
};

void PrintTo(const VerifyFault &c, std::ostream *os)
{
    *os << c.name;
}

emu::Fault silent_from(const char *event)
{
    emu::Fault f;
    f.silent = true;
    f.faultFrom = QString::fromLatin1(event);
    return f;
}

emu::Fault unplug_at(const char *event)
{
    emu::Fault f;
    f.unplugAt = QString::fromLatin1(event);
    return f;
}

class StationVerifyFault : public StationVerify, public ::testing::WithParamInterface<VerifyFault>
{
};

} // namespace

TEST_P(StationVerifyFault, FailsAtItsStageWritingNothing)
{
    const VerifyFault &c = GetParam();
    emu::Headset *hs = add_headset("COM5", "k2918-BS", "H1");
    emu::Headset *good = add_headset("COM6", "k2918-BS", "H2");
    ASSERT_TRUE(hs && good);
    hs->set_fault(c.fault);

    const StationRun run = run_station({"verify", "--all", "--json", "--dir", tempPath()});
    ASSERT_TRUE(run.finished);
    // A headset that could not be checked outweighs one that differs.
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QList<QJsonObject> results = run.events("result");
    ASSERT_EQ(results.size(), 2) << run.out.toStdString();
    const QJsonObject failed = for_port(results, hs->path());
    EXPECT_EQ(failed.value("result").toString(), "failed");
    EXPECT_FALSE(failed.value("ok").toBool());
    EXPECT_EQ(failed.value("stage").toString(), c.stage);
    EXPECT_EQ(failed.value("error").toString(), c.error);
    EXPECT_EQ(failed.value("headset").toString(), "boot-mode");
    const QJsonArray regions = failed.value("regions").toArray();
    ASSERT_EQ(regions.size(), int(std::size(kRegions)));
    for (int i = 0; i < regions.size(); ++i)
        EXPECT_EQ(regions.at(i).toObject().value("headset_crc").isNull(), i >= c.answered) << i;
    EXPECT_EQ(for_port(results, good->path()).value("result").toString(), "differs");
    const QList<QJsonObject> summary = run.events("summary");
    ASSERT_EQ(summary.size(), 1);
    EXPECT_EQ(summary[0].value("failed").toInt(), 1);
    EXPECT_EQ(summary[0].value("differs").toInt(), 1);
    for (const emu::Headset *h : {hs, good}) {
        SCOPED_TRACE(h->path().toStdString());
        expect_nothing_written(h);
    }
    const QList<ServiceEntry> recorded = rows();
    ASSERT_EQ(recorded.size(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StationVerifyFault,
    ::testing::Values(VerifyFault{"boot_mode_unanswered", silent_from("boot"), "radio boot mode",
                                  "no answer to radio boot mode", 0},
                      VerifyFault{"unplugged_at_the_preloader", unplug_at("preloader"),
                                  "radio pre-loader", "headset unplugged during radio pre-loader",
                                  0},
                      VerifyFault{"checks_unanswered", silent_from("check:2"), "radio checks",
                                  "no answer to radio checks", 0},
                      VerifyFault{"second_region_unanswered", silent_from("verify:2"),
                                  "radio verify", "no answer to radio verify", 1}),
    [](const ::testing::TestParamInfo<VerifyFault> &param) { return param.param.name; });

// The result line's advice names the job to run again: a verify wrote nothing, so after the
// restart the verify is what to run, not a switch.
TEST_F(StationVerify, BootModeAdviceNamesTheVerify)
{
    emu::Headset *hs = add_headset("COM5", "k2918-BS", "H1");
    ASSERT_TRUE(hs);
    hs->set_fault(silent_from("boot"));
    const StationRun run = run_station({"verify", hs->path(), "--dir", tempPath()});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("unplug it and plug it in, then run the verify again"))
        << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("switch again")) << run.out.toStdString();
    expect_nothing_written(hs);
}

TEST_F(StationVerify, RefusedLikeASwitchWhileAnotherJobHoldsThePort)
{
    emu::Headset *hs = add_headset("COM5", "k2918-BS", "H1");
    ASSERT_TRUE(hs);
    // This process's job claims the port, as a running switch does for its whole length.
    serial_port_claim(hs->path());
    for (const QStringList &args :
         {QStringList{"verify", hs->path()}, QStringList{"switch", "--to", "slave", hs->path()}}) {
        SCOPED_TRACE(args.first().toStdString());
        const StationRun run = run_station(args + QStringList{"--json", "--dir", tempPath()});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains("port " + hs->path() + " is busy")) << run.err.toStdString();
        EXPECT_TRUE(run.events("result").isEmpty());
    }
    serial_port_unclaim(hs->path());
    EXPECT_TRUE(hs->frames().isEmpty());
    EXPECT_TRUE(hs->rtx_commands().isEmpty());
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(StationVerify, RefusedBeforeAnyByteWithoutSomethingToCompareWith)
{
    emu::Headset *odd = add_headset("COM5", "k2918-XX", "H1");
    emu::Headset *master = add_headset("COM6", "k2918-BS", "H2");
    ASSERT_TRUE(odd && master);
    const QString spihex = QDir(tempPath())
                               .filePath("internal_upg/K2918/MASTER_HEADSET/H2/RTX/K2918_BS_RTX_" +
                                         emu::catalogue_rtx_version(1, 0) + ".spihex");
    ASSERT_TRUE(QFile::exists(spihex));
    const struct
    {
        const char *name;
        emu::Headset *hs;
        bool removeSpihex;
        QString error;
    } cases[] = {
        {"unknown role", odd, false,
         odd->path() + ": the headset's role is unknown (k2918-XX): no firmware to compare its "
                       "radio with"},
        {"no radio firmware", master, true,
         master->path() + ": no firmware file RTX firmware (.spihex) for hardware H2, master role"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.removeSpihex) {
            ASSERT_TRUE(QFile::remove(spihex));
        }
        c.hs->clear_records();
        const StationRun run = run_station({"verify", c.hs->path(), "--dir", tempPath()});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, "k2918-station: " + c.error + "\n");
        // The identity probe and nothing else.
        EXPECT_EQ(c.hs->frames().size(), c.hs->count_frames(0xB1));
        EXPECT_TRUE(c.hs->rtx_commands().isEmpty());
    }
    EXPECT_TRUE(rows().isEmpty());
}
