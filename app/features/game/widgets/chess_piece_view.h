#pragma once

#include "app/core/chess/chess_engine.h"

#include <QString>
#include <QWidget>

class QPainter;

namespace tarvelin {

// Draws one piece from the app's vector piece images at a given size and opacity. The board
// paints its pieces through paint(), so a piece looks the same everywhere.
class ChessPieceView : public QWidget {
    Q_OBJECT
public:
    ChessPieceView(Piece piece, int size, QString pieceSet, qreal opacity = 1.0,
                   QWidget* parent = nullptr);

    Piece piece() const { return m_piece; }
    void setPiece(Piece piece);
    // Width and height in logical pixels.
    int pieceSize() const { return m_size; }
    void setPieceSize(int size);
    QString pieceSet() const { return m_pieceSet; }
    void setPieceSet(const QString& pieceSet);
    qreal pieceOpacity() const { return m_opacity; }
    void setPieceOpacity(qreal opacity);

    QSize sizeHint() const override;

    // "assets/pieces/" + colour prefix + "_" + type + ".svg": the prefix is "w" or "b", with
    // "2" appended for the "outline" set; any other set name gets the plain images.
    static QString assetName(Piece piece, const QString& pieceSet);
    // Where the app's resources serve that image.
    static QString resourcePath(Piece piece, const QString& pieceSet);
    // Draws the image into rect (a square) with the given opacity. Renderings are cached per
    // image and pixel size.
    static void paint(QPainter& painter, const QRectF& rect, Piece piece, const QString& pieceSet,
                      qreal opacity = 1.0);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Piece m_piece;
    int m_size;
    QString m_pieceSet;
    qreal m_opacity;
};

} // namespace tarvelin
