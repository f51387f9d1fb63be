#include "Module/servicestore.h"
#include "Utilities/logcategories.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <QWaitCondition>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

const char kTable[] = "service_record";
const char kQueue[] = "service_record_queue";
// A server that does not answer must hold neither the record's sender nor a listing for long:
// libpq's shortest connect time-out (it makes 2 s of anything shorter), also over a longer one
// the URL names, and a bound on every statement of a server that answers slowly.
const char kConnectTimeout[] = "connect_timeout=2";
const char kStatementTimeout[] = "SET statement_timeout = 2000";
// The server's notices ("relation ... already exists, skipping") would go to standard error.
const char kQuietSession[] = "SET client_min_messages = warning";
// The listing waits for the server's rows this long, then shows the working folder's.
constexpr int kReadAnswerMs = 1000;
// Another process (the window and a station in the same folder) holds the file a moment only;
// a file held longer is not waited for here: the writer tries its rows again later.
const char kBusyTimeout[] = "QSQLITE_BUSY_TIMEOUT=500";

// A thread that the one waiting for it has given up must not go on into a program that may be
// ending around it (its connections are in Qt's registry, which goes with the program): it
// sleeps until the process ends.
[[noreturn]] void park()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

void park_if_given_up(const std::atomic<bool> *givenUp)
{
    if (givenUp && givenUp->load())
        park();
}

// One database connection of the calling thread, removed again when it goes out of scope.
class Connection
{
public:
    explicit Connection(const char *driver)
        : _name(QStringLiteral("k2918_records_%1").arg(++counter()))
    {
        _db = QSqlDatabase::addDatabase(QString::fromLatin1(driver), _name);
    }
    ~Connection()
    {
        _db.close();
        _db = QSqlDatabase();
        QSqlDatabase::removeDatabase(_name);
    }
    QSqlDatabase &db() { return _db; }

private:
    static std::atomic<int> &counter()
    {
        static std::atomic<int> value{0};
        return value;
    }
    QString _name;
    QSqlDatabase _db;
};

// The columns a table has, of those the record knows; all of them for a table just made.
using Present = QSet<QString>;

Present all_columns()
{
    const QStringList names = ServiceEntry::field_names();
    return Present(names.cbegin(), names.cend());
}

Present table_columns(QSqlDatabase &db)
{
    const QSqlRecord record = db.record(QLatin1String(kTable));
    Present present;
    for (int i = 0; i < record.count(); ++i)
        present.insert(record.fieldName(i).toLower());
    return present.isEmpty() ? all_columns() : present;
}

// A column the table lacks (a file or a server table made before the record kept it) reads as
// an empty text.
QString select_columns(const Present &present)
{
    QStringList items;
    for (const QString &name : ServiceEntry::field_names())
        items.append(present.contains(name) ? name : QStringLiteral("'' AS ") + name);
    return items.join(QStringLiteral(", "));
}

QString create_table_sql(bool server)
{
    QStringList defs;
    const QStringList names = ServiceEntry::field_names();
    for (int i = 0; i < names.size(); ++i) {
        QString type = QStringLiteral("TEXT");
        if (i == ServiceEntry::SECONDS_FIELD)
            type = server ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("REAL");
        else if (i == 0)
            type = QStringLiteral("TEXT PRIMARY KEY");
        defs.append(names.at(i) + QLatin1Char(' ') + type);
    }
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
        .arg(QLatin1String(kTable), defs.join(QStringLiteral(", ")));
}

