#include "app/features/game/typed_move.h"

#include "app/core/chess/notation.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <vector>

namespace tarvelin {

namespace {

// Castling written with O, o or 0 (one kind throughout), then marks.
const QRegularExpression& castlingPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^(?:(O-O)(-O)?|(0-0)(-0)?|(o-o)(-o)?)[+#!?]*$"));
    return pattern;
}

// Everything else, coordinates included: an optional piece letter (not a lower-case b, which
// is a file), the origin's file and rank (each optional), a capture or dash, the target, an
// optional promotion, then marks.
const QRegularExpression& movePattern() {
    static const QRegularExpression pattern(QStringLiteral(
        "^([KQRBNkqrn])?([a-h])?([1-8])?([-x:])?([a-h][1-8])(?:=?([QRBNqrbn]))?[+#!?]*$"));
    return pattern;
}

PieceType pieceOfLetter(QChar letter) {
    switch (letter.toUpper().toLatin1()) {
    case 'K':
        return PieceType::king;
    case 'Q':
        return PieceType::queen;
    case 'R':
        return PieceType::rook;
    case 'B':
        return PieceType::bishop;
    default:
        return PieceType::knight;
    }
}

// The pieces of one kind, as in "могут пойти кони".
QString piecesNamed(PieceType type) {
    switch (type) {
    case PieceType::king:
        return QStringLiteral("короли");
    case PieceType::queen:
        return QStringLiteral("ферзи");
    case PieceType::rook:
        return QStringLiteral("ладьи");
    case PieceType::bishop:
        return QStringLiteral("слоны");
    case PieceType::knight:
        return QStringLiteral("кони");
    case PieceType::pawn:
        break;
    }
    return QStringLiteral("пешки");
}

// "a", "a и b", "a, b и c".
QString listed(const QStringList& items, const QString& lastJoin) {
    if (items.size() < 2)
        return items.join(QString());
    return items.first(items.size() - 1).join(QStringLiteral(", ")) + lastJoin + items.last();
}

int squareOf(QStringView name) {
    return (7 - (name.at(1).toLatin1() - '1')) * 8 + (name.at(0).toLatin1() - 'a');
}

QString nameOf(int square) {
    return QString::fromStdString(squareName(square));
}

TypedMoveReading found(const ChessMove& move, std::optional<PieceType> promotion) {
    return {TypedMove{move.from, move.to, promotion}, QString()};
}

TypedMoveReading problem(QString text) {
    return {std::nullopt, std::move(text)};
}

TypedMoveReading impossible(const QString& typed) {
    return problem(QStringLiteral("Ход %1 невозможен в этой позиции").arg(typed));
}

TypedMoveReading unreadable(const QString& typed) {
    const QString shown =
        typed.size() > TypedMoveMaxLength ? typed.left(TypedMoveMaxLength) + u'…' : typed;
    return problem(QStringLiteral("Не удалось прочитать ход «%1». Пишите так: e2e4, Nf3, exd5, "
                                  "O-O или e8=Q")
                       .arg(shown));
}

// What a match of movePattern() says about the move. Without a letter a whole origin square
// is coordinates (any piece); anything less is a pawn, and a pawn named by its target alone
// moves along the file, or off it when the text captures.
struct Written {
    bool anyPiece = false;
    PieceType piece = PieceType::pawn;
    int file = -1; // -1: not written
    int row = -1;
    bool capture = false;
    int target = 0;
    std::optional<PieceType> promotion;

    static Written of(const QRegularExpressionMatch& match) {
        Written w;
        if (match.hasCaptured(1))
            w.piece = pieceOfLetter(match.capturedView(1).at(0));
        if (match.hasCaptured(2))
            w.file = match.capturedView(2).at(0).toLatin1() - 'a';
        if (match.hasCaptured(3))
            w.row = 7 - (match.capturedView(3).at(0).toLatin1() - '1');
        w.anyPiece = !match.hasCaptured(1) && w.file >= 0 && w.row >= 0;
        w.capture = match.capturedView(4) == u"x" || match.capturedView(4) == u":";
        w.target = squareOf(match.capturedView(5));
        if (match.hasCaptured(6))
            w.promotion = pieceOfLetter(match.capturedView(6).at(0));
        return w;
    }

    bool names(const ChessState& state, const ChessMove& move) const {
        const PieceType moving = state.pieceAt(move.from)->type;
        if (move.to != target || (!anyPiece && moving != piece) ||
            (file >= 0 && colOf(move.from) != file) || (row >= 0 && rowOf(move.from) != row) ||
            (promotion.has_value() && move.promotion != promotion))
            return false;
        const bool targetOnly = moving == PieceType::pawn && !anyPiece && file < 0;
        return !targetOnly || (colOf(move.from) != colOf(target)) == capture;
    }
};

TypedMoveReading castling(const ChessState& state, const QRegularExpressionMatch& match,
                          const QString& typed) {
    const bool queenSide = match.hasCaptured(2) || match.hasCaptured(4) || match.hasCaptured(6);
    const std::optional<ChessMove> move = moveFromSan(state, queenSide ? "O-O-O" : "O-O");
    return move ? found(*move, std::nullopt) : impossible(typed);
}

// Several pieces can make the move: names them by their squares and gives the standard
// notation of each, which the player can type instead.
TypedMoveReading ambiguous(const ChessState& state, const std::vector<ChessMove>& candidates,
                           const std::vector<int>& origins, const QString& typed) {
    QStringList squares;
    QStringList exact;
    for (int origin : origins) {
        squares.append(nameOf(origin));
        const auto move = std::find_if(candidates.begin(), candidates.end(),
                                       [origin](const ChessMove& m) { return m.from == origin; });
        exact.append(QString::fromStdString(sanOf(state, *move)));
    }
    const PieceType type = state.pieceAt(origins.front())->type;
    return problem(QStringLiteral("Ход %1 неоднозначен: на %2 могут пойти %3 с %4. Уточните: %5")
                       .arg(typed, nameOf(candidates.front().to), piecesNamed(type),
                            listed(squares, QStringLiteral(" и ")),
                            listed(exact, QStringLiteral(" или "))));
}

} // namespace

TypedMoveReading readTypedMove(const ChessState& state, const QString& text) {
    const QString typed = text.trimmed();
    if (typed.isEmpty())
        return problem(QStringLiteral("Введите ход, например e2e4 или Nf3"));
    if (typed.size() > TypedMoveMaxLength)
        return unreadable(typed);
    if (const QRegularExpressionMatch match = castlingPattern().match(typed); match.hasMatch())
        return castling(state, match, typed);
    const QRegularExpressionMatch match = movePattern().match(typed);
    if (!match.hasMatch())
        return unreadable(typed);

    const Written written = Written::of(match);
    std::vector<ChessMove> candidates;
    for (const ChessMove& move : state.legalMoves()) {
        if (written.names(state, move))
            candidates.push_back(move);
    }
    std::vector<int> origins;
    for (const ChessMove& move : candidates) {
        if (std::find(origins.begin(), origins.end(), move.from) == origins.end())
            origins.push_back(move.from);
    }
    if (origins.empty())
        return impossible(typed);
    // Named in the order of their squares' names: a1, a5, h1.
    std::sort(origins.begin(), origins.end(),
              [](int a, int b) { return squareName(a) < squareName(b); });
    if (origins.size() > 1)
        return ambiguous(state, candidates, origins, typed);
    return found(candidates.front(), written.promotion);
}

} // namespace tarvelin
