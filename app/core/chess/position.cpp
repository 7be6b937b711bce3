/*
 * Implements the board rules on a 64-byte board. Compile-time tables of knight and king targets,
 * sliding rays, pawn attackers, ray directions and castling corners feed pseudo-move generation
 * and attack tests. legalMoves builds a Legality summary once per position (king square, check,
 * pins) and uses it to accept most candidates directly, playing the rest on a copy. applyUnchecked
 * advances the position, and perft counts leaves by combining both.
 */
#include "app/core/chess/position.h"

#include <climits>
#include <cstring>

namespace tarvelin::chess_detail {

namespace {

// Directions 0..3 are the diagonals (-1,-1), (-1,+1), (+1,-1), (+1,+1); 4..7 the straight lines
// (-1,0), (+1,0), (0,-1), (0,+1). A queen walks all eight in this order, a bishop 0..3, a rook
// 4..7: the order decides the order of the generated moves.
constexpr int kDirections[8][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1},
                                   {-1, 0},  {1, 0},  {0, -1}, {0, 1}};
constexpr int kKnightOffsets[8][2] = {{-2, -1}, {-2, 1}, {-1, -2}, {-1, 2},
                                      {1, -2},  {1, 2},  {2, -1},  {2, 1}};
constexpr int kKingOffsets[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1},
                                    {0, 1},   {1, -1}, {1, 0},  {1, 1}};

constexpr bool inside(int row, int col) {
    return row >= 0 && row < 8 && col >= 0 && col < 8;
}

// Squares are row * 8 + col, with row 0 holding a8 (square 0) through h8 and row 7 holding a1
// through h1 (squares 56..63).
struct Tables {
    // Targets of a knight / king on each square that lie on the board, in offset order.
    std::uint8_t knight[64][8];
    // A corner knight has 2 targets and a central one 8; only the first count entries of each row
    // are meaningful.
    std::uint8_t knightCount[64];
    std::uint8_t king[64][8];
    std::uint8_t kingCount[64];
    // The squares walked from each square in each direction, nearest first.
    std::uint8_t ray[64][8][7];
    // Example: square 0 (a8) has length 7 in direction 3 (+1,+1), reaching h1 at 63, and length 0
    // in every direction with a row step of -1.
    std::uint8_t rayLength[64][8];
    // Squares from which a pawn of a side attacks a square.
    std::uint8_t pawnAttackers[2][64][2];
    std::uint8_t pawnAttackerCount[2][64];
    // Direction index leading from the first square to the second, or -1.
    std::int8_t direction[64][64];
    // Castling right tied to a corner square (h1, a1, h8, a8), else 0.
    std::uint8_t cornerRight[64];
};

constexpr Tables makeTables() {
    Tables t{};
    for (int square = 0; square < 64; ++square) {
        const int row = square / 8;
        const int col = square % 8;
        for (const auto& offset : kKnightOffsets) {
            if (inside(row + offset[0], col + offset[1]))
                t.knight[square][t.knightCount[square]++] =
                    static_cast<std::uint8_t>((row + offset[0]) * 8 + col + offset[1]);
        }
        for (const auto& offset : kKingOffsets) {
            if (inside(row + offset[0], col + offset[1]))
                t.king[square][t.kingCount[square]++] =
                    static_cast<std::uint8_t>((row + offset[0]) * 8 + col + offset[1]);
        }
        for (int d = 0; d < 8; ++d) {
            int r = row + kDirections[d][0];
            int c = col + kDirections[d][1];
            while (inside(r, c)) {
                t.ray[square][d][t.rayLength[square][d]++] = static_cast<std::uint8_t>(r * 8 + c);
                t.direction[square][r * 8 + c] = static_cast<std::int8_t>(d);
                r += kDirections[d][0];
                c += kDirections[d][1];
            }
        }
        // Squares no ray reaches are reset to -1 here, since the zero-initialised table would
        // otherwise read as direction 0; a square's entry for itself is also -1.
        for (int other = 0; other < 64; ++other) {
            bool onRay = false;
            for (int d = 0; d < 8; ++d) {
                for (int i = 0; i < t.rayLength[square][d]; ++i)
                    onRay = onRay || t.ray[square][d][i] == other;
            }
            if (!onRay)
                t.direction[square][other] = -1;
        }
        // A white pawn one row below (row + 1) attacks the square; a black one from row - 1.
        for (int side = 0; side < 2; ++side) {
            // Example: white pawns move toward row 0, so a white pawn attacks e4 (36) from row 5,
            // that is from 43 (d3) or 45 (f3).
            const int fromRow = row + (side == kWhite ? 1 : -1);
            for (int dc : {-1, 1}) {
                if (inside(fromRow, col + dc))
                    t.pawnAttackers[side][square][t.pawnAttackerCount[side][square]++] =
                        static_cast<std::uint8_t>(fromRow * 8 + col + dc);
            }
        }
    }
    // Moving a rook from, or capturing a rook on, one of these squares clears the matching bit in
    // updateCastlingRights; every other square maps to 0 and clears nothing.
    t.cornerRight[63] = kWhiteCastleKing;
    t.cornerRight[56] = kWhiteCastleQueen;
    t.cornerRight[7] = kBlackCastleKing;
    t.cornerRight[0] = kBlackCastleQueen;
    return t;
}

