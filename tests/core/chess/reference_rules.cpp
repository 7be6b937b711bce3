/*
 * Implements the chess rules as a plain oracle for the engine tests. Squares are indexed row * 8 +
 * col with row 0 being rank 8, so white pawns move toward lower rows. legalMoves walks the board
 * in square order and builds each piece's pseudo-legal moves from the offset tables. It applies
 * each move to a copy with apply and keeps it only if the mover still has a king the other side
 * does not attack. notation and outcome are built on legalMoves and apply. The tests compare move
 * order with the engine's as text, so reordering a table changes the expected output.
 */
#include "reference_rules.h"

#include <cstdlib>
#include <utility>

namespace tarvelin::test {

namespace {

using Offsets = std::vector<std::pair<int, int>>;

// Each pair is a row delta and a column delta, and the order inside a table fixes the order in
// which moves are generated.
const Offsets kKnight = {{-2, -1}, {-2, 1}, {-1, -2}, {-1, 2}, {1, -2}, {1, 2}, {2, -1}, {2, 1}};
const Offsets kDiagonal = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
const Offsets kStraight = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
// Diagonals come before straight lines, which gives the queen's move order the tests expect.
const Offsets kQueen = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
const Offsets kKing = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};

bool inside(int row, int col) {
    return row >= 0 && row < 8 && col >= 0 && col < 8;
}

bool holds(const ReferencePosition& p, int square, Side side, PieceType type) {
    const auto& piece = p.board[square];
    return piece && piece->side == side && piece->type == type;
}

// Walks outward from the square, and the first piece met ends the walk. That piece attacks only if
// it belongs to attacker and is of type a or b, so a piece of any other kind or colour blocks the
// ray.
bool rayAttacked(const ReferencePosition& p, int row, int col, int dr, int dc, Side attacker,
                 PieceType a, PieceType b) {
    int r = row + dr, c = col + dc;
    while (inside(r, c)) {
        const auto& piece = p.board[r * 8 + c];
        if (piece)
            return piece->side == attacker && (piece->type == a || piece->type == b);
        r += dr;
        c += dc;
    }
    return false;
}

// Reaching promotionRow yields four moves, queen, rook, bishop and knight in that order; otherwise
// one plain move.
void addPawnMove(std::vector<ChessMove>& moves, int from, int to, int promotionRow) {
    if (rowOf(to) == promotionRow) {
        for (PieceType type :
             {PieceType::queen, PieceType::rook, PieceType::bishop, PieceType::knight})
            moves.push_back(ChessMove{.from = from, .to = to, .promotion = type});
    } else {
        moves.push_back(ChessMove{.from = from, .to = to});
    }
}

void jumpMoves(const ReferencePosition& p, int square, Side side, const Offsets& offsets,
               std::vector<ChessMove>& moves) {
    for (auto [dr, dc] : offsets) {
        const int r = rowOf(square) + dr, c = colOf(square) + dc;
        if (!inside(r, c))
            continue;
        const auto& target = p.board[r * 8 + c];
        // Empty squares and enemy pieces, kings included, are both targets and own pieces block.
        // Whether the move is legal is settled later in legalMoves.
        if (!target || target->side != side)
            moves.push_back(ChessMove{.from = square, .to = r * 8 + c});
    }
}

// Moves along each direction nearest square first; a capture is added and ends that direction.
void slideMoves(const ReferencePosition& p, int square, Side side, const Offsets& directions,
                std::vector<ChessMove>& moves) {
    for (auto [dr, dc] : directions) {
        int r = rowOf(square) + dr, c = colOf(square) + dc;
        while (inside(r, c)) {
            const auto& target = p.board[r * 8 + c];
            if (!target) {
                moves.push_back(ChessMove{.from = square, .to = r * 8 + c});
            } else {
                if (target->side != side)
                    moves.push_back(ChessMove{.from = square, .to = r * 8 + c});
                break;
            }
            r += dr;
            c += dc;
        }
    }
}

void pawnMoves(const ReferencePosition& p, int square, Side side, std::vector<ChessMove>& moves) {
    // Row 0 is rank 8, so white steps by -1 and promotes on row 0, while black steps by +1 and
    // promotes on row 7.
    const int step = side == Side::white ? -1 : 1;
    const int row = rowOf(square), col = colOf(square);
    const int forward = row + step;
    const int promotionRow = side == Side::white ? 0 : 7;
    const int startRow = side == Side::white ? 6 : 1;
    // The double step is tried only when the single-step square is empty and only from the start
    // row, where two rows ahead is always on the board. It bypasses addPawnMove because it cannot
    // reach the last row.
    if (inside(forward, col) && !p.board[forward * 8 + col]) {
        addPawnMove(moves, square, forward * 8 + col, promotionRow);
        const int two = row + 2 * step;
        if (row == startRow && !p.board[two * 8 + col])
            moves.push_back(ChessMove{.from = square, .to = two * 8 + col});
    }
    // The capture to the lower column is listed before the one to the higher column.
    for (int dc : {-1, 1}) {
        if (!inside(forward, col + dc))
            continue;
        const int target = forward * 8 + col + dc;
        const auto& piece = p.board[target];
        if (piece && piece->side != side)
            addPawnMove(moves, square, target, promotionRow);
        else if (p.enPassantSquare == target)
            moves.push_back(ChessMove{.from = square, .to = target, .isEnPassant = true});
    }
}

void kingMoves(const ReferencePosition& p, int square, Side side, std::vector<ChessMove>& moves) {
    jumpMoves(p, square, side, kKing, moves);
    // The home squares are e1 (60) and e8 (4), and castling needs the king on its home square and
    // not attacked.
    const int home = side == Side::white ? 60 : 4;
    const Side other = opposite(side);
    if (square != home || p.isSquareAttacked(home, other))
        return;
    const bool kingSide = side == Side::white ? p.whiteCastleKing : p.blackCastleKing;
    const bool queenSide = side == Side::white ? p.whiteCastleQueen : p.blackCastleQueen;
    // King side castling needs the f and g squares empty and unattacked and a rook of the mover on
    // the h corner; the rights flag alone is not enough.
    if (kingSide && !p.board[home + 1] && !p.board[home + 2] &&
        holds(p, home + 3, side, PieceType::rook) && !p.isSquareAttacked(home + 1, other) &&
        !p.isSquareAttacked(home + 2, other))
        moves.push_back(ChessMove{.from = home, .to = home + 2, .isCastle = true});
    // Queen side castling needs the b, c and d squares empty but only d and c unattacked, so an
    // attack on b still allows it.
    if (queenSide && !p.board[home - 1] && !p.board[home - 2] && !p.board[home - 3] &&
        holds(p, home - 4, side, PieceType::rook) && !p.isSquareAttacked(home - 1, other) &&
        !p.isSquareAttacked(home - 2, other))
        moves.push_back(ChessMove{.from = home, .to = home - 2, .isCastle = true});
}

std::vector<ChessMove> pseudoMoves(const ReferencePosition& p, int square, const Piece& piece) {
    std::vector<ChessMove> moves;
    switch (piece.type) {
    case PieceType::pawn:
        pawnMoves(p, square, piece.side, moves);
        break;
    case PieceType::knight:
        jumpMoves(p, square, piece.side, kKnight, moves);
        break;
    case PieceType::bishop:
        slideMoves(p, square, piece.side, kDiagonal, moves);
        break;
    case PieceType::rook:
        slideMoves(p, square, piece.side, kStraight, moves);
        break;
    case PieceType::queen:
        slideMoves(p, square, piece.side, kQueen, moves);
        break;
    case PieceType::king:
        kingMoves(p, square, piece.side, moves);
        break;
    }
    return moves;
}

// Scans from a8 toward h1 and returns the first king found, so when a side has two kings the one
// with the lower index is the one tested.
std::optional<int> lowestKing(const ReferencePosition& p, Side side) {
    for (int square = 0; square < 64; ++square) {
        if (holds(p, square, side, PieceType::king))
            return square;
    }
    return std::nullopt;
}

// The corners are h1 63, a1 56, h8 7 and a8 0, and the matching right is cleared whatever the
// colour of the rook involved.
void clearCornerRight(ReferencePosition& p, int square) {
    if (square == 63)
        p.whiteCastleKing = false;
    if (square == 56)
        p.whiteCastleQueen = false;
    if (square == 7)
        p.blackCastleKing = false;
    if (square == 0)
        p.blackCastleQueen = false;
}

} // namespace

