#pragma once

#include "server/core/clock.h"

#include <cstddef>

namespace tarvelin::server {

// How long things are kept and how much may pile up.
struct Policy {
    Millis invitationLifetime = 10 * 60'000;          // unanswered invitations
    Millis lobbyEntryLifetime = 10 * 60'000;          // unread lobby entries
    Millis idleGameLifetime = 2 * 3600'000;           // games nobody polls or sends to
    Millis idlePlayerLifetime = 30LL * 24 * 3600'000; // players not seen (frees their nickname)
    std::size_t lobbyFeedEntries = 200;               // the oldest unread entries go beyond this
    std::size_t gameFeedEntries = 256;                // unread messages before sends are refused
    std::size_t messageBytes = 64 * 1024;             // one game message as JSON text
    std::size_t modeBytes = 2048;                     // the "mode" object of an invitation
    int invitationsSent = 10;                         // pending, per inviter
    int invitationsReceived = 50;                     // pending, per invitee
    int openGames = 16;                               // per player
    std::size_t players = 500'000;
};

} // namespace tarvelin::server