constexpr Tables kTables = makeTables();

// Piece types, queen first; pawnMoves pushes type + 1 to match Move's promotion encoding.
constexpr int kPromotionChoices[4] = {kQueen, kRook, kBishop, kKnight};

// Keeps the clocks from overflowing when a state already holds the largest int.
int incrementSaturated(int value) {
    return value == INT_MAX ? value : value + 1;
}

} // namespace

// What legalMoves learns once per position to accept most candidates without playing them:
// with exactly one king of the mover, a move of another piece while not in check is illegal
// only when that piece is pinned and leaves the pin line, and a king step is legal when its
// target is not attacked with the king lifted off. Everything else (several kings, check,
// castling, en passant) is decided by playing the move on a copy of the board.
struct Position::Legality {
    // Lowest-numbered square of the mover's king; -1 only before legalMoves looks it up, which
    // returns early in that case.
    int king = -1;
    bool singleKing = false;
    bool inCheck = false;
    // Direction index from the king through a pinned own piece, else -1; filled only when
    // singleKing holds, and isLegal reads it only then.
    std::array<std::int8_t, 64> pinDirection;
};

int Position::lowestKing(int side) const {
    // A cell is one byte, so memchr can search the board for the king's exact cell value.
    const void* found = std::memchr(cells.data(), makeCell(side, kKing), cells.size());
    return found ? static_cast<int>(static_cast<const Cell*>(found) - cells.data()) : -1;
}

// Decides on the first occupied square along the ray, skipping ignoredSquare: true when it holds
// either given piece, false when any other piece blocks the line.
bool Position::rayAttacked(int square, int direction, Cell first, Cell second,
                           int ignoredSquare) const {
    const std::uint8_t* ray = kTables.ray[square][direction];
    const int length = kTables.rayLength[square][direction];
    for (int i = 0; i < length; ++i) {
        const int s = ray[i];
        const Cell cell = cells[s];
        if (cell == kEmpty || s == ignoredSquare)
            continue;
        return cell == first || cell == second;
    }
    return false;
}

// Tests pawns, knights, diagonal sliders, straight sliders, then the king, returning at the first
// attacker found.
bool Position::isSquareAttacked(int square, int attacker, int ignoredSquare) const {
    const Cell pawn = makeCell(attacker, kPawn);
    for (int i = 0; i < kTables.pawnAttackerCount[attacker][square]; ++i) {
        if (cells[kTables.pawnAttackers[attacker][square][i]] == pawn)
            return true;
    }
    const Cell knight = makeCell(attacker, kKnight);
    for (int i = 0; i < kTables.knightCount[square]; ++i) {
        if (cells[kTables.knight[square][i]] == knight)
            return true;
    }
    const Cell queen = makeCell(attacker, kQueen);
    const Cell bishop = makeCell(attacker, kBishop);
    const Cell rook = makeCell(attacker, kRook);
    for (int d = 0; d < 4; ++d) {
        if (rayAttacked(square, d, bishop, queen, ignoredSquare))
            return true;
    }
    for (int d = 4; d < 8; ++d) {
        if (rayAttacked(square, d, rook, queen, ignoredSquare))
            return true;
    }
    const Cell king = makeCell(attacker, kKing);
    for (int i = 0; i < kTables.kingCount[square]; ++i) {
        if (cells[kTables.king[square][i]] == king)
            return true;
    }
    return false;
}

