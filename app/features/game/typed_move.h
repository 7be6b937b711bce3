#pragma once

#include "app/core/chess/chess_engine.h"

#include <QString>
#include <optional>

namespace tarvelin {

// A move the player typed, resolved in the position it is typed in: the piece on `from` goes
// to `to` (the king's two-square step for castling).
struct TypedMove {
    int from = 0;
    int to = 0;
    // The piece a pawn becomes; none when the text names none, and then a pawn reaching the
    // last row is promoted as a dropped one is.
    std::optional<PieceType> promotion;
    bool operator==(const TypedMove&) const = default;
};

// The longest text read as a move ("Qh4xe1=Q+" and "e7-e8=Q#" fit).
inline constexpr qsizetype TypedMoveMaxLength = 12;

// The move a typed text names in `state` for the side to move, or why it names none.
struct TypedMoveReading {
    std::optional<TypedMove> move;
    // Set exactly when there is no move: a Russian sentence for the player.
    QString problem;
};

// Reads what a player types as a move: coordinates ("e2e4", "e2-e4", "e7e8q", "e7e8=Q") or
// algebraic notation ("Nf3", "exd5", "O-O", "0-0-0", "e8=Q"), with optional check marks and
// annotations. The notation is read leniently: a piece that names one legal move is enough
// ("Nbd2" where "Nd2" would do, "ed5", "e8Q"); lower-case k, q, r and n name pieces (b is a
// file). The text names a move only when exactly one piece can make it; otherwise the problem
// says whether the text is unreadable, the move impossible or which pieces it could mean.
// Texts longer than TypedMoveMaxLength after trimming are unreadable. Never throws.
TypedMoveReading readTypedMove(const ChessState& state, const QString& text);

} // namespace tarvelin
