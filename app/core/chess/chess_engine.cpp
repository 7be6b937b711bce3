/*
 * Wraps chess_detail::Position, which holds packed cells, turn, castling bits, en passant and
 * clocks, in the public ChessState API. Helpers here convert between Piece and ChessMove and the
 * packed Cell and Move values, and name values for keys and JSON. Each board change goes through
 * makeMove. makeMove finds the matching generated move, writes its notation from the old board,
 * applies it and records the new position key. Repetition counting relies on m_positionHistory and
 * m_positionHashes staying parallel, one hash per key. The JSON readers throw FormatError naming
 * the key or index at fault.
 */
#include "app/core/chess/chess_engine.h"

#include "platform/base/errors.h"

#include <algorithm>
#include <utility>

namespace tarvelin {

using chess_detail::Cell;
using chess_detail::kEmpty;
using chess_detail::Move;
using chess_detail::MoveList;

namespace {

// These tables are indexed by the enum values in enum order, so each name's position must match
// its enumerator. The FromName functions search them.
constexpr std::string_view kSideNames[] = {"white", "black"};
constexpr std::string_view kPieceTypeNames[] = {"king",   "queen",  "rook",
                                                "bishop", "knight", "pawn"};
constexpr std::string_view kGameOutcomeNames[] = {
    "playing",       "whiteCheckmate",     "blackCheckmate", "stalemate", "insufficientMaterial",
    "fiftyMoveRule", "threefoldRepetition"};
// The letters are indexed by piece type in PieceType order and are upper case; fenLetter lowers
// them for black.
constexpr char kWhiteLetters[] = "KQRBNP";

Cell toCell(const std::optional<Piece>& piece) {
    if (!piece)
        return kEmpty;
    // The enum values are used directly as the cell's side and type numbers.
    return chess_detail::makeCell(static_cast<int>(piece->side), static_cast<int>(piece->type));
}

std::optional<Piece> toPiece(Cell cell) {
    if (cell == kEmpty)
        return std::nullopt;
    return Piece{static_cast<Side>(chess_detail::cellSide(cell)),
                 static_cast<PieceType>(chess_detail::cellType(cell))};
}

char fenLetter(Cell cell) {
    const char letter = kWhiteLetters[chess_detail::cellType(cell)];
    return chess_detail::cellSide(cell) == chess_detail::kWhite
               ? letter
               : static_cast<char>(letter - 'A' + 'a');
}

ChessMove toChessMove(const Move& move) {
    ChessMove result{.from = move.from, .to = move.to};
    // A packed promotion holds the piece type plus one, with zero meaning none. For example, 2
    // becomes PieceType::queen, which is 1.
    if (move.promotion)
        result.promotion = static_cast<PieceType>(move.promotion - 1);
    result.isEnPassant = move.flags & chess_detail::kMoveEnPassant;
    result.isCastle = move.flags & chess_detail::kMoveCastle;
    return result;
}

std::vector<ChessMove> toChessMoves(const MoveList& moves) {
    std::vector<ChessMove> result;
    result.reserve(moves.size());
    for (const Move& move : moves)
        result.push_back(toChessMove(move));
    return result;
}

bool isSquare(int square) {
    return square >= 0 && square < 64;
}

// Equal keys give equal hashes, but different keys may collide, so countInHistory also compares
// the texts.
std::size_t hashKey(const std::string& key) {
    return std::hash<std::string>{}(key);
}

Side readSide(const Json& object, std::string_view key) {
    const std::string name = json::readString(object, key);
    const auto side = sideFromName(name);
    if (!side)
        throw FormatError(std::string(key) + ": unknown side \"" + name + "\"");
    return *side;
}

PieceType readPieceType(const Json& object, std::string_view key) {
    const std::string name = json::readString(object, key);
    const auto type = pieceTypeFromName(name);
    if (!type)
        throw FormatError(std::string(key) + ": unknown piece type \"" + name + "\"");
    return *type;
}

// Each element must be text. An error names the index, as in "moveHistory[3]".
std::vector<std::string> readTexts(const Json& object, std::string_view key) {
    const Json& array = json::readArray(object, key);
    std::vector<std::string> texts;
    texts.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i)
        texts.push_back(json::asString(array[i], std::string(key) + "[" + std::to_string(i) + "]"));
    return texts;
}

} // namespace

