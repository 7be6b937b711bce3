#pragma once

#include "server/core/feed.h"
#include "server/core/records.h"
#include "server/core/string_map.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::server {

struct Game {
    GameRecord record;
    Millis lastActive = 0; // the last request of either player to this game
    Feed toWhite;          // what black sent, for white to read
    Feed toBlack;

    bool isWhite(std::string_view playerId) const { return record.whiteId == playerId; }
    bool isPlayer(std::string_view playerId) const {
        return record.whiteId == playerId || record.blackId == playerId;
    }
    bool hasLeft(std::string_view playerId) const {
        return isWhite(playerId) ? record.whiteLeft : record.blackLeft;
    }
    Feed& feedOf(std::string_view playerId) { return isWhite(playerId) ? toWhite : toBlack; }
    Feed& feedOfOpponent(std::string_view playerId) {
        return isWhite(playerId) ? toBlack : toWhite;
    }
};

// The games still open, with how many each player is in.
class Games {
public:
    Game* find(std::string_view id);
    Game& add(const GameRecord& record, Millis now);
    void remove(std::string_view id);

    int openFor(std::string_view playerId) const;
    std::vector<std::string> idleSince(Millis cutoff) const;

private:
    void change(const std::string& playerId, int delta);

    StringMap<Game> m_byId;
    StringMap<int> m_open;
};

} // namespace tarvelin::server
