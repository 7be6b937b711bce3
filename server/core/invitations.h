#pragma once

#include "server/core/records.h"
#include "server/core/string_map.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::server {

// The pending invitations, with how many each player has sent and received.
class Invitations {
public:
    const InvitationRecord* find(std::string_view id) const;
    // The pending invitation from one player to another, if any.
    const InvitationRecord* between(std::string_view fromId, std::string_view toId) const;

    void add(const InvitationRecord& invitation);
    void remove(std::string_view id);

    int sentBy(std::string_view playerId) const;
    int receivedBy(std::string_view playerId) const;

    std::vector<InvitationRecord> createdBefore(Millis cutoff) const;
    // Those the player sent or received.
    std::vector<InvitationRecord> involving(std::string_view playerId) const;

private:
    static int count(const StringMap<int>& counts, std::string_view playerId);
    static void change(StringMap<int>& counts, const std::string& playerId, int delta);

    StringMap<InvitationRecord> m_byId;
    StringMap<int> m_sent;
    StringMap<int> m_received;
};

} // namespace tarvelin::server
