/*
 * Keeps the open games by id and, in step with them, a count of open games per player: add raises
 * both players' counts, remove lowers them, and openFor reads a count, giving 0 for a player in
 * none.
 */
#include "server/core/games.h"

namespace tarvelin::server {

Game* Games::find(std::string_view id) {
    const auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : &it->second;
}

Game& Games::add(const GameRecord& record, Millis now) {
    // operator[] creates the game when the id is new, and the whole record is then copied over it.
    Game& game = m_byId[record.id];
    game.record = record;
    game.lastActive = now;
    change(record.whiteId, 1);
    change(record.blackId, 1);
    return game;
}

void Games::remove(std::string_view id) {
    const auto it = m_byId.find(id);
    if (it == m_byId.end())
        return;
    change(it->second.record.whiteId, -1);
    change(it->second.record.blackId, -1);
    m_byId.erase(it);
}

int Games::openFor(std::string_view playerId) const {
    const auto it = m_open.find(playerId);
    return it == m_open.end() ? 0 : it->second;
}

std::vector<std::string> Games::idleSince(Millis cutoff) const {
    std::vector<std::string> ids;
    for (const auto& [id, game] : m_byId) {
        if (game.lastActive < cutoff)
            ids.push_back(id);
    }
    return ids;
}

void Games::change(const std::string& playerId, int delta) {
    // A count that reaches zero is erased, so m_open only holds players who still have open games.
    const int now = (m_open[playerId] += delta);
    if (now == 0)
        m_open.erase(playerId);
}

} // namespace tarvelin::server
