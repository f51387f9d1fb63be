#include "Module/servicerecord.h"
#include "Module/servicestore.h"
#include "Utilities/logcategories.h"
#include "transport/fixedtext.h"
#include "transport/portname.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QUuid>

#include <cstring>

#ifndef K2918_VERSION
#define K2918_VERSION "0"
#endif

namespace {

const char kLocalFile[] = "records/service.db";
// A job waits this long for its row's first try, then goes on: a healthy file takes a few
// milliseconds, a file held by another process is tried again without the job.
constexpr int kHandOverMs = 500;
// A row that did not go in is tried again after 0.5, 1, 2 and 4 s, and once more as the program
// ends; each try waits half a second at most for a file another process holds.
constexpr int kAttempts = 5;
constexpr int kFirstRetryMs = 500;
// The end of the program waits this long for the record (writer and sender together).
constexpr int kEndMs = 1000;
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
ServiceRecord *ServiceRecord::_pGivenUp = nullptr;
QMutex ServiceRecord::_devicesMutex;
QHash<QString, DevInfo> ServiceRecord::_devices;

ServiceRecord *ServiceRecord::get_instance()
{
    QMutexLocker locker(&_instanceMutex);
    if (!_pInstance) {
        _pInstance = new ServiceRecord();
        // The threads must end before the application object (and Qt's SQL drivers) goes.
        if (QCoreApplication::instance())
            qAddPostRoutine(&ServiceRecord::destroy_instance);
    }
    return _pInstance;
}

void ServiceRecord::destroy_instance()
{
    finish_instance();
}

ServiceRecord::Leftovers ServiceRecord::finish_instance()
{
    QMutexLocker locker(&_instanceMutex);
    Leftovers left;
    if (!_pInstance)
        return left;
    if (_pInstance->finish(&left)) {
        delete _pInstance;
    } else {
        // Its sender thread may still come back to it: kept, and reachable, to the end.
        _pInstance->_pNextGivenUp = _pGivenUp;
        _pGivenUp = _pInstance;
    }
    _pInstance = nullptr;
    for (const Unstored &row : qAsConst(left.unstored))
        qCWarning(lcRecord, "service record: row not stored (%s): %s",
                  row.reason.toUtf8().constData(), unstored_json(row).toUtf8().constData());
    for (const Unsent &queue : qAsConst(left.unsent))
        qCWarning(lcRecord, "service record: %d row(s) not sent yet stay queued in %s", queue.rows,
                  queue.path.toUtf8().constData());
    return left;
}

ServiceRecord::ServiceRecord() : _url(server_url())
{
    _writer = std::thread([this] { writer_loop(); });
    if (!_url.isEmpty()) {
        // Rows an earlier run of this folder could not send yet.
        _queuedPaths.insert(local_path());
        _sendDue = true;
        _sender = std::thread([this] { sender_loop(); });
    }
}

ServiceRecord::~ServiceRecord() = default;

bool ServiceRecord::finish(Leftovers *left)
{
    const QDeadlineTimer deadline(kEndMs);
    {
        QMutexLocker locker(&_mutex);
        _stop = true;
        _wake.wakeAll();
    }
    // Bounded by the busy time-out: the try in progress, then the last one.
    _writer.join();
    QMutexLocker locker(&_mutex);
    left->unstored = _unstored;
    if (!_sender.joinable())
        return true;
    _sendStop = true;
    _sendWake.wakeAll();
    while (!_senderDone && _senderEnded.wait(&_mutex, deadline)) {
    }
    if (!_senderDone) {
        // A server that accepted and does not answer: the rows stay queued in the file.
        _givenUp = true;
        locker.unlock();
        _sender.detach();
        left->unsent = unsent_rows();
        return false;
    }
    locker.unlock();
    _sender.join();
    left->unsent = unsent_rows();
    return true;
}

QList<ServiceRecord::Unsent> ServiceRecord::unsent_rows()
{
    QList<QString> paths;
    {
        QMutexLocker locker(&_mutex);
        paths = _queuedPaths.values();
    }
    QList<Unsent> list;
    for (const QString &path : qAsConst(paths)) {
        const int rows = ServiceStore::queued_count(path);
        if (rows > 0)
            list.append({path, rows});
    }
    return list;
}

QString ServiceRecord::new_uid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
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

QString ServiceRecord::unstored_json(const Unstored &row)
{
    // QJsonDocument escapes a text; the array's brackets are cut off again.
    auto quoted = [](const QString &value) {
        const QByteArray doc = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(doc.mid(1, doc.size() - 2));
    };
    QStringList items = {
        QStringLiteral("\"event\":\"record_not_stored\""), QStringLiteral("\"v\":1"),
        QStringLiteral("\"time\":") + quoted(utc_text(QDateTime::currentDateTimeUtc())),
        QStringLiteral("\"reason\":") + quoted(row.reason)};
    const QStringList names = ServiceEntry::field_names();
    for (int i = 0; i < names.size(); ++i) {
        QString value;
        if (i == ServiceEntry::SECONDS_FIELD)
            value = QString::number(row.entry.seconds, 'f', 3);
        else if (row.entry.text(i).isEmpty() &&
                 (names.at(i) == QLatin1String("error") || names.at(i) == QLatin1String("target") ||
                  names.at(i) == QLatin1String("headset")))
            value = QStringLiteral("null");
        else
            value = quoted(row.entry.text(i));
        items.append(quoted(names.at(i)) + QLatin1Char(':') + value);
    }
    return QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}');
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
    e.uid = outcome.recordUid.isEmpty() ? ServiceRecord::new_uid() : outcome.recordUid;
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
        e.targetMcu = outcome.mcuWritten;
        e.targetRtx = outcome.rtxWritten;
        // Not the versions it meant to write when it did not succeed: the old ones when it wrote
        // nothing, none when it wrote part (the headset word says what it left).
        e.mcuAfter = outcome.after(outcome.mcuWritten, e.mcuBefore);
        e.rtxAfter = outcome.after(outcome.rtxWritten, e.rtxBefore);
    }
    e.result = QString::fromLatin1(result_name(outcome.result));
    e.stage = QString::fromUtf8(stage_name(outcome.stage));
    // The vocabulary's English text: what failed, for people and scripts (the log keeps the
    // line that ended the job).
    if (!outcome.ok())
        e.error = outcome.error_text();
    // The same word the switch's result line says.
    if (outcome.job == JobKind::Switch && !outcome.ok())
        e.headset = QString::fromLatin1(headset_left_name(outcome.headset));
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
    Task task;
    task.entry = entry;
    task.path = local_path();
    task.number = ++_lastNumber;
    const quint64 number = task.number;
    _tasks.append(task);
    _waiting.insert(number);
    _wake.wakeAll();
    const QDeadlineTimer deadline(kHandOverMs);
    while (!_firstTry.contains(number) && _settled.wait(&_mutex, deadline)) {
    }
    _waiting.remove(number);
    return _firstTry.take(number);
}

