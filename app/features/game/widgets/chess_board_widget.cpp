/*
 * Draws a chess board from a ChessBoardInputs snapshot and turns mouse and keyboard input into its
 * callbacks. setInputs recomputes the palette, the legal-target marks and the check flag. It then
 * calls refreshContents, which compares a key per square with the stored one and, when animating,
 * keeps the leaving piece as an outgoing picture that fades out while the new one fades in. A
 * frame timer calls prune and update until no fade remains. A press turns into a drag once the
 * pointer moves far enough; a release then drops the piece through onDropPiece, or taps the
 * pressed square through onTapSquare.
 */
#include "app/features/game/widgets/chess_board_widget.h"

#include "app/features/game/widgets/chess_piece_view.h"
#include "platform/ui/painting.h"
#include "platform/ui/ui_theme.h"

#include <QApplication>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <algorithm>
#include <cmath>

namespace tarvelin {

namespace {

constexpr qreal kCornerRadius = 5;
// Sizes given as fractions of a square's side: resting pieces take 88% of it and the dragged piece
// 92%.
constexpr qreal kPieceScale = 0.88;
constexpr qreal kDragScale = 0.92;
// Opacity of the piece on its origin square while a copy of it follows the pointer.
constexpr qreal kLeftBehindOpacity = 0.18;
constexpr qreal kDotDiameter = 0.23;
constexpr qreal kRingWidth = 0.08;
constexpr qreal kLabelSize = 0.16;
// 16 ms between repaints while pictures fade, about 60 frames a second.
constexpr int kFrameMs = 16;

// The usual ease-in and ease-out curves: cubic Béziers (0.42, 0, 1, 1) and (0, 0, 0.58, 1).
QEasingCurve easeIn() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1));
    return curve;
}

QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

// Square 0 has row 0, which rankLabel shows as 8, and column 0, shown as a; the sum 0 is even, so
// a8 is light. Square 1 sums to 1, so b8 is dark.
bool isLightSquare(int square) {
    return (rowOf(square) + colOf(square)) % 2 == 0;
}

// Joins the side name, the type name, the square and the number of moves played with dashes, so
// the key changes whenever the piece on the square or the move count changes; an empty square gets
// a key that ignores the move count.
QString keyOf(const std::optional<Piece>& piece, int square, std::size_t moves) {
    if (!piece) {
        return QStringLiteral("empty-%1").arg(square);
    }
    return QStringLiteral("%1-%2-%3-%4")
        .arg(QString::fromLatin1(sideName(piece->side)),
             QString::fromLatin1(pieceTypeName(piece->type)))
        .arg(square)
        .arg(moves);
}

} // namespace

// Any theme name other than "blue" or "green", including an empty one, gets the last palette.
BoardPalette BoardPalette::forTheme(const QString& boardTheme) {
    if (boardTheme == QStringLiteral("blue")) {
        return {QColor::fromRgba(0xFFDEE3E6), QColor::fromRgba(0xFF7D9DB4),
                QColor::fromRgba(0xFFB6D56A), QColor::fromRgba(0xFFD5E86C)};
    }
    if (boardTheme == QStringLiteral("green")) {
        return {QColor::fromRgba(0xFFE9EDCC), QColor::fromRgba(0xFF779556),
                QColor::fromRgba(0xFFCDD26A), QColor::fromRgba(0xFFF6F66A)};
    }
    return {QColor::fromRgba(0xFFF0D9B5), QColor::fromRgba(0xFFB58863),
            QColor::fromRgba(0xFFCDD26A), QColor::fromRgba(0xFFF6F66A)};
}

ChessBoardWidget::ChessBoardWidget(ChessBoardInputs inputs, QWidget* parent)
    : QWidget(parent) {
    m_elapsed.start();
    // The widget's own clock is the default; setTimeSource can replace it, and every fade reads
    // time only through m_now.
    m_now = [this] { return m_elapsed.elapsed(); };
    m_frames.setInterval(kFrameMs);
    connect(&m_frames, &QTimer::timeout, this, [this] {
        prune();
        update();
    });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMouseTracking(true);
    setInputs(std::move(inputs));
}

ChessBoardWidget::~ChessBoardWidget() = default;

