// The configuration job and its command channel against the headset emulator over ptys.
#include "App/shutdown.h"
#include "Module/buffmanage.h"
#include "Module/cmd_test/test.h"
#include "Module/cmd_test/uartcmd.h"
#include "Module/communication.h"
#include "Module/settingmanage.h"
#include "headset.h"
#include "kdppeer.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QSignalSpy>

#include <cstring>

#include <memory>

namespace {

constexpr quint8 kCmdDevInfo = 0xB1;
constexpr quint8 kCmdCountryCode = 0xE2;
constexpr quint8 kCmdClose = 0xF1;
// Bounds for waits on records and signals: far beyond what any step needs, even on a loaded
// machine.
constexpr int kJobWaitMs = 30000;

// What a configuration job reported, received on the test's thread (queued from the job's).
struct JobRecord
{
    QList<int> progress;
    QList<bool> finished;
    qint64 finishedAtMs = -1;
};

class ConfigJobTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        _clock.start();
    }

    void TearDown() override
    {
        _job.reset();
        _headset.reset();
        shutdown_managers();
        TempDirTest::TearDown();
    }

    emu::Headset *start_headset(const emu::Fault &fault = emu::Fault())
    {
        emu::HeadsetConfig cfg;
        cfg.dir = tempPath();
        cfg.name = QStringLiteral("COM5");
        cfg.fault = fault;
        _headset = std::make_unique<emu::Headset>(cfg);
        if (!_headset->start())
            return nullptr;
        return _headset.get();
    }

    // Creates the job for the port and starts it the way the card does.
    ::Test *start_job(const QString &port)
    {
        _job = std::make_unique<::Test>();
        // Both slots run on the test's thread (queued from the job's thread).
        QObject::connect(_job.get(), &::Test::signal_test_progress, &_notice,
                         [this](int value) { _record.progress.append(value); });
        QObject::connect(_job.get(), &::Test::signal_test_finished, &_notice, [this](bool ok) {
            _record.finished.append(ok);
            _record.finishedAtMs = _clock.elapsed();
            _notice.note();
        });
        _job->set_port(port);
        EXPECT_EQ(_job->start_job(::Test::JOB_COUNTRY_CODE), 0);
        return _job.get();
    }

    bool wait_finished()
    {
        QSignalSpy noted(&_notice, &RecordNotice::signal_noted);
        return wait_for_signals_until(
            noted, [this] { return !_record.finished.isEmpty(); }, kJobWaitMs);
    }

    QList<quint8> received_commands() const
    {
        QList<quint8> cmds;
        for (const emu::RxFrame &f : _headset->frames())
            cmds.append(f.cmd);
        return cmds;
    }

    QElapsedTimer _clock;
    RecordNotice _notice;
    JobRecord _record;
    std::unique_ptr<emu::Headset> _headset;
    std::unique_ptr<::Test> _job;
};

// ---- the payload of 0xE2 as the settings give it ----

struct PayloadCase
{
    const char *name;
    const char *ini;
    quint8 flag;
    quint8 countryCode;
};

class ConfigPayloadTest : public ConfigJobTest, public ::testing::WithParamInterface<PayloadCase>
{
};

