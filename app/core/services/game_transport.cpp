#include "app/core/services/game_transport.h"

namespace tarvelin {

QString nearbyEventTypeName(NearbyEventType type) {
    switch (type) {
    case NearbyEventType::peerFound:
        return QStringLiteral("peerFound");
    case NearbyEventType::peerLost:
        return QStringLiteral("peerLost");
    case NearbyEventType::connected:
        return QStringLiteral("connected");
    case NearbyEventType::disconnected:
        return QStringLiteral("disconnected");
    case NearbyEventType::message:
        return QStringLiteral("message");
    case NearbyEventType::error:
        return QStringLiteral("error");
    case NearbyEventType::status:
        break;
    }
    return QStringLiteral("status");
}

NearbyPeer NearbyPeer::fromJson(const Json& map) {
    json::asObject(map, "peer");
    NearbyPeer peer;
    peer.id = QString::fromStdString(json::readString(map, "id"));
    const QString name = QString::fromStdString(json::readStringOr(map, "name", ""));
    peer.name = name.trimmed().isEmpty() ? QStringLiteral("Игрок рядом") : name;
    return peer;
}

} // namespace tarvelin