// Only the columns the table has: a server table that lacks one still takes the rest of a row.
QString insert_sql(const Present &present)
{
    QStringList names;
    QStringList marks;
    for (const QString &name : ServiceEntry::field_names()) {
        if (!present.contains(name))
            continue;
        names.append(name);
        marks.append(QStringLiteral("?"));
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT (uid) DO NOTHING")
        .arg(QLatin1String(kTable), names.join(QStringLiteral(", ")),
             marks.join(QStringLiteral(", ")));
}

QString select_sql(const QString &where, const Present &present)
{
    return QStringLiteral("SELECT %1 FROM %2 %3 ORDER BY start, uid")
        .arg(select_columns(present), QLatin1String(kTable), where);
}

// All rows without a date (a row whose start is missing too), else those from that date on.
void prepare_since(QSqlQuery &query, const QString &since, const Present &present)
{
    if (since.isNull()) {
        query.prepare(select_sql(QString(), present));
        return;
    }
    query.prepare(select_sql(QStringLiteral("WHERE start >= ?"), present));
    query.addBindValue(since);
}

bool exec(QSqlQuery &query, const QString &sql, QString *error)
{
    if (query.exec(sql))
        return true;
    *error = query.lastError().text();
    return false;
}

bool insert_row(QSqlDatabase &db, const ServiceEntry &entry, const Present &present, QString *error)
{
    QSqlQuery query(db);
    if (!query.prepare(insert_sql(present))) {
        *error = query.lastError().text();
        return false;
    }
    const QStringList names = ServiceEntry::field_names();
    for (int i = 0; i < names.size(); ++i) {
        if (!present.contains(names.at(i)))
            continue;
        if (i == ServiceEntry::SECONDS_FIELD)
            query.addBindValue(entry.seconds);
        else
            query.addBindValue(entry.text(i));
    }
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    return true;
}

bool read_rows(QSqlQuery &query, QList<ServiceEntry> *rows, QString *error)
{
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    const int count = ServiceEntry::field_names().size();
    while (query.next()) {
        ServiceEntry entry;
        for (int i = 0; i < count; ++i) {
            if (i == ServiceEntry::SECONDS_FIELD)
                entry.seconds = query.value(i).toDouble();
            else
                entry.set_text(i, query.value(i).toString());
        }
        rows->append(entry);
    }
    return true;
}

// Layout 1 of a file adds the headset column (rows before it read as an empty text) and queues
// every row for a server until one took it: an older file queued only rows made while a server
// was named, so rows from before were never sent. A server keeps a row's uid unique: a row it
// has already is not stored twice. Layout 2 adds the target versions of a switch.
constexpr int kLocalLayout = 2;
constexpr int kQueueEveryRowLayout = 1;

// Commits what a transaction did when all of it went well, else takes it back; false when it
// did not go well or the commit failed.
bool end_transaction(QSqlDatabase &db, bool ok, QString *error)
{
    if (!ok) {
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        *error = db.lastError().text();
        return false;
    }
    return true;
}

bool migrate_local(QSqlDatabase &db, QString *error)
{
    QSqlQuery query(db);
    if (!exec(query, QStringLiteral("PRAGMA user_version"), error))
        return false;
    const int layout = query.next() ? query.value(0).toInt() : 0;
    if (layout >= kLocalLayout)
        return true;
    query.finish();
    db.transaction();
    const Present present = table_columns(db);
    bool ok = true;
    for (const QString &name : ServiceEntry::field_names()) {
        if (ok && !present.contains(name))
            ok = exec(query,
                      QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 TEXT DEFAULT ''")
                          .arg(QLatin1String(kTable), name),
                      error);
    }
    ok = ok &&
         (layout >= kQueueEveryRowLayout ||
          exec(query,
               QStringLiteral("INSERT OR IGNORE INTO %1 (uid) SELECT uid FROM %2")
                   .arg(QLatin1String(kQueue), QLatin1String(kTable)),
               error)) &&
         exec(query, QStringLiteral("PRAGMA user_version = %1").arg(kLocalLayout), error);
    return end_transaction(db, ok, error);
}

bool open_local(Connection &c, const QString &path, bool create, QString *error)
{
    if (!create && !QFileInfo::exists(path)) {
        *error = QStringLiteral("no such file");
        return false;
    }
    if (create && !QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = QStringLiteral("cannot make the folder");
        return false;
    }
    c.db().setDatabaseName(path);
    c.db().setConnectOptions(QLatin1String(kBusyTimeout));
    if (!c.db().open()) {
        *error = c.db().lastError().text();
        return false;
    }
    QSqlQuery query(c.db());
    // Readers (a station's records command) never wait for the writer.
    if (!exec(query, QStringLiteral("PRAGMA journal_mode=WAL"), error))
        return false;
    if (!exec(query, create_table_sql(false), error))
        return false;
    if (!exec(query,
              QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (uid TEXT PRIMARY KEY)")
                  .arg(QLatin1String(kQueue)),
              error))
        return false;
    // A reader of a file it may not change reads the older layout as it is.
    QString why;
    if (!migrate_local(c.db(), &why) && create) {
        *error = why;
        return false;
    }
    return true;
}

// The server's error texts never carry the password, but a driver might echo a connection
// string: the password is cut out of any text that leaves here.
QString scrub(QString text, const RecordsUrl &url)
{
    if (!url.password.isEmpty())
        text.replace(url.password, QStringLiteral("***"));
    return text.simplified();
}

// The URL's driver options with the connect time-out bounded.
QString server_options(const QString &options)
{
    QStringList items;
    for (const QString &item : options.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (!item.trimmed().startsWith(QLatin1String("connect_timeout")))
            items.append(item);
    }
    items.append(QLatin1String(kConnectTimeout));
    return items.join(QLatin1Char(';'));
}

// A role that may only read and insert is enough: the table is made only where it is missing.
bool ensure_table(QSqlDatabase &db, QString *error)
{
    QSqlQuery query(db);
    if (!exec(query,
              QStringLiteral("SELECT to_regclass('%1') IS NOT NULL").arg(QLatin1String(kTable)),
              error))
        return false;
    if (query.next() && query.value(0).toBool())
        return true;
    if (exec(query, create_table_sql(true), error))
        return true;
    // Two stations creating the table at the same moment: one of them loses, the table is there.
    return exec(query, create_table_sql(true), error);
}

// The columns of the server's table. One made before the record kept a column gets it where
// the role may change the table; otherwise rows go without it (the working folder's file keeps
// it), which the log says once.
Present server_columns(QSqlDatabase &db)
{
    Present present = table_columns(db);
    QStringList missing;
    for (const QString &name : ServiceEntry::field_names()) {
        if (present.contains(name))
            continue;
        QSqlQuery query(db);
        QString why;
        if (exec(query,
                 QStringLiteral("ALTER TABLE %1 ADD COLUMN IF NOT EXISTS %2 TEXT")
                     .arg(QLatin1String(kTable), name),
                 &why))
            present.insert(name);
        else
            missing.append(name);
    }
    static std::atomic<bool> told{false};
    if (!missing.isEmpty() && !told.exchange(true))
        qCWarning(lcRecord,
                  "service record: the records server's table has no column %s: rows go "
                  "there without %s (this folder's file keeps %s)",
                  missing.join(QStringLiteral(", ")).toUtf8().constData(),
                  missing.size() > 1 ? "them" : "it", missing.size() > 1 ? "them" : "it");
    return present;
}

bool open_server(Connection &c, const RecordsUrl &url, QString *error,
                 const std::atomic<bool> *givenUp)
{
    QSqlDatabase &db = c.db();
    if (!db.isValid()) {
        *error = QStringLiteral("the PostgreSQL driver of Qt is not installed");
        return false;
    }
    db.setHostName(url.host);
    if (url.port > 0)
        db.setPort(url.port);
    db.setUserName(url.user);
    db.setPassword(url.password);
    db.setDatabaseName(url.database);
    db.setConnectOptions(server_options(url.options));
    const bool opened = db.open();
    park_if_given_up(givenUp);
    if (!opened) {
        *error = scrub(db.lastError().text(), url);
        return false;
    }
    QSqlQuery query(db);
    const bool ok = exec(query, QLatin1String(kQuietSession), error) &&
                    exec(query, QLatin1String(kStatementTimeout), error) && ensure_table(db, error);
    park_if_given_up(givenUp);
    if (!ok)
        *error = scrub(*error, url);
    return ok;
}

bool read_server_now(const RecordsUrl &url, const QString &since, QList<ServiceEntry> *rows,
                     QString *error, const std::atomic<bool> *givenUp)
{
    Connection c("QPSQL");
    if (!open_server(c, url, error, givenUp))
        return false;
    QSqlQuery query(c.db());
    prepare_since(query, since, table_columns(c.db()));
    const bool ok = read_rows(query, rows, error);
    park_if_given_up(givenUp);
    if (!ok)
        *error = scrub(*error, url);
    return ok;
}

} // namespace

