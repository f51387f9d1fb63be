#ifndef STATIONWEB_H
#define STATIONWEB_H

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// The serve command's web server: the page (compiled-in files), the tray's tiles, the service
// record and the tiles' event stream, over HTTP on threads of its own. It only reads: the tiles
// the station publishes (a copy under a mutex) and the record's file; a slow or stalled browser
// holds one of its threads, never the station's.
class StationWeb
{
public:
    // At most this many event streams at once; one more is refused (503).
    static constexpr int MAX_EVENT_CLIENTS = 24;

    StationWeb();
    ~StationWeb();
    StationWeb(const StationWeb &) = delete;
    StationWeb &operator=(const StationWeb &) = delete;

    // Binds to host:port (port 0: a free one) and serves from then on; false and a one-line
    // reason. A non-empty token is asked of every request. Run on the station's thread (it
    // reads the page's files from the resources).
    bool start(const QString &host, int port, const QByteArray &token, QString *error);
    // Ends every event stream and the server's threads.
    void stop();
    int port() const { return _port; }
    // The tiles as a JSON array; any thread. The event streams send it on.
    void publish(const QByteArray &tiles);

private:
    struct File
    {
        std::string type;
        std::string bytes;
    };
    // The checks before any route: the method, the Host, the Origin and the token. False when
    // the response is made (a refusal or the token's redirect).
    bool admit(const httplib::Request &request, httplib::Response &response);
    bool has_token(const httplib::Request &request) const;
    void route();
    void serve_events(httplib::Response &response);
    void serve_records(const httplib::Request &request, httplib::Response &response);

    std::unique_ptr<httplib::Server> _pServer;
    std::thread _thread;
    std::map<std::string, File> _files; // path -> the page's file
    std::string _token;
    std::string _host;
    int _port = 0;
    std::atomic<int> _eventClients{0};

    std::mutex _mutex; // guards the four below
    std::condition_variable _changed;
    std::string _tiles = "[]";
    // The tiles as one event of the stream, made once for every stream: the streams take it
    // under the mutex and write it outside.
    std::shared_ptr<const std::string> _event =
        std::make_shared<const std::string>("event: devices\ndata: []\n\n");
    quint64 _version = 0;
    bool _stopping = false;
};

#endif // STATIONWEB_H