void ChessBoardWidget::setInputs(ChessBoardInputs inputs) {
    m_inputs = std::move(inputs);
    m_palette = BoardPalette::forTheme(m_inputs.boardTheme);
    // Targets are marked only for a selected square in 0..63 and only when legal moves are to be
    // shown; otherwise every mark stays cleared.
    m_legalTarget.fill(false);
    const std::optional<int> selected = m_inputs.selected;
    if (selected && *selected >= 0 && *selected < 64 && m_inputs.showLegalMoves) {
        for (const ChessMove& move : m_inputs.game.legalMovesFrom(*selected)) {
            m_legalTarget[move.to] = true;
        }
    }
    m_inCheck = m_inputs.game.isCurrentKingInCheck();
    // A drag whose origin is no longer draggable, because the piece left or interaction was
    // switched off, is abandoned.
    if (m_drag && !isDraggable(m_drag->from)) {
        cancelDrag();
    }
    if (m_press && !m_inputs.interactive) {
        m_press.reset();
    }
    setFocusPolicy(m_inputs.interactive ? Qt::StrongFocus : Qt::NoFocus);
    // Fades only while visible, so inputs given to a hidden board swap the pictures at once.
    refreshContents(isVisible());
    updateCursor(mapFromGlobal(QCursor::pos()));
    update();
}

void ChessBoardWidget::setTimeSource(std::function<qint64()> now) {
    m_now = std::move(now);
}

QSize ChessBoardWidget::sizeHint() const {
    return {480, 480};
}

QSize ChessBoardWidget::minimumSizeHint() const {
    return {8 * 16, 8 * 16};
}

QRectF ChessBoardWidget::boardRect() const {
    const int side = std::min(width(), height());
    // The largest centred square: a 601x400 widget gives side 400 at x = 201 / 2 = 100 (integer
    // division) and y = 0.
    return QRectF((width() - side) / 2, (height() - side) / 2, side, side);
}

qreal ChessBoardWidget::squareSide() const {
    return boardRect().width() / 8;
}

QRectF ChessBoardWidget::cellRect(int cell) const {
    // Edges on whole pixels, so neighbouring squares meet without seams.
    const QRectF board = boardRect();
    const qreal side = board.width();
    const int row = cell / 8;
    const int col = cell % 8;
    // Rounding each edge separately: on a board of side 100, column 0 spans 0 to round(12.5) = 13,
    // and column 1 spans 13 to 25, so cells may differ by a pixel but always touch.
    const qreal left = board.left() + std::round(col * side / 8);
    const qreal right = board.left() + std::round((col + 1) * side / 8);
    const qreal top = board.top() + std::round(row * side / 8);
    const qreal bottom = board.top() + std::round((row + 1) * side / 8);
    return QRectF(left, top, right - left, bottom - top);
}

QRectF ChessBoardWidget::squareRect(int square) const {
    return cellRect(cellOfSquare(square));
}

int ChessBoardWidget::squareAtCell(int cell) const {
    // Cells count from the top-left of the screen; with black at the bottom the board is turned,
    // so cell 0 shows square 63.
    return m_inputs.whiteAtBottom ? cell : 63 - cell;
}

std::optional<int> ChessBoardWidget::squareAt(QPointF position) const {
    const QRectF board = boardRect();
    if (board.isEmpty() || !board.contains(position)) {
        return std::nullopt;
    }
    const qreal side = board.width() / 8;
    // A point on the right or bottom edge, which contains() accepts, would give index 8; the clamp
    // keeps it in column or row 7.
    const int col = std::clamp(static_cast<int>((position.x() - board.left()) / side), 0, 7);
    const int row = std::clamp(static_cast<int>((position.y() - board.top()) / side), 0, 7);
    return squareAtCell(row * 8 + col);
}

QRectF ChessBoardWidget::pieceRect(int square, qreal scale) const {
    const QRectF cell = squareRect(square);
    const qreal side = squareSide() * scale;
    // Centred on the rounded cell but sized from the unrounded square side, so all pieces have the
    // same size.
    return QRectF(cell.center().x() - side / 2, cell.center().y() - side / 2, side, side);
}

QColor ChessBoardWidget::squareColor(int square) const {
    // The checks run in priority order: drop target, checked king of the side to move, selection,
    // last move, then the plain square colour.
    if (dropTarget() == square) {
        return m_palette.selected;
    }
    const std::optional<Piece> piece = m_inputs.game.pieceAt(square);
    if (m_inCheck && piece && piece->type == PieceType::king &&
        piece->side == m_inputs.game.turn()) {
        return QColor::fromRgba(kBoardCheckColor);
    }
    if (m_inputs.selected == square) {
        return m_palette.selected;
    }
    if (m_inputs.showLastMove && (m_inputs.lastFrom == square || m_inputs.lastTo == square)) {
        return m_palette.lastMove;
    }
    return isLightSquare(square) ? m_palette.light : m_palette.dark;
}

