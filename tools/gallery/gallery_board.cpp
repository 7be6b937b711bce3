// Gallery scenes of the board view: every palette, piece set and orientation, with a selected
// king in check, its legal targets (a dot and a ring) and the last move.

#include "app/core/chess/chess_engine.h"
#include "app/features/game/widgets/chess_board_widget.h"
#include "gallery.h"
#include "platform/ui/metrics.h"

#include <QVBoxLayout>

namespace tarvelin::gallery {

namespace {

// 1. e4 e5 2. Bc4 Nf6 3. Bxf7+: black's king is in check; it may step to e7 or take on f7.
ChessState checkedPosition() {
    ChessState state = ChessState::initial();
    for (const ChessMove& move : {ChessMove{52, 36}, ChessMove{12, 28}, ChessMove{61, 34},
                                  ChessMove{6, 21}, ChessMove{34, 13}}) {
        state.makeMove(move);
    }
    return state;
}

QWidget* boardPage(const QString& theme, const QString& pieceSet, bool whiteAtBottom) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(metrics::spaceXl, metrics::spaceXl, metrics::spaceXl,
                               metrics::spaceXl);
    ChessBoardInputs in;
    in.game = checkedPosition();
    in.whiteAtBottom = whiteAtBottom;
    in.selected = 4;
    in.lastFrom = 34;
    in.lastTo = 13;
    in.interactive = true;
    in.playerSide = whiteAtBottom ? Side::white : Side::black;
    in.boardTheme = theme;
    in.pieceSet = pieceSet;
    in.animatePieces = false;
    column->addWidget(new ChessBoardWidget(std::move(in)));
    return page;
}

void renderBoards(Shot& shot) {
    for (const QString& theme :
         {QStringLiteral("brown"), QStringLiteral("green"), QStringLiteral("blue")}) {
        for (const QString& set : {QStringLiteral("classic"), QStringLiteral("outline")}) {
            for (bool white : {true, false}) {
                shot.save(boardPage(theme, set, white),
                          QStringLiteral("%1-%2-%3")
                              .arg(theme, set,
                                   white ? QStringLiteral("white") : QStringLiteral("black")));
            }
        }
    }
}

const Register registration(QStringLiteral("board"), renderBoards);

} // namespace

} // namespace tarvelin::gallery