void ServiceRecord::send_queued_now()
{
    QMutexLocker locker(&_mutex);
    _queuedPaths.insert(local_path());
    _sendDue = true;
    _sendWake.wakeAll();
}

QList<ServiceRecord::Task> ServiceRecord::take_batch(bool all)
{
    QList<Task> batch;
    QString path;
    for (int i = 0; i < _tasks.size();) {
        const Task &task = _tasks.at(i);
        if ((all || task.due.hasExpired()) && (path.isNull() || task.path == path)) {
            path = task.path;
            batch.append(_tasks.takeAt(i));
        } else {
            ++i;
        }
    }
    return batch;
}

void ServiceRecord::writer_loop()
{
    QMutexLocker locker(&_mutex);
    for (;;) {
        // Everything handed over meanwhile for the same file goes in one transaction: many
        // jobs ending at once wait for one write, not for one write each.
        const QList<Task> batch = take_batch(false);
        if (!batch.isEmpty()) {
            locker.unlock();
            write_tasks(batch, false);
            locker.relock();
            continue;
        }
        if (_stop)
            break;
        qint64 sleepMs = -1;
        for (const Task &task : qAsConst(_tasks)) {
            if (!task.due.isForever() && (sleepMs < 0 || task.due.remainingTime() < sleepMs))
                sleepMs = task.due.remainingTime();
        }
        if (sleepMs < 0)
            _wake.wait(&_mutex);
        else
            _wake.wait(&_mutex, QDeadlineTimer(sleepMs));
    }
    // The program ends: one last try for every row that is not in its file yet.
    for (QList<Task> batch = take_batch(true); !batch.isEmpty(); batch = take_batch(true)) {
        locker.unlock();
        write_tasks(batch, true);
        locker.relock();
    }
}

void ServiceRecord::write_tasks(QList<Task> batch, bool last)
{
    QList<ServiceEntry> entries;
    for (const Task &task : qAsConst(batch))
        entries.append(task.entry);
    const QString path = batch.first().path;
    QString error;
    const bool ok = ServiceStore::append_local(path, entries, &error);
    QMutexLocker locker(&_mutex);
    for (Task &task : batch) {
        if (task.attempts++ == 0 && _waiting.contains(task.number))
            _firstTry.insert(task.number, ok);
    }
    _settled.wakeAll();
    if (ok) {
        if (_failingPaths.remove(path))
            qCDebug(lcRecord, "service record: %s written again", path.toUtf8().constData());
        // The file takes rows again: those still waiting for it go now.
        for (Task &task : _tasks) {
            if (task.path == path)
                task.due = QDeadlineTimer(0);
        }
        if (!_url.isEmpty()) {
            _queuedPaths.insert(path);
            _sendDue = true;
            _sendWake.wakeAll();
        }
        return;
    }
    if (!_failingPaths.contains(path)) {
        _failingPaths.insert(path);
        qCWarning(lcRecord, "service record: cannot write %s: %s", path.toUtf8().constData(),
                  error.toUtf8().constData());
    }
    for (Task &task : batch) {
        if (last) {
            _unstored.append({task.entry, error});
            continue;
        }
        // After the last retry a row waits for the program's end (or a write that works).
        task.due = task.attempts < kAttempts
                       ? QDeadlineTimer(qint64(kFirstRetryMs) << (task.attempts - 1))
                       : QDeadlineTimer(QDeadlineTimer::Forever);
        _tasks.append(task);
    }
}

void ServiceRecord::sender_loop()
{
    QMutexLocker locker(&_mutex);
    for (;;) {
        if (_sendDue && !_queuedPaths.isEmpty()) {
            const QList<QString> paths = _queuedPaths.values();
            _sendDue = false;
            locker.unlock();
            for (const QString &path : paths)
                send_queued(path);
            locker.relock();
            continue;
        }
        if (_sendStop)
            break;
        if (!_queuedPaths.isEmpty()) {
            _sendWake.wait(&_mutex, kRetryMs);
            _sendDue = true;
        } else {
            _sendWake.wait(&_mutex);
        }
    }
    _senderDone = true;
    _senderEnded.wakeAll();
}

void ServiceRecord::send_queued(const QString &path)
{
    RecordsUrl url;
    QString error;
    int sent = -1;
    if (RecordsUrl::parse(_url, &url, &error))
        sent = ServiceStore::send_queued(path, url, &error, &_givenUp);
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
