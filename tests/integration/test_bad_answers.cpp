// Bad device-information answers to the scanner's probe: whatever the headset stand-in sends
// back (a 1024-byte payload of 0xFF, an empty one, texts without any NUL), the scanner neither
// crashes nor reads past the answer, logs the device type it could not recognise, and lists no
// device. An answer too long for the scanner's record buffer (more than 951 payload bytes) never
// reaches it as an answer: that probe ends as a time-out.
#include "App/shutdown.h"
#include "App/uartprobe.h"
#include "Module/buffmanage.h"
#include "Module/communication.h"
#include "Module/settingmanage.h"
#include "kdppeer.h"
#include "testsupport.h"

#include <atomic>

namespace {

constexpr quint8 kCmdDevInfo = 0xB1;
constexpr int kWaitMs = 60000; // generous: machines may be slow and loaded

struct BadAnswer
{
    const char *name;
    QByteArray payload;
    bool fitsTheRecordBuffer; // payload <= 951 bytes
};

class BadAnswerTest : public TempDirTest, public ::testing::WithParamInterface<BadAnswer>
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        _probe = UartProbe::get_instance();
    }
    void TearDown() override
    {
        shutdown_managers();
        qunsetenv("K2918_EXTRA_PORTS");
        TempDirTest::TearDown();
    }
    UartProbe *_probe = nullptr;
};

TEST_P(BadAnswerTest, NoDeviceIsListedAndScanningGoesOn)
{
    KdpPeer peer(tempPath() + QStringLiteral("/COM9"));
    ASSERT_TRUE(peer.start());
    peer.set_answer(kCmdDevInfo, GetParam().payload);
    qputenv("K2918_EXTRA_PORTS", peer.path().toUtf8());

    std::atomic<int> notFound{0};
    std::atomic<int> found{0};
    QObject context;
    // Both run on the scanner's thread.
    QObject::connect(
        _probe, &UartProbe::signal_not_find_dev, &context, [&] { ++notFound; },
        Qt::DirectConnection);
    QObject::connect(
        _probe, &UartProbe::signal_find_dev, &context, [&] { ++found; }, Qt::DirectConnection);
    LogCapture log;
    ASSERT_EQ(_probe->Start(), 0);
    // Two whole cycles: the answer was taken apart at least once, and the scanner went on.
    ASSERT_TRUE(wait_until([&] { return notFound >= 2; }, kWaitMs));
    _probe->Stop();
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(_probe->device_list().isEmpty());
    EXPECT_GE(peer.received().count(kCmdDevInfo), 1);
    const QString expected = GetParam().fitsTheRecordBuffer
                                 ? QStringLiteral("Unknown Dev Type")
                                 : peer.path() + QStringLiteral(" TimeOut");
    EXPECT_GE(log.count(expected), 1) << log.messages().join(QStringLiteral(" | ")).toStdString();
    // The answer was taken apart only when it fitted.
    EXPECT_EQ(log.countContaining(QStringLiteral("Dev:")) > 0, GetParam().fitsTheRecordBuffer);
}

QByteArray texts_without_nul()
{
    QByteArray p;
    for (const char *t :
         {"ABCDEFGHIJKLMNOP", "V1.0.0.1V1.0.0.1", "H1H1H1H1H1H1H1H1", "V2.0.0.1V2.0.0.1"})
        p += QByteArray(t, 16);
    return p + QByteArray(3, 'x');
}

INSTANTIATE_TEST_SUITE_P(
    Scanner, BadAnswerTest,
    ::testing::Values(BadAnswer{"KibibyteOfFF", QByteArray(1024, char(0xFF)), false},
                      BadAnswer{"LongestThatFitsOfFF", QByteArray(951, char(0xFF)), true},
                      BadAnswer{"Empty", QByteArray(), true},
                      BadAnswer{"ShortText", QByteArray("k2918"), true},
                      BadAnswer{"SixteenByteTextsWithoutNul", texts_without_nul(), true}),
    [](const ::testing::TestParamInfo<BadAnswer> &param) { return std::string(param.param.name); });

} // namespace