TEST_P(ConfigPayloadTest, SendsSettingsThenClosesAndSucceeds)
{
    const PayloadCase &c = GetParam();
    write_encoded_settings(c.ini);
    emu::Headset *hs = start_headset();
    ASSERT_NE(hs, nullptr);

    start_job(hs->path());
    ASSERT_TRUE(wait_finished());

    QByteArray expected(14, '\0');
    expected[0] = char(c.flag);
    expected[1] = char(c.countryCode);
    ASSERT_EQ(hs->config_payloads().size(), 1);
    EXPECT_EQ(hs->config_payloads().first().toHex(), expected.toHex());
    EXPECT_EQ(received_commands(), (QList<quint8>{kCmdCountryCode, kCmdClose}));
    EXPECT_EQ(_record.progress, QList<int>{50});
    EXPECT_EQ(_record.finished, QList<bool>{true});
    for (const emu::Violation &v : hs->violations())
        ADD_FAILURE() << v.what.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ConfigPayloadTest,
    ::testing::Values(
        PayloadCase{
            "HexCountryCodeOfChosenEntry",
            "[Config]\nCountryCodeChose=US\nRTXNvsDefaultFlag=1\n[CountryCode]\nUS=1A\nDE=2C\n",
            0x01, 0x1A},
        PayloadCase{"FlagIsDecimalCodeIsHex",
                    "[Config]\nCountryCodeChose=DE\nRTXNvsDefaultFlag=10\n[CountryCode]\nDE=10\n",
                    0x0A, 0x10},
        PayloadCase{"LowEightBitsOnly",
                    "[Config]\nCountryCodeChose=FR\nRTXNvsDefaultFlag=258\n[CountryCode]\nFR=1FF\n",
                    0x02, 0xFF},
        PayloadCase{"CodeWithSpacesAndLowerCase",
                    "[Config]\nCountryCodeChose=JP\n[CountryCode]\nJP=\" 3c \"\n", 0x00, 0x3C},
        // The flag alone may be missing or no number: it goes out as 0.
        PayloadCase{"MissingFlagGivesZero", "[Config]\nCountryCodeChose=US\n[CountryCode]\nUS=1A\n",
                    0x00, 0x1A},
        PayloadCase{"NonNumericFlagGivesZero",
                    "[Config]\nCountryCodeChose=US\nRTXNvsDefaultFlag=yes\n[CountryCode]\nUS=1A\n",
                    0x00, 0x1A}),
    [](const ::testing::TestParamInfo<PayloadCase> &param) {
        return std::string(param.param.name);
    });

// ---- failures of the job ----

// A settings file that yields no setting at all fails the job with one log line before any
// byte goes to the headset (single missing values still go out as 0, above).
struct NoSettingsCase
{
    const char *name;
    bool write;
    const char *fileBytes; // written as they are, not encoded
};

class ConfigNoSettingsTest : public ConfigJobTest,
                             public ::testing::WithParamInterface<NoSettingsCase>
{
};

