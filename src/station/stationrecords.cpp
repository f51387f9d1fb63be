#include "stationrecords.h"

#include "Module/servicerecord.h"
#include "Module/servicestore.h"
#include "Utilities/textescape.h"
#include "stationoutput.h"
#include "stationports.h"

#include <QDate>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A spreadsheet runs a cell that begins with one of these as a formula (after skipping a
// leading tab or carriage return): such a cell gets a leading '.
bool reads_as_formula(const QString &value)
{
    static const QString kStarts = QStringLiteral("=+-@\t\r");
    return !value.isEmpty() && kStarts.contains(value.at(0));
}

// One CSV field: quoted when it holds a comma, a quote or a line break; quotes doubled. For a
// person (the CSV on a terminal) its control characters are shown escaped.
QString csv_field(const QString &given, bool forPerson)
{
    QString value = reads_as_formula(given) ? QLatin1Char('\'') + given : given;
    if (forPerson)
        value = escaped_text(value);
    if (!value.contains(QLatin1Char(',')) && !value.contains(QLatin1Char('"')) &&
        !value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')))
        return value;
    value.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + value + QLatin1Char('"');
}

QString csv_text(const QList<ServiceEntry> &rows, bool forPerson)
{
    const QStringList names = ServiceEntry::field_names();
    QString text = names.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    for (const ServiceEntry &row : rows) {
        QStringList fields;
        for (int i = 0; i < names.size(); ++i)
            fields.append(csv_field(row.text(i), forPerson));
        text += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return text;
}

// "--csv -" is the standard output. The option makes every other name absolute from the
// folder the station was started in, "-" too: that path is taken for it as well.
bool is_standard_output(const QString &csvFile)
{
    return csvFile == QLatin1String("-");
}

// The path as the file system resolves it (links followed); for a file still to be made, its
// folder's resolved path and its name.
QString resolved_path(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = info.absoluteDir().canonicalPath();
    if (folder.isEmpty())
        return QDir::cleanPath(info.absoluteFilePath());
    return folder + QLatin1Char('/') + info.fileName();
}

bool stat_of(const QString &path, struct stat *st)
{
    return ::stat(QFile::encodeName(path).constData(), st) == 0;
}

// Why the CSV may not go to a file with this status, or an empty text: it is the service record
// (also under another name, a hard link), or no plain file (a FIFO would hold the station until
// someone reads it; a device or a folder takes no CSV).
QString refusal_of(const struct stat &target)
{
    struct stat record;
    if (stat_of(ServiceRecord::local_path(), &record) && record.st_dev == target.st_dev &&
        record.st_ino == target.st_ino)
        return QStringLiteral("it is the service record");
    if (!S_ISREG(target.st_mode))
        return QStringLiteral("it is not a regular file");
    return QString();
}

// Checked before anything is read or written.
QString csv_target_problem(const QString &path)
{
    if (resolved_path(path) == resolved_path(ServiceRecord::local_path()))
        return QStringLiteral("it is the service record");
    struct stat target;
    if (!stat_of(path, &target))
        return QString(); // a new file
    return refusal_of(target);
}

// Writes the CSV; false with *problem set when what was opened is refused, false with it empty
// when the file cannot be written. The checks are made again on the opened file (the path may
// have changed since), and only then is the file emptied; O_NONBLOCK keeps a FIFO that took the
// file's place from holding the open.
bool write_csv(const QString &path, const QString &text, QString *problem)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !(*problem = refusal_of(opened)).isEmpty() ||
        ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    return file.write(bytes) == bytes.size() && file.flush();
}

JsonLine json_of(const ServiceEntry &row)
{
    JsonLine line;
    line.add("event", QStringLiteral("record"));
    const QStringList names = ServiceEntry::field_names();
    for (int i = 0; i < names.size(); ++i) {
        const QByteArray key = names.at(i).toLatin1();
        if (i == ServiceEntry::SECONDS_FIELD)
            line.add(key.constData(), row.seconds);
        else if (names.at(i) == QLatin1String("error") || names.at(i) == QLatin1String("target") ||
                 names.at(i) == QLatin1String("headset") ||
                 names.at(i) == QLatin1String("target_mcu") ||
                 names.at(i) == QLatin1String("target_rtx"))
            line.add_text_or_null(key.constData(), row.text(i));
        else
            line.add(key.constData(), row.text(i));
    }
    return line;
}

QString table_of(const QList<ServiceEntry> &rows)
{
    QList<QStringList> cells;
    for (const ServiceEntry &r : rows) {
        const QString dash = QStringLiteral("-");
        cells.append({r.start, QString::number(r.seconds, 'f', 1), r.port, r.type, r.job,
                      r.target.isEmpty() ? dash : r.target,
                      r.mcuBefore + QStringLiteral(" -> ") + r.mcuAfter,
                      r.rtxBefore + QStringLiteral(" -> ") + r.rtxAfter, r.result,
                      r.headset.isEmpty() ? dash : r.headset, r.stage,
                      r.error.isEmpty() ? dash : r.error});
    }
    return text_table({QStringLiteral("START (UTC)"), QStringLiteral("SECONDS"),
                       QStringLiteral("PORT"), QStringLiteral("TYPE"), QStringLiteral("JOB"),
                       QStringLiteral("TARGET"), QStringLiteral("MCU"), QStringLiteral("RTX"),
                       QStringLiteral("RESULT"), QStringLiteral("HEADSET"), QStringLiteral("STAGE"),
                       QStringLiteral("ERROR")},
                      cells);
}

// Each row once, by its id (the server's copy of a row this folder sent is the same row), in
// the record's order.
QList<ServiceEntry> union_of(const QList<ServiceEntry> &server, const QList<ServiceEntry> &local)
{
    QList<ServiceEntry> rows = server;
    QSet<QString> seen;
    for (const ServiceEntry &row : server)
        seen.insert(row.uid);
    for (const ServiceEntry &row : local) {
        if (!seen.contains(row.uid))
            rows.append(row);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const ServiceEntry &a, const ServiceEntry &b) {
        return a.start != b.start ? a.start < b.start : a.uid < b.uid;
    });
    return rows;
}

