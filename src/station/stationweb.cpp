#include "stationweb.h"

#include "stationrecords.h"

#include <QFile>
#include <QUrlQuery>

#include <httplib.h>

#include <chrono>
#include <limits>

namespace {

// The threads that serve connections: every event stream holds one, the rest answer the page's
// other requests.
constexpr int kThreads = StationWeb::MAX_EVENT_CLIENTS + 8;
// A GET carries no body worth reading; the library bounds the header lines itself.
constexpr size_t kMaxBody = 4096;
// How long a stream goes without tiles before a comment line keeps it open (and finds out that
// the browser went away).
constexpr auto kKeepAlive = std::chrono::seconds(10);
const char kCookie[] = "k2918_token";

// The page's files, as the resources hold them, and the types they are served with.
const struct
{
    const char *path;
    const char *resource;
    const char *type;
} kPageFiles[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
    {"/app.css", ":/web/app.css", "text/css; charset=utf-8"},
    {"/vendor/chart.umd.min.js", ":/web/vendor/chart.umd.min.js", "text/javascript; charset=utf-8"},
    {"/vendor/chart.js-LICENSE.md", ":/web/vendor/chart.js-LICENSE.md",
     "text/plain; charset=utf-8"},
};

// Every answer, a refusal too: scripts, styles, images and connections from the station
// alone, no inline script, no framing, no other site's reading.
httplib::Headers security_headers()
{
    return {{"Content-Security-Policy",
             "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
             "connect-src 'self'; font-src 'self'; base-uri 'none'; form-action 'none'; "
             "frame-ancestors 'none'"},
            {"X-Content-Type-Options", "nosniff"},
            {"Referrer-Policy", "no-referrer"},
            {"X-Frame-Options", "DENY"},
            {"Cross-Origin-Resource-Policy", "same-origin"},
            {"Cache-Control", "no-store"}};
}

// Compares without stopping at the first difference, so that the time an answer takes tells
// nothing about the token.
bool same_secret(const std::string &given, const std::string &token)
{
    if (given.size() != token.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < token.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}

// The value of one cookie of a Cookie header, or empty.
std::string cookie_value(const std::string &header, const std::string &name)
{
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos)
            end = header.size();
        std::string item = header.substr(at, end - at);
        const size_t first = item.find_first_not_of(' ');
        item = first == std::string::npos ? std::string() : item.substr(first);
        if (item.compare(0, name.size() + 1, name + "=") == 0)
            return item.substr(name.size() + 1);
        at = end + 1;
    }
    return std::string();
}

// The host part of a Host header ("[::1]:8918" -> "[::1]", "localhost:8918" -> "localhost").
std::string host_part(const std::string &header)
{
    const size_t colon = header.rfind(':');
    if (colon == std::string::npos || header.find(']', colon) != std::string::npos)
        return header;
    return header.substr(0, colon);
}

bool is_any_address(const std::string &host)
{
    return host == "0.0.0.0" || host == "::";
}

void refuse(httplib::Response &response, int status, const char *text)
{
    response.status = status;
    response.set_content(std::string(text) + "\n", "text/plain; charset=utf-8");
}

} // namespace

StationWeb::StationWeb() = default;

StationWeb::~StationWeb()
{
    stop();
}

bool StationWeb::start(const QString &host, int port, const QByteArray &token, QString *error)
{
    for (const auto &f : kPageFiles) {
        QFile file(QString::fromLatin1(f.resource));
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("the page's file %1 is missing").arg(f.resource);
            return false;
        }
        _files[f.path] = File{f.type, file.readAll().toStdString()};
    }
    _token = token.toStdString();
    _host = host.toStdString();
    _pServer = std::make_unique<httplib::Server>();
    httplib::Server &server = *_pServer;
    server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    server.set_payload_max_length(kMaxBody);
    // A browser that stops reading or never finishes its request gives its thread back soon.
    server.set_read_timeout(5, 0);
    server.set_write_timeout(2, 0);
    server.set_keep_alive_timeout(1);
    server.set_default_headers(security_headers());
    route();
    const std::string bindHost =
        host.startsWith(QLatin1Char('[')) ? host.mid(1, host.size() - 2).toStdString() : _host;
    _port = port == 0 ? server.bind_to_any_port(bindHost) : port;
    if (_port <= 0 || (port != 0 && !server.bind_to_port(bindHost, port))) {
        *error = QStringLiteral("cannot listen on %1:%2").arg(host).arg(port);
        _pServer.reset();
        return false;
    }
    _thread = std::thread([this] { _pServer->listen_after_bind(); });
    return true;
}

void StationWeb::stop()
{
    if (!_pServer)
        return;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _changed.notify_all();
    _pServer->stop();
    if (_thread.joinable())
        _thread.join();
    _pServer.reset();
}

void StationWeb::publish(const QByteArray &tiles)
{
    {
        auto event = std::make_shared<const std::string>(
            "event: devices\ndata: " + tiles.toStdString() + "\n\n");
        std::lock_guard<std::mutex> lock(_mutex);
        _tiles = tiles.toStdString();
        _event = std::move(event);
        ++_version;
    }
    _changed.notify_all();
}