std::string_view sideName(Side side) {
    return kSideNames[static_cast<int>(side)];
}

std::string_view pieceTypeName(PieceType type) {
    return kPieceTypeNames[static_cast<int>(type)];
}

std::string_view gameOutcomeName(GameOutcome outcome) {
    return kGameOutcomeNames[static_cast<int>(outcome)];
}

std::optional<Side> sideFromName(std::string_view name) {
    // The comparison is exact and case-sensitive, so "White" gives none.
    for (int i = 0; i < 2; ++i) {
        if (kSideNames[i] == name)
            return static_cast<Side>(i);
    }
    return std::nullopt;
}

std::optional<PieceType> pieceTypeFromName(std::string_view name) {
    for (int i = 0; i < 6; ++i) {
        if (kPieceTypeNames[i] == name)
            return static_cast<PieceType>(i);
    }
    return std::nullopt;
}

std::string squareName(int square) {
    // Square 60 gives column 4, which is 'e', and rank 8 - 7 = 1, so "e1".
    return static_cast<char>('a' + colOf(square)) + std::to_string(8 - rowOf(square));
}

// ---- Piece ----

std::string Piece::fen() const {
    // A present piece never packs to kEmpty, so fenLetter always gets a real piece.
    return std::string(1, fenLetter(toCell(*this)));
}

Json Piece::toJson() const {
    Json json = Json::object();
    json["side"] = sideName(side);
    json["type"] = pieceTypeName(type);
    return json;
}

Piece Piece::fromJson(const Json& json) {
    // The object check comes first, so a non-object fails under the "piece" label before any key
    // is read.
    json::asObject(json, "piece");
    const Side side = readSide(json, "side");
    return Piece{side, readPieceType(json, "type")};
}

// ---- ChessMove ----

Json ChessMove::toJson() const {
    Json json = Json::object();
    json["from"] = from;
    json["to"] = to;
    // Writes null for no promotion, which fromJson reads back as none.
    json["promotion"] = promotion ? Json(pieceTypeName(*promotion)) : Json(nullptr);
    json["isEnPassant"] = isEnPassant;
    json["isCastle"] = isCastle;
    return json;
}

ChessMove ChessMove::fromJson(const Json& json) {
    json::asObject(json, "move");
    ChessMove move{.from = json::readInt(json, "from"), .to = json::readInt(json, "to")};
    // A missing or null promotion leaves none. Any other value must be a known piece-type name.
    if (!json::isAbsent(json, "promotion"))
        move.promotion = readPieceType(json, "promotion");
    move.isEnPassant = json::readBoolOr(json, "isEnPassant", false);
    move.isCastle = json::readBoolOr(json, "isCastle", false);
    return move;
}

// ---- ChessState ----

ChessState::ChessState(const ChessBoard& board, ChessStateOptions options)
    : m_positionHistory(std::move(options.positionHistory))
    , m_moveHistory(std::move(options.moveHistory)) {
    for (int square = 0; square < 64; ++square)
        m_position.cells[square] = toCell(board[square]);
    m_position.turn = static_cast<std::uint8_t>(options.turn);
    // The four flags are folded into one bitmask; the castle accessors and positionKey read it
    // back.
    m_position.castling =
        static_cast<std::uint8_t>((options.whiteCastleKing ? chess_detail::kWhiteCastleKing : 0) |
                                  (options.whiteCastleQueen ? chess_detail::kWhiteCastleQueen : 0) |
                                  (options.blackCastleKing ? chess_detail::kBlackCastleKing : 0) |
                                  (options.blackCastleQueen ? chess_detail::kBlackCastleQueen : 0));
    m_position.hasEnPassant = options.enPassantSquare.has_value();
    // The square is stored as 0 when there is none, and only hasEnPassant tells the two cases
    // apart.
    m_position.enPassantSquare = options.enPassantSquare.value_or(0);
    m_position.halfMoveClock = options.halfMoveClock;
    m_position.fullMoveNumber = options.fullMoveNumber;
    // The hashes are rebuilt from the given history so both vectors line up from the start. The
    // constructor does not record the current position itself.
    m_positionHashes.reserve(m_positionHistory.size());
    for (const std::string& key : m_positionHistory)
        m_positionHashes.push_back(hashKey(key));
}