bool RecordsUrl::parse(const QString &text, RecordsUrl *url, QString *error)
{
    const QUrl parsed(text, QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    if (!parsed.isValid() ||
        (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres"))) {
        *error = QStringLiteral("not a postgresql:// URL: ") + masked(text);
        return false;
    }
    RecordsUrl out;
    out.user = parsed.userName();
    out.password = parsed.password();
    out.host = parsed.host();
    out.port = parsed.port(-1);
    out.database = parsed.path().mid(1);
    QStringList options;
    const QUrlQuery query(parsed);
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        if (item.first == QLatin1String("host"))
            out.host = item.second;
        else if (item.first == QLatin1String("port"))
            out.port = item.second.toInt();
        else if (item.first == QLatin1String("user"))
            out.user = item.second;
        else if (item.first == QLatin1String("password"))
            out.password = item.second;
        else if (item.first == QLatin1String("dbname"))
            out.database = item.second;
        else
            options.append(item.first + QLatin1Char('=') + item.second);
    }
    out.options = options.join(QLatin1Char(';'));
    if (out.database.isEmpty()) {
        *error = QStringLiteral("the URL names no database: ") + masked(text);
        return false;
    }
    *url = out;
    return true;
}

QString RecordsUrl::masked(const QString &text)
{
    QString out = text;
    const int scheme = out.indexOf(QLatin1String("://"));
    const int at = out.lastIndexOf(QLatin1Char('@'));
    if (scheme >= 0 && at > scheme) {
        const int colon = out.indexOf(QLatin1Char(':'), scheme + 3);
        if (colon >= 0 && colon < at)
            out = out.left(colon + 1) + QStringLiteral("***") + out.mid(at);
    }
    static const QRegularExpression inQuery(QStringLiteral("([?&]password=)[^&]*"));
    out.replace(inQuery, QStringLiteral("\\1***"));
    return out;
}

bool ServiceStore::append_local(const QString &path, const QList<ServiceEntry> &entries,
                                QString *error)
{
    Connection c("QSQLITE");
    if (!open_local(c, path, true, error))
        return false;
    QSqlDatabase &db = c.db();
    db.transaction();
    bool ok = true;
    for (const ServiceEntry &entry : entries) {
        ok = insert_row(db, entry, all_columns(), error);
        if (ok) {
            QSqlQuery query(db);
            query.prepare(
                QStringLiteral("INSERT INTO %1 (uid) VALUES (?) ON CONFLICT (uid) DO NOTHING")
                    .arg(QLatin1String(kQueue)));
            query.addBindValue(entry.uid);
            if (!query.exec()) {
                *error = query.lastError().text();
                ok = false;
            }
        }
        if (!ok)
            break;
    }
    return end_transaction(db, ok, error);
}

int ServiceStore::queued_count(const QString &path)
{
    Connection c("QSQLITE");
    QString error;
    if (!open_local(c, path, false, &error))
        return -1;
    QSqlQuery query(c.db());
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(kQueue))) ||
        !query.next())
        return -1;
    return query.value(0).toInt();
}

