// The job flow that the device card and the station both drive: one role switch against the
// emulator, and the one report it gives, which must say what the service record's row says and
// what the headset was left in.
#include "App/jobflow.h"
#include "Module/servicerecord.h"
#include "Module/servicestore.h"
#include "upgradefixture.h"

#include <QSignalSpy>

namespace {

using namespace upgtest;

const QString kTargetMcu = QStringLiteral("V1.0.0.2");
const QString kTargetRtx = QStringLiteral("V2.0.0.2");

class JobFlowTest : public UpgradeTest
{
protected:
    void SetUp() override
    {
        UpgradeTest::SetUp();
        write_rtx_files(_folder, {{0, pattern_bytes(6000, 3)}});
        write_bytes(_folder + "/MCU/app.bin", pattern_bytes(4096, 4));
    }
    void TearDown() override
    {
        _flow.reset();
        ServiceRecord::destroy_instance();
        UpgradeTest::TearDown();
    }
    void make_flow(Role role = Role::Slave)
    {
        HeadsetIdentity headset;
        headset.port = _port;
        headset.role = role;
        headset.mcu = QStringLiteral("V1.1.1.1");
        headset.hw = kHw;
        headset.rtx = QStringLiteral("V2.1.1.1");
        _flow = std::make_unique<JobFlow>(headset);
        _finished = std::make_unique<QSignalSpy>(_flow.get(), &JobFlow::signal_finished);
    }
    bool wait_report()
    {
        return wait_until([this] { return _finished->size() == 1; }, kWaitMs);
    }
    JobReport report() const { return _finished->at(0).at(0).value<JobReport>(); }
    static QList<ServiceEntry> rows()
    {
        QList<ServiceEntry> list;
        QString error;
        EXPECT_TRUE(ServiceStore::read_local(ServiceRecord::local_path(), QString(), &list, &error))
            << error.toStdString();
        return list;
    }
    // The record's row says what the report says.
    static void expect_row_of(const JobReport &r)
    {
        const QList<ServiceEntry> list = rows();
        ASSERT_EQ(list.size(), 1);
        const ServiceEntry &e = list[0];
        EXPECT_EQ(e.job, QLatin1String(job_name(r.job)));
        EXPECT_EQ(e.result, QLatin1String(result_name(r.result)));
        EXPECT_EQ(e.stage, QString::fromUtf8(stage_name(r.stage)));
        EXPECT_EQ(e.target, QLatin1String(role_name(r.target)));
        EXPECT_DOUBLE_EQ(e.seconds, r.seconds());
        // The row's versions after the job: the written ones, the row's own before-versions
        // when nothing was written, none when part was.
        const bool unchanged = !r.ok() && r.headset == HeadsetLeft::Unchanged;
        EXPECT_EQ(e.mcuAfter, unchanged ? e.mcuBefore : r.mcu_after());
        EXPECT_EQ(e.rtxAfter, unchanged ? e.rtxBefore : r.rtx_after());
    }