ChessBoardWidget::Mark ChessBoardWidget::markAt(int square) const {
    // Out-of-range squares get no mark before m_legalTarget is indexed.
    if (square < 0 || square > 63 || !m_legalTarget[square]) {
        return Mark::none;
    }
    return m_inputs.game.pieceAt(square) ? Mark::ring : Mark::dot;
}

QString ChessBoardWidget::rankLabel(int square) const {
    // Ranks go only on the left column of cells and files only on the bottom row, whatever the
    // orientation; 8 - row turns row 0 into rank 8.
    if (!m_inputs.coordinates || cellOfSquare(square) % 8 != 0) {
        return {};
    }
    return QString::number(8 - rowOf(square));
}

QString ChessBoardWidget::fileLabel(int square) const {
    if (!m_inputs.coordinates || cellOfSquare(square) / 8 != 7) {
        return {};
    }
    return QString(QLatin1Char(static_cast<char>('a' + colOf(square))));
}

QString ChessBoardWidget::contentKey(int square) const {
    return keyOf(m_inputs.game.pieceAt(square), square, m_inputs.game.moveHistory().size());
}

bool ChessBoardWidget::isDraggable(int square) const {
    const std::optional<Piece> piece = m_inputs.game.pieceAt(square);
    return m_inputs.interactive && piece && piece->side == m_inputs.playerSide;
}

std::optional<int> ChessBoardWidget::dropTarget() const {
    if (!m_drag || !m_inputs.interactive) {
        return std::nullopt;
    }
    const std::optional<int> square = squareAt(m_drag->position);
    // Off the board or over the origin there is no target, so a release there puts the piece back.
    if (!square || *square == m_drag->from) {
        return std::nullopt;
    }
    return square;
}

int ChessBoardWidget::fadeDuration() const {
    // Negative speeds count as zero, which turns fading off.
    return m_inputs.animatePieces ? std::max(0, m_inputs.animationSpeedMs) : 0;
}

qreal ChessBoardWidget::fadeValue(qint64 start) const {
    const int duration = fadeDuration();
    // A start of -1 marks "not fading" and reads as complete. Otherwise, with a duration of 200
    // ms, 50 ms after the start gives 0.25.
    if (start < 0 || duration <= 0) {
        return 1.0;
    }
    return std::clamp(static_cast<qreal>(m_now() - start) / duration, 0.0, 1.0);
}

bool ChessBoardWidget::isFading() const {
    const int duration = fadeDuration();
    const qint64 now = m_now();
    for (const Content& content : m_contents) {
        if (content.fadeStart >= 0 && fadeValue(content.fadeStart) < 1) {
            return true;
        }
        for (const Outgoing& out : content.outgoing) {
            // An outgoing picture lasts fromValue x duration: one leaving at 0.5 with 200 ms is
            // gone after 100 ms.
            if (duration > 0 && now - out.start < out.fromValue * duration) {
                return true;
            }
        }
    }
    return false;
}

void ChessBoardWidget::refreshContents(bool animate) {
    const bool fade = animate && fadeDuration() > 0;
    const qint64 now = m_now();
    for (int square = 0; square < 64; ++square) {
        Content& content = m_contents[square];
        const QString key = contentKey(square);
        if (key == content.key) {
            continue;
        }
        // A square never keyed before (empty key, as on the first call) switches without a fade.
        if (fade && !content.key.isEmpty()) {
            // The leaving picture fades back from wherever its own fade-in had got to.
            content.outgoing.push_back({content.piece, now, fadeValue(content.fadeStart)});
            content.fadeStart = now;
        } else {
            // Without fading, pictures still leaving are dropped so that only the new piece shows.
            content.outgoing.clear();
            content.fadeStart = -1;
        }
        content.key = key;
        content.piece = m_inputs.game.pieceAt(square);
    }
    prune();
    // The timer runs only while something fades; prune stops it again.
    if (isFading()) {
        m_frames.start();
    }
}

void ChessBoardWidget::prune() {
    const int duration = fadeDuration();
    const qint64 now = m_now();
    for (Content& content : m_contents) {
        // With fading now off, every outgoing picture is removed at once.
        std::erase_if(content.outgoing, [&](const Outgoing& out) {
            return duration <= 0 || now - out.start >= out.fromValue * duration;
        });
        // A finished fade-in goes back to -1, so later paints use full opacity without consulting
        // the clock.
        if (content.fadeStart >= 0 && fadeValue(content.fadeStart) >= 1) {
            content.fadeStart = -1;
        }
    }
    if (!isFading()) {
        m_frames.stop();
    }
}

void ChessBoardWidget::cancelDrag() {
    m_drag.reset();
    m_press.reset();
    update();
}