bool Position::isKingInCheck(int side) const {
    const int king = lowestKing(side);
    // A missing king counts as check.
    return king < 0 || isSquareAttacked(king, side ^ 1);
}

void Position::pseudoMoves(int square, Cell piece, MoveList& out) const {
    const int side = cellSide(piece);
    switch (cellType(piece)) {
    case kPawn:
        pawnMoves(square, side, out);
        break;
    case kKnight:
        jumpMoves(square, side, kTables.knight[square], kTables.knightCount[square], out);
        break;
    case kBishop:
        slideMoves(square, side, 0, 4, out);
        break;
    case kRook:
        slideMoves(square, side, 4, 8, out);
        break;
    case kQueen:
        slideMoves(square, side, 0, 8, out);
        break;
    case kKing:
        kingMoves(square, side, out);
        break;
    }
}

// White steps toward row 0 and promotes there; black steps toward row 7. The range test stops a
// pawn on its last row from indexing off the board.
void Position::pawnMoves(int square, int side, MoveList& out) const {
    const int step = side == kWhite ? -1 : 1;
    const int promotionRow = side == kWhite ? 0 : 7;
    const int startRow = side == kWhite ? 6 : 1;
    const int row = square / 8;
    const int col = square % 8;
    const int forwardRow = row + step;
    if (forwardRow < 0 || forwardRow > 7)
        return;
    const auto addPawnMove = [&](int to) {
        if (to / 8 == promotionRow) {
            // A promotion yields four moves from one target, queen first, with the type stored
            // plus one.
            for (int type : kPromotionChoices)
                out.push(square, to, type + 1);
        } else {
            out.push(square, to);
        }
    };
    const int ahead = forwardRow * 8 + col;
    if (cells[ahead] == kEmpty) {
        addPawnMove(ahead);
        // Example: a white pawn on e2 (52) with e3 (44) empty may also go to e4 (36); startRow
        // keeps twoAhead on the board.
        const int twoAhead = ahead + step * 8;
        if (row == startRow && cells[twoAhead] == kEmpty)
            out.push(square, twoAhead);
    }
    for (int dc : {-1, 1}) {
        if (col + dc < 0 || col + dc > 7)
            continue;
        const int target = forwardRow * 8 + col + dc;
        const Cell cell = cells[target];
        // Own pieces produce no move; an empty target counts only when it is the recorded en
        // passant square.
        if (cell != kEmpty && cellSide(cell) != side)
            addPawnMove(target);
        else if (hasEnPassant && target == enPassantSquare)
            out.push(square, target, 0, kMoveEnPassant);
    }
}

void Position::jumpMoves(int square, int side, const std::uint8_t* targets, int count,
                         MoveList& out) const {
    for (int i = 0; i < count; ++i) {
        const Cell cell = cells[targets[i]];
        // Each target on the board is kept when empty or held by the other side.
        if (cell == kEmpty || cellSide(cell) != side)
            out.push(square, targets[i]);
    }
}

void Position::slideMoves(int square, int side, int firstDirection, int lastDirection,
                          MoveList& out) const {
    for (int d = firstDirection; d < lastDirection; ++d) {
        const std::uint8_t* ray = kTables.ray[square][d];
        const int length = kTables.rayLength[square][d];
        // Every empty square is taken, and the first occupied one ends the ray, added only when it
        // is an enemy capture.
        for (int i = 0; i < length; ++i) {
            const Cell cell = cells[ray[i]];
            if (cell == kEmpty) {
                out.push(square, ray[i]);
                continue;
            }
            if (cellSide(cell) != side)
                out.push(square, ray[i]);
            break;
        }
    }
}

