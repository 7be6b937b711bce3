/*
 * Keeps each player once, in the map by private id, and points to it from two more maps, one by
 * public id and one by nickname key. put() and remove() change all three maps together. The
 * pointers stay valid while other players are added, because a std::unordered_map never moves its
 * elements when it rehashes.
 */
#include "server/core/players.h"

namespace tarvelin::server {

namespace {

// Both index maps hold pointers, so a missing key gives nullptr and a found key gives the stored
// pointer.
template <typename Map> auto found(Map& map, std::string_view key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
}

} // namespace

Player* Players::find(std::string_view privateId) {
    const auto it = m_byPrivate.find(privateId);
    return it == m_byPrivate.end() ? nullptr : &it->second;
}

const Player* Players::findPublic(std::string_view publicId) const {
    return found(m_byPublic, publicId);
}

const Player* Players::findNickname(std::string_view key) const {
    return found(m_byNickname, key);
}

Player& Players::put(const PlayerRecord& record, const std::string& nicknameKey) {
    auto [it, added] = m_byPrivate.try_emplace(record.privateId);
    Player& player = it->second;
    // When a record is replaced, its old nickname key is dropped first so it no longer points at
    // this player; an unchanged key is erased here and put back below.
    if (!added)
        m_byNickname.erase(player.nicknameKey);
    player.record = record;
    player.nicknameKey = nicknameKey;
    m_byPublic[record.publicId] = &player;
    m_byNickname[nicknameKey] = &player;
    return player;
}

void Players::remove(std::string_view privateId) {
    const auto it = m_byPrivate.find(privateId);
    if (it == m_byPrivate.end())
        return;
    // The index entries are erased while the record still names their keys, and the player itself
    // goes last.
    m_byPublic.erase(it->second.record.publicId);
    m_byNickname.erase(it->second.nicknameKey);
    m_byPrivate.erase(it);
}

std::vector<std::string> Players::seenBefore(Millis cutoff) const {
    std::vector<std::string> ids;
    for (const auto& [id, player] : m_byPrivate) {
        if (player.record.lastSeen < cutoff)
            ids.push_back(id);
    }
    return ids;
}

} // namespace tarvelin::server
