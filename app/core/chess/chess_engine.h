#pragma once

// The chess rules of the app: positions, legal moves and their application, position keys,
// outcomes with the automatic draws, move notation and the JSON forms of positions, moves and
// pieces. Standard C++ only, so benchmarks and fuzzers can use it without Qt.
//
// Squares are integers 0..63: index = row * 8 + column, column 0..7 is the file a..h, row 0 is
// the 8th rank (a8 = 0, h8 = 7) and row 7 the 1st rank (a1 = 56, e1 = 60, h1 = 63). White pawns
// move toward row 0.

#include "app/core/chess/position.h"
#include "platform/base/json.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin {

enum class Side : std::uint8_t { white, black };

enum class PieceType : std::uint8_t { king, queen, rook, bishop, knight, pawn };

enum class GameOutcome {
    playing,
    whiteCheckmate, // black is to move, in check, without a legal move
    blackCheckmate, // white is to move, in check, without a legal move
    stalemate,
    insufficientMaterial,
    fiftyMoveRule,
    threefoldRepetition,
};

// Value names as written into keys and JSON ("white", "queen", "whiteCheckmate").
std::string_view sideName(Side side);
std::string_view pieceTypeName(PieceType type);
std::string_view gameOutcomeName(GameOutcome outcome);
// The value with that exact (case-sensitive) name, or none.
std::optional<Side> sideFromName(std::string_view name);
std::optional<PieceType> pieceTypeFromName(std::string_view name);

constexpr Side opposite(Side side) {
    return side == Side::white ? Side::black : Side::white;
}

constexpr int rowOf(int square) {
    return square / 8;
}
constexpr int colOf(int square) {
    return square & 7;
}
// File letter and rank digit: 0 -> "a8", 60 -> "e1".
std::string squareName(int square);

// A piece is a plain value; a promotion places a new one.
struct Piece {
    Side side;
    PieceType type;

    // "K", "Q", "R", "B", "N", "P" for white; lower case for black.
    std::string fen() const;

    // {"side": ..., "type": ...}
    Json toJson() const;
    // Throws FormatError on a missing key, a non-text value or an unknown value name.
    static Piece fromJson(const Json& json);

    friend bool operator==(const Piece&, const Piece&) = default;
};

struct ChessMove {
    int from = 0;
    int to = 0;                         // for castling the king's g- or c-file square
    std::optional<PieceType> promotion; // only on a pawn move onto the last row
    bool isEnPassant = false;
    bool isCastle = false;

    // {"from", "to", "promotion" (name or null), "isEnPassant", "isCastle"}
    Json toJson() const;
    // "from" and "to" are required integers; a missing or null "promotion" means none, the flags
    // default to false. Throws FormatError otherwise.
    static ChessMove fromJson(const Json& json);

    // Move lookup depends on this exact equality: a move is accepted only with the same flags
    // the generator gives it.
    friend bool operator==(const ChessMove&, const ChessMove&) = default;
};

// The 64 squares of a board, index = square.
using ChessBoard = std::array<std::optional<Piece>, 64>;

// The optional fields of a position, with the defaults of a fresh game.
struct ChessStateOptions {
    Side turn = Side::white;
    bool whiteCastleKing = true;
    bool whiteCastleQueen = true;
    bool blackCastleKing = true;
    bool blackCastleQueen = true;
    std::optional<int> enPassantSquare;
    int halfMoveClock = 0;
    int fullMoveNumber = 1;
    std::vector<std::string> positionHistory;
    std::vector<std::string> moveHistory;
};

// A position with its history. It changes only through makeMove; copies are independent.
// The board may hold any number of kings: a side without a king counts as in check and has
// no legal move.
class ChessState {
public:
    explicit ChessState(const ChessBoard& board, ChessStateOptions options = {});

    // The standard start position, its key already in the position history.
    static ChessState initial();

    ChessState copy() const { return *this; }

    ChessBoard board() const;
    // The piece on a square; none for an empty square or a number outside 0..63.
    std::optional<Piece> pieceAt(int square) const;
    Side turn() const { return static_cast<Side>(m_position.turn); }
    bool whiteCastleKing() const { return m_position.castling & chess_detail::kWhiteCastleKing; }
    bool whiteCastleQueen() const { return m_position.castling & chess_detail::kWhiteCastleQueen; }
    bool blackCastleKing() const { return m_position.castling & chess_detail::kBlackCastleKing; }
    bool blackCastleQueen() const { return m_position.castling & chess_detail::kBlackCastleQueen; }
    // The square a pawn skipped with a double step on the move just made.
    std::optional<int> enPassantSquare() const;
    int halfMoveClock() const { return m_position.halfMoveClock; }
    int fullMoveNumber() const { return m_position.fullMoveNumber; }
    // Keys of the positions reached, the first being the start position.
    const std::vector<std::string>& positionHistory() const { return m_positionHistory; }
    // Notation of each move made, in order.
    const std::vector<std::string>& moveHistory() const { return m_moveHistory; }

    // All legal moves of the side to move: by square 0..63, then in generation order (pawn:
    // step or its promotions queen, rook, bishop, knight, double step, capture to the lower then
    // the higher column; king: steps, then king-side, then queen-side castling).
    std::vector<ChessMove> legalMoves() const;
    // The legal moves leaving `square`, in the same relative order.
    std::vector<ChessMove> legalMovesFrom(int square) const;

    // Whether a piece of `attacker` attacks `square`, whatever stands there and whoever is to
    // move. Throws InvalidArgumentError for a number outside 0..63.
    bool isSquareAttacked(int square, Side attacker) const;
    // The lowest-numbered king of `side` is attacked, or `side` has no king.
    bool isKingInCheck(Side side) const;
    bool isCurrentKingInCheck() const;

    // Plays the move if it equals a legal move in all five fields, appending the new position's
    // key and the move's notation to the histories. Returns false and changes nothing otherwise.
    bool makeMove(const ChessMove& move);

    GameOutcome outcome() const;

    // "<64 board letters or dots> <white|black> <KQkq or -> <en passant square or ->".
    std::string positionKey() const;

    // Leaf positions of the legal-move tree `depth` plies deep (every leaf is made); checks and
    // measures the move generator.
    std::uint64_t perft(int depth) const;

    Json toJson() const;
    // Requires every key with its type ("enPassantSquare" may be null or missing) and a board of
    // exactly 64 entries. Throws FormatError and builds nothing otherwise.
    static ChessState fromJson(const Json& json);

private:
    // Short algebraic notation without the check suffix, on the position before the move.
    std::string notationBeforeMove(const chess_detail::Move& move) const;
    bool insufficientMaterial() const;
    void applyUnchecked(const chess_detail::Move& move, bool record);
    void recordPosition(std::string key);
    int countInHistory(const std::string& key) const;

    chess_detail::Position m_position;
    std::vector<std::string> m_positionHistory;
    std::vector<std::string> m_moveHistory;
    // Hash of each position history entry, so repetitions are counted without comparing texts.
    std::vector<std::size_t> m_positionHashes;
};

} // namespace tarvelin

template <> struct std::hash<tarvelin::ChessMove> {
    std::size_t operator()(const tarvelin::ChessMove& move) const noexcept;
};
