#include "stationtray.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace {

// The job's estimate of the time it still needs, from its pace so far; null before the first
// percent.
QJsonValue seconds_left(int percent, double seconds)
{
    if (percent <= 0 || percent >= 100)
        return QJsonValue(QJsonValue::Null);
    return std::round(seconds * (100 - percent) / percent);
}

} // namespace

void StationTray::device(const QJsonObject &identity)
{
    QJsonObject tile = identity;
    tile.remove(QStringLiteral("event"));
    tile.remove(QStringLiteral("v"));
    tile.remove(QStringLiteral("time"));
    tile.insert(QStringLiteral("plugged"), true);
    tile.insert(QStringLiteral("job"), QJsonValue(QJsonValue::Null));
    tile.insert(QStringLiteral("last"), QJsonValue(QJsonValue::Null));
    _tiles.insert(tile.value(QStringLiteral("port")).toString(), tile);
    ++_version;
}

void StationTray::progress(const QString &port, const QString &job, const QString &stage,
                           int percent, double seconds)
{
    auto it = _tiles.find(port);
    if (it == _tiles.end())
        return;
    // Whole seconds: the elapsed time changes the tile once a second, not at every tick.
    const QJsonObject running{{QStringLiteral("name"), job},
                              {QStringLiteral("stage"), stage},
                              {QStringLiteral("percent"), percent},
                              {QStringLiteral("seconds"), std::floor(seconds)},
                              {QStringLiteral("left"), seconds_left(percent, seconds)}};
    if (it->value(QStringLiteral("job")).toObject() == running)
        return;
    it->insert(QStringLiteral("job"), running);
    ++_version;
}

void StationTray::result(const QString &port, const QString &job, const QString &result,
                         double seconds, const QString &error, const QString &stage,
                         const QString &headset)
{
    auto it = _tiles.find(port);
    if (it == _tiles.end())
        return;
    const auto text_or_null = [](const QString &text) {
        return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
    };
    it->insert(QStringLiteral("job"), QJsonValue(QJsonValue::Null));
    it->insert(QStringLiteral("last"),
               QJsonObject{{QStringLiteral("job"), job},
                           {QStringLiteral("result"), result},
                           {QStringLiteral("seconds"), seconds},
                           {QStringLiteral("error"), text_or_null(error)},
                           {QStringLiteral("stage"), text_or_null(stage)},
                           {QStringLiteral("headset"), text_or_null(headset)}});
    ++_version;
}

void StationTray::unplugged(const QString &port)
{
    auto it = _tiles.find(port);
    if (it == _tiles.end())
        return;
    it->insert(QStringLiteral("plugged"), false);
    it->insert(QStringLiteral("job"), QJsonValue(QJsonValue::Null));
    ++_version;
}

QByteArray StationTray::json() const
{
    QJsonArray tiles;
    for (const QJsonObject &tile : _tiles)
        tiles.append(tile);
    return QJsonDocument(tiles).toJson(QJsonDocument::Compact);
}
