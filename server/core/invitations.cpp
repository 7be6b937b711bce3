/*
 * Holds the pending invitations by id, with counts of sent and received invitations per player
 * that add and remove keep in step. The counts let between and involving answer "none" at once;
 * otherwise they walk every invitation.
 */
#include "server/core/invitations.h"

namespace tarvelin::server {

const InvitationRecord* Invitations::find(std::string_view id) const {
    const auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : &it->second;
}

const InvitationRecord* Invitations::between(std::string_view fromId, std::string_view toId) const {
    // A sender with no pending invitations cannot have one to toId, so the linear scan is skipped.
    if (count(m_sent, fromId) == 0)
        return nullptr;
    for (const auto& [id, invitation] : m_byId) {
        if (invitation.fromId == fromId && invitation.toId == toId)
            return &invitation;
    }
    return nullptr;
}

void Invitations::add(const InvitationRecord& invitation) {
    m_byId[invitation.id] = invitation;
    change(m_sent, invitation.fromId, 1);
    change(m_received, invitation.toId, 1);
}

void Invitations::remove(std::string_view id) {
    const auto it = m_byId.find(id);
    if (it == m_byId.end())
        return;
    change(m_sent, it->second.fromId, -1);
    change(m_received, it->second.toId, -1);
    m_byId.erase(it);
}

int Invitations::sentBy(std::string_view playerId) const {
    return count(m_sent, playerId);
}

int Invitations::receivedBy(std::string_view playerId) const {
    return count(m_received, playerId);
}

std::vector<InvitationRecord> Invitations::createdBefore(Millis cutoff) const {
    std::vector<InvitationRecord> old;
    for (const auto& [id, invitation] : m_byId) {
        // The comparison is strict, so an invitation created exactly at cutoff is not returned.
        if (invitation.createdAt < cutoff)
            old.push_back(invitation);
    }
    return old;
}

std::vector<InvitationRecord> Invitations::involving(std::string_view playerId) const {
    std::vector<InvitationRecord> found;
    // This is the same shortcut as in between, applied to both counts: a player with neither kind
    // skips the scan.
    if (count(m_sent, playerId) == 0 && count(m_received, playerId) == 0)
        return found;
    for (const auto& [id, invitation] : m_byId) {
        if (invitation.fromId == playerId || invitation.toId == playerId)
            found.push_back(invitation);
    }
    return found;
}

// A player who has no entry reads as 0.
int Invitations::count(const StringMap<int>& counts, std::string_view playerId) {
    const auto it = counts.find(playerId);
    return it == counts.end() ? 0 : it->second;
}

void Invitations::change(StringMap<int>& counts, const std::string& playerId, int delta) {
    // An entry that reaches zero is erased, so each map lists only players with at least one
    // pending invitation.
    const int now = (counts[playerId] += delta);
    if (now == 0)
        counts.erase(playerId);
}

} // namespace tarvelin::server