void ChessBoardWidget::updateCursor(QPointF position) {
    if (!m_inputs.interactive) {
        unsetCursor();
        return;
    }
    if (m_drag) {
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    const std::optional<int> square = squareAt(position);
    if (!square) {
        unsetCursor();
    } else if (isDraggable(*square)) {
        setCursor(Qt::OpenHandCursor);
    } else {
        setCursor(Qt::PointingHandCursor);
    }
}

bool ChessBoardWidget::event(QEvent* e) {
    // While a piece is being dragged, Escape puts it back instead of leaving the screen.
    if (e->type() == QEvent::ShortcutOverride && m_drag &&
        static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
        e->accept();
        return true;
    }
    // During a drag the closed hand stays even when the pointer leaves the widget.
    if (e->type() == QEvent::Leave && !m_drag) {
        unsetCursor();
    }
    return QWidget::event(e);
}

void ChessBoardWidget::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !m_inputs.interactive) {
        QWidget::mousePressEvent(e);
        return;
    }
    const std::optional<int> square = squareAt(e->position());
    if (!square) {
        return;
    }
    m_press =
        Press{*square, e->position(), e->position() - pieceRect(*square, kPieceScale).topLeft()};
    // Keyboard focus follows the pressed square.
    m_focusCell = cellOfSquare(*square);
}

void ChessBoardWidget::mouseMoveEvent(QMouseEvent* e) {
    if (m_drag) {
        m_drag->position = e->position();
        update();
        return;
    }
    // A drag starts only from a draggable square and only once the pointer is the platform's drag
    // distance (Manhattan length) from the press. Below that distance the press stays a possible
    // tap.
    if (m_press && (e->buttons() & Qt::LeftButton) && isDraggable(m_press->square) &&
        (e->position() - m_press->position).manhattanLength() >=
            QApplication::startDragDistance()) {
        m_drag = Drag{m_press->square, m_press->grabOffset, e->position()};
        m_press.reset();
        setCursor(Qt::ClosedHandCursor);
        update();
        return;
    }
    // While a button is held the cursor is left alone.
    if (!(e->buttons() & Qt::LeftButton)) {
        updateCursor(e->position());
    }
}

void ChessBoardWidget::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    if (m_drag) {
        m_drag->position = e->position();
        const std::optional<int> target = dropTarget();
        const int from = m_drag->from;
        // The drag is cleared and the board repainted before onDropPiece runs, so the callback
        // finds the board out of drag state.
        m_drag.reset();
        updateCursor(e->position());
        update();
        if (target && m_inputs.onDropPiece) {
            m_inputs.onDropPiece(from, *target);
        }
        return;
    }
    if (!m_press) {
        return;
    }
    const int pressed = m_press->square;
    m_press.reset();
    // A tap counts only when the release lands on the square that was pressed.
    if (m_inputs.interactive && squareAt(e->position()) == pressed && m_inputs.onTapSquare) {
        m_inputs.onTapSquare(pressed);
    }
}