ChessState ReferencePosition::toState() const {
    return ChessState(board, {.turn = turn,
                              .whiteCastleKing = whiteCastleKing,
                              .whiteCastleQueen = whiteCastleQueen,
                              .blackCastleKing = blackCastleKing,
                              .blackCastleQueen = blackCastleQueen,
                              .enPassantSquare = enPassantSquare,
                              .halfMoveClock = halfMoveClock,
                              .fullMoveNumber = fullMoveNumber});
}

// Searches outward from the square for each kind of attacker. A white pawn attacks toward lower
// rows, so it is looked for one row below: for e3 (row 5) the candidates are d2 and f2 on row 6.
bool ReferencePosition::isSquareAttacked(int square, Side attacker) const {
    const int r = rowOf(square), c = colOf(square);
    const int step = attacker == Side::white ? 1 : -1;
    for (int dc : {-1, 1}) {
        if (inside(r + step, c + dc) &&
            holds(*this, (r + step) * 8 + c + dc, attacker, PieceType::pawn))
            return true;
    }
    for (auto [dr, dc] : kKnight) {
        if (inside(r + dr, c + dc) &&
            holds(*this, (r + dr) * 8 + c + dc, attacker, PieceType::knight))
            return true;
    }
    for (auto [dr, dc] : kDiagonal) {
        if (rayAttacked(*this, r, c, dr, dc, attacker, PieceType::bishop, PieceType::queen))
            return true;
    }
    for (auto [dr, dc] : kStraight) {
        if (rayAttacked(*this, r, c, dr, dc, attacker, PieceType::rook, PieceType::queen))
            return true;
    }
    for (auto [dr, dc] : kKing) {
        if (inside(r + dr, c + dc) &&
            holds(*this, (r + dr) * 8 + c + dc, attacker, PieceType::king))
            return true;
    }
    return false;
}

