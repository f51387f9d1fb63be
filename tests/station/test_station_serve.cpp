// serve: the watch with a web server beside it. Its interfaces over real HTTP without a browser:
// the tiles (the keys of list --json and the job's state), the event stream following a switch
// and an unplugging, the record's filters, the token's rules, the refusals of other sites and
// methods, the loopback default and the bound on event streams.
#include "Module/servicestore.h"
#include "stationfixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>

#include <httplib.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

namespace {

constexpr int kWaitMs = 120000; // generous: machines may be slow and loaded
const char kToken[] = "s3cret-Token-for-tests";

struct Answer
{
    int status = -1;
    httplib::Headers headers;
    std::string body;
};

class StationServe : public StationTest
{
protected:
    void TearDown() override
    {
        if (_station && _station->state() != QProcess::NotRunning) {
            _station->kill();
            _station->waitForFinished(10000);
        }
        _station.reset();
        StationTest::TearDown();
    }

    // Starts serve on a free loopback port; false when it did not tell its address.
    bool start(QStringList args)
    {
        args.prepend(QStringLiteral("serve"));
        args << "--json"
             << "--listen"
             << "127.0.0.1:0"
             << "--dir" << tempPath();
        _station = start_station(args);
        if (!_station->waitForStarted(30000))
            return false;
        return wait_until(
            [&] {
                for (const QJsonObject &o : events()) {
                    if (o.value("event").toString() == "serving")
                        _port =
                            o.value("url").toString().section(':', 2).section('/', 0, 0).toInt();
                }
                return _port > 0;
            },
            kWaitMs);
    }
    QList<QJsonObject> events()
    {
        _out += QString::fromUtf8(_station->readAllStandardOutput());
        return json_lines_so_far(_out);
    }
    Answer get(const std::string &path, const httplib::Headers &headers = {})
    {
        httplib::Client client("127.0.0.1", _port);
        client.set_connection_timeout(10);
        client.set_read_timeout(10);
        Answer a;
        if (auto res = client.Get(path.c_str(), headers)) {
            a.status = res->status;
            a.headers = res->headers;
            a.body = res->body;
        }
        return a;
    }
    QJsonArray tiles(const httplib::Headers &headers = {})
    {
        return QJsonDocument::fromJson(QByteArray::fromStdString(get("/api/devices", headers).body))
            .array();
    }
    QJsonObject tile(const QString &port)
    {
        for (const QJsonValue &t : tiles()) {
            if (t.toObject().value("port").toString() == port)
                return t.toObject();
        }
        return {};
    }
    // An event stream opened on a socket of the test's own, its answer's head read.
    std::unique_ptr<QTcpSocket> open_stream()
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(_port));
        if (!socket->waitForConnected(10000))
            return socket;
        socket->write("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        socket->waitForBytesWritten(10000);
        return socket;
    }
    static QByteArray head_of(QTcpSocket &socket)
    {
        QByteArray got;
        wait_until(
            [&] {
                socket.waitForReadyRead(100);
                got += socket.readAll();
                return got.contains("\r\n\r\n") ||
                       socket.state() != QAbstractSocket::ConnectedState;
            },
            10000);
        return got;
    }
    QString everything_written() const
    {
        QFile log(tempPath() + "/debuglog.txt");
        log.open(QIODevice::ReadOnly);
        return _out + QString::fromUtf8(_station->readAllStandardError()) +
               QString::fromUtf8(log.readAll());
    }

    std::unique_ptr<QProcess> _station;
    QString _out;
    int _port = 0;
};

// Reads an event stream on a thread of its own and keeps the tiles of every event.
class StreamReader
{
public:
    explicit StreamReader(int port)
        : _thread([this, port] {
              httplib::Client client("127.0.0.1", port);
              client.set_read_timeout(30);
              std::string pending;
              client.Get("/events", [&](const char *data, size_t size) {
                  pending.append(data, size);
                  size_t end;
                  while ((end = pending.find("\n\n")) != std::string::npos) {
                      const std::string event = pending.substr(0, end);
                      pending.erase(0, end + 2);
                      const size_t at = event.find("data: ");
                      if (at != std::string::npos) {
                          std::lock_guard<std::mutex> lock(_mutex);
                          _events.append(QJsonDocument::fromJson(
                                             QByteArray::fromStdString(event.substr(at + 6)))
                                             .array());
                      }
                  }
                  return !_stop;
              });
          })
    {
    }
    ~StreamReader()
    {
        _stop = true;
        _thread.join();
    }
    QList<QJsonArray> events()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _events;
    }

private:
    std::atomic<bool> _stop{false};
    std::mutex _mutex;
    QList<QJsonArray> _events;
    std::thread _thread;
};

