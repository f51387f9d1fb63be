// The station's serve command: the watch, and a web page that shows its tray and the service
// record while it runs.
#include "platform/stopsignals.h"
#include "station.h"
#include "stationtray.h"
#include "stationweb.h"

#include <QFile>
#include <QHostAddress>
#include <QTimer>

namespace {

// How often the tiles are handed to the web server when they changed: a tile follows its job
// within half a second, and many progress steps of many headsets make one hand-over.
constexpr int kPublishMs = 200;

bool is_loopback(const QString &host)
{
    if (host == QLatin1String("localhost"))
        return true;
    const QString bare = host.startsWith(QLatin1Char('[')) ? host.mid(1, host.size() - 2) : host;
    return QHostAddress(bare).isLoopback();
}

// The token is the file's first line; false and a reason when there is none to read.
bool read_token(const QString &path, QByteArray *token, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the token file %1").arg(path);
        return false;
    }
    *token = file.readLine(4096).trimmed();
    if (token->isEmpty()) {
        *error = QStringLiteral("the token file %1 holds no token").arg(path);
        return false;
    }
    return true;
}

} // namespace

int Station::run_serve()
{
    const QString host = _options.listenHost;
    QByteArray token;
    QString error;
    if (_options.tokenFile.isEmpty() && !is_loopback(host)) {
        StationOutput::error_line(
            QStringLiteral("%1 is not a loopback address: serving there needs --token-file")
                .arg(host));
        return EXIT_SETUP;
    }
    if (!_options.tokenFile.isEmpty() && !read_token(_options.tokenFile, &token, &error)) {
        StationOutput::error_line(error);
        return EXIT_SETUP;
    }
    if (!check_folder())
        return EXIT_SETUP;
    // A stop asked for once the address is out (a script that read it may stop the station at
    // once) ends the watch as any stop does.
    _pSignals = new StopSignals(this);
    StationTray tray;
    StationWeb web;
    if (!web.start(host, _options.listenPort, token, &error)) {
        StationOutput::error_line(error);
        return EXIT_SETUP;
    }
    _pTray = &tray;
    // The address without the token: it never goes to the output or the log.
    const QString url = QStringLiteral("http://%1:%2/").arg(host).arg(web.port());
    _out.message(QStringLiteral("serving the tray at %1").arg(url));
    _out.json(JsonLine().add("event", QStringLiteral("serving")).add("url", url));
    quint64 published = tray.version();
    QTimer publish;
    connect(&publish, &QTimer::timeout, this, [&] {
        if (tray.version() == published)
            return;
        published = tray.version();
        web.publish(tray.json());
    });
    publish.start(kPublishMs);
    const int code = run_watch();
    publish.stop();
    web.stop();
    _pTray = nullptr;
    return code;
}