TEST_P(ConfigNoSettingsTest, FailsWithOneLogLineAndSendsNothing)
{
    const NoSettingsCase &c = GetParam();
    if (c.write) {
        QDir().mkpath(QStringLiteral("settings"));
        QFile f(QStringLiteral("settings/azI5MTcuaW5p"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.fileBytes);
    }
    emu::Headset *hs = start_headset();
    ASSERT_NE(hs, nullptr);
    LogCapture log;
    start_job(hs->path());
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_record.finished, QList<bool>{false});
    EXPECT_TRUE(_record.progress.isEmpty());
    EXPECT_EQ(log.countContaining(
                  QStringLiteral("no settings (settings file missing, empty or damaged)")),
              1);
    EXPECT_TRUE(hs->frames().isEmpty());
    EXPECT_TRUE(hs->rtx_raw_received().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, ConfigNoSettingsTest,
    ::testing::Values(NoSettingsCase{"Missing", false, ""}, NoSettingsCase{"Empty", true, ""},
                      // '*' and '#' are no Base64 digits: the text decodes to nothing
                      NoSettingsCase{"NotBase64", true, "*** ### ***\n"},
                      // the encoded text of "[Config]\nLanguage" without any '=': no key
                      NoSettingsCase{"DecodesToNoKey", true, "W0NvbmZpZ10KTGFuZ3VhZ2U=\n"}),
    [](const ::testing::TestParamInfo<NoSettingsCase> &param) {
        return std::string(param.param.name);
    });

// A country code the settings do not define is never written: the job fails before any byte,
// with one log line naming the chosen country, and goes through once the settings are mended.
struct UndefinedCountryCase
{
    const char *name;
    const char *ini;
    const char *chosen; // as the log line names it
    const char *mended; // settings that define it
    quint8 code;        // the code sent once mended
};

class ConfigUndefinedCountryTest : public ConfigJobTest,
                                   public ::testing::WithParamInterface<UndefinedCountryCase>
{
};

TEST_P(ConfigUndefinedCountryTest, FailsBeforeAnyByteWithOneLogLine)
{
    const UndefinedCountryCase &c = GetParam();
    write_encoded_settings(c.ini);
    emu::Headset *hs = start_headset();
    ASSERT_NE(hs, nullptr);
    LogCapture log;
    start_job(hs->path());
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_record.finished, QList<bool>{false});
    EXPECT_TRUE(_record.progress.isEmpty());
    const QString line = QStringLiteral("no country code defined for the chosen country \"%1\" "
                                        "(CountryCode group): the headset is not configured")
                             .arg(QString::fromUtf8(c.chosen));
    EXPECT_EQ(log.countContaining(line), 1)
        << log.messages().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(hs->frames().isEmpty());
    EXPECT_TRUE(hs->config_payloads().isEmpty());

    // Mended settings: the same job on the same card goes through.
    ASSERT_TRUE(_job->wait(kJobWaitMs));
    SettingManage::destroy_instance();
    write_encoded_settings(c.mended);
    _record = JobRecord();
    ASSERT_EQ(_job->start_job(::Test::JOB_COUNTRY_CODE), 0);
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_record.finished, QList<bool>{true});
    ASSERT_EQ(hs->config_payloads().size(), 1);
    EXPECT_EQ(quint8(hs->config_payloads().first()[1]), c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ConfigUndefinedCountryTest,
    ::testing::Values(
        UndefinedCountryCase{"NoEntryInTheGroup",
                             "[Config]\nCountryCodeChose=Mars\n[CountryCode]\nUS=1A\n", "Mars",
                             "[Config]\nCountryCodeChose=Mars\n[CountryCode]\nMars=2F\n", 0x2F},
        UndefinedCountryCase{"ValueNotHexadecimal",
                             "[Config]\nCountryCodeChose=US\n[CountryCode]\nUS=zz\n", "US",
                             "[Config]\nCountryCodeChose=US\n[CountryCode]\nUS=1A\n", 0x1A},
        UndefinedCountryCase{"NegativeValue",
                             "[Config]\nCountryCodeChose=US\n[CountryCode]\nUS=-1A\n", "US",
                             "[Config]\nCountryCodeChose=US\n[CountryCode]\nUS=1A\n", 0x1A},
        UndefinedCountryCase{"EmptyValue", "[Config]\nCountryCodeChose=US\n[CountryCode]\nUS=\n",
                             "US", "[Config]\nCountryCodeChose=US\n[CountryCode]\nUS=1A\n", 0x1A},
        // No choice at all names no country; "CountryCode" outside the group is no entry.
        UndefinedCountryCase{"NoChoice", "[Config]\nLanguage=1\n[CountryCode]\nUS=1A\n", "",
                             "[Config]\nCountryCodeChose=US\n[CountryCode]\nUS=1A\n", 0x1A},
        UndefinedCountryCase{"EmptyChoice",
                             "[General]\nCountryCode=2B\n[Config]\nCountryCodeChose=\n"
                             "[CountryCode]\nUS=1A\n",
                             "", "[Config]\nCountryCodeChose=US\n[CountryCode]\nUS=1A\n", 0x1A}),
    [](const ::testing::TestParamInfo<UndefinedCountryCase> &param) {
        return std::string(param.param.name);
    });

TEST_F(ConfigJobTest, RefusalFailsWithoutProgressAndWithoutClosingCommand)
{
    write_encoded_settings("[Config]\nCountryCodeChose=US\n[CountryCode]\nUS=1A\n");
    emu::Fault fault;
    fault.refuseConfig = true;
    emu::Headset *hs = start_headset(fault);
    ASSERT_NE(hs, nullptr);

    start_job(hs->path());
    ASSERT_TRUE(wait_finished());

    EXPECT_EQ(_record.finished, QList<bool>{false});
    EXPECT_TRUE(_record.progress.isEmpty());
    EXPECT_EQ(hs->count_frames(kCmdCountryCode), 1);
    EXPECT_EQ(hs->count_frames(kCmdClose), 0);
}