QJsonObject tile_in(const QJsonArray &tiles, const QString &port)
{
    for (const QJsonValue &t : tiles) {
        if (t.toObject().value("port").toString() == port)
            return t.toObject();
    }
    return {};
}

std::string header(const Answer &a, const char *name)
{
    const auto it = a.headers.find(name);
    return it == a.headers.end() ? std::string() : it->second;
}

} // namespace

TEST_F(StationServe, TilesHaveTheKeysOfListAndTheJobState)
{
    emu::Headset *master = add_headset("COM5", "k2918-BS", "H1");
    emu::Headset *slave = add_headset("COM6", "k2918-PU", "H2");
    ASSERT_TRUE(master && slave);
    const StationRun list = run_station({"list", "--json", "--dir", tempPath()});
    ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
    QMap<QString, QJsonObject> listed;
    for (QJsonObject o : list.events("device")) {
        o.remove("event");
        o.remove("v");
        o.remove("time");
        listed.insert(o.value("port").toString(), o);
    }
    ASSERT_EQ(listed.size(), 2);

    ASSERT_TRUE(start({}));
    ASSERT_TRUE(wait_until([&] { return tiles().size() == 2; }, kWaitMs)) << _out.toStdString();
    for (const QJsonValue &v : tiles()) {
        QJsonObject t = v.toObject();
        SCOPED_TRACE(t.value("port").toString().toStdString());
        EXPECT_TRUE(t.value("plugged").toBool());
        EXPECT_TRUE(t.value("job").isNull());
        EXPECT_TRUE(t.value("last").isNull());
        for (const char *k : {"plugged", "job", "last"})
            t.remove(k);
        EXPECT_EQ(t, listed.value(t.value("port").toString()));
    }
}

