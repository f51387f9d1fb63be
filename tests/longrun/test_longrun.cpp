// The long run: 200 configurations and 20 full role switches, each kind in a row against one
// emulated headset, with faults from the fault matrix mixed in at random (a fixed seed, so a
// failure can be replayed). Every job must end; after a fault the headset is restored and the retry
// must succeed; the process's resident memory and open file descriptors must stay flat.
// The figures are printed, and appended to the file named by K2918_LONGRUN_OUT for test.sh.
#include "Module/cmd_test/test.h"
#include "faultmatrix.h"
#include "upgradefixture.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>

namespace {

using namespace faultmatrix;
using namespace upgtest;

constexpr int kWarmUpJobs = 10; // caches, fonts, the log file and Qt's first allocations

// K2918_LONGRUN_SHORT=1 (the sanitizer stage; the plain stage runs the whole of it) keeps the
// same seed, jobs and faults but runs 30 configurations and 4 role switches.
bool short_run()
{
    return qEnvironmentVariable("K2918_LONGRUN_SHORT") == QLatin1String("1");
}
const int kConfigurations = short_run() ? 30 : 200;
const int kRoleSwitches = short_run() ? 4 : 20;

bool built_with_asan()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
    return __has_feature(address_sanitizer);
#else
    return false;
#endif
}

struct Sample
{
    int job;
    long rssKib;
    int fds;
};

class LongRunTest : public UpgradeTest
{
protected:
    // One configuration job to its end; false when it failed or never ended.
    bool configure(bool &ended)
    {
        ::Test job;
        QObject context;
        std::atomic<int> finished{-1};
        // Runs on the test's thread (queued from the job's thread).
        QObject::connect(&job, &::Test::signal_test_finished, &context,
                         [&](bool ok) { finished = ok ? 1 : 0; });
        job.set_port(_port);
        if (job.start_job(::Test::JOB_COUNTRY_CODE) != 0)
            return false;
        ended = wait_until([&] { return finished >= 0; }, kWaitMs);
        job.wait(30000);
        return finished == 1;
    }
    // One role switch (MCU application and radio firmware) to its end.
    bool role_switch(bool &ended)
    {
        UpgradeRequest r = mcu_request();
        r.currentRtxVersion = QStringLiteral("V0.0.0.0");
        r.targetRtxVersion = QStringLiteral("V2.0.0.2");
        _dev.reset();
        make_dev();
        if (_dev->Start(r) != 0)
            return false;
        ended = wait_finished();
        const bool ok = ended && _rec->finished == QList<bool>{true};
        _dev.reset();
        return ok;
    }
    void restore_headset()
    {
        _headset->set_fault(emu::Fault());
        // a radio boot code left inside an image hears nothing until it is powered again
        if (_headset->plugged() && _headset->stage() != QLatin1String("idle"))
            _headset->unplug();
        if (!_headset->plugged())
            _headset->replug();
        _headset->clear_records();
    }
    void sample(int job) { _samples.push_back({job, rss_kib(), open_fd_count()}); }
    // Runs count jobs in a row, one in four with a random fault of faults (the retry after a
    // fault that failed the job must succeed), samples memory and descriptors after each, and
    // checks that both stay flat after the warm-up. The figures are printed and appended to
    // the file named by K2918_LONGRUN_OUT.
    void run_jobs(const char *what, int count, const std::vector<Cell> &faults,
                  const std::function<bool(bool &)> &job)
    {
        std::mt19937 random(2918);
        int jobs = 0;
        int faulted = 0;
        int retries = 0;
        for (int index = 0; index < count; ++index) {
            const bool withFault = random() % 4 == 0;
            const Cell *cell = withFault ? &faults[random() % faults.size()] : nullptr;
            if (cell) {
                ++faulted;
                _headset->set_fault(fault_for(*cell));
            }
            bool ended = false;
            const bool ok = job(ended);
            ++jobs;
            ASSERT_TRUE(ended) << what << " " << index << " never ended";
            if (!cell) {
                ASSERT_TRUE(ok) << what << " " << index << " failed without a fault";
            } else {
                EXPECT_EQ(ok, cell->expectOk) << what << " " << index << ": " << cell->stage << ", "
                                              << fault_name(cell->fault);
                restore_headset();
                if (!ok) {
                    ++retries;
                    bool retryEnded = false;
                    ASSERT_TRUE(job(retryEnded))
                        << "retry of " << what << " " << index << " failed";
                    ++jobs;
                }
            }
            restore_headset();
            ASSERT_TRUE(wait_until([this] { return port_released(_port); }, kWaitMs));
            sample(jobs);
        }

        // Flat: after the warm-up, descriptors never more than at its end, memory within a margin.
        // (A short run warms up for half its jobs.)
        const int warmUp = std::min(kWarmUpJobs, count / 2);
        const auto firstAfterWarmUp =
            std::find_if(_samples.begin(), _samples.end(),
                         [warmUp](const Sample &s) { return s.job >= warmUp; });
        ASSERT_NE(firstAfterWarmUp, _samples.end());
        const Sample base = *firstAfterWarmUp;
        const Sample last = _samples.back();
        long rssMax = base.rssKib;
        int fdsMax = base.fds;
        for (auto it = firstAfterWarmUp; it != _samples.end(); ++it) {
            rssMax = std::max(rssMax, it->rssKib);
            fdsMax = std::max(fdsMax, it->fds);
        }
        const QString figures = QString::asprintf(
            "long run (%s): %d jobs (%d with a fault, %d retries); RSS after %d jobs %ld KiB, at "
            "the end %ld KiB, highest %ld KiB; open fds %d, at the end %d, highest %d%s\n",
            what, jobs, faulted, retries, base.job, base.rssKib, last.rssKib, rssMax, base.fds,
            last.fds, fdsMax,
            built_with_asan() ? " (AddressSanitizer build: memory includes its quarantine)" : "");
        printf("%s", figures.toUtf8().constData());
        const QString out = qEnvironmentVariable("K2918_LONGRUN_OUT");
        if (!out.isEmpty()) {
            QFile file(out);
            if (file.open(QIODevice::WriteOnly | QIODevice::Append))
                file.write(figures.toUtf8());
        }
        EXPECT_EQ(fdsMax, base.fds) << "open file descriptors grew";
        EXPECT_EQ(last.fds, base.fds);
        if (!built_with_asan()) {
            // ASan's quarantine holds freed memory back on purpose; elsewhere growth means a leak.
            EXPECT_LT(rssMax - base.rssKib, 16 * 1024)
                << "resident memory grew by " << (rssMax - base.rssKib) << " KiB";
        }
    }

