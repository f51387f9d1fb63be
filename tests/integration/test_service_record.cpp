// The service record as the jobs write it, on the tool's own threads: a configuration against
// the emulator leaves one row with what the scanner learnt of the headset; a refused one a
// failed row with its stage and line; rows handed over by many job threads at once all arrive,
// each once; a working folder where the file cannot be made costs one log line and no job; a
// file another process holds neither holds the job nor loses its row, which goes in once the
// file is free; rows that no try could store are logged whole, one line each, at the end.
#include "Module/buffmanage.h"
#include "Module/cmd_test/test.h"
#include "Module/communication.h"
#include "Module/devinfo.h"
#include "Module/servicerecord.h"
#include "Module/servicestore.h"
#include "Module/settingmanage.h"
#include "headset.h"
#include "testsupport.h"
#include "workfolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kWaitMs = 60000;

class ServiceRecordTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_TRUE(emu::make_work_folder(tempPath()));
    }
    void TearDown() override
    {
        ServiceRecord::destroy_instance();
        Communication::destroy_instance();
        BuffManage::destroy_instance();
        SettingManage::destroy_instance();
        TempDirTest::TearDown();
    }
    static DevInfo device(const QString &port, const char *dev, int type)
    {
        DevInfo d;
        std::memset(&d, 0, sizeof(d));
        const QByteArray com = port.toUtf8();
        std::memcpy(d.com, com.constData(), size_t(qMin(com.size(), 63)));
        std::strcpy(d.dev, dev);
        std::strcpy(d.mcu, "V1.0.0.3");
        std::strcpy(d.hd, "H1");
        std::strcpy(d.rtx, "V2.0.0.3");
        d.type = quint8(type);
        return d;
    }
    QList<ServiceEntry> rows()
    {
        QList<ServiceEntry> list;
        QString error;
        EXPECT_TRUE(ServiceStore::read_local(ServiceRecord::local_path(), QString(), &list, &error))
            << error.toStdString();
        return list;
    }
    // Runs the configuration job on the headset; true when it reported success. The row must
    // be in the file by the time the result arrives. *overMs: how much longer than the job's
    // own time the result took to leave the job.
    bool configure(emu::Headset *hs, std::atomic<int> *rowsAtResult,
                   std::atomic<qint64> *overMs = nullptr)
    {
        ::Test job;
        QObject context;
        int results = 0;
        bool ok = false;
        QElapsedTimer clock;
        // Runs on the job's thread, as the result leaves it.
        QObject::connect(
            &job, &::Test::signal_test_finished, &context,
            [&] {
                if (overMs)
                    *overMs = clock.elapsed() - job.last_report().elapsedMs;
                *rowsAtResult = rows().size();
            },
            Qt::DirectConnection);
        // Runs on this thread.
        QObject::connect(
            &job, &::Test::signal_test_finished, &context,
            [&](bool result) {
                ok = result;
                ++results;
            },
            Qt::QueuedConnection);
        job.set_port(hs->path());
        clock.start();
        EXPECT_EQ(job.start_job(::Test::JOB_COUNTRY_CODE), 0);
        EXPECT_TRUE(wait_until([&] { return results == 1; }, kWaitMs));
        return ok;
    }
};

// Another connection's write transaction on the record file, as a second program holding it.
class FileHolder
{
public:
    explicit FileHolder(const QString &path)
    {
        _db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kName);
        _db.setDatabaseName(path);
        _held = _db.open() && QSqlQuery(_db).exec(QStringLiteral("BEGIN IMMEDIATE"));
    }
    ~FileHolder()
    {
        release();
        _db = QSqlDatabase();
        QSqlDatabase::removeDatabase(kName);
    }
    bool held() const { return _held; }
    void release()
    {
        if (_held)
            QSqlQuery(_db).exec(QStringLiteral("ROLLBACK"));
        _held = false;
        _db.close();
    }

private:
    static constexpr const char *kName = "file_holder";
    QSqlDatabase _db;
    bool _held = false;
};

} // namespace

