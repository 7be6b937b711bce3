/*
 * Renders chess piece images from vector files into pixmaps and draws them, both for a standalone
 * piece widget and for any caller that holds a painter. paint() builds the resource path from the
 * piece and set name, asks rendered() for a pixmap at the target's device pixel size, and draws it
 * into the rectangle with the combined opacity. Renderings are shared through the application-wide
 * pixmap cache, keyed by path and pixel size, so repeated paints at one size render the image only
 * once while the cache still holds it.
 */
#include "app/features/game/widgets/chess_piece_view.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

namespace tarvelin {

namespace {

// A cache hit returns before the image file is opened; an unreadable image or a non-positive size
// returns an empty pixmap, and empty results are never inserted into the cache.
QPixmap rendered(const QString& path, int pixels) {
    const QString key = QStringLiteral("tarvelin-piece|%1|%2").arg(path).arg(pixels);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        return cached;
    }
    QSvgRenderer renderer(path);
    if (!renderer.isValid() || pixels <= 0) {
        return {};
    }
    // Premultiplied ARGB filled with transparency keeps the area around the piece see-through when
    // it is drawn over a square.
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&p, QRectF(0, 0, pixels, pixels));
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace

ChessPieceView::ChessPieceView(Piece piece, int size, QString pieceSet, qreal opacity,
                               QWidget* parent)
    : QWidget(parent)
    , m_piece(piece)
    , m_size(size)
    , m_pieceSet(std::move(pieceSet))
    , m_opacity(opacity) {
    setAttribute(Qt::WA_TranslucentBackground);
    // The widget is a fixed square of m_size logical pixels; setPieceSize keeps that in step.
    setFixedSize(m_size, m_size);
}

void ChessPieceView::setPiece(Piece piece) {
    m_piece = piece;
    update();
}

void ChessPieceView::setPieceSize(int size) {
    m_size = size;
    setFixedSize(m_size, m_size);
    update();
}

void ChessPieceView::setPieceSet(const QString& pieceSet) {
    m_pieceSet = pieceSet;
    update();
}

void ChessPieceView::setPieceOpacity(qreal opacity) {
    m_opacity = opacity;
    update();
}

QSize ChessPieceView::sizeHint() const {
    return {m_size, m_size};
}

QString ChessPieceView::assetName(Piece piece, const QString& pieceSet) {
    QString prefix = piece.side == Side::white ? QStringLiteral("w") : QStringLiteral("b");
    if (pieceSet == QStringLiteral("outline")) {
        prefix += QLatin1Char('2');
    }
    return QStringLiteral("assets/pieces/") + prefix + QLatin1Char('_') +
           QString::fromLatin1(pieceTypeName(piece.type)) + QStringLiteral(".svg");
}

QString ChessPieceView::resourcePath(Piece piece, const QString& pieceSet) {
    return QStringLiteral(":/tarvelin/") + assetName(piece, pieceSet);
}

void ChessPieceView::paint(QPainter& painter, const QRectF& rect, Piece piece,
                           const QString& pieceSet, qreal opacity) {
    if (opacity <= 0 || rect.isEmpty()) {
        return;
    }
    // Rendering at width times the device pixel ratio keeps pieces sharp on dense screens; a rect
    // 50.3 wide at ratio 2 asks for ceil(100.6) = 101 pixels.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const int pixels = static_cast<int>(std::ceil(rect.width() * ratio));
    const QPixmap image = rendered(resourcePath(piece, pieceSet), pixels);
    if (image.isNull()) {
        return;
    }
    painter.save();
    // Multiplies into the painter's current opacity rather than replacing it, so an outer fade and
    // this piece's own fade combine; the clamp stops values above 1 from exceeding it.
    painter.setOpacity(painter.opacity() * std::clamp(opacity, 0.0, 1.0));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The square pixmap is scaled into rect, so a non-square rect would stretch the piece.
    painter.drawPixmap(rect, image, QRectF(image.rect()));
    painter.restore();
}

void ChessPieceView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Draws into the largest centred square, so the piece keeps its proportions whatever the
    // widget's shape.
    const int side = std::min(width(), height());
    paint(p, QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side), m_piece,
          m_pieceSet, m_opacity);
}

} // namespace tarvelin
