#include "Module/servicerecord.h"
#include "Module/servicestore.h"
#include "Utilities/logcategories.h"
#include "transport/fixedtext.h"
#include "transport/portname.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QUuid>

#include <cstring>

#ifndef K2918_VERSION
#define K2918_VERSION "0"
#endif

namespace {

const char kLocalFile[] = "records/service.db";
// A file held by another process makes the writer wait up to its busy time-out (5 s); the job
// that hands a row waits a little longer, then goes on without it.
constexpr int kWrittenWaitMs = 8000;
// While rows wait for the server, it is tried again this often.
constexpr int kRetryMs = 5000;

QString role_text(int role)
{
    return QString::fromLatin1(role_name(role_of(role)));
}

// Qt sets its calendar up on the first date text a process makes, without a lock: texts made
// at that moment on other threads come out empty (a row without its start, which a listing
// never shows). Jobs ending together format their rows together, so the first text is made
// alone, under the lock of a static's initialisation.
QString utc_text(const QDateTime &time)
{
    static const bool calendarReady =
        !QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).isNull();
    Q_UNUSED(calendarReady);
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

QMutex ServiceRecord::_instanceMutex;
ServiceRecord *ServiceRecord::_pInstance = nullptr;
QMutex ServiceRecord::_devicesMutex;
QHash<QString, DevInfo> ServiceRecord::_devices;

ServiceRecord *ServiceRecord::get_instance()
{
    QMutexLocker locker(&_instanceMutex);
    if (!_pInstance) {
        _pInstance = new ServiceRecord();
        // The writer must end before the application object (and Qt's SQL drivers) goes.
        if (QCoreApplication::instance())
            qAddPostRoutine(&ServiceRecord::destroy_instance);
    }
    return _pInstance;
}

void ServiceRecord::destroy_instance()
{
    QMutexLocker locker(&_instanceMutex);
    delete _pInstance;
    _pInstance = nullptr;
}

ServiceRecord::ServiceRecord() : _url(server_url())
{
    _thread = std::thread([this] { writer_loop(); });
}

ServiceRecord::~ServiceRecord()
{
    {
        QMutexLocker locker(&_mutex);
        _stop = true;
        _wake.wakeAll();
    }
    // The rows handed over are written (and sent, when a server is named) before it ends.
    _thread.join();
}

QString ServiceRecord::build_text()
{
    return QStringLiteral(K2918_VERSION " (" __DATE__ " " __TIME__ ")");
}

QString ServiceRecord::local_path()
{
    return QDir::current().absoluteFilePath(QLatin1String(kLocalFile));
}

QString ServiceRecord::server_url()
{
    return qEnvironmentVariable("K2918_RECORDS_URL").trimmed();
}

void ServiceRecord::note_device(const DevInfo &info)
{
    const QString port = port_name_load(info.com);
    QMutexLocker locker(&_devicesMutex);
    _devices.insert(port, info);
}

bool ServiceRecord::known_device(const QString &port, DevInfo *info)
{
    QMutexLocker locker(&_devicesMutex);
    const auto it = _devices.constFind(port);
    if (it == _devices.constEnd())
        return false;
    *info = it.value();
    return true;
}

namespace {

// The row of a job: the headset as the scanner last found it on the port (info, when known),
// then what the job did.
ServiceEntry entry_of(const JobReport &outcome, const DevInfo *info)
{
    ServiceEntry e;
    e.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    e.start = utc_text(outcome.startUtc);
    e.seconds = outcome.elapsedMs / 1000.0;
    e.port = outcome.port;
    e.roleBefore = role_text(info ? int(info->type) : int(DEV_TYPE_UNKNOWN));
    if (info) {
        e.type = fixed_text(info->dev);
        e.hw = fixed_text(info->hd);
        e.mcuBefore = fixed_text(info->mcu);
        e.rtxBefore = fixed_text(info->rtx);
    }
    if (!outcome.hw.isEmpty())
        e.hw = outcome.hw;
    e.job = QString::fromLatin1(job_name(outcome.job));
    e.mcuAfter = e.mcuBefore;
    e.rtxAfter = e.rtxBefore;
    if (outcome.job == JobKind::Switch && outcome.target != Role::Unknown) {
        e.target = QString::fromLatin1(role_name(outcome.target));
        e.mcuAfter = outcome.mcuWritten;
        e.rtxAfter = outcome.rtxWritten;
    }
    e.result = QString::fromLatin1(result_name(outcome.result));
    e.stage = QString::fromUtf8(stage_name(outcome.stage));
    // The vocabulary's English text: what failed, for people and scripts (the log keeps the
    // line that ended the job).
    if (!outcome.ok())
        e.error = outcome.error_text();
    e.build = ServiceRecord::build_text();
    e.station = QSysInfo::machineHostName() + QLatin1Char(':') + QDir::currentPath();
    return e;
}

} // namespace

bool ServiceRecord::record_job(const JobReport &outcome)
{
    DevInfo info;
    std::memset(&info, 0, sizeof(info));
    const bool known = known_device(outcome.port, &info);
    const ServiceEntry e = entry_of(outcome, known ? &info : nullptr);

    // The headset now runs the other role's firmware: later rows start from there.
    if (!e.target.isEmpty() && outcome.ok()) {
        if (!known)
            port_name_store(info.com, outcome.port);
        info.type = quint8(outcome.target);
        fixed_store(info.dev, outcome.target == Role::Master ? QByteArray("k2918-BS")
                                                             : QByteArray("k2918-PU"));
        fixed_store(info.hd, e.hw.toUtf8());
        fixed_store(info.mcu, outcome.mcuWritten.toUtf8());
        fixed_store(info.rtx, outcome.rtxWritten.toUtf8());
        note_device(info);
    }
    return hand_over(e);
}

bool ServiceRecord::hand_over(const ServiceEntry &entry)
{
    QMutexLocker locker(&_mutex);
    const quint64 number = ++_lastNumber;
    _tasks.append({entry, local_path(), number});
    _wake.wakeAll();
    const QDeadlineTimer deadline(kWrittenWaitMs);
    while (_doneNumber < number) {
        if (!_written.wait(&_mutex, deadline))
            return false;
    }
    return !_failed.remove(number);
}

void ServiceRecord::send_queued_now()
{
    QMutexLocker locker(&_mutex);
    _queuedPaths.insert(local_path());
    _wake.wakeAll();
}

void ServiceRecord::writer_loop()
{
    QMutexLocker locker(&_mutex);
    // Rows an earlier run of this folder could not send yet.
    bool sendDue = !_url.isEmpty();
    if (sendDue)
        _queuedPaths.insert(local_path());
    for (;;) {
        if (!_tasks.isEmpty()) {
            // Everything handed over meanwhile for the same file goes in one transaction: many
            // jobs ending at once wait for one write, not for one write each.
            QList<Task> batch;
            const QString path = _tasks.first().path;
            while (!_tasks.isEmpty() && _tasks.first().path == path)
                batch.append(_tasks.takeFirst());
            locker.unlock();
            write_tasks(batch);
            locker.relock();
            sendDue = !_url.isEmpty();
            continue;
        }
        if (sendDue && !_queuedPaths.isEmpty()) {
            const QList<QString> paths = _queuedPaths.values();
            sendDue = false;
            locker.unlock();
            for (const QString &path : paths)
                send_queued(path);
            locker.relock();
            continue;
        }
        if (_stop)
            break;
        if (!_url.isEmpty() && !_queuedPaths.isEmpty()) {
            _wake.wait(&_mutex, kRetryMs);
            sendDue = true;
        } else {
            _wake.wait(&_mutex);
        }
    }
}

void ServiceRecord::write_tasks(const QList<Task> &tasks)
{
    QList<ServiceEntry> entries;
    for (const Task &task : tasks)
        entries.append(task.entry);
    const QString &path = tasks.first().path;
    QString error;
    const bool ok = ServiceStore::append_local(path, entries, !_url.isEmpty(), &error);
    if (!ok) {
        qCWarning(lcRecord, "service record: cannot write %s: %s", path.toUtf8().constData(),
                  error.toUtf8().constData());
    }
    QMutexLocker locker(&_mutex);
    for (const Task &task : tasks) {
        if (!ok)
            _failed.insert(task.number);
    }
    if (ok && !_url.isEmpty())
        _queuedPaths.insert(path);
    _doneNumber = tasks.last().number;
    _written.wakeAll();
}

void ServiceRecord::send_queued(const QString &path)
{
    RecordsUrl url;
    QString error;
    int sent = -1;
    if (RecordsUrl::parse(_url, &url, &error))
        sent = ServiceStore::send_queued(path, url, &error);
    const QByteArray shown = RecordsUrl::masked(_url).toUtf8();
    QMutexLocker locker(&_mutex);
    if (sent >= 0) {
        _queuedPaths.remove(path);
        if (_serverDown)
            qCDebug(lcRecord, "service record: records server %s reached again, %d row(s) sent",
                    shown.constData(), sent);
        _serverDown = false;
        return;
    }
    // A file that does not exist holds nothing to send.
    if (!QFileInfo::exists(path)) {
        _queuedPaths.remove(path);
        return;
    }
    if (!_serverDown)
        qCWarning(lcRecord,
                  "service record: records server %s not reached (%s); rows stay queued in %s",
                  shown.constData(), error.toUtf8().constData(), path.toUtf8().constData());
    _serverDown = true;
}