int ServiceStore::send_queued(const QString &path, const RecordsUrl &url, QString *error,
                              const std::atomic<bool> *givenUp)
{
    park_if_given_up(givenUp);
    Connection local("QSQLITE");
    if (!open_local(local, path, false, error))
        return -1;
    QList<ServiceEntry> rows;
    {
        QSqlQuery query(local.db());
        query.prepare(select_sql(
            QStringLiteral("WHERE uid IN (SELECT uid FROM %1)").arg(QLatin1String(kQueue)),
            table_columns(local.db())));
        if (!read_rows(query, &rows, error))
            return -1;
    }
    if (rows.isEmpty())
        return 0;

    Connection server("QPSQL");
    if (!open_server(server, url, error, givenUp))
        return -1;
    QSqlDatabase &remote = server.db();
    const Present present = server_columns(remote);
    park_if_given_up(givenUp);
    remote.transaction();
    for (const ServiceEntry &row : qAsConst(rows)) {
        // A row the server already holds (sent before the station could dequeue it) is
        // skipped there: the uid decides, so nothing arrives twice.
        const bool inserted = insert_row(remote, row, present, error);
        park_if_given_up(givenUp);
        if (!inserted) {
            *error = scrub(*error, url);
            remote.rollback();
            return -1;
        }
    }
    const bool committed = remote.commit();
    park_if_given_up(givenUp);
    if (!committed) {
        *error = scrub(remote.lastError().text(), url);
        return -1;
    }

    QSqlDatabase &db = local.db();
    db.transaction();
    QSqlQuery dequeue(db);
    dequeue.prepare(QStringLiteral("DELETE FROM %1 WHERE uid = ?").arg(QLatin1String(kQueue)));
    for (const ServiceEntry &row : qAsConst(rows)) {
        dequeue.bindValue(0, row.uid);
        if (!dequeue.exec()) {
            *error = dequeue.lastError().text();
            db.rollback();
            return -1;
        }
    }
    if (!db.commit()) {
        *error = db.lastError().text();
        return -1;
    }
    return rows.size();
}

