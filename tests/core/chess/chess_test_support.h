#pragma once

// Test-side helpers: positions from FEN text and moves from coordinate text ("e2e4", "e7e8q").

#include "app/core/chess/chess_engine.h"

#include <string>
#include <string_view>

namespace tarvelin::test {

// A ChessState from FEN text (placement, side, castling, en passant, and optionally the two
// counters). The histories start empty. Throws std::invalid_argument on malformed text.
ChessState stateFromFen(std::string_view fen);

// FEN text of the position: placement, side, castling, en passant square, the two counters.
std::string fenOf(const ChessState& state);

// "e2e4"; a promotion appends the lower-case letter ("e7e8q").
std::string coordinates(const ChessMove& move);

// The legal move written as coordinates, flags as the generator gives them. Throws
// std::invalid_argument when there is none.
ChessMove legalMove(const ChessState& state, std::string_view coordinates);

// Plays the moves (coordinates separated by spaces) with makeMove; throws on an illegal one.
void play(ChessState& state, std::string_view moves);

// All legal moves as coordinates separated by spaces, in the engine's order.
std::string movesText(const std::vector<ChessMove>& moves);

} // namespace tarvelin::test