// The filters beside --since (which the reading applies): --until keeps the rows that began
// before the next day (a row without a start, as --since does, not), --port the rows of a port
// any of the names selects as a job's port name would, --job and --result the rows with that
// word.
QList<ServiceEntry> filtered(const QList<ServiceEntry> &rows, const StationOptions &options)
{
    const QString before =
        options.until.isEmpty()
            ? QString()
            : QDate::fromString(options.until, Qt::ISODate).addDays(1).toString(Qt::ISODate);
    QSet<QString> ports;
    if (!options.portFilters.isEmpty()) {
        QStringList known;
        for (const ServiceEntry &row : rows) {
            if (!known.contains(row.port))
                known.append(row.port);
        }
        for (const QString &name : options.portFilters) {
            for (const NamedPort &port : ports_named(name, known, options.startDir))
                ports.insert(port.listed);
        }
    }
    QList<ServiceEntry> kept;
    for (const ServiceEntry &row : rows) {
        if (!before.isEmpty() && (row.start.isEmpty() || row.start >= before))
            continue;
        if (!options.portFilters.isEmpty() && !ports.contains(row.port))
            continue;
        if (!options.jobFilter.isEmpty() && row.job != options.jobFilter)
            continue;
        if (!options.resultFilter.isEmpty() && row.result != options.resultFilter)
            continue;
        kept.append(row);
    }
    return kept;
}