TEST_F(StationServe, EventStreamFollowsASwitchAndAnUnplugging)
{
    emu::Headset *h = add_headset("COM5", "k2918-BS", "H1");
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(start({"--switch-to", "slave"}));
    StreamReader stream(_port);
    const auto seen = [&](const std::function<bool(const QJsonObject &)> &pred) {
        for (const QJsonArray &tiles : stream.events()) {
            if (pred(tile_in(tiles, h->path())))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(wait_until(
        [&] {
            return seen([](const QJsonObject &t) {
                return t.value("last").toObject().value("result").toString() == "ok";
            });
        },
        kWaitMs))
        << _out.toStdString();
    // The percent rose through the switch, a stage named with each.
    QList<int> percents;
    for (const QJsonArray &tiles : stream.events()) {
        const QJsonObject job = tile_in(tiles, h->path()).value("job").toObject();
        if (!job.isEmpty() &&
            (percents.isEmpty() || percents.last() != job.value("percent").toInt())) {
            percents.append(job.value("percent").toInt());
            EXPECT_EQ(job.value("name").toString(), "switch");
            EXPECT_FALSE(job.value("stage").toString().isEmpty());
        }
    }
    ASSERT_GE(percents.size(), 3);
    EXPECT_TRUE(std::is_sorted(percents.cbegin(), percents.cend()));
    EXPECT_EQ(tile(h->path()).value("last").toObject().value("job").toString(), "switch");

    h->unplug();
    ASSERT_TRUE(wait_until(
        [&] { return seen([](const QJsonObject &t) { return t.value("plugged") == false; }); },
        kWaitMs));
    const QJsonObject gone = tile(h->path());
    EXPECT_FALSE(gone.value("plugged").toBool());
    // The unplugged tile still tells what its headset's last job did.
    EXPECT_EQ(gone.value("last").toObject().value("result").toString(), "ok");
}

TEST_F(StationServe, RecordsFilteredByQuery)
{
    QList<ServiceEntry> given;
    struct Row
    {
        const char *uid, *start, *port, *job, *result, *station;
    };
    const Row kRows[] = {
        {"a", "2026-03-01T08:00:00.000Z", "/dev/ttyUSB0", "switch", "ok", "one:/w"},
        {"b", "2026-03-02T09:00:00.000Z", "/dev/ttyUSB1", "configure", "failed", "one:/w"},
        {"c", "2026-03-02T23:59:59.999Z", "/dev/ttyUSB0", "switch", "stopped", "two:/w"},
        {"d", "2026-03-04T00:00:00.000Z", "/dev/ttyUSB1", "switch", "failed",
         "<img src=x onerror=alert(1)>"},
    };
    for (const Row &r : kRows) {
        ServiceEntry e;
        e.uid = r.uid;
        e.start = r.start;
        e.port = r.port;
        e.job = r.job;
        e.result = r.result;
        e.station = r.station;
        given.append(e);
    }
    QString error;
    QDir().mkpath(tempPath() + "/records");
    ASSERT_TRUE(ServiceStore::append_local(tempPath() + "/records/service.db", given, &error))
        << error.toStdString();
    ASSERT_TRUE(start({}));

    const struct
    {
        const char *query;
        int status;
        const char *uids;
    } kCases[] = {
        {"", 200, "abcd"},
        {"?since=2026-03-02", 200, "bcd"},
        {"?until=2026-03-02", 200, "abc"},
        {"?since=2026-03-02&until=2026-03-02", 200, "bc"},
        {"?port=/dev/ttyUSB1", 200, "bd"},
        {"?job=switch&result=failed", 200, "d"},
        {"?result=stopped", 200, "c"},
        {"?station=one:/w", 200, "ab"},
        {"?station=%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E", 200, "d"},
        {"?since=2026-3-2", 400, ""},
        {"?until=yesterday", 400, ""},
        {"?colour=red", 400, ""},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.query);
        const Answer a = get(std::string("/api/records") + c.query);
        ASSERT_EQ(a.status, c.status) << a.body;
        if (c.status != 200)
            continue;
        QString uids;
        for (const QJsonValue &v :
             QJsonDocument::fromJson(QByteArray::fromStdString(a.body)).array())
            uids += v.toObject().value("uid").toString();
        EXPECT_EQ(uids.toStdString(), c.uids);
    }
    // The record's texts come exactly as they are, as records --json writes them.
    const QJsonArray d =
        QJsonDocument::fromJson(
            QByteArray::fromStdString(get("/api/records?result=failed&job=switch").body))
            .array();
    ASSERT_EQ(d.size(), 1);
    EXPECT_EQ(d.at(0).toObject().value("station").toString(), "<img src=x onerror=alert(1)>");
    // Every column of the record, as records --json has them (beside its "event").
    for (const QString &column : ServiceEntry::field_names())
        EXPECT_TRUE(d.at(0).toObject().contains(column)) << column.toStdString();
    EXPECT_EQ(d.at(0).toObject().keys().size(), ServiceEntry::field_names().size() + 1);
}

TEST_F(StationServe, TokenRules)
{
    const QString tokenFile = tempPath() + "/token";
    QFile f(tokenFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(kToken) + "\n");
    f.close();
    ASSERT_TRUE(start({"--token-file", tokenFile}));
    const std::string token = kToken;
    const struct
    {
        const char *name;
        std::string path;
        httplib::Headers headers;
        int status;
    } kCases[] = {
        {"no token", "/api/devices", {}, 401},
        {"no token, page", "/", {}, 401},
        {"no token, stream", "/events", {}, 401},
        {"wrong bearer", "/api/devices", {{"Authorization", "Bearer nope"}}, 401},
        {"bearer one short", "/api/devices", {{"Authorization", "Bearer " + token.substr(1)}}, 401},
        {"basic scheme", "/api/devices", {{"Authorization", token}}, 401},
        {"wrong cookie", "/api/devices", {{"Cookie", "k2918_token=nope"}}, 401},
        {"wrong query", "/api/devices?token=nope", {}, 401},
        {"bearer", "/api/devices", {{"Authorization", "Bearer " + token}}, 200},
        {"bearer, page", "/", {{"Authorization", "Bearer " + token}}, 200},
        {"cookie", "/api/records", {{"Cookie", "a=b; k2918_token=" + token}}, 200},
        {"query once", "/api/records?token=" + token + "&job=switch", {}, 303},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        const Answer a = get(c.path, c.headers);
        EXPECT_EQ(a.status, c.status) << a.body;
        if (c.status == 401) {
            EXPECT_EQ(header(a, "WWW-Authenticate"), "Bearer");
        }
    }
    // The token in the address sets a cookie a script cannot read and no other site sends, and
    // the browser is sent to the address without it.
    const Answer once = get("/api/records?token=" + token + "&job=switch");
    const std::string cookie = header(once, "Set-Cookie");
    EXPECT_NE(cookie.find("k2918_token=" + token), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
    EXPECT_EQ(header(once, "Location"), "/api/records?job=switch");

    // Nothing the station wrote holds the token.
    _station->terminate();
    ASSERT_TRUE(_station->waitForFinished(kWaitMs));
    EXPECT_FALSE(everything_written().contains(kToken));
}

TEST_F(StationServe, OtherSitesAndMethodsAreRefused)
{
    ASSERT_TRUE(start({}));
    const auto request = [&](const char *method, const std::string &path,
                             const httplib::Headers &headers) {
        httplib::Client client("127.0.0.1", _port);
        httplib::Request req;
        req.method = method;
        req.path = path;
        req.headers = headers;
        Answer a;
        if (auto res = client.send(req)) {
            a.status = res->status;
            a.headers = res->headers;
        }
        return a;
    };
    const struct
    {
        const char *name;
        const char *method;
        httplib::Headers headers;
        int status;
    } kCases[] = {
        {"own page", "GET", {}, 200},
        {"localhost", "GET", {{"Host", "localhost"}}, 200},
        {"another host name", "GET", {{"Host", "attacker.example:8918"}}, 403},
        {"another site's page", "GET", {{"Origin", "http://attacker.example"}}, 403},
        {"a post", "POST", {}, 405},
        {"a put", "PUT", {}, 405},
        {"a delete", "DELETE", {}, 405},
        {"a preflight", "OPTIONS", {{"Origin", "http://attacker.example"}}, 405},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        const Answer a = request(c.method, "/api/devices", c.headers);
        EXPECT_EQ(a.status, c.status);
        for (const auto &h : a.headers)
            EXPECT_EQ(h.first.rfind("Access-Control-", 0), std::string::npos) << h.first;
        EXPECT_NE(header(a, "Content-Security-Policy").find("script-src 'self'"),
                  std::string::npos);
    }
    // No inline script is allowed, and the page has none to need it.
    const Answer page = get("/");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(header(page, "Content-Security-Policy").find("unsafe-inline"), std::string::npos);
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);
    EXPECT_EQ(page.body.find("onclick"), std::string::npos);
    // A request larger than the bound is refused, not read.
    const Answer big = get("/api/devices?" + std::string(20000, 'a'));
    EXPECT_GE(big.status, 400);
}

TEST_F(StationServe, OpenAddressNeedsAToken)
{
    const QString tokenFile = tempPath() + "/token";
    QFile f(tokenFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x\n");
    f.close();
    QFile(tempPath() + "/empty").open(QIODevice::WriteOnly);
    const struct
    {
        const char *listen;
        const char *token;
        int exitCode; // -1: it serves (it is stopped then)
    } kCases[] = {
        {"0.0.0.0:0", nullptr, 2},    {"[::]:0", nullptr, 2},      {"192.0.2.7:0", nullptr, 2},
        {"0.0.0.0:0", "empty", 2},    {"0.0.0.0:0", "missing", 2}, {"127.0.0.1:0", nullptr, -1},
        {"localhost:0", nullptr, -1}, {"0.0.0.0:0", "token", -1},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.listen) + " " + (c.token ? c.token : "-"));
        QStringList args = {"serve", "--listen", c.listen, "--dir", tempPath()};
        if (c.token)
            args << "--token-file" << tempPath() + "/" + c.token;
        if (c.exitCode >= 0) {
            const StationRun run = run_station(args, kWaitMs);
            EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
            EXPECT_FALSE(run.err.isEmpty());
            EXPECT_FALSE(run.out.contains("serving"));
            continue;
        }
        auto p = start_station(args);
        ASSERT_TRUE(p->waitForStarted(30000));
        QString out;
        EXPECT_TRUE(wait_until(
            [&] {
                p->waitForReadyRead(100);
                out += QString::fromUtf8(p->readAllStandardOutput());
                return out.contains("serving the tray at http://");
            },
            kWaitMs));
        p->terminate();
        EXPECT_TRUE(p->waitForFinished(kWaitMs));
        EXPECT_EQ(p->exitCode(), 0);
    }
}