TEST_F(ServiceRecordTest, ConfigurationRowsCarryTheHeadsetStageAndLine)
{
    emu::HeadsetConfig cfg;
    cfg.dir = tempPath();
    cfg.devType = "k2918-PU";
    emu::Headset hs(cfg);
    ASSERT_TRUE(hs.start());
    // What the scanner would have noted when it found the headset.
    ServiceRecord::note_device(device(hs.path(), "k2918-PU", DEV_TYPE_SLAVE));

    std::atomic<int> rowsAtResult{-1};
    ASSERT_TRUE(configure(&hs, &rowsAtResult));
    EXPECT_EQ(rowsAtResult, 1);

    emu::Fault refuse;
    refuse.refuseConfig = true;
    hs.set_fault(refuse);
    ASSERT_FALSE(configure(&hs, &rowsAtResult));
    EXPECT_EQ(rowsAtResult, 2);

    hs.unplug();
    ASSERT_FALSE(configure(&hs, &rowsAtResult));

    const QList<ServiceEntry> list = rows();
    ASSERT_EQ(list.size(), 3);
    struct Expect
    {
        const char *result, *stage;
        bool hasError;
    };
    const Expect expected[] = {{"ok", "configuration 0xF1", false},
                               {"failed", "configuration 0xE2", true},
                               {"failed", "configuration 0xE2", true}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const ServiceEntry &r = list[i];
        EXPECT_EQ(r.port, hs.path());
        EXPECT_EQ(r.type, "k2918-PU");
        EXPECT_EQ(r.roleBefore, "slave");
        EXPECT_EQ(r.hw, "H1");
        EXPECT_EQ(r.mcuBefore, "V1.0.0.3");
        EXPECT_EQ(r.rtxAfter, "V2.0.0.3");
        EXPECT_EQ(r.job, "configure");
        EXPECT_EQ(r.result, expected[i].result);
        EXPECT_EQ(r.stage, expected[i].stage);
        EXPECT_EQ(!r.error.isEmpty(), expected[i].hasError) << r.error.toStdString();
        EXPECT_FALSE(r.error.startsWith("Session:")) << r.error.toStdString();
        EXPECT_EQ(r.build, ServiceRecord::build_text());
        EXPECT_TRUE(r.start.endsWith('Z')) << r.start.toStdString();
        EXPECT_FALSE(r.uid.isEmpty());
    }
    // An unplugged headset's port does not open: the line says so, not the clean-up after it.
    EXPECT_EQ(list[2].error, "headset unplugged during configuration 0xE2");
}