ChessState ChessState::initial() {
    constexpr PieceType backRank[8] = {PieceType::rook,   PieceType::knight, PieceType::bishop,
                                       PieceType::queen,  PieceType::king,   PieceType::bishop,
                                       PieceType::knight, PieceType::rook};
    ChessBoard board;
    for (int col = 0; col < 8; ++col) {
        // Row 0 is rank 8, so black fills rows 0 and 1. For example, board[4] is the black king on
        // e8 and board[60] the white king on e1.
        board[col] = Piece{Side::black, backRank[col]};
        board[8 + col] = Piece{Side::black, PieceType::pawn};
        board[48 + col] = Piece{Side::white, PieceType::pawn};
        board[56 + col] = Piece{Side::white, backRank[col]};
    }
    ChessState state(board);
    // A constructed state starts with whatever history it was given, here none, so the start key
    // is added so that the first position counts toward repetition.
    state.recordPosition(state.positionKey());
    return state;
}

ChessBoard ChessState::board() const {
    ChessBoard board;
    for (int square = 0; square < 64; ++square)
        board[square] = toPiece(m_position.cells[square]);
    return board;
}

std::optional<Piece> ChessState::pieceAt(int square) const {
    // A number outside 0..63 gives none instead of indexing past the cells.
    return isSquare(square) ? toPiece(m_position.cells[square]) : std::nullopt;
}

std::optional<int> ChessState::enPassantSquare() const {
    return m_position.hasEnPassant ? std::optional<int>(m_position.enPassantSquare) : std::nullopt;
}

std::vector<ChessMove> ChessState::legalMoves() const {
    MoveList moves;
    m_position.legalMoves(moves);
    return toChessMoves(moves);
}

std::vector<ChessMove> ChessState::legalMovesFrom(int square) const {
    if (!isSquare(square))
        return {};
    MoveList moves;
    m_position.legalMoves(moves, square);
    return toChessMoves(moves);
}

bool ChessState::isSquareAttacked(int square, Side attacker) const {
    if (!isSquare(square))
        throw InvalidArgumentError("square " + std::to_string(square) + " is not on the board");
    return m_position.isSquareAttacked(square, static_cast<int>(attacker));
}

bool ChessState::isKingInCheck(Side side) const {
    return m_position.isKingInCheck(static_cast<int>(side));
}

bool ChessState::isCurrentKingInCheck() const {
    return m_position.isKingInCheck(m_position.turn);
}

bool ChessState::makeMove(const ChessMove& move) {
    if (!isSquare(move.from))
        return false;
    // Only the moves leaving `from` can equal the given one.
    MoveList moves;
    // Only moves from move.from are generated. The search needs all five fields to match, so a
    // king move to g1 without isCastle set is rejected.
    m_position.legalMoves(moves, move.from);
    const auto found = std::find_if(moves.begin(), moves.end(), [&](const Move& candidate) {
        return toChessMove(candidate) == move;
    });
    if (found == moves.end())
        return false;
    // Notation is built before applying, because it reads the moving piece and the captured square
    // from the old board.
    std::string notation = notationBeforeMove(*found);
    applyUnchecked(*found, true);
    // After the move the opponent is to move. In check with no replies gives "#", and in check
    // with replies gives "+"; for example "Qxf7#".
    if (isCurrentKingInCheck()) {
        MoveList replies;
        m_position.legalMoves(replies);
        notation += replies.empty() ? "#" : "+";
    }
    m_moveHistory.push_back(std::move(notation));
    return true;
}