// A side without a king counts as in check, so it has no legal moves and outcome scores the
// position as mate for the other side.
bool ReferencePosition::isKingInCheck(Side side) const {
    const auto king = lowestKing(*this, side);
    return !king || isSquareAttacked(*king, opposite(side));
}

// Every candidate is tried on a full copy and the king is found again after the move, so pins,
// king steps and en passant exposures all fall out of the same test. A move that leaves the mover
// without a king is dropped.
std::vector<ChessMove> ReferencePosition::legalMoves() const {
    std::vector<ChessMove> legal;
    for (int square = 0; square < 64; ++square) {
        const auto& piece = board[square];
        if (!piece || piece->side != turn)
            continue;
        for (const ChessMove& move : pseudoMoves(*this, square, *piece)) {
            ReferencePosition copy = *this;
            copy.apply(move);
            const auto king = lowestKing(copy, turn);
            if (king && !copy.isSquareAttacked(*king, opposite(turn)))
                legal.push_back(move);
        }
    }
    return legal;
}

void ReferencePosition::apply(const ChessMove& move) {
    // Expects a piece on move.from. The captured piece is read before the board changes, so the
    // rights and the clock see what stood on the target.
    const Piece moving = *board[move.from];
    const std::optional<Piece> captured = board[move.to];
    const Side mover = turn;
    if (move.isEnPassant)
        board[mover == Side::white ? move.to + 8 : move.to - 8].reset();
    board[move.to] = Piece{mover, move.promotion.value_or(moving.type)};
    board[move.from].reset();
    // The rook moves within the king's row: a move to column 6 brings the h rook to f, any other
    // the a rook to d.
    if (move.isCastle) {
        const int base = rowOf(move.from) * 8;
        if (colOf(move.to) == 6) {
            board[base + 5] = board[base + 7];
            board[base + 7].reset();
        } else {
            board[base + 3] = board[base];
            board[base].reset();
        }
    }
    if (moving.type == PieceType::king) {
        if (moving.side == Side::white)
            whiteCastleKing = whiteCastleQueen = false;
        else
            blackCastleKing = blackCastleQueen = false;
    }
    if (moving.type == PieceType::rook)
        clearCornerRight(*this, move.from);
    // Capturing on a corner clears that corner's right, so taking a rook on a8 ends black's queen
    // side castling.
    if (captured && captured->type == PieceType::rook)
        clearCornerRight(*this, move.to);
    enPassantSquare.reset();
    // A double step sets the skipped square. For example, e2 (row 6) to e4 (row 4) gives (6 + 4) /
    // 2 = 5 and 5 * 8 + 4 = 44, which is e3, whether or not any enemy pawn could take.
    if (moving.type == PieceType::pawn && std::abs(rowOf(move.to) - rowOf(move.from)) == 2)
        enPassantSquare = (rowOf(move.from) + rowOf(move.to)) / 2 * 8 + colOf(move.from);
    // Pawn moves and captures reset the clock, and every other move, castling included, adds one.
    if (moving.type != PieceType::pawn && !captured && !move.isEnPassant)
        ++halfMoveClock;
    else
        halfMoveClock = 0;
    // The full move number grows only after black's move.
    if (mover == Side::black)
        ++fullMoveNumber;
    turn = opposite(turn);
}