void ChessBoardWidget::keyPressEvent(QKeyEvent* e) {
    // event() accepted the shortcut override for Escape during a drag, so the key press arrives
    // here and puts the piece back.
    if (m_drag && e->key() == Qt::Key_Escape) {
        cancelDrag();
        updateCursor(mapFromGlobal(QCursor::pos()));
        return;
    }
    if (!m_inputs.interactive) {
        QWidget::keyPressEvent(e);
        return;
    }
    // Arrows move the focus in screen cells, clamped at the edges, so Up always moves up the
    // screen whichever side is at the bottom.
    int row = m_focusCell / 8;
    int col = m_focusCell % 8;
    switch (e->key()) {
    case Qt::Key_Left:
        col = std::max(0, col - 1);
        break;
    case Qt::Key_Right:
        col = std::min(7, col + 1);
        break;
    case Qt::Key_Up:
        row = std::max(0, row - 1);
        break;
    case Qt::Key_Down:
        row = std::min(7, row + 1);
        break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Auto-repeat is ignored, so holding Space or Return taps only once.
        if (m_inputs.onTapSquare && !e->isAutoRepeat()) {
            m_inputs.onTapSquare(squareAtCell(m_focusCell));
        }
        return;
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    m_focusCell = row * 8 + col;
    update();
}

void ChessBoardWidget::paintSquare(QPainter& p, int cell, const BoardPalette& palette) {
    const int square = squareAtCell(cell);
    const QRectF rect = cellRect(cell);
    const qreal side = squareSide();
    p.fillRect(rect, squareColor(square));

    // The piece, with the pictures still fading out below it.
    const Content& content = m_contents[square];
    // The origin of a drag keeps its piece at 0.18 opacity while the moving copy is drawn by
    // paintEvent.
    const bool leftBehind = m_drag && m_drag->from == square;
    const qreal dragFactor = leftBehind ? kLeftBehindOpacity : 1.0;
    const QRectF pieceArea = pieceRect(square, kPieceScale);
    // The curves are built once and shared by every paint.
    static const QEasingCurve fadeIn = easeOut();
    static const QEasingCurve fadeOut = easeIn();
    const int duration = fadeDuration();
    for (const Outgoing& out : content.outgoing) {
        if (!out.piece || duration <= 0) {
            continue;
        }
        // The outgoing picture's value counts down from fromValue by one per duration: from 0.6
        // with 200 ms, 60 ms later gives 0.3, which the ease-in curve turns into the opacity.
        const qreal value = out.fromValue - static_cast<qreal>(m_now() - out.start) / duration;
        if (value > 0) {
            ChessPieceView::paint(p, pieceArea, *out.piece, m_inputs.pieceSet,
                                  fadeOut.valueForProgress(value));
        }
    }
    if (content.piece) {
        const qreal opacity =
            content.fadeStart >= 0 ? fadeIn.valueForProgress(fadeValue(content.fadeStart)) : 1.0;
        ChessPieceView::paint(p, pieceArea, *content.piece, m_inputs.pieceSet,
                              opacity * dragFactor);
    }

    // Legal targets: a dot on an empty square, a ring around a piece that can be taken.
    const Mark mark = markAt(square);
    if (mark == Mark::dot) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, qRound(255 * 0.22)));
        // The dot's diameter is 23% of the square's side.
        const qreal radius = kDotDiameter * side / 2;
        p.drawEllipse(rect.center(), radius, radius);
    } else if (mark == Mark::ring) {
        const qreal width = kRingWidth * side;
        p.setPen(QPen(QColor(0, 0, 0, qRound(255 * 0.25)), width));
        p.setBrush(Qt::NoBrush);
        // The pen is centred on the path, so a radius of (side - width) / 2 puts the ring's outer
        // edge on the square's edge.
        const qreal radius = (side - width) / 2;
        p.drawEllipse(rect.center(), radius, radius);
    }

    // Coordinates on the edge cells, in the opposite colour of the square.
    const QString rank = rankLabel(square);
    const QString file = fileLabel(square);
    if (!rank.isEmpty() || !file.isEmpty()) {
        QFont font = this->font();
        // Labels take 16% of the side and at least one pixel, so tiny boards still get a valid
        // font.
        font.setPixelSize(std::max(1, qRound(kLabelSize * side)));
        font.setWeight(QFont::Black);
        p.setFont(font);
        p.setPen(isLightSquare(square) ? palette.dark : palette.light);
        if (!rank.isEmpty()) {
            // The few pixels of inset keep the digit off the rounded clip and the square's edge;
            // the file letter likewise sits inset at the bottom-right.
            p.drawText(rect.adjusted(3, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop, rank);
        }
        if (!file.isEmpty()) {
            p.drawText(rect.adjusted(0, 0, -3, 0), Qt::AlignRight | Qt::AlignBottom, file);
        }
    }
}

void ChessBoardWidget::paintEvent(QPaintEvent*) {
    // Pruning first keeps expired pictures from being painted and stops the timer when nothing
    // fades.
    prune();
    const QRectF board = boardRect();
    if (board.isEmpty()) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.save();
    // The rounded clip cuts the corner squares; it is restored before the dragged piece is drawn.
    QPainterPath clip;
    clip.addRoundedRect(board, kCornerRadius, kCornerRadius);
    p.setClipPath(clip);
    for (int cell = 0; cell < 64; ++cell) {
        paintSquare(p, cell, m_palette);
    }
    if (painting::showsFocusRing(this)) {
        const QRectF focus = cellRect(m_focusCell).adjusted(2, 2, -2, -2);
        p.setPen(QPen(UiTheme::paletteFor(this).primary, 3));
        p.setBrush(Qt::NoBrush);
        p.drawRect(focus);
    }
    p.restore();

    // The dragged piece is painted last and outside the clip, so it passes over the board's edge
    // and every square. It is placed at the pointer minus the grab offset.
    if (m_drag) {
        const std::optional<Piece> piece = m_inputs.game.pieceAt(m_drag->from);
        if (piece) {
            const qreal side = squareSide() * kDragScale;
            ChessPieceView::paint(p,
                                  QRectF(m_drag->position - m_drag->grabOffset, QSizeF(side, side)),
                                  *piece, m_inputs.pieceSet);
        }
    }
}

} // namespace tarvelin
