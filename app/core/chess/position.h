#pragma once

// Board-only rules core behind ChessState: piece placement, side to move, castling rights,
// en passant square and counters, without the histories. Legality is decided here on a
// compact board, so testing a candidate move never copies the game's history lists.

#include <array>
#include <cstdint>

namespace tarvelin::chess_detail {

// One board square: 0 when empty, else (side << 3) | (piece type + 1). Side and type numbers
// follow the order of the public enumerations (white 0, black 1; king 0 .. pawn 5).
using Cell = std::uint8_t;

inline constexpr Cell kEmpty = 0;
inline constexpr int kWhite = 0;
inline constexpr int kBlack = 1;
inline constexpr int kKing = 0;
inline constexpr int kQueen = 1;
inline constexpr int kRook = 2;
inline constexpr int kBishop = 3;
inline constexpr int kKnight = 4;
inline constexpr int kPawn = 5;

constexpr Cell makeCell(int side, int type) {
    return static_cast<Cell>((side << 3) | (type + 1));
}
constexpr int cellSide(Cell cell) {
    return cell >> 3;
}
constexpr int cellType(Cell cell) {
    return (cell & 7) - 1;
}

// Castling right bits.
inline constexpr std::uint8_t kWhiteCastleKing = 1;
inline constexpr std::uint8_t kWhiteCastleQueen = 2;
inline constexpr std::uint8_t kBlackCastleKing = 4;
inline constexpr std::uint8_t kBlackCastleQueen = 8;

inline constexpr std::uint8_t kMoveEnPassant = 1;
inline constexpr std::uint8_t kMoveCastle = 2;

// A move in four bytes; `promotion` is 0 for none, else piece type + 1.
struct Move {
    std::uint8_t from;
    std::uint8_t to;
    std::uint8_t promotion;
    std::uint8_t flags;
};

// Fixed-capacity move list. A piece has at most 27 pseudo moves (a queen in the centre), so no
// board of 64 squares can produce more than 64 * 27 moves for one side.
class MoveList {
public:
    static constexpr int kCapacity = 64 * 27;

    void push(int from, int to, int promotion = 0, int flags = 0) {
        m_moves[m_size++] =
            Move{static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to),
                 static_cast<std::uint8_t>(promotion), static_cast<std::uint8_t>(flags)};
    }
    int size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const Move& operator[](int index) const { return m_moves[index]; }
    const Move* begin() const { return m_moves.data(); }
    const Move* end() const { return m_moves.data() + m_size; }
    void truncate(int size) { m_size = size; }
    void set(int index, const Move& move) { m_moves[index] = move; }

private:
    std::array<Move, kCapacity> m_moves;
    int m_size = 0;
};

struct Position {
    std::array<Cell, 64> cells{};
    std::uint8_t turn = kWhite;
    std::uint8_t castling = 0;
    bool hasEnPassant = false;
    int enPassantSquare = 0; // meaningful only with hasEnPassant; any integer read from outside
    int halfMoveClock = 0;
    int fullMoveNumber = 1;

    // Lowest-numbered square holding a king of `side`, or -1.
    int lowestKing(int side) const;

    // True when a piece of `attacker` attacks `square` (0..63). A slider's ray treats
    // `ignoredSquare` as empty (used to test a king's target with the king lifted off).
    bool isSquareAttacked(int square, int attacker, int ignoredSquare = -1) const;

    // True when the king of `side` is attacked, or when `side` has no king.
    bool isKingInCheck(int side) const;

    // Legal moves of the side to move, in square order then generation order. With
    // `onlySquare` in 0..63 only that square's moves (the same relative order).
    void legalMoves(MoveList& out, int onlySquare = -1) const;

    // Plays a move without validation (there must be a piece on `from`): captures, en passant,
    // promotion, the castling rook, castling rights, en passant square, clocks and the turn.
    void applyUnchecked(const Move& move);

private:
    struct Legality;

    void pseudoMoves(int square, Cell piece, MoveList& out) const;
    void pawnMoves(int square, int side, MoveList& out) const;
    void jumpMoves(int square, int side, const std::uint8_t* targets, int count,
                   MoveList& out) const;
    void slideMoves(int square, int side, int firstDirection, int lastDirection,
                    MoveList& out) const;
    void kingMoves(int square, int side, MoveList& out) const;
    bool rayAttacked(int square, int direction, Cell first, Cell second, int ignoredSquare) const;
    bool isLegal(const Move& move, const Legality& legality) const;
    bool isLegalOnCopy(const Move& move) const;
    void updateCastlingRights(const Move& move, Cell moving, Cell captured);
};

// Number of leaf positions `depth` plies below `position`; every leaf is made with
// applyUnchecked on the legal moves above. Depth 0 (or less) counts the position itself.
std::uint64_t perft(const Position& position, int depth);

} // namespace tarvelin::chess_detail