TEST_F(ServiceRecordTest, RowsFromManyJobThreadsAllArriveOnce)
{
    constexpr int kThreads = 8;
    constexpr int kRowsEach = 5;
    LogCapture log;
    std::atomic<int> ready{0};
    std::atomic<int> late{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Rendezvous: every thread hands its rows over at the same moment.
            ++ready;
            while (ready < kThreads)
                std::this_thread::yield();
            for (int i = 0; i < kRowsEach; ++i) {
                JobReport o;
                o.port = QStringLiteral("COM%1").arg(t);
                o.job = JobKind::Configure;
                o.startUtc = QDateTime::currentDateTimeUtc();
                o.result = JobResult::Ok;
                o.elapsedMs = 1000 * i; // tells the rows of one thread apart
                if (!ServiceRecord::get_instance()->record_job(o))
                    ++late;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    // A job waits for its row only a bounded time (on a loaded machine it may go on first);
    // ending the writer writes whatever it still holds, and the file is the verdict.
    ServiceRecord::destroy_instance();
    // The first rows' start stamps are formatted on all threads at the same moment: a row whose
    // stamp came out empty is missing from the listing.
    const QList<ServiceEntry> list = rows();
    ASSERT_EQ(list.size(), kThreads * kRowsEach)
        << late << " rows not written in time; log: " << log.messages().join('|').toStdString();
    QSet<QString> keys;
    for (const ServiceEntry &r : list) {
        keys.insert(r.port + "/" + QString::number(r.seconds));
        EXPECT_TRUE(r.start.endsWith('Z')) << r.start.toStdString();
    }
    EXPECT_EQ(keys.size(), kThreads * kRowsEach);
}

TEST_F(ServiceRecordTest, AFolderWithoutRoomForTheFileCostsOneLine)
{
    // "records" is a file here: the database cannot be made.
    QFile blocker(tempPath() + "/records");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LogCapture log;
    JobReport o;
    o.port = QStringLiteral("COM1");
    o.job = JobKind::Configure;
    o.result = JobResult::Ok;
    EXPECT_FALSE(ServiceRecord::get_instance()->record_job(o));
    EXPECT_EQ(log.countContaining("service record: cannot write"), 1);
}

TEST_F(ServiceRecordTest, AHeldFileHoldsNoJobAndTakesTheRowOnceFree)
{
    emu::HeadsetConfig cfg;
    cfg.dir = tempPath();
    cfg.devType = "k2918-PU";
    emu::Headset hs(cfg);
    ASSERT_TRUE(hs.start());
    ServiceRecord::note_device(device(hs.path(), "k2918-PU", DEV_TYPE_SLAVE));
    QString error;
    ASSERT_TRUE(ServiceStore::append_local(ServiceRecord::local_path(), {}, &error))
        << error.toStdString();
    FileHolder holder(ServiceRecord::local_path());
    ASSERT_TRUE(holder.held());

    // The result leaves the job without waiting for the file (a held file once cost the
    // writer's whole busy time-out, 5 s and more).
    std::atomic<int> rowsAtResult{-1};
    std::atomic<qint64> overMs{-1};
    ASSERT_TRUE(configure(&hs, &rowsAtResult, &overMs));
    EXPECT_EQ(rowsAtResult, 0);
    EXPECT_GE(overMs, 0);
    EXPECT_LT(overMs, 2000);

    // The writer kept the row and tries again: once the other program lets go, it goes in,
    // while the program still runs.
    LogCapture log;
    holder.release();
    EXPECT_TRUE(wait_until([&] { return rows().size() == 1; }, kWaitMs));
    const QList<ServiceEntry> list = rows();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].port, hs.path());
    EXPECT_EQ(list[0].result, "ok");
    ServiceRecord::destroy_instance();
    EXPECT_EQ(log.countContaining("service record: row not stored"), 0);
}

TEST_F(ServiceRecordTest, RowsNoTryCouldStoreAreLoggedWholeOneLineEachAtTheEnd)
{
    // A damaged file: no try of the writer gets a row in.
    ASSERT_TRUE(QDir().mkpath(tempPath() + "/records"));
    QFile damaged(ServiceRecord::local_path());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray(8192, 'x'));
    damaged.close();
    LogCapture log;
    const QStringList ports = {"COM1", "COM2", "COM3"};
    for (const QString &port : ports) {
        JobReport o;
        o.port = port;
        o.job = JobKind::Configure;
        o.startUtc = QDateTime::currentDateTimeUtc();
        o.result = JobResult::Ok;
        EXPECT_FALSE(ServiceRecord::get_instance()->record_job(o));
    }
    ServiceRecord::destroy_instance();
    EXPECT_EQ(log.countContaining("service record: cannot write"), 1);
    QStringList told;
    for (const QString &line : log.messages()) {
        if (!line.contains("service record: row not stored"))
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line.mid(line.indexOf('{')).toUtf8());
        ASSERT_TRUE(doc.isObject()) << line.toStdString();
        const QJsonObject o = doc.object();
        EXPECT_EQ(o.value("event").toString(), "record_not_stored");
        EXPECT_FALSE(o.value("reason").toString().isEmpty()) << line.toStdString();
        EXPECT_FALSE(o.value("uid").toString().isEmpty()) << line.toStdString();
        EXPECT_EQ(o.value("job").toString(), "configure");
        EXPECT_EQ(o.value("result").toString(), "ok");
        EXPECT_EQ(o.value("build").toString(), ServiceRecord::build_text());
        told.append(o.value("port").toString());
    }
    told.sort();
    EXPECT_EQ(told, ports) << log.messages().join('|').toStdString();
}
