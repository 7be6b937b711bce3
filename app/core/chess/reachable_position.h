#pragma once

// What a position received from elsewhere must satisfy before the app plays on it: the checks
// that rule out a board no game from the start position can reach, and bounds on its counters
// and histories. Standard C++ only.

#include "app/core/chess/chess_engine.h"

#include <cstddef>
#include <optional>
#include <string>

namespace tarvelin {

// The automatic fifty-move rule ends every game before 6,000 moves; longer histories are not
// from a game.
inline constexpr std::size_t kMaxGamePlies = 12'000;
// The largest half-move clock (the fifty-move draw comes at 100) and full-move number a game
// reaches.
inline constexpr int kMaxHalfMoveClock = 100;
inline constexpr int kMaxFullMoveNumber = static_cast<int>(kMaxGamePlies / 2) + 1;

// Why `state` cannot arise in a game, or none when nothing rules it out. A position is ruled
// out when a side has not exactly one king, a pawn stands on the first or last rank, the side
// that is not to move is in check, a castling right lacks its king or rook on the home square,
// the en passant square is not the square a pawn of the side that just moved skipped, the
// half-move clock is outside 0..100, the full-move number outside 1..6001, or a history is
// longer than kMaxGamePlies (plus the start position) or holds an entry longer than any key or
// notation the rules write. Cost: linear in the histories.
std::optional<std::string> whyUnreachable(const ChessState& state);

} // namespace tarvelin
