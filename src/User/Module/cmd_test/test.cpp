#include "Module/cmd_test/test.h"
#include "Module/cmd_test/uartcmd.h"
#include "Module/servicerecord.h"
#include "Module/settingmanage.h"
#include "Utilities/loghandler.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <cstring>

namespace {

constexpr quint8 kCmdCountryCode = 0xE2;
constexpr quint8 kCmdClose = 0xF1;
constexpr int kCountryCodePayloadSize = 14;
constexpr int kAnswerCapacity = 10;
// The headset answers 0xE2 once it has stored the values; 5 s is what it may take.
constexpr int kCountryCodeTimeoutMs = 5000;

// A settings text as a number in the given base; missing or non-numeric values give 0.
qint64 setting_number(const QString &key, int base)
{
    bool ok = false;
    const qint64 value =
        SettingManage::get_instance()->get_value(key).toString().trimmed().toLongLong(&ok, base);
    return ok ? value : 0;
}

// The country code the settings define for the chosen country: the value of its entry in the
// CountryCode group read as a hexadecimal number (low 8 bits go out), or -1 when the group has
// no such entry or its value is no hexadecimal number.
qint64 country_code(const QString &chosen)
{
    const QVariant value =
        SettingManage::get_instance()->get_value(QStringLiteral("CountryCode/") + chosen);
    // An empty choice would read the key "CountryCode" itself, which names no country.
    if (chosen.trimmed().isEmpty() || !value.isValid())
        return -1;
    const QString text = value.toString().trimmed();
    bool ok = false;
    const qint64 code = text.toLongLong(&ok, 16);
    return ok && code >= 0 ? code : -1;
}

} // namespace

JobReport Test::last_report() const
{
    QMutexLocker locker(&_reportMutex);
    return _lastReport;
}

Test::Test(QObject *parent) : QThread(parent), _pChannel(new UartCmd()) {}

Test::~Test()
{
    // Cooperative stop: every wait of the channel looks at the stop flag between its event waits
    // (at least every 50 ms), so the thread ends promptly and leaves no lock of the transport
    // taken and no port open.
    request_stop();
    wait();
    delete _pChannel;
    _pChannel = nullptr;
}

void Test::request_stop()
{
    _stopRequested = true;
    if (_pChannel)
        _pChannel->request_stop();
}

void Test::set_port(const QString &port)
{
    QMutexLocker locker(&_portMutex);
    _port = port;
}

QString Test::port() const
{
    QMutexLocker locker(&_portMutex);
    return _port;
}

int Test::start_job(int kind)
{
    QMutexLocker locker(&_startMutex);
    if (!_pChannel || _jobKind != 0 || isRunning())
        return -1;
    _jobKind = kind;
    start(QThread::InheritPriority);
    return 0;
}

void Test::run()
{
    const QString com = port();
    _trail.begin();
    const QDateTime startUtc = QDateTime::currentDateTimeUtc();
    QElapsedTimer clock;
    clock.start();
    emit signal_run_statu_changed(true);
    _pChannel->set_com(com, false);

    bool result = false;
    if (_jobKind == JOB_COUNTRY_CODE) {
        result = run_country_code(com);
        // The row is in the file before anyone can show the outcome.
        JobReport report;
        report.port = com;
        report.job = JobKind::Configure;
        report.startUtc = startUtc;
        report.elapsedMs = clock.elapsed();
        report.result = result           ? JobResult::Ok
                        : _stopRequested ? JobResult::Stopped
                                         : JobResult::Failed;
        report.stage = _trail.stage_id();
        report.error = result           ? JobError::None
                       : _stopRequested ? JobError::Stopped
                                        : _trail.failure(com);
        if (!result)
            report.endLine = _trail.end_line();
        report.recordUid = ServiceRecord::new_uid();
        if (_reportHook)
            _reportHook(report);
        ServiceRecord::get_instance()->record_job(report);
        QMutexLocker locker(&_reportMutex);
        _lastReport = report;
    }
    _trail.end();

    emit signal_run_statu_changed(false);
    _jobKind = 0;
    emit signal_test_finished(result);
}

bool Test::run_country_code(const QString &com)
{
    // Missing single values go out as 0, but a settings file that yields no setting at all
    // (missing, empty or damaged) would write an all-zero configuration into the headset and
    // report success: nothing is sent then.
    _trail.set_stage(Stage::ConfigE2);
    if (!SettingManage::get_instance()->has_settings()) {
        KLOG_TAG << "no settings (settings file missing, empty or damaged): the headset is not "
                    "configured";
        return false;
    }
    const QString chosen = SettingManage::get_instance()
                               ->get_value(QStringLiteral("Config/CountryCodeChose"))
                               .toString();
    // A radio must never be written with a country code the settings do not define: a missing
    // entry or a text that is no hexadecimal number fails the job before any byte is sent.
    const qint64 countryCode = country_code(chosen);
    if (countryCode < 0) {
        KLOG_TAG << ("no country code defined for the chosen country \"" + chosen +
                     "\" (CountryCode group): the headset is not configured")
                        .toUtf8()
                        .constData();
        return false;
    }
    const qint64 nvsDefaultFlag = setting_number(QStringLiteral("Config/RTXNvsDefaultFlag"), 10);

    // Bytes 2..13 carry nothing the headset uses; they go out as zeros.
    char payload[kCountryCodePayloadSize] = {};
    payload[0] = char(nvsDefaultFlag & 0xFF);
    payload[1] = char(countryCode & 0xFF);

    char answer[kAnswerCapacity] = {};
    _pChannel->set_com(com, true);
    const int n = _pChannel->send_cmd(kCmdCountryCode, payload, kCountryCodePayloadSize, answer,
                                      kAnswerCapacity, kCountryCodeTimeoutMs);
    // Status byte 0 of the answer: 0 when the headset took the values. An answer without it
    // says nothing of the kind.
    if (n < 1 || answer[0] != 0)
        return false;
    emit signal_test_progress(50);
    if (_stopRequested)
        return false;

    std::memset(answer, 0, sizeof(answer));
    _trail.set_stage(Stage::ConfigF1);
    _pChannel->set_com(com, true);
    // No answer is awaited: the channel keeps the port a second and returns 0.
    return _pChannel->send_cmd(kCmdClose, nullptr, 0, answer, kAnswerCapacity, 0) != -1;
}
