/*
 * Turns FEN and coordinate text into engine states and moves for the tests, and turns states and
 * moves back into text. stateFromFen reads the four required fields, fills a board from the
 * placement through pieceFromLetter, and passes the flags to ChessState. legalMove finds a move by
 * matching coordinate text against the engine's own legal list, and play chains legalMove and
 * makeMove over a space-separated list.
 */
#include "chess_test_support.h"

#include "app/core/chess/notation.h"

#include <sstream>
#include <stdexcept>
#include <vector>

namespace tarvelin::test {

namespace {

// Upper case means white. The index into "kqrbnp" is cast to PieceType, which assumes the enum
// lists king, queen, rook, bishop, knight, pawn in that order. Any other character, digits
// included, gives nullopt.
std::optional<Piece> pieceFromLetter(char letter) {
    const bool white = letter >= 'A' && letter <= 'Z';
    const char lower = static_cast<char>(white ? letter - 'A' + 'a' : letter);
    const std::string_view letters = "kqrbnp";
    const auto index = letters.find(lower);
    if (index == std::string_view::npos)
        return std::nullopt;
    return Piece{white ? Side::white : Side::black, static_cast<PieceType>(index)};
}

int squareFromName(std::string_view name) {
    if (name.size() != 2 || name[0] < 'a' || name[0] > 'h' || name[1] < '1' || name[1] > '8')
        throw std::invalid_argument("bad square " + std::string(name));
    // Square 0 is a8 and rows count down from rank 8, so "e3" gives (8 - 3) * 8 + 4 = 44.
    return (8 - (name[1] - '0')) * 8 + (name[0] - 'a');
}

} // namespace

ChessState stateFromFen(std::string_view fen) {
    std::istringstream in{std::string(fen)};
    std::string placement, side, castling, enPassant;
    int halfMoves = 0, fullMoves = 1;
    if (!(in >> placement >> side >> castling >> enPassant))
        throw std::invalid_argument("bad FEN " + std::string(fen));
    in >> halfMoves >> fullMoves;
    ChessBoard board;
    int square = 0;
    // Slashes are skipped, not checked, so rank lengths are validated only through the total: the
    // walk must end exactly on 64.
    for (char c : placement) {
        if (c == '/')
            continue;
        if (c >= '1' && c <= '8') {
            square += c - '0';
        } else {
            const auto piece = pieceFromLetter(c);
            // Checking square before the write keeps an over-long placement from writing past the
            // board.
            if (!piece || square >= 64)
                throw std::invalid_argument("bad FEN placement " + placement);
            board[square++] = piece;
        }
    }
    if (square != 64)
        throw std::invalid_argument("bad FEN placement " + placement);
    ChessStateOptions options;
    // Any side field other than "w" is read as black.
    options.turn = side == "w" ? Side::white : Side::black;
    // Castling letters are looked for anywhere in the field, so "-" sets no right.
    options.whiteCastleKing = castling.find('K') != std::string::npos;
    options.whiteCastleQueen = castling.find('Q') != std::string::npos;
    options.blackCastleKing = castling.find('k') != std::string::npos;
    options.blackCastleQueen = castling.find('q') != std::string::npos;
    if (enPassant != "-")
        options.enPassantSquare = squareFromName(enPassant);
    options.halfMoveClock = halfMoves;
    options.fullMoveNumber = fullMoves;
    return ChessState(board, std::move(options));
}

std::string fenOf(const ChessState& state) {
    return toFen(state);
}

std::string coordinates(const ChessMove& move) {
    std::string text = squareName(move.from) + squareName(move.to);
    if (move.promotion)
        text += Piece{Side::black, *move.promotion}.fen();
    return text;
}

ChessMove legalMove(const ChessState& state, std::string_view text) {
    // Matching against legalMoves means the castling and en passant flags come from the generator,
    // not from the text.
    for (const ChessMove& move : state.legalMoves()) {
        if (coordinates(move) == text)
            return move;
    }
    throw std::invalid_argument("no legal move " + std::string(text) + " in " +
                                state.positionKey());
}

void play(ChessState& state, std::string_view moves) {
    std::istringstream in{std::string(moves)};
    std::string text;
    while (in >> text) {
        if (!state.makeMove(legalMove(state, text)))
            throw std::invalid_argument("makeMove refused " + text);
    }
}

std::string movesText(const std::vector<ChessMove>& moves) {
    std::string text;
    for (const ChessMove& move : moves) {
        if (!text.empty())
            text += ' ';
        text += coordinates(move);
    }
    return text;
}

} // namespace tarvelin::test
