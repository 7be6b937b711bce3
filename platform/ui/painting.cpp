/*
 * Drawing helpers shared by widgets: colour opacity, hover and press layers, focus rings, a
 * layered shadow and SVG icons in one colour. Each helper that takes a painter wraps its changes
 * in save/restore, so the caller's pen, brush and render hints are the same afterwards. tintedSvg
 * keeps its rendered pixmaps in QPixmapCache, keyed by path, device pixel size and colour.
 */
#include "platform/ui/painting.h"

#include "platform/ui/metrics.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace tarvelin::painting {

QColor withOpacity(QColor color, qreal opacity) {
    // Scales the existing alpha rather than replacing it. A colour at alpha 0.5 with opacity 0.2
    // ends at 0.1.
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

QColor stateLayer(const QColor& content, bool hovered, bool pressed) {
    // Press takes priority over hover.
    if (pressed) {
        return withOpacity(content, metrics::pressedOpacity);
    }
    if (hovered) {
        return withOpacity(content, metrics::hoverOpacity);
    }
    return Qt::transparent;
}

bool showsFocusRing(const QWidget* w) {
    return w->hasFocus() && w->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius, const UiPalette& colors) {
    const qreal w = metrics::focusRingWidth;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colors.primary, w));
    // The stroke is centred on the path, so insetting by half the pen width keeps the whole ring
    // inside rect. A width of 2 gives an inset of 1.
    const qreal inset = w / 2;
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius, radius);
    painter.restore();
}

void paintFocusRingOnFill(QPainter& painter, const QRectF& rect, qreal radius,
                          const QColor& content) {
    const qreal w = metrics::focusRingWidth;
    // One and a half pen widths leave a gap of one width between the edge and the ring. The radius
    // shrinks by the same inset so the corners stay concentric, and it stops at 0.
    const qreal inset = w + w / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(content, w));
    const qreal inner = std::max<qreal>(0, radius - inset);
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), inner, inner);
    painter.restore();
}

void paintShadow(QPainter& painter, const QRectF& rect, qreal radius, const UiPalette& colors) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    constexpr int steps = 6;
    // Six translucent rects are drawn from the widest to the narrowest, so the overlaps stack up
    // darkest next to the box. The spread goes from 9 down to 1.5, and everything is offset 2
    // downward. Dark palettes double each layer's alpha.
    for (int i = steps; i >= 1; --i) {
        const qreal spread = i * 1.5;
        painter.setBrush(withOpacity(colors.shadow, 0.035 * (colors.dark ? 2 : 1)));
        painter.drawRoundedRect(rect.adjusted(-spread, -spread + 2, spread, spread + 2),
                                radius + spread, radius + spread);
    }
    painter.restore();
}

QPixmap tintedSvg(const QString& path, int side, const QColor& color, qreal devicePixelRatio) {
    // Rounded up to whole device pixels. A side of 24 at a ratio of 1.25 gives 30.
    const int pixels = static_cast<int>(std::ceil(side * devicePixelRatio));
    const QString key = QStringLiteral("tarvelin-svg|%1|%2|%3")
                            .arg(path)
                            .arg(pixels)
                            .arg(color.rgba(), 8, 16, QLatin1Char('0'));
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        return cached;
    }
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) {
        return {};
    }
    // Premultiplied ARGB, filled transparent, so everything the SVG does not cover stays at alpha
    // zero.
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, pixels, pixels));
        // SourceIn keeps the alpha the SVG drew and replaces its colour, so anti-aliased edges
        // keep their coverage.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // Only successful renders are cached, so an invalid file is tried again on every call.
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace tarvelin::painting
