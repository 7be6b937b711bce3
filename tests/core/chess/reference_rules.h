#pragma once

// A deliberately plain model of the rules, used as the oracle in differential tests: every
// candidate move is tried on a full copy of the position and the mover's lowest-numbered king
// is looked up afterwards, with row/column walks and no precomputed tables. It shares no code
// with the engine beyond the public value types.

#include "app/core/chess/chess_engine.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvelin::test {

struct ReferencePosition {
    ChessBoard board;
    Side turn = Side::white;
    bool whiteCastleKing = true;
    bool whiteCastleQueen = true;
    bool blackCastleKing = true;
    bool blackCastleQueen = true;
    std::optional<int> enPassantSquare;
    int halfMoveClock = 0;
    int fullMoveNumber = 1;

    ChessState toState() const;

    std::vector<ChessMove> legalMoves() const;
    bool isSquareAttacked(int square, Side attacker) const;
    bool isKingInCheck(Side side) const;
    void apply(const ChessMove& move);
    // Short algebraic notation of a legal move, with the check or mate suffix.
    std::string notation(const ChessMove& move) const;
    // Outcome without repetitions (the model keeps no history).
    GameOutcome outcome() const;
};

} // namespace tarvelin::test
