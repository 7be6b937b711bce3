#pragma once

#include "platform/ui/ui_theme.h"

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;
class QWidget;

namespace tarvelin::painting {

QColor withOpacity(QColor color, qreal opacity);

// The translucent layer drawn over a control to show hover or press, in its content colour;
// transparent when neither applies.
QColor stateLayer(const QColor& content, bool hovered, bool pressed);

// Whether w shows its keyboard focus ring: it has focus and the focus came from the keyboard.
bool showsFocusRing(const QWidget* w);

// A ring of the focus colour just inside rect.
void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius, const UiPalette& colors);

// The focus ring of a control filled edge to edge (rect with corner radius): a ring of the
// fill's content colour a little inside the edge, where one of the focus colour would vanish.
void paintFocusRingOnFill(QPainter& painter, const QRectF& rect, qreal radius,
                          const QColor& content);

// A soft shadow below a raised rounded rectangle (dialogs, sheets, notices).
void paintShadow(QPainter& painter, const QRectF& rect, qreal radius, const UiPalette& colors);

// The SVG at path drawn into a square of side logical pixels in one colour (its shapes keep their
// coverage, their own colours are replaced). Null pixmap when the file cannot be rendered.
QPixmap tintedSvg(const QString& path, int side, const QColor& color, qreal devicePixelRatio);

} // namespace tarvelin::painting
