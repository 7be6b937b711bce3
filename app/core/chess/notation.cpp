/*
 * Converts between moves and standard chess text: SAN for one move, SAN back to a move, the move
 * linking two states, and FEN for a state. sanOf and moveFromSan share sanBody, so parsing accepts
 * exactly the text that writing produces, minus trailing marks. Each function works from the
 * state's legal moves and plays candidates only on copies, so the given state is never changed.
 */
#include "app/core/chess/notation.h"

#include "platform/base/errors.h"

#include <algorithm>

namespace tarvelin {

namespace {

// Indexed by PieceType's integer value, so the letters must keep the enumeration's order; sanBody
// never writes the pawn letter.
constexpr char kLetters[] = "KQRBNP";

char letterOf(PieceType type) {
    return kLetters[static_cast<int>(type)];
}

// SAN without the check mark; `legal` are the legal moves of `before`.
std::string sanBody(const ChessState& before, const ChessMove& move,
                    const std::vector<ChessMove>& legal) {
    if (move.isCastle)
        return colOf(move.to) == 6 ? "O-O" : "O-O-O";
    // The piece on move.from is dereferenced unchecked; both callers pass only moves taken from
    // `legal`, which start on an occupied square.
    const PieceType type = before.pieceAt(move.from)->type;
    // An en passant target square is empty, so the flag is needed to mark that capture.
    const bool capture = before.pieceAt(move.to).has_value() || move.isEnPassant;
    const std::string from = squareName(move.from);
    std::string text;
    if (type == PieceType::pawn) {
        // A pawn capture names its origin file, e.g. a pawn on e4 taking on d5 gives "exd5".
        if (capture)
            text += from[0];
    } else {
        text += letterOf(type);
        bool rivals = false;
        bool sameFile = false;
        bool sameRank = false;
        // Finds other legal moves of the same piece type to the same target and records whether
        // any of them shares the mover's file or rank.
        for (const ChessMove& other : legal) {
            if (other.to != move.to || other.from == move.from ||
                before.pieceAt(other.from)->type != type)
                continue;
            rivals = true;
            sameFile = sameFile || colOf(other.from) == colOf(move.from);
            sameRank = sameRank || rowOf(other.from) == rowOf(move.from);
        }
        // The file when it tells the pieces apart, else the rank, else both.
        if (rivals && (!sameFile || sameRank))
            text += from[0];
        // Example: queens on a1, a5 and c1 can all reach a3; for the a1 queen, a5 shares its file
        // and c1 its rank, so both are added and the result is "Qa1a3". With only rooks on a1 and
        // a5, the file is shared but not the rank, giving "R1a3".
        if (sameFile)
            text += from[1];
    }
    if (capture)
        text += 'x';
    text += squareName(move.to);
    if (move.promotion) {
        text += '=';
        text += letterOf(*move.promotion);
    }
    return text;
}

} // namespace

// Membership is checked first because sanBody trusts that the move is legal. The mark comes from a
// copy after the move: check on the side then to move, and mate when it also has no legal moves.
std::string sanOf(const ChessState& before, const ChessMove& move) {
    const std::vector<ChessMove> legal = before.legalMoves();
    if (std::find(legal.begin(), legal.end(), move) == legal.end())
        throw InvalidArgumentError("move " + squareName(move.from) + squareName(move.to) +
                                   " is not legal here");
    std::string text = sanBody(before, move, legal);
    ChessState after = before.copy();
    after.makeMove(move);
    if (after.isCurrentKingInCheck())
        text += after.legalMoves().empty() ? '#' : '+';
    return text;
}

std::optional<ChessMove> moveFromSan(const ChessState& state, std::string_view san) {
    // Strips any trailing run of + # ! ? characters, so "e4!?" compares as "e4". Text made only of
    // such marks leaves an empty body, which no move matches.
    const std::size_t end = san.find_last_not_of("+#!?");
    const std::string_view body = san.substr(0, end == std::string_view::npos ? 0 : end + 1);
    const std::vector<ChessMove> legal = state.legalMoves();
    // The first legal move whose sanBody equals the text exactly wins; other spellings, such as
    // 0-0 or missing disambiguation, give none.
    for (const ChessMove& move : legal) {
        if (sanBody(state, move, legal) == body)
            return move;
    }
    return std::nullopt;
}

// Returns the first move, in legalMoves order, whose resulting position key equals that of
// `after`.
std::optional<ChessMove> moveBetween(const ChessState& before, const ChessState& after) {
    const std::string target = after.positionKey();
    for (const ChessMove& move : before.legalMoves()) {
        ChessState next = before.copy();
        next.makeMove(move);
        if (next.positionKey() == target)
            return move;
    }
    return std::nullopt;
}

std::string toFen(const ChessState& state) {
    std::string text;
    // Row 0 is rank 8, so rows are written in FEN's top-to-bottom order; runs of empty squares
    // become a digit, flushed before each piece and at row end.
    for (int row = 0; row < 8; ++row) {
        int gap = 0;
        for (int col = 0; col < 8; ++col) {
            const auto piece = state.pieceAt(row * 8 + col);
            if (!piece) {
                ++gap;
                continue;
            }
            if (gap > 0)
                text += std::to_string(gap);
            gap = 0;
            text += piece->fen();
        }
        if (gap > 0)
            text += std::to_string(gap);
        if (row < 7)
            text += '/';
    }
    text += state.turn() == Side::white ? " w " : " b ";
    std::string castling;
    if (state.whiteCastleKing())
        castling += 'K';
    if (state.whiteCastleQueen())
        castling += 'Q';
    if (state.blackCastleKing())
        castling += 'k';
    if (state.blackCastleQueen())
        castling += 'q';
    text += castling.empty() ? "-" : castling;
    text += ' ';
    const auto enPassant = state.enPassantSquare();
    text += enPassant ? squareName(*enPassant) : "-";
    text +=
        ' ' + std::to_string(state.halfMoveClock()) + ' ' + std::to_string(state.fullMoveNumber());
    return text;
}

} // namespace tarvelin