TEST_F(StationServe, EventStreamsAreBoundedAndStalledOnesHoldNothing)
{
    emu::Headset *h = add_headset("COM5", "k2918-BS", "H1");
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(start({}));
    // Streams that are opened and never read again.
    std::vector<std::unique_ptr<QTcpSocket>> streams;
    for (int i = 0; i < 24; ++i) {
        streams.push_back(open_stream());
        const QByteArray head = head_of(*streams.back());
        ASSERT_TRUE(head.startsWith("HTTP/1.1 200")) << i << head.toStdString();
        ASSERT_TRUE(head.contains("text/event-stream"));
    }
    auto refused = open_stream();
    EXPECT_TRUE(head_of(*refused).startsWith("HTTP/1.1 503"));
    // The rest of the server still answers, and the tiles still follow the headsets.
    ASSERT_TRUE(wait_until([&] { return tile(h->path()).value("plugged").toBool(); }, kWaitMs));
    h->unplug();
    ASSERT_TRUE(wait_until([&] { return tile(h->path()).value("plugged") == false; }, kWaitMs));
    // A stream closed gives its place back.
    streams.back()->abort();
    EXPECT_TRUE(wait_until(
        [&] {
            auto again = open_stream();
            return head_of(*again).startsWith("HTTP/1.1 200");
        },
        kWaitMs));
}
