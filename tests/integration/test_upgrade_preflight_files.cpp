// The pre-flight's file checks through the worker, against the headset emulator: a firmware
// entry that is no regular file, and an MCU image larger than any image of this headset, are
// refused by name before the first byte.
#include "oddfiles.h"
#include "upgradefixture.h"

#include <memory>
#include <tuple>

namespace {

using namespace upgtest;
using oddfiles::Kind;

class PreflightFileTest : public UpgradeTest
{
protected:
    // A request for both parts: neither the MCU nor the radio may see a byte.
    static UpgradeRequest both_request()
    {
        UpgradeRequest r = rtx_request();
        r.currentMcuVersion = "V0.0.0.0";
        return r;
    }
    // A sparse file of size bytes (no disk space taken).
    static bool write_sparse(const QString &path, qint64 size)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.resize(size);
    }
};

// One of the four files: the entry made so that its name matches first, and what the refusal
// calls the file. The regular file behind it (the decoy) is one of a good switch.
struct OddFile
{
    const char *name;
    const char *entry; // below the hardware folder
    const char *what;
};

const OddFile kOddFiles[] = {
    {"McuImage", "MCU/a.bin", "MCU image"},
    {"PreLoader", "RTX/a_pre_loader.bin", "RTX pre-loader"},
    {"FlashLoader", "RTX/a_flash_loader.bin", "RTX flash loader"},
    {"Spihex", "RTX/a.spihex", "RTX firmware"},
};

const Kind kKinds[] = {Kind::Fifo, Kind::Socket, Kind::DeviceLink, Kind::DanglingLink};

class PreflightOddEntry : public PreflightFileTest,
                          public ::testing::WithParamInterface<std::tuple<Kind, OddFile>>
{
};

TEST_P(PreflightOddEntry, RefusedByNameAndNothingSent)
{
    const Kind kind = std::get<0>(GetParam());
    const OddFile &f = std::get<1>(GetParam());
    write_rtx_files(_folder, {{0x00000000, pattern_bytes(3000, 31)}});
    write_bytes(_folder + "/MCU/app.bin", pattern_bytes(4096, 4));
    const QString path = _folder + "/" + f.entry;
    std::unique_ptr<oddfiles::FifoWatch> fifo;
    if (kind == Kind::Fifo) {
        fifo = std::make_unique<oddfiles::FifoWatch>(path);
        ASSERT_TRUE(fifo->made());
    } else {
        ASSERT_TRUE(oddfiles::make_entry(kind, path));
    }
    start_headset();
    make_dev();
    LogCapture log;
    ASSERT_EQ(_dev->Start(both_request()), 0);
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_rec->finished, QList<bool>{false});

    const QString why = kind == Kind::DanglingLink ? QStringLiteral("a dangling symbolic link")
                                                   : QStringLiteral("a FIFO, socket or device");
    const QString line =
        QStringLiteral("upgrade refused, %1 not a regular file: %2 (%3)").arg(f.what, path, why);
    EXPECT_EQ(log.countContaining(QStringLiteral("upgrade refused")), 1)
        << log.messages().join("|").toStdString();
    EXPECT_EQ(log.countContaining(line), 1) << line.toStdString();
    EXPECT_TRUE(_headset->frames().isEmpty());
    EXPECT_TRUE(_headset->rtx_raw_received().isEmpty());
    EXPECT_TRUE(_rec->progress.isEmpty());
    if (fifo) {
        EXPECT_EQ(fifo->readers(), 0) << "the firmware FIFO was opened for reading";
    }
}

INSTANTIATE_TEST_SUITE_P(Upgrade, PreflightOddEntry,
                         ::testing::Combine(::testing::ValuesIn(kKinds),
                                            ::testing::ValuesIn(kOddFiles)),
                         [](const ::testing::TestParamInfo<std::tuple<Kind, OddFile>> &param) {
                             return std::string(oddfiles::kind_name(std::get<0>(param.param))) +
                                    std::get<1>(param.param).name;
                         });

// A 2 GiB file is no MCU image of this headset: refused before the first byte, not announced
// in the file information and streamed for days.
TEST_F(PreflightFileTest, McuImageOfTwoGibibytesIsRefusedBeforeTheFirstByte)
{
    const QString path = _folder + "/MCU/app.bin";
    ASSERT_TRUE(write_sparse(path, qint64(2) << 30));
    start_headset();
    make_dev();
    LogCapture log;
    ASSERT_EQ(_dev->Start(mcu_request()), 0);
    // The refusal comes at once; a worker that started the transfer would still be at it.
    ASSERT_TRUE(_rec->wait_finished(1, 30000));
    EXPECT_EQ(_rec->finished, QList<bool>{false});
    EXPECT_EQ(log.countContaining(QStringLiteral("upgrade refused, MCU image too large: %1 "
                                                 "(2147483648 bytes, at most 4194304)")
                                      .arg(path)),
              1);
    EXPECT_TRUE(_headset->frames().isEmpty());
    EXPECT_TRUE(_rec->progress.isEmpty());
}

// The bound itself passes; one byte more does not.
TEST_F(PreflightFileTest, McuImageBoundIsFourMebibytes)
{
    EXPECT_EQ(UpgradeFiles::MCU_IMAGE_SIZE_MAX, 4 * 1024 * 1024);
    const QString path = _folder + "/MCU/app.bin";
    make_dev();
    const struct
    {
        qint64 size;
        bool passes;
    } cases[] = {
        {UpgradeFiles::MCU_IMAGE_SIZE_MAX, true},
        {UpgradeFiles::MCU_IMAGE_SIZE_MAX + 1, false},
        {256 * 1024, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        ASSERT_TRUE(write_sparse(path, c.size));
        _dev->set_request(mcu_request(), UpgradeDev::UPG_MCU);
        LogCapture log;
        EXPECT_EQ(_dev->preflight(), c.passes);
        EXPECT_EQ(log.countContaining(QStringLiteral("upgrade refused, MCU image too large: %1 "
                                                     "(%2 bytes, at most 4194304)")
                                          .arg(path)
                                          .arg(c.size)),
                  c.passes ? 0 : 1);
    }
}

} // namespace