TEST_F(ConfigJobTest, NoHeadsetFailsAfterTheAnswerTimeout)
{
    write_encoded_settings("[Config]\nCountryCodeChose=US\n[CountryCode]\nUS=1A\n");
    emu::Fault fault;
    fault.silent = true;
    emu::Headset *hs = start_headset(fault);
    ASSERT_NE(hs, nullptr);
    LogCapture log;

    const qint64 startedAt = _clock.elapsed();
    start_job(hs->path());
    ASSERT_TRUE(wait_finished());

    EXPECT_EQ(_record.finished, QList<bool>{false});
    EXPECT_GE(_record.finishedAtMs - startedAt, 5000);
    EXPECT_TRUE(log.contains(hs->path() + QStringLiteral(" TimeOut")));
    EXPECT_EQ(hs->count_frames(kCmdCountryCode), 1);
    EXPECT_EQ(hs->count_frames(kCmdClose), 0);
    EXPECT_TRUE(_record.progress.isEmpty());
}

TEST_F(ConfigJobTest, SecondStartWhileRunningIsRefused)
{
    write_encoded_settings("[Config]\nCountryCodeChose=US\n[CountryCode]\nUS=1A\n");
    emu::Fault fault;
    fault.silent = true;
    emu::Headset *hs = start_headset(fault);
    ASSERT_NE(hs, nullptr);

    ::Test *job = start_job(hs->path());
    ASSERT_TRUE(wait_until([hs] { return hs->count_frames(kCmdCountryCode) == 1; }, kJobWaitMs));
    EXPECT_EQ(job->start_job(::Test::JOB_COUNTRY_CODE), -1);
    ASSERT_TRUE(wait_finished());

    // The refused start sent nothing and left the running job alone.
    EXPECT_EQ(hs->count_frames(kCmdCountryCode), 1);
    EXPECT_EQ(_record.finished, QList<bool>{false});
    // Once the thread has ended, the job can be started again.
    ASSERT_TRUE(job->wait(kJobWaitMs));
    EXPECT_EQ(job->start_job(::Test::JOB_COUNTRY_CODE), 0);
    ASSERT_TRUE(wait_until([hs] { return hs->count_frames(kCmdCountryCode) == 2; }, kJobWaitMs));
}

TEST_F(ConfigJobTest, DestroyingARunningJobReturnsPromptlyAndFreesThePort)
{
    write_encoded_settings("[Config]\nCountryCodeChose=US\n[CountryCode]\nUS=1A\n");
    emu::Fault fault;
    fault.silent = true;
    emu::Headset *hs = start_headset(fault);
    ASSERT_NE(hs, nullptr);

    start_job(hs->path());
    ASSERT_TRUE(wait_until([hs] { return hs->count_frames(kCmdCountryCode) == 1; }, kJobWaitMs));

    QElapsedTimer destroying;
    destroying.start();
    _job.reset();
    // The job was waiting out a 5000 ms answer time-out; a prompt stop does not.
    EXPECT_LT(destroying.elapsed(), 2500);

    QSerialPort port(hs->path());
    EXPECT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    port.close();
    EXPECT_EQ(hs->count_frames(kCmdClose), 0);
}

