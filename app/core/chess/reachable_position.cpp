/*
 * Checks a ChessState for conditions that rule it out as a position reached in play and describes
 * the first one found, or returns none. whyUnreachable runs the checks in a fixed order (history
 * bounds, kings and pawns, castling rights, en passant square), so the reported problem depends on
 * that order.
 */
#include "app/core/chess/reachable_position.h"

#include <array>

namespace tarvelin {

namespace {

// A position key is 64 board letters, the side, the castling rights and the en passant square
// (at most 78 characters); a move's notation at most 7 ("exd8=Q+").
constexpr std::size_t kMaxKeyLength = 80;
constexpr std::size_t kMaxNotationLength = 8;

bool holds(const ChessState& state, int square, Side side, PieceType type) {
    return state.pieceAt(square) == Piece{side, type};
}

// A pawn on the first or last row is reported as soon as it is met, ahead of king counts. The
// check test comes last, after each side is known to have exactly one king.
std::optional<std::string> kingsProblem(const ChessState& state) {
    std::array<int, 2> kings{};
    for (int square = 0; square < 64; ++square) {
        const std::optional<Piece> piece = state.pieceAt(square);
        if (!piece)
            continue;
        if (piece->type == PieceType::king)
            ++kings[static_cast<int>(piece->side)];
        const int row = rowOf(square);
        if (piece->type == PieceType::pawn && (row == 0 || row == 7))
            return "a pawn on " + squareName(square);
    }
    for (Side side : {Side::white, Side::black}) {
        if (kings[static_cast<int>(side)] != 1)
            return std::string(sideName(side)) + " has " +
                   std::to_string(kings[static_cast<int>(side)]) + " kings";
    }
    if (state.isKingInCheck(opposite(state.turn())))
        return "the side not to move is in check";
    return std::nullopt;
}

std::optional<std::string> castlingProblem(const ChessState& state) {
    struct Right {
        bool granted;
        Side side;
        int king;
        int rook;
    };
    // Each right needs its king on e1 (60) or e8 (4) and its rook on the matching corner: h1 63,
    // a1 56, h8 7, a8 0.
    const std::array<Right, 4> rights{{
        {state.whiteCastleKing(), Side::white, 60, 63},
        {state.whiteCastleQueen(), Side::white, 60, 56},
        {state.blackCastleKing(), Side::black, 4, 7},
        {state.blackCastleQueen(), Side::black, 4, 0},
    }};
    for (const Right& right : rights) {
        if (right.granted && (!holds(state, right.king, right.side, PieceType::king) ||
                              !holds(state, right.rook, right.side, PieceType::rook)))
            return "a castling right without its king and rook at home";
    }
    return std::nullopt;
}

// The square skipped by the double step just made: on the third rank of the side that moved,
// empty, with that side's pawn in front of it and its start square empty.
std::optional<std::string> enPassantProblem(const ChessState& state) {
    const std::optional<int> square = state.enPassantSquare();
    if (!square)
        return std::nullopt;
    // The side that made the double step is the one not to move.
    const Side mover = opposite(state.turn());
    const int forward = mover == Side::white ? -8 : 8;
    const int row = mover == Side::white ? 5 : 2;
    // The range test comes first so the later board lookups stay on the board. Example: after
    // White's e2-e4, the square is e3 (44): row 5, empty, with e2 (52) empty and a white pawn on
    // e4 (36).
    if (*square < 0 || *square > 63 || rowOf(*square) != row || state.pieceAt(*square) ||
        state.pieceAt(*square - forward) ||
        !holds(state, *square + forward, mover, PieceType::pawn))
        return "an en passant square no double step left";
    return std::nullopt;
}

std::optional<std::string> historyProblem(const ChessState& state) {
    if (state.halfMoveClock() < 0 || state.halfMoveClock() > kMaxHalfMoveClock)
        return "half-move clock out of range";
    if (state.fullMoveNumber() < 1 || state.fullMoveNumber() > kMaxFullMoveNumber)
        return "full-move number out of range";
    // The position history may hold one entry more than the ply limit allows for moves.
    if (state.moveHistory().size() > kMaxGamePlies ||
        state.positionHistory().size() > kMaxGamePlies + 1)
        return "history longer than any game";
    for (const std::string& notation : state.moveHistory()) {
        if (notation.size() > kMaxNotationLength)
            return "a move notation too long";
    }
    for (const std::string& key : state.positionHistory()) {
        if (key.size() > kMaxKeyLength)
            return "a position key too long";
    }
    return std::nullopt;
}

} // namespace

// History bounds are checked first, then kings and pawns, so castling and en passant checks always
// see a board with one king per side.
std::optional<std::string> whyUnreachable(const ChessState& state) {
    if (std::optional<std::string> problem = historyProblem(state))
        return problem;
    if (std::optional<std::string> problem = kingsProblem(state))
        return problem;
    if (std::optional<std::string> problem = castlingProblem(state))
        return problem;
    return enPassantProblem(state);
}

} // namespace tarvelin