void Position::kingMoves(int square, int side, MoveList& out) const {
    jumpMoves(square, side, kTables.king[square], kTables.kingCount[square], out);
    // Squares 60 and 4 are e1 and e8. Castling needs the king there with the right, not in check,
    // the squares between king and rook empty, the own rook on the corner, and the two squares the
    // king passes and lands on unattacked; the b-file square needs only to be empty.
    const int home = side == kWhite ? 60 : 4;
    const bool kingSide = castling & (side == kWhite ? kWhiteCastleKing : kBlackCastleKing);
    const bool queenSide = castling & (side == kWhite ? kWhiteCastleQueen : kBlackCastleQueen);
    if (square != home || !(kingSide || queenSide))
        return;
    const int other = side ^ 1;
    if (isSquareAttacked(home, other))
        return;
    const Cell rook = makeCell(side, kRook);
    if (kingSide && cells[home + 1] == kEmpty && cells[home + 2] == kEmpty &&
        cells[home + 3] == rook && !isSquareAttacked(home + 1, other) &&
        !isSquareAttacked(home + 2, other))
        out.push(home, home + 2, 0, kMoveCastle);
    if (queenSide && cells[home - 3] == kEmpty && cells[home - 2] == kEmpty &&
        cells[home - 1] == kEmpty && cells[home - 4] == rook &&
        !isSquareAttacked(home - 1, other) && !isSquareAttacked(home - 2, other))
        out.push(home, home - 2, 0, kMoveCastle);
}

// The mover's king is looked up after the move, so king steps, captures and en passant all use the
// new board; a side left without a king has no legal move.
bool Position::isLegalOnCopy(const Move& move) const {
    Position after = *this;
    after.applyUnchecked(move);
    const int king = after.lowestKing(turn);
    return king >= 0 && !after.isSquareAttacked(king, turn ^ 1);
}

// Castling, en passant and boards with several kings go to the copy. A king step is tested with
// the king lifted off, so a slider behind it on the same line still attacks. In check, other moves
// go to the copy. Otherwise a pinned piece must stay on its pin line: with the king on e1 (60) and
// an own rook pinned on e2, a move to e3 (44) has direction 4 and is kept, one to d2 (51) has
// direction 0 and is dropped.
bool Position::isLegal(const Move& move, const Legality& legality) const {
    if (!legality.singleKing || move.flags != 0)
        return isLegalOnCopy(move);
    if (move.from == legality.king)
        return !isSquareAttacked(move.to, turn ^ 1, move.from);
    if (legality.inCheck)
        return isLegalOnCopy(move);
    const int pin = legality.pinDirection[move.from];
    return pin < 0 || kTables.direction[legality.king][move.to] == pin;
}

void Position::legalMoves(MoveList& out, int onlySquare) const {
    out.truncate(0);
    const int us = turn;
    const int them = us ^ 1;
    Legality legality;
    legality.king = lowestKing(us);
    // Moves never create a king, so a side without one has no legal move.
    if (legality.king < 0)
        return;
    // Searches the 63 - king squares after the lowest king for a second king of the mover.
    legality.singleKing =
        !std::memchr(cells.data() + legality.king + 1, makeCell(us, kKing), 63 - legality.king);
    if (legality.singleKing) {
        legality.inCheck = isSquareAttacked(legality.king, them);
        legality.pinDirection.fill(-1);
        // Pins are only needed when not in check, because in check every non-king move is played
        // on a copy.
        if (!legality.inCheck) {
            const Cell queen = makeCell(them, kQueen);
            for (int d = 0; d < 8; ++d) {
                const Cell slider = makeCell(them, d < 4 ? kBishop : kRook);
                const std::uint8_t* ray = kTables.ray[legality.king][d];
                const int length = kTables.rayLength[legality.king][d];
                int shield = -1;
                for (int i = 0; i < length; ++i) {
                    const Cell cell = cells[ray[i]];
                    if (cell == kEmpty)
                        continue;
                    if (shield < 0 && cellSide(cell) == us) {
                        shield = ray[i];
                        continue;
                    }
                    if (shield >= 0 && (cell == slider || cell == queen))
                        legality.pinDirection[shield] = static_cast<std::int8_t>(d);
                    break;
                }
            }
        }
    }
    // A negative onlySquare scans all 64 squares; otherwise only that one.
    const int first = onlySquare >= 0 ? onlySquare : 0;
    const int last = onlySquare >= 0 ? onlySquare + 1 : 64;
    for (int square = first; square < last; ++square) {
        const Cell piece = cells[square];
        if (piece == kEmpty || cellSide(piece) != us)
            continue;
        // Filters this square's pseudo moves in place: kept never passes i, so survivors stay in
        // generation order.
        const int start = out.size();
        pseudoMoves(square, piece, out);
        int kept = start;
        for (int i = start; i < out.size(); ++i) {
            if (isLegal(out[i], legality))
                out.set(kept++, out[i]);
        }
        out.truncate(kept);
    }
}