// An answer to 0xE2 without its status byte says nothing about the values being taken.
TEST_F(ConfigJobTest, AnswerWithoutStatusByteFails)
{
    write_encoded_settings("[Config]\nCountryCodeChose=US\n[CountryCode]\nUS=1A\n");
    KdpPeer peer(tempPath() + QStringLiteral("/COM7"));
    ASSERT_TRUE(peer.start());
    peer.set_answer(kCmdCountryCode, QByteArray());
    start_job(peer.path());
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_record.finished, QList<bool>{false});
    EXPECT_TRUE(_record.progress.isEmpty());
    // Refused like a status other than 0: no closing command follows.
    EXPECT_EQ(peer.received(), QList<quint8>{kCmdCountryCode});

    // With the status byte 0 the same headset takes it.
    _record = JobRecord();
    ASSERT_TRUE(_job->wait(kJobWaitMs));
    peer.set_answer(kCmdCountryCode, QByteArray(1, '\0'));
    ASSERT_EQ(_job->start_job(::Test::JOB_COUNTRY_CODE), 0);
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(_record.finished, QList<bool>{true});
    EXPECT_EQ(_record.progress, QList<int>{50});
}

// ---- the command channel ----

TEST_F(ConfigJobTest, ChannelCopiesNoMoreThanTheCapacity)
{
    KdpPeer peer(tempPath() + QStringLiteral("/COM7"));
    ASSERT_TRUE(peer.start());
    QByteArray twenty;
    for (int i = 0; i < 20; ++i)
        twenty.append(char(0x30 + i));
    peer.set_answer(0x5A, twenty);

    UartCmd channel;
    channel.set_com(peer.path(), true);
    char answer[16];
    std::memset(answer, 0x7F, sizeof(answer));
    const int n = channel.send_cmd(0x5A, "\x01\x02", 2, answer, 10, 5000);

    ASSERT_EQ(n, 10);
    EXPECT_EQ(QByteArray(answer, 10), twenty.left(10));
    for (int i = 10; i < 16; ++i)
        EXPECT_EQ(answer[i], char(0x7F)) << "byte " << i << " written beyond the capacity";
}

TEST_F(ConfigJobTest, CommandWithoutAnswerReturnsZeroAfterAboutASecond)
{
    emu::Headset *hs = start_headset();
    ASSERT_NE(hs, nullptr);
    UartCmd channel(hs->path());
    channel.set_com(hs->path(), true);
    char answer[10];
    std::memset(answer, 0x7F, sizeof(answer));

    QElapsedTimer timer;
    timer.start();
    // The headset answers 0xB1 at once; with time-out 0 the answer is not awaited.
    const int n = channel.send_cmd(kCmdDevInfo, nullptr, 0, answer, 10, 0);
    const qint64 elapsed = timer.elapsed();

    EXPECT_EQ(n, 0);
    EXPECT_GE(elapsed, 1000);
    EXPECT_LT(elapsed, 10000);
    EXPECT_EQ(hs->count_frames(kCmdDevInfo), 1);
    EXPECT_EQ(answer[0], char(0x7F));
    // Between exchanges the port is free.
    QSerialPort port(hs->path());
    EXPECT_TRUE(port.open(QIODevice::ReadWrite));
}

TEST_F(ConfigJobTest, SecondExchangeFindsNoRecordsOfTheFirst)
{
    emu::Headset *hs = start_headset();
    ASSERT_NE(hs, nullptr);
    UartCmd channel;
    channel.set_com(hs->path(), true);
    const QByteArray payload(14, '\0');
    char answer[10] = {};

    // First exchange: the headset accepts (status 0), but that answer is not awaited.
    ASSERT_EQ(channel.send_cmd(kCmdCountryCode, payload.constData(), 14, answer, 10, 0), 0);
    ASSERT_EQ(hs->count_frames(kCmdCountryCode), 1);

    // Second exchange: the headset now refuses; the answer read must be this exchange's own.
    emu::Fault fault;
    fault.refuseConfig = true;
    hs->set_fault(fault);
    std::memset(answer, 0x7F, sizeof(answer));
    const int n = channel.send_cmd(kCmdCountryCode, payload.constData(), 14, answer, 10, 5000);
    ASSERT_GE(n, 1);
    EXPECT_EQ(answer[0], char(1));
    EXPECT_EQ(hs->count_frames(kCmdCountryCode), 2);
}

} // namespace
