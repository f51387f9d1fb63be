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

// A switch that ran changed the headset: what its tile says of it comes from the job's versions
// after it, never from the identity found before it.
void take_switched(QJsonObject &tile, const QString &mcu, const QString &rtx)
{
    if (mcu.isEmpty() || rtx.isEmpty()) {
        // Part was written: neither the role it was found with nor the one it set out for.
        for (const char *key : {"type", "role", "mcu", "rtx"})
            tile.insert(QLatin1String(key), QStringLiteral("unknown"));
        tile.insert(QStringLiteral("state"), QStringLiteral("mixed"));
        return;
    }
    tile.insert(QStringLiteral("mcu"), mcu);
    tile.insert(QStringLiteral("rtx"), rtx);
    const struct
    {
        const char *role;
        const char *type;
    } kRoles[] = {{"master", "k2918-BS"}, {"slave", "k2918-PU"}};
    for (const auto &r : kRoles) {
        const QString role = QString::fromLatin1(r.role);
        if (tile.value(role + QStringLiteral("_mcu")).toString() == mcu &&
            tile.value(role + QStringLiteral("_rtx")).toString() == rtx) {
            tile.insert(QStringLiteral("role"), role);
            tile.insert(QStringLiteral("type"), QString::fromLatin1(r.type));
            tile.insert(QStringLiteral("state"), QStringLiteral("ok"));
            return;
        }
    }
    tile.insert(QStringLiteral("state"), QStringLiteral("mixed"));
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
                         const QString &headset, const QString &mcuAfter, const QString &rtxAfter)
{
    auto it = _tiles.find(port);
    if (it == _tiles.end())
        return;
    // A switch that was refused before its first byte (skipped, or unchanged) left the headset
    // as it was found.
    if (job == QLatin1String("switch") && result != QLatin1String("skipped") &&
        headset != QLatin1String("unchanged"))
        take_switched(*it, mcuAfter, rtxAfter);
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
