// The records command: the working folder's rows as JSON Lines and as RFC 4180 CSV, filtered by
// date; texts with commas, quotes and line breaks come through unchanged.
#include "Module/servicestore.h"
#include "stationfixture.h"

#include <QFile>

namespace {

class StationRecords : public StationTest
{
protected:
    static ServiceEntry entry(const QString &uid, const QString &start, const QString &error)
    {
        ServiceEntry e;
        e.uid = uid;
        e.start = start;
        e.seconds = 12.5;
        e.port = QStringLiteral("/dev/ttyUSB0");
        e.type = QStringLiteral("k2918-PU");
        e.roleBefore = QStringLiteral("slave");
        e.hw = QStringLiteral("H1");
        e.mcuBefore = QStringLiteral("V1.0.0.1");
        e.rtxBefore = QStringLiteral("V2.0.0.1");
        e.job = QStringLiteral("switch");
        e.target = QStringLiteral("master");
        e.mcuAfter = QStringLiteral("V1.1.0.2");
        e.rtxAfter = QStringLiteral("V2.1.0.2");
        e.result = error.isEmpty() ? QStringLiteral("ok") : QStringLiteral("failed");
        e.stage = QStringLiteral("radio erase");
        e.error = error;
        e.build = QStringLiteral("1.0 (test)");
        e.station = QStringLiteral("bench:/work");
        return e;
    }

    // RFC 4180: fields split at commas outside quotes, "" inside quotes is one quote, records
    // end in CR LF (a line break inside quotes belongs to the field).
    static QList<QStringList> parse_csv(const QString &text)
    {
        QList<QStringList> records;
        QStringList fields;
        QString field;
        bool quoted = false;
        for (int i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (quoted) {
                if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else if (c == '"') {
                    quoted = false;
                } else {
                    field += c;
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                fields << field;
                field.clear();
            } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                fields << field;
                records << fields;
                fields.clear();
                field.clear();
                ++i;
            } else {
                field += c;
            }
        }
        return records;
    }
};

} // namespace

TEST_F(StationRecords, CsvJsonAndSinceCarryEveryField)
{
    const QString db = tempPath() + "/records/service.db";
    const QList<ServiceEntry> written = {
        entry("a", "2024-01-10T08:00:00.000Z", QString()),
        entry("b", "2024-02-01T09:30:00.000Z", "COM5 TimeOut, \"erase\" refused\nsecond line"),
    };
    QString error;
    for (const ServiceEntry &e : written)
        ASSERT_TRUE(ServiceStore::append_local(db, {e}, false, &error)) << error.toStdString();

    const StationRun csv = run_station({"records", "--csv", "out.csv", "--dir", tempPath()});
    EXPECT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    QFile file(tempPath() + "/out.csv");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QStringList> records = parse_csv(QString::fromUtf8(file.readAll()));
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0], ServiceEntry::field_names());
    for (int r = 0; r < written.size(); ++r) {
        SCOPED_TRACE(r);
        ASSERT_EQ(records[r + 1].size(), ServiceEntry::field_names().size());
        for (int f = 0; f < records[r + 1].size(); ++f)
            EXPECT_EQ(records[r + 1][f], written[r].text(f)) << f;
    }

    const StationRun json =
        run_station({"records", "--json", "--since", "2024-01-15", "--dir", tempPath()});
    EXPECT_EQ(json.exitCode, 0) << json.err.toStdString();
    const QList<QJsonObject> objects = json.events();
    ASSERT_EQ(objects.size(), 1);
    const QJsonObject &o = objects[0];
    const ServiceEntry &b = written[1];
    EXPECT_EQ(o.value("start").toString(), b.start);
    EXPECT_DOUBLE_EQ(o.value("seconds").toDouble(), 12.5);
    EXPECT_EQ(o.value("port").toString(), b.port);
    EXPECT_EQ(o.value("type").toString(), b.type);
    EXPECT_EQ(o.value("job").toString(), "switch");
    EXPECT_EQ(o.value("target").toString(), "master");
    EXPECT_EQ(o.value("result").toString(), "failed");
    EXPECT_EQ(o.value("stage").toString(), "radio erase");
    EXPECT_EQ(o.value("error").toString(), b.error);
    EXPECT_EQ(o.value("mcu_before").toString(), "V1.0.0.1");
    EXPECT_EQ(o.value("mcu_after").toString(), "V1.1.0.2");
    EXPECT_EQ(o.value("rtx_before").toString(), "V2.0.0.1");
    EXPECT_EQ(o.value("rtx_after").toString(), "V2.1.0.2");

    // The table shows both rows; a folder without records says so.
    const StationRun table = run_station({"records", "--dir", tempPath()});
    EXPECT_EQ(table.out.count("/dev/ttyUSB0"), 2) << table.out.toStdString();
    const StationRun empty = run_station({"records", "--dir", tempPath() + "/records"});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, "no service records\n");
}