bool StationWeb::has_token(const httplib::Request &request) const
{
    const std::string authorization = request.get_header_value("Authorization");
    const std::string bearer = "Bearer ";
    if (authorization.compare(0, bearer.size(), bearer) == 0 &&
        same_secret(authorization.substr(bearer.size()), _token))
        return true;
    return same_secret(cookie_value(request.get_header_value("Cookie"), kCookie), _token);
}

bool StationWeb::admit(const httplib::Request &request, httplib::Response &response)
{
    if (request.method != "GET" && request.method != "HEAD") {
        refuse(response, 405, "the page only reads");
        return false;
    }
    // A page of another site that got a name of this machine (DNS rebinding) sends its own
    // name as Host; only the station's own names are answered on a loopback address.
    const std::string host = host_part(request.get_header_value("Host"));
    const bool known = host == "localhost" || host == "127.0.0.1" || host == "[::1]" ||
                       host == _host || is_any_address(_host) || !_token.empty();
    if (!known) {
        refuse(response, 403, "unknown host name");
        return false;
    }
    const std::string origin = request.get_header_value("Origin");
    if (!origin.empty() && origin != "http://" + request.get_header_value("Host")) {
        refuse(response, 403, "no cross-origin access");
        return false;
    }
    if (_token.empty() || has_token(request))
        return true;
    if (request.has_param("token") && same_secret(request.get_param_value("token"), _token)) {
        // The token once in the address: from then on the cookie carries it, and the address
        // the browser keeps (history, a bookmark) no longer does.
        QUrlQuery rest;
        for (const auto &p : request.params) {
            if (p.first != "token")
                rest.addQueryItem(QString::fromStdString(p.first),
                                  QString::fromStdString(p.second));
        }
        const std::string query = rest.toString(QUrl::FullyEncoded).toStdString();
        response.set_header("Set-Cookie", std::string(kCookie) + "=" + _token +
                                              "; HttpOnly; SameSite=Strict; Path=/");
        response.set_redirect(request.path + (query.empty() ? "" : "?" + query), 303);
        return false;
    }
    response.set_header("WWW-Authenticate", "Bearer");
    refuse(response, 401, "a token is needed (Authorization: Bearer, or ?token= once)");
    return false;
}

void StationWeb::route()
{
    httplib::Server &server = *_pServer;
    server.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        return admit(req, res) ? httplib::Server::HandlerResponse::Unhandled
                               : httplib::Server::HandlerResponse::Handled;
    });
    for (const auto &f : _files) {
        server.Get(f.first,
                   [this, path = f.first](const httplib::Request &, httplib::Response &res) {
                       const File &file = _files.at(path);
                       res.set_content(file.bytes, file.type.c_str());
                   });
    }
    server.Get("/api/devices", [this](const httplib::Request &, httplib::Response &res) {
        std::lock_guard<std::mutex> lock(_mutex);
        res.set_content(_tiles, "application/json");
    });
    server.Get("/api/records", [this](const httplib::Request &req, httplib::Response &res) {
        serve_records(req, res);
    });
    server.Get("/events",
               [this](const httplib::Request &, httplib::Response &res) { serve_events(res); });
}

void StationWeb::serve_records(const httplib::Request &request, httplib::Response &response)
{
    RecordFilter filter;
    QString error;
    for (const auto &p : request.params) {
        if (!filter.set(QString::fromStdString(p.first), QString::fromStdString(p.second),
                        &error)) {
            refuse(response, 400, error.toStdString().c_str());
            return;
        }
    }
    QList<ServiceEntry> rows;
    QString warning;
    if (!station_record_rows(filter, &rows, &warning, &error)) {
        refuse(response, 500, error.toStdString().c_str());
        return;
    }
    QStringList objects;
    for (const ServiceEntry &row : qAsConst(rows))
        objects.append(station_record_json(row));
    if (!warning.isEmpty())
        response.set_header("X-K2918-Warning", warning.toStdString());
    response.set_content(
        (QLatin1Char('[') + objects.join(QLatin1Char(',')) + QLatin1Char(']')).toStdString(),
        "application/json");
}

void StationWeb::serve_events(httplib::Response &response)
{
    if (++_eventClients > MAX_EVENT_CLIENTS) {
        --_eventClients;
        refuse(response, 503, "too many event streams");
        return;
    }
    // Runs on the connection's thread, as long as the browser reads: it waits for new tiles,
    // sends them, and ends when the browser has gone or the server stops.
    // The first call sends the tiles as they are.
    quint64 sent = std::numeric_limits<quint64>::max();
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, sent](size_t, httplib::DataSink &sink) mutable {
            std::unique_lock<std::mutex> lock(_mutex);
            _changed.wait_for(lock, kKeepAlive, [&] { return _stopping || _version != sent; });
            if (_stopping)
                return false;
            static const std::string kKeepAliveLine = ": keep-alive\n\n";
            std::shared_ptr<const std::string> event;
            if (_version != sent) {
                sent = _version;
                event = _event;
            }
            lock.unlock();
            const std::string &message = event ? *event : kKeepAliveLine;
            return sink.write(message.data(), message.size());
        },
        [this](bool) { --_eventClients; });
}