// The rows to show: this folder's, and with K2918_RECORDS_URL the shared server's as well
// (after sending this folder's queued rows), each row once; false after telling why. A server
// that is not reached is told on standard error, and this folder's rows are shown.
bool read_records(const StationOptions &options, QList<ServiceEntry> *rows)
{
    QString error;
    const QString urlText = ServiceRecord::server_url();
    QList<ServiceEntry> server;
    bool fromServer = false;
    if (!urlText.isEmpty()) {
        // This folder's queued rows go first, so that the server's list holds them.
        ServiceRecord::get_instance();
        ServiceRecord::destroy_instance();
        RecordsUrl url;
        if (!RecordsUrl::parse(urlText, &url, &error)) {
            StationOutput::error_line(QStringLiteral("K2918_RECORDS_URL: ") + error);
            return false;
        }
        fromServer = ServiceStore::read_server(url, options.since, &server, &error);
        if (!fromServer) {
            StationOutput::warning_line(
                QStringLiteral("records server %1 not reached (%2); showing this folder's rows")
                    .arg(RecordsUrl::masked(urlText), error));
            server.clear();
        }
    }
    QList<ServiceEntry> local;
    if (!ServiceStore::read_local(ServiceRecord::local_path(), options.since, &local, &error)) {
        const QString problem =
            QStringLiteral("cannot read %1: %2").arg(ServiceRecord::local_path(), error);
        if (!fromServer) {
            StationOutput::error_line(problem);
            return false;
        }
        // The server's rows are still worth showing; this folder's are said to be missing.
        StationOutput::warning_line(problem + QStringLiteral("; showing the server's rows"));
        local.clear();
    }
    *rows = filtered(union_of(server, local), options);
    return true;
}

} // namespace

int station_records(const StationOptions &options)
{
    const QString &csv = options.csvFile;
    const bool csvOut = !csv.isEmpty() && is_standard_output(csv);
    QString problem = csv.isEmpty() || csvOut ? QString() : csv_target_problem(csv);
    if (!problem.isEmpty()) {
        StationOutput::error_line(
            QStringLiteral("cannot write the CSV to %1: %2").arg(csv, problem));
        return 2;
    }
    QList<ServiceEntry> rows;
    if (!read_records(options, &rows))
        return 2;
    if (csvOut) {
        // Standard output carries the CSV alone, even with --json.
        StationOutput out(false);
        out.raw(csv_text(rows, out.mode() == StationOutput::Mode::Terminal));
        return 0;
    }
    if (!csv.isEmpty() && !write_csv(csv, csv_text(rows, false), &problem)) {
        StationOutput::error_line(
            problem.isEmpty() ? QStringLiteral("cannot write %1").arg(csv)
                              : QStringLiteral("cannot write the CSV to %1: %2").arg(csv, problem));
        return 2;
    }
    StationOutput out(options.json);
    if (options.json) {
        for (const ServiceEntry &row : qAsConst(rows))
            out.json(json_of(row));
    } else if (csv.isEmpty()) {
        out.raw(rows.isEmpty() ? QStringLiteral("no service records\n") : table_of(rows));
    } else {
        out.raw(
            QStringLiteral("%1 record(s) written to %2\n").arg(rows.size()).arg(escaped_text(csv)));
    }
    return 0;
}

bool station_record_rows(const RecordFilter &filter, QList<ServiceEntry> *rows, QString *warning,
                         QString *error)
{
    QList<ServiceEntry> all;
    if (!ServiceStore::read_local(ServiceRecord::local_path(), filter.since, &all, error))
        return false;
    const QString urlText = ServiceRecord::server_url();
    RecordsUrl url;
    QList<ServiceEntry> shared;
    if (!urlText.isEmpty() && RecordsUrl::parse(urlText, &url, warning) &&
        !ServiceStore::read_server(url, filter.since, &shared, warning))
        *warning = QStringLiteral("records server %1 not reached (%2)")
                       .arg(RecordsUrl::masked(urlText), *warning);
    // The same union as the records command's: each row once by its id, in time order.
    *rows = filter.applied(union_of(shared, all));
    return true;
}

QString station_record_json(const ServiceEntry &row)
{
    return json_of(row).text();
}