    std::unique_ptr<JobFlow> _flow;
    std::unique_ptr<QSignalSpy> _finished;
};

struct FlowCase
{
    const char *name;
    const char *unplugAt; // emulator event at which the headset is pulled; empty: none
    const char *removed;  // firmware file removed from the folder; empty: none
    JobResult result;
    Stage stage;
    HeadsetLeft headset;
    const char *error;           // the report's English text
    const char *silentFrom = ""; // emulator event from which the headset answers nothing
};

void PrintTo(const FlowCase &c, std::ostream *os)
{
    *os << c.name;
}

class JobFlowEnd : public JobFlowTest, public ::testing::WithParamInterface<FlowCase>
{
};

TEST_P(JobFlowEnd, OneReportTheRecordAgreesWith)
{
    const FlowCase &c = GetParam();
    if (*c.removed)
        QFile::remove(_folder + "/" + c.removed);
    emu::Fault fault;
    fault.unplugAt = QString::fromLatin1(c.unplugAt);
    if (*c.silentFrom) {
        fault.silent = true;
        fault.faultFrom = QString::fromLatin1(c.silentFrom);
    }
    start_headset(fault);
    make_flow();
    ASSERT_EQ(_flow->start_switch(Role::Master, kTargetMcu, kTargetRtx), 0);
    EXPECT_TRUE(_flow->running());
    ASSERT_TRUE(wait_report());
    EXPECT_FALSE(_flow->running());
    const JobReport r = report();
    EXPECT_EQ(r.job, JobKind::Switch);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.stage, c.stage) << stage_name(r.stage);
    EXPECT_EQ(r.target, Role::Master);
    EXPECT_EQ(r.roleBefore, Role::Slave);
    EXPECT_EQ(r.mcuBefore, QStringLiteral("V1.1.1.1"));
    if (r.ok()) {
        EXPECT_EQ(r.mcu_after(), kTargetMcu);
        EXPECT_EQ(r.rtx_after(), kTargetRtx);
        EXPECT_TRUE(r.endLine.isEmpty());
        EXPECT_TRUE(r.error_text().isEmpty());
    } else {
        EXPECT_EQ(r.headset, c.headset) << headset_left_name(r.headset);
        // A failed switch claims no new version: the old ones when it wrote nothing, none when
        // it wrote part.
        const QString expectedMcu = r.headset == HeadsetLeft::Unchanged ? r.mcuBefore : QString();
        const QString expectedRtx = r.headset == HeadsetLeft::Unchanged ? r.rtxBefore : QString();
        EXPECT_EQ(r.mcu_after(), expectedMcu);
        EXPECT_EQ(r.rtx_after(), expectedRtx);
        EXPECT_FALSE(r.endLine.isEmpty());
        EXPECT_EQ(r.error_text(), QString::fromUtf8(c.error));
    }
    // The flow's clock: the report's seconds are the job's, and what the flow shows afterwards.
    EXPECT_GT(r.elapsedMs, 0);
    EXPECT_DOUBLE_EQ(_flow->seconds(), r.seconds());
    expect_row_of(r);
}

INSTANTIATE_TEST_SUITE_P(
    Switch, JobFlowEnd,
    ::testing::Values(
        FlowCase{"Ok", "", "", JobResult::Ok, Stage::RadioVerify, HeadsetLeft::Unchanged, ""},
        FlowCase{"RefusedBeforeTheFirstByte", "", "MCU/app.bin", JobResult::Failed,
                 Stage::Preflight, HeadsetLeft::Unchanged,
                 "refused before the first byte by the pre-flight checks"},
        FlowCase{"UnpluggedInTheMcuBlocks", "mcu_block:2", "", JobResult::Failed, Stage::McuBlocks,
                 HeadsetLeft::HalfSwitched, "headset unplugged during MCU blocks"},
        FlowCase{"UnpluggedInTheRadioProgramming", "program:1", "", JobResult::Failed,
                 Stage::RadioProgram, HeadsetLeft::BootMode,
                 "headset unplugged during radio program"},
        // Silent from its file information on: the wait for 0xA2's answer ran out.
        FlowCase{"SilentAtTheFileInformation", "", "", JobResult::Failed, Stage::McuFileInfo,
                 HeadsetLeft::HalfSwitched, "no answer to MCU file information (0xA2)",
                 "mcu_info"}),
    [](const ::testing::TestParamInfo<FlowCase> &param) { return std::string(param.param.name); });

// A stop asked for in the middle of the MCU blocks: the job ends stopped where it was, the
// report and the row say so, one log line names the stage, and nothing follows the stop.
TEST_F(JobFlowTest, StopEndsTheJobWhereItIsWithOneReport)
{
    emu::Fault fault;
    fault.wireSpeed = true; // long enough a transfer to be stopped in it
    start_headset(fault);
    make_flow();
    QSignalSpy progress(_flow.get(), &JobFlow::signal_progress);
    ASSERT_EQ(_flow->start_switch(Role::Master, kTargetMcu, kTargetRtx), 0);
    ASSERT_TRUE(
        wait_until([this] { return _flow->stage() == QLatin1String("MCU blocks"); }, kWaitMs));
    LogCapture log;
    _flow->request_stop();
    _flow->wait_and_report();
    ASSERT_EQ(_finished->size(), 1);
    const JobReport r = report();
    EXPECT_EQ(r.result, JobResult::Stopped);
    EXPECT_EQ(r.stage, Stage::McuBlocks);
    EXPECT_EQ(r.headset, HeadsetLeft::HalfSwitched);
    EXPECT_EQ(r.error_text(), QStringLiteral("stopped"));
    EXPECT_EQ(log.countContaining(QStringLiteral("Job stopped: %1, MCU blocks").arg(_port)), 1);
    expect_row_of(r);
    const int seen = progress.size();
    // Nothing of the stopped job reaches whoever drives the flow afterwards.
    QCoreApplication::processEvents();
    EXPECT_EQ(progress.size(), seen);
    EXPECT_EQ(_finished->size(), 1);
    EXPECT_TRUE(wait_until([this] { return port_released(_port); }, kWaitMs));
}

