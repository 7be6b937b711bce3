#pragma once

#include "server/core/feed.h"
#include "server/core/records.h"
#include "server/core/string_map.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::server {

struct Player {
    PlayerRecord record;       // lastSeen is kept up to date in memory only
    Millis storedLastSeen = 0; // lastSeen as the store has it
    std::string nicknameKey;
    Feed lobby;
};

// The registered players, found by private id, public id or nickname key. At most one player
// holds a nickname key; the caller checks that before put().
class Players {
public:
    Player* find(std::string_view privateId);
    const Player* findPublic(std::string_view publicId) const;
    const Player* findNickname(std::string_view key) const;

    // Adds the player or replaces its record and nickname; its lobby feed stays.
    Player& put(const PlayerRecord& record, const std::string& nicknameKey);
    void remove(std::string_view privateId);

    // Private ids of the players last seen before `cutoff`.
    std::vector<std::string> seenBefore(Millis cutoff) const;
    template <typename Visit> void forEach(Visit visit) {
        for (auto& [id, player] : m_byPrivate)
            visit(player);
    }
    std::size_t size() const { return m_byPrivate.size(); }

private:
    StringMap<Player> m_byPrivate;
    StringMap<Player*> m_byPublic;
    StringMap<Player*> m_byNickname;
};

} // namespace tarvelin::server