GameOutcome ChessState::outcome() const {
    MoveList moves;
    m_position.legalMoves(moves);
    // Having no legal move is tested before the draws, so a mate that also repeats a position
    // counts as a mate.
    if (moves.empty()) {
        if (!isCurrentKingInCheck())
            return GameOutcome::stalemate;
        // White to move, in check and without a move means black has mated white.
        return turn() == Side::white ? GameOutcome::blackCheckmate : GameOutcome::whiteCheckmate;
    }
    if (insufficientMaterial())
        return GameOutcome::insufficientMaterial;
    // The clock counts plies, so 100 plies is fifty moves by each side.
    if (m_position.halfMoveClock >= 100)
        return GameOutcome::fiftyMoveRule;
    // Counts the current key among the recorded ones, which after makeMove includes the current
    // position itself.
    if (countInHistory(positionKey()) >= 3)
        return GameOutcome::threefoldRepetition;
    return GameOutcome::playing;
}

std::string ChessState::positionKey() const {
    std::string key;
    // Reserves room for the 64 cells plus the separators and short fields of a typical key.
    key.reserve(84);
    for (Cell cell : m_position.cells)
        key += cell == kEmpty ? '.' : fenLetter(cell);
    key += ' ';
    key += sideName(turn());
    key += ' ';
    if (m_position.castling == 0) {
        key += '-';
    } else {
        if (whiteCastleKing())
            key += 'K';
        if (whiteCastleQueen())
            key += 'Q';
        if (blackCastleKing())
            key += 'k';
        if (blackCastleQueen())
            key += 'q';
    }
    key += ' ';
    key += m_position.hasEnPassant ? squareName(m_position.enPassantSquare) : "-";
    return key;
}

std::uint64_t ChessState::perft(int depth) const {
    return chess_detail::perft(m_position, depth);
}

std::string ChessState::notationBeforeMove(const Move& move) const {
    if (move.flags & chess_detail::kMoveCastle)
        return colOf(move.to) == 6 ? "O-O" : "O-O-O";
    const Cell piece = m_position.cells[move.from];
    const bool capture =
        m_position.cells[move.to] != kEmpty || (move.flags & chess_detail::kMoveEnPassant);
    std::string text;
    // Piece letters are upper case for both sides, and pawns get none. A capturing pawn names its
    // starting file; for example, an e-pawn taking on d5 gives "exd5".
    if (chess_detail::cellType(piece) != chess_detail::kPawn)
        text += kWhiteLetters[chess_detail::cellType(piece)];
    else if (capture)
        text += static_cast<char>('a' + colOf(move.from));
    if (capture)
        text += 'x';
    text += squareName(move.to);
    if (move.promotion) {
        // For example, a pawn promoting on e8 to a queen adds "=Q" to make "e8=Q".
        text += '=';
        text += kWhiteLetters[move.promotion - 1];
    }
    return text;
}

bool ChessState::insufficientMaterial() const {
    int count = 0;
    int lastType = -1;
    bool onlyBishops = true;
    unsigned bishopColours = 0; // bit 0: a bishop on a square with (row + col) even, bit 1: odd
    for (int square = 0; square < 64; ++square) {
        const Cell cell = m_position.cells[square];
        // Kings are skipped, so count covers only the other pieces of both sides together.
        if (cell == kEmpty || chess_detail::cellType(cell) == chess_detail::kKing)
            continue;
        ++count;
        lastType = chess_detail::cellType(cell);
        if (lastType == chess_detail::kBishop)
            bishopColours |= 1u << ((rowOf(square) + colOf(square)) & 1);
        else
            onlyBishops = false;
    }
    // Kings alone cannot mate.
    if (count == 0)
        return true;
    // A single bishop or knight beside the kings cannot mate.
    if (count == 1 && (lastType == chess_detail::kBishop || lastType == chess_detail::kKnight))
        return true;
    // Beyond that, it is a draw only when every other piece is a bishop on one square colour,
    // whichever sides they belong to. For example, bishops on c1 (square 58: 7 + 2 = 9, odd) and
    // f8 (square 5: 0 + 5, odd) set only bit 1, so bishopColours is 2 and the result is true.
    return onlyBishops && bishopColours != 3;
}

void ChessState::applyUnchecked(const Move& move, bool record) {
    m_position.applyUnchecked(move);
    // With record false the histories stay untouched.
    if (record)
        recordPosition(positionKey());
}

