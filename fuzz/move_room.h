#pragma once

#include "app/core/chess/reachable_position.h"

namespace tarvelin::fuzz {

// One more move keeps the counters and histories of `game` within whyUnreachable's bounds. The
// game may play one move past them by design (a legal move received after the end is still
// applied), so a position is held to those bounds only when the one before it had this room.
inline bool roomForOneMoreMove(const ChessState& game) {
    return game.halfMoveClock() < kMaxHalfMoveClock && game.fullMoveNumber() < kMaxFullMoveNumber &&
           game.moveHistory().size() < kMaxGamePlies &&
           game.positionHistory().size() < kMaxGamePlies + 1;
}

} // namespace tarvelin::fuzz