// The switch's request is the whole-image one, whoever asks: a catalogue whose versions are
// the marker itself has nothing to write, and the flow says so without a row.
TEST_F(JobFlowTest, NothingToWriteIsReportedWithoutARow)
{
    start_headset();
    make_flow();
    EXPECT_EQ(_flow->start_switch(Role::Master, "V0.0.0.0", "V0.0.0.0"), -1);
    EXPECT_FALSE(_flow->running());
    EXPECT_EQ(_flow->last_report().error, JobError::NothingToWrite);
    EXPECT_EQ(_finished->size(), 0);
    EXPECT_TRUE(_headset->frames().isEmpty());
    ServiceRecord::destroy_instance();
    EXPECT_TRUE(!QFile::exists(ServiceRecord::local_path()) || rows().isEmpty());
}

// A verify is the upgrade worker's job too: its progress and its report carry its own kind, the
// flow takes no other job meanwhile, and a stop in the flash loader's checks ends it there with
// nothing erased or programmed.
TEST_F(JobFlowTest, VerifyReportsItsOwnKindAndStopsWhereItIs)
{
    emu::Fault fault;
    fault.silent = true;
    fault.faultFrom = QStringLiteral("check"); // the checks go unanswered: the job waits there
    start_headset(fault);
    make_flow(Role::Master); // the test folder holds the master's radio files
    QSignalSpy progress(_flow.get(), &JobFlow::signal_progress);
    ASSERT_EQ(_flow->start_verify(kTargetRtx), 0);
    EXPECT_EQ(_flow->job(), JobKind::Verify);
    EXPECT_EQ(_flow->start_switch(Role::Slave, kTargetMcu, kTargetRtx), -1);
    EXPECT_EQ(_flow->start_verify(kTargetRtx), -1);
    ASSERT_TRUE(
        wait_until([this] { return _flow->stage() == QLatin1String("radio checks"); }, kWaitMs));
    _flow->request_stop();
    _flow->wait_and_report();
    ASSERT_EQ(_finished->size(), 1);
    const JobReport r = report();
    EXPECT_EQ(r.job, JobKind::Verify);
    EXPECT_EQ(r.result, JobResult::Stopped);
    EXPECT_EQ(r.stage, Stage::RadioChecks);
    EXPECT_EQ(r.error_text(), QStringLiteral("stopped"));
    EXPECT_FALSE(r.regions.isEmpty());
    for (const RegionCheck &check : r.regions)
        EXPECT_FALSE(check.answered);
    ASSERT_FALSE(progress.isEmpty());
    for (const QList<QVariant> &p : progress)
        EXPECT_EQ(p.at(0).value<JobKind>(), JobKind::Verify);
    EXPECT_EQ(_headset->count_rtx(0x15), 0);
    EXPECT_EQ(_headset->count_rtx(0x11), 0);
    EXPECT_EQ(_headset->count_frames(0xA3), 0);
    const QList<ServiceEntry> list = rows();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].job, QStringLiteral("verify"));
    EXPECT_EQ(list[0].result, QStringLiteral("stopped"));
    EXPECT_EQ(list[0].stage, QStringLiteral("radio checks"));
    EXPECT_TRUE(list[0].target.isEmpty());
    EXPECT_TRUE(wait_until([this] { return port_released(_port); }, kWaitMs));
}

} // namespace