bool ServiceStore::read_local(const QString &path, const QString &since, QList<ServiceEntry> *rows,
                              QString *error)
{
    if (!QFileInfo::exists(path))
        return true; // no job has been recorded in this folder yet
    Connection c("QSQLITE");
    if (!open_local(c, path, false, error))
        return false;
    QSqlQuery query(c.db());
    prepare_since(query, since, table_columns(c.db()));
    return read_rows(query, rows, error);
}

bool ServiceStore::read_server(const RecordsUrl &url, const QString &since,
                               QList<ServiceEntry> *rows, QString *error)
{
    // Shared with the reading thread, which may outlive this call.
    struct Reading
    {
        QMutex mutex;
        QWaitCondition done;
        bool finished = false;
        bool ok = false;
        QList<ServiceEntry> rows;
        QString error;
        std::atomic<bool> givenUp{false};
    };
    const auto reading = std::make_shared<Reading>();
    std::thread reader([reading, url, since] {
        QList<ServiceEntry> got;
        QString why;
        const bool ok = read_server_now(url, since, &got, &why, &reading->givenUp);
        QMutexLocker locker(&reading->mutex);
        reading->ok = ok;
        reading->rows = got;
        reading->error = why;
        reading->finished = true;
        reading->done.wakeAll();
    });
    QMutexLocker locker(&reading->mutex);
    const QDeadlineTimer deadline(kReadAnswerMs);
    while (!reading->finished && reading->done.wait(&reading->mutex, deadline)) {
    }
    if (!reading->finished) {
        reading->givenUp = true;
        locker.unlock();
        reader.detach();
        *error = QStringLiteral("no answer within %1 s").arg(kReadAnswerMs / 1000.0);
        return false;
    }
    locker.unlock();
    reader.join();
    if (!reading->ok) {
        *error = reading->error;
        return false;
    }
    rows->append(reading->rows);
    return true;
}