void ChessState::recordPosition(std::string key) {
    // The hash and the key are appended together, keeping the two vectors the same length and
    // aligned by index.
    m_positionHashes.push_back(hashKey(key));
    m_positionHistory.push_back(std::move(key));
}

int ChessState::countInHistory(const std::string& key) const {
    const std::size_t hash = hashKey(key);
    int count = 0;
    for (std::size_t i = 0; i < m_positionHashes.size(); ++i) {
        // The cheap hash comparison runs first, and the text comparison rules out collisions.
        if (m_positionHashes[i] == hash && m_positionHistory[i] == key)
            ++count;
    }
    return count;
}

Json ChessState::toJson() const {
    // Writes 64 entries in square order, with null for an empty square.
    Json boardJson = Json::array();
    for (Cell cell : m_position.cells)
        boardJson.push_back(cell == kEmpty ? Json(nullptr) : toPiece(cell)->toJson());
    Json json = Json::object();
    json["board"] = std::move(boardJson);
    json["turn"] = sideName(turn());
    json["whiteCastleKing"] = whiteCastleKing();
    json["whiteCastleQueen"] = whiteCastleQueen();
    json["blackCastleKing"] = blackCastleKing();
    json["blackCastleQueen"] = blackCastleQueen();
    json["enPassantSquare"] =
        m_position.hasEnPassant ? Json(m_position.enPassantSquare) : Json(nullptr);
    json["halfMoveClock"] = m_position.halfMoveClock;
    json["fullMoveNumber"] = m_position.fullMoveNumber;
    // Only the keys are stored. fromJson rebuilds the hashes through the constructor.
    json["positionHistory"] = m_positionHistory;
    json["moveHistory"] = m_moveHistory;
    return json;
}

ChessState ChessState::fromJson(const Json& json) {
    json::asObject(json, "position");
    const Json& boardJson = json::readArray(json, "board");
    // Every square access relies on exactly 64 entries.
    if (boardJson.size() != 64)
        throw FormatError("board: expected 64 squares, got " + std::to_string(boardJson.size()));
    ChessBoard board;
    for (int square = 0; square < 64; ++square) {
        const Json& entry = boardJson[square];
        if (entry.is_null())
            continue;
        try {
            board[square] = Piece::fromJson(entry);
        } catch (const FormatError& error) {
            throw FormatError("board[" + std::to_string(square) + "]: " + error.message());
        }
    }
    ChessStateOptions options;
    options.turn = readSide(json, "turn");
    options.whiteCastleKing = json::readBool(json, "whiteCastleKing");
    options.whiteCastleQueen = json::readBool(json, "whiteCastleQueen");
    options.blackCastleKing = json::readBool(json, "blackCastleKing");
    options.blackCastleQueen = json::readBool(json, "blackCastleQueen");
    // Both a missing and a null value leave no en passant square.
    if (!json::isAbsent(json, "enPassantSquare"))
        options.enPassantSquare = json::readInt(json, "enPassantSquare");
    options.halfMoveClock = json::readInt(json, "halfMoveClock");
    options.fullMoveNumber = json::readInt(json, "fullMoveNumber");
    options.positionHistory = readTexts(json, "positionHistory");
    options.moveHistory = readTexts(json, "moveHistory");
    return ChessState(board, std::move(options));
}

} // namespace tarvelin

std::size_t
std::hash<tarvelin::ChessMove>::operator()(const tarvelin::ChessMove& move) const noexcept {
    // Folds each field into the seed in a fixed order, so a move with from and to swapped
    // generally hashes differently.
    std::size_t seed = 0;
    const auto combine = [&seed](std::size_t value) {
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    combine(std::hash<int>{}(move.from));
    combine(std::hash<int>{}(move.to));
    // The promotion is shifted by one, so no promotion (0) differs from a king promotion (1),
    // matching the packed convention.
    combine(move.promotion ? static_cast<std::size_t>(*move.promotion) + 1 : 0);
    combine(std::hash<bool>{}(move.isEnPassant));
    combine(std::hash<bool>{}(move.isCastle));
    return seed;
}
