#pragma once

// The standard notations other chess programs read: SAN as the PGN standard writes it (with
// disambiguation, unlike the app's own move list) and FEN. Standard C++ only.

#include "app/core/chess/chess_engine.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin {

// SAN of a legal move in `before`: the piece letter, the origin file, rank or both when another
// piece of the same kind can reach the same square, "x", the target, "=" and the promotion,
// then "#" for mate or "+" for check. Throws InvalidArgumentError for a move that is not legal.
std::string sanOf(const ChessState& before, const ChessMove& move);

// The legal move whose SAN, as sanOf writes it, is `san`; check marks and "!"/"?" annotations
// may follow and are ignored. None for text that names no legal move.
std::optional<ChessMove> moveFromSan(const ChessState& state, std::string_view san);

// The legal move that turns `before` into `after` (same position key), or none.
std::optional<ChessMove> moveBetween(const ChessState& before, const ChessState& after);

// FEN: placement, side to move, castling rights, en passant square, the two counters.
std::string toFen(const ChessState& state);

} // namespace tarvelin