    std::vector<Sample> _samples;
};

// The configurations and the role switches run as two tests, so that CTest runs them side by
// side (each in its own process, against its own headset); each keeps its own figures.
TEST_F(LongRunTest, ConfigurationsWithRandomFaults)
{
    start_headset();
    qDebug("long run starts"); // the log file stays open from here on
    const std::vector<Cell> faults = {
        {stage_name(Stage::ConfigE2), "config_e2", FaultKind::Unplug, false, 0},
        {stage_name(Stage::ConfigE2), "", FaultKind::Silence, false, 0},
        {stage_name(Stage::ConfigE2), "", FaultKind::BadChecksum, false, 0},
        {stage_name(Stage::ConfigE2), "", FaultKind::Junk, true, 0},
        {stage_name(Stage::ConfigE2), "", FaultKind::Dribble, true, 0},
    };
    run_jobs("configuration", kConfigurations, faults,
             [this](bool &ended) { return configure(ended); });
}

TEST_F(LongRunTest, RoleSwitchesWithRandomFaults)
{
    write_bytes(_folder + "/MCU/app.bin", pattern_bytes(6 * 1024 + 100, 7));
    write_rtx_files(_folder,
                    {{0x00000000, pattern_bytes(5000, 31)}, {0x00012340, pattern_bytes(3000, 32)}});
    start_headset();
    qDebug("long run starts"); // the log file stays open from here on
    const std::vector<Cell> faults = {
        {stage_name(Stage::McuBlocks), "mcu_block:4", FaultKind::Unplug, false, 0},
        {stage_name(Stage::McuSecondRequest), "mcu_request:2", FaultKind::Unplug, false, 0},
        {stage_name(Stage::RadioPreLoader), "preloader", FaultKind::Unplug, false, 0},
        {stage_name(Stage::RadioChecks), "check:1", FaultKind::Unplug, false, 0},
        {stage_name(Stage::RadioProgram), "program:2", FaultKind::Unplug, false, 0},
        {stage_name(Stage::RadioVerify), "verify", FaultKind::WrongRegionCrc, false, 0},
        {stage_name(Stage::McuFirstRequest), "", FaultKind::BadChecksum, false, 0},
        {stage_name(Stage::McuFirstRequest), "", FaultKind::Junk, true, 0},
        {stage_name(Stage::McuBlocks), "mcu_block:2", FaultKind::Silence, false, 0},
        {stage_name(Stage::RadioPreLoaderImage), "preloader_image", FaultKind::BadChecksum, false,
         0},
        {stage_name(Stage::RadioErase), "erase:1", FaultKind::BadChecksum, false, 0},
        {stage_name(Stage::RadioProgram), "program:3", FaultKind::Silence, false, 0},
        {stage_name(Stage::RadioVerify), "verify", FaultKind::Dribble, true, 0},
    };
    run_jobs("role switch", kRoleSwitches, faults,
             [this](bool &ended) { return role_switch(ended); });
}

} // namespace