void Position::updateCastlingRights(const Move& move, Cell moving, Cell captured) {
    // A king move clears both rights of its side; a rook move clears the bit of its starting
    // corner, if any; capturing a rook on a corner clears that corner's bit.
    if (cellType(moving) == kKing)
        castling &= cellSide(moving) == kWhite ? ~(kWhiteCastleKing | kWhiteCastleQueen)
                                               : ~(kBlackCastleKing | kBlackCastleQueen);
    else if (cellType(moving) == kRook)
        castling &= ~kTables.cornerRight[move.from];
    if (captured != kEmpty && cellType(captured) == kRook)
        castling &= ~kTables.cornerRight[move.to];
}

void Position::applyUnchecked(const Move& move) {
    const Cell moving = cells[move.from];
    const Cell captured = cells[move.to];
    const int mover = turn;
    const bool enPassant = move.flags & kMoveEnPassant;
    if (enPassant)
        cells[mover == kWhite ? move.to + 8 : move.to - 8] = kEmpty;
    // A promotion stores its type plus one, so subtracting one restores the piece type.
    cells[move.to] = makeCell(mover, move.promotion ? move.promotion - 1 : cellType(moving));
    cells[move.from] = kEmpty;
    // Landing on column 6 is king side: the rook goes from base + 7 to base + 5, e.g. 63 to 61 for
    // White; otherwise from base to base + 3.
    if (move.flags & kMoveCastle) {
        const int base = move.from / 8 * 8;
        const int corner = move.to % 8 == 6 ? base + 7 : base;
        const int rookTarget = move.to % 8 == 6 ? base + 5 : base + 3;
        cells[rookTarget] = cells[corner];
        cells[corner] = kEmpty;
    }
    updateCastlingRights(move, moving, captured);
    const bool pawn = cellType(moving) == kPawn;
    const int fromRow = move.from / 8;
    const int toRow = move.to / 8;
    // Only a two-row pawn step sets the square, midway between: e2 (52) to e4 (36) gives row 5,
    // column 4, square 44 (e3).
    hasEnPassant = pawn && (toRow - fromRow == 2 || fromRow - toRow == 2);
    if (hasEnPassant)
        enPassantSquare = (fromRow + toRow) / 2 * 8 + move.from % 8;
    // The en passant target was empty, so the flag is needed for the clock to reset on that
    // capture.
    if (!pawn && captured == kEmpty && !enPassant)
        halfMoveClock = incrementSaturated(halfMoveClock);
    else
        halfMoveClock = 0;
    if (mover == kBlack)
        fullMoveNumber = incrementSaturated(fullMoveNumber);
    turn = static_cast<std::uint8_t>(mover ^ 1);
}

// Each child is a full copy of the position, so the caller's position is never changed.
std::uint64_t perft(const Position& position, int depth) {
    if (depth <= 0)
        return 1;
    MoveList moves;
    position.legalMoves(moves);
    std::uint64_t nodes = 0;
    for (const Move& move : moves) {
        Position child = position;
        child.applyUnchecked(move);
        nodes += perft(child, depth - 1);
    }
    return nodes;
}

} // namespace tarvelin::chess_detail