std::string ReferencePosition::notation(const ChessMove& move) const {
    std::string text;
    // No disambiguation is ever added, so two knights able to reach d2 both write "Nxd2".
    if (move.isCastle) {
        text = colOf(move.to) == 6 ? "O-O" : "O-O-O";
    } else {
        const Piece piece = *board[move.from];
        // En passant counts as a capture even though the target square is empty.
        const bool capture = board[move.to].has_value() || move.isEnPassant;
        if (piece.type != PieceType::pawn)
            text += Piece{Side::white, piece.type}.fen();
        else if (capture)
            text += static_cast<char>('a' + colOf(move.from));
        if (capture)
            text += 'x';
        text += squareName(move.to);
        if (move.promotion)
            text += "=" + Piece{Side::white, *move.promotion}.fen();
    }
    // The suffix is worked out on a copy after the move, looking at the side then to move.
    ReferencePosition after = *this;
    after.apply(move);
    // Mate is check without a legal reply.
    if (after.isKingInCheck(after.turn))
        text += after.legalMoves().empty() ? '#' : '+';
    return text;
}

GameOutcome ReferencePosition::outcome() const {
    // Having no legal moves decides the game before material or the clock, so mate and stalemate
    // win over both.
    if (legalMoves().empty()) {
        if (!isKingInCheck(turn))
            return GameOutcome::stalemate;
        return turn == Side::white ? GameOutcome::blackCheckmate : GameOutcome::whiteCheckmate;
    }
    std::vector<std::pair<PieceType, int>> others;
    for (int square = 0; square < 64; ++square) {
        if (board[square] && board[square]->type != PieceType::king)
            others.emplace_back(board[square]->type, (rowOf(square) + colOf(square)) & 1);
    }
    bool insufficient = false;
    if (others.empty()) {
        insufficient = true;
    } else if (others.size() == 1 &&
               (others[0].first == PieceType::bishop || others[0].first == PieceType::knight)) {
        insufficient = true;
    } else {
        // Otherwise the material is insufficient only when every piece is a bishop, of either
        // side, and all stand on one square colour; a pawn or a second knight keeps the game
        // going.
        bool allBishops = true, sameColour = true;
        for (const auto& [type, colour] : others) {
            allBishops = allBishops && type == PieceType::bishop;
            sameColour = sameColour && colour == others[0].second;
        }
        insufficient = allBishops && sameColour;
    }
    if (insufficient)
        return GameOutcome::insufficientMaterial;
    // 100 half-moves without a capture or pawn move ends the game; a clock of 99 does not.
    if (halfMoveClock >= 100)
        return GameOutcome::fiftyMoveRule;
    return GameOutcome::playing;
}

} // namespace tarvelin::test
