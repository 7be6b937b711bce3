#pragma once

#include "app/core/chess/chess_engine.h"

#include <QColor>
#include <QElapsedTimer>
#include <QPointF>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace tarvelin {

// The four colours of a board. boardTheme "blue" and "green" pick their own sets; any other
// name (the default is "brown") gets the brown one.
struct BoardPalette {
    QColor light;
    QColor dark;
    QColor lastMove;
    QColor selected;

    static BoardPalette forTheme(const QString& boardTheme);
    bool operator==(const BoardPalette&) const = default;
};

// The colour of the king of the side to move while it is in check.
inline constexpr QRgb kBoardCheckColor = 0xFFD85045;

// Everything a board shows. The owner builds a new value on every change of its state and hands
// it over with ChessBoardWidget::setInputs(); the board keeps nothing else.
struct ChessBoardInputs {
    ChessState game = ChessState::initial();
    // true: white's back rank at the bottom; false: the board turned by 180 degrees.
    bool whiteAtBottom = true;
    std::optional<int> selected;
    std::optional<int> lastFrom;
    std::optional<int> lastTo;
    // Taps, drags and drops are accepted.
    bool interactive = false;
    // Only this side's pieces can be dragged (also when it is not its turn).
    Side playerSide = Side::white;
    bool showLegalMoves = true;
    bool showLastMove = true;
    bool coordinates = true;
    QString boardTheme = QStringLiteral("brown");
    bool animatePieces = true;
    int animationSpeedMs = 140;
    QString pieceSet = QStringLiteral("classic");
    // Called with the board square (0..63) of a tapped square.
    std::function<void(int square)> onTapSquare;
    // Called when a dragged piece is dropped on another square.
    std::function<void(int from, int to)> onDropPiece;
};

// Draws one position as an 8 x 8 board filling the largest square that fits the widget, and
// reports taps and drag-and-drop gestures as board squares. It never changes the position and
// decides nothing about legality: it marks the legal targets that the engine lists for the
// selected square.
//
// Screen cells are numbered 0..63 row by row from the top-left; cell c shows square c with
// white at the bottom and square 63 - c otherwise.
//
// Pieces cross-fade when the content of a square changes identity (its key includes the number
// of moves played, so every piece counts as new after each move), over animationSpeedMs when
// animatePieces is on, instantly otherwise.
class ChessBoardWidget : public QWidget {
    Q_OBJECT
public:
    enum class Mark { none, dot, ring };

    explicit ChessBoardWidget(ChessBoardInputs inputs = {}, QWidget* parent = nullptr);
    ~ChessBoardWidget() override;

    const ChessBoardInputs& inputs() const { return m_inputs; }
    // Rebuilds the board from new inputs. The legal targets of the selected square are listed
    // here, once per rebuild, and only when a square is selected and the marks are on.
    void setInputs(ChessBoardInputs inputs);

    // The board's area inside the widget and the area of one square.
    QRectF boardRect() const;
    QRectF squareRect(int square) const;
    // The square shown in a screen cell, and back (the mapping is its own inverse).
    int squareAtCell(int cell) const;
    int cellOfSquare(int square) const { return squareAtCell(square); }
    // The square under a point of the widget; none outside the board.
    std::optional<int> squareAt(QPointF position) const;

    // The colour a square is painted with: check, then selection, then last move, then the
    // palette's light or dark colour; a square a dragged piece hovers over and would accept
    // shows the selection colour instead.
    QColor squareColor(int square) const;
    Mark markAt(int square) const;
    // The rank digit drawn on a square of the leftmost screen column and the file letter drawn
    // on a square of the bottom screen row; empty elsewhere or without coordinates.
    QString rankLabel(int square) const;
    QString fileLabel(int square) const;
    // "white-pawn-52-0" for a piece (side, type, square, moves played), "empty-<square>" else.
    QString contentKey(int square) const;
    bool isDraggable(int square) const;
    // The square whose piece is being dragged; none when no drag is under way.
    std::optional<int> dragSource() const {
        return m_drag ? std::optional(m_drag->from) : std::nullopt;
    }
    bool isFading() const;

    // The millisecond clock the cross-fades run on (a steady clock by default).
    void setTimeSource(std::function<qint64()> now);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    // What a square shows now, and the pictures still fading out of it.
    struct Outgoing {
        std::optional<Piece> piece;
        qint64 start;
        qreal fromValue; // how far the picture had faded in when it started to leave
    };
    struct Content {
        QString key;
        std::optional<Piece> piece;
        qint64 fadeStart = -1; // -1: shown in full
        std::vector<Outgoing> outgoing;
    };
    struct Press {
        int square;
        QPointF position;
        QPointF grabOffset; // pointer minus the piece image's top-left corner
    };
    struct Drag {
        int from;
        QPointF grabOffset;
        QPointF position;
    };

    qreal squareSide() const;
    QRectF cellRect(int cell) const;
    QRectF pieceRect(int square, qreal scale) const;
    qreal fadeValue(qint64 start) const;
    int fadeDuration() const;
    std::optional<int> dropTarget() const;
    void refreshContents(bool animate);
    void prune();
    void updateCursor(QPointF position);
    void cancelDrag();
    void paintSquare(QPainter& p, int cell, const BoardPalette& palette);

    ChessBoardInputs m_inputs;
    BoardPalette m_palette;
    std::array<bool, 64> m_legalTarget{};
    bool m_inCheck = false;
    std::array<Content, 64> m_contents;
    std::optional<Press> m_press;
    std::optional<Drag> m_drag;
    int m_focusCell = 56;
    QElapsedTimer m_elapsed;
    std::function<qint64()> m_now;
    QTimer m_frames;
};

} // namespace tarvelin
