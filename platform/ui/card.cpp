/*
 * Implements Card: a padded surface whose vertical layout holds the caller's widgets, painted as a
 * rounded rectangle in a theme colour. When clickable it does its own click handling. setClickable
 * turns on hover tracking, keyboard focus and the pointing cursor together. A left press sets
 * m_pressed, and the matching release clears it and emits clicked() only if the pointer is still
 * over the card. Space, Return and Enter emit at once on key press.
 */
#include "platform/ui/card.h"

#include "platform/ui/metrics.h"
#include "platform/ui/painting.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tarvelin {

Card::Card(QWidget* parent)
    : QWidget(parent)
    , m_body(new QVBoxLayout(this))
    , m_radius(metrics::radiusCard) {
    m_body->setContentsMargins(metrics::cardPadding, metrics::cardPadding, metrics::cardPadding,
                               metrics::cardPadding);
    m_body->setSpacing(metrics::spaceM);
}

void Card::setSurfaceRole(UiColorRole role) {
    m_surfaceRole = role;
    update();
}

void Card::setRadius(int radius) {
    m_radius = radius;
    update();
}

void Card::setClickable(bool clickable) {
    m_clickable = clickable;
    setAttribute(Qt::WA_Hover, clickable);
    setFocusPolicy(clickable ? Qt::StrongFocus : Qt::NoFocus);
    if (clickable) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
    update();
}

void Card::paintEvent(QPaintEvent*) {
    const UiPalette& c = UiTheme::paletteFor(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(c.*m_surfaceRole);
    const QRectF box = rect();
    p.drawRoundedRect(box, m_radius, m_radius);
    // Hover, pressed and focus ring are shown only for an enabled clickable card; a plain card is
    // just the surface.
    if (m_clickable && isEnabled()) {
        p.setBrush(painting::stateLayer(c.onSurface, underMouse(), m_pressed));
        p.drawRoundedRect(box, m_radius, m_radius);
        if (painting::showsFocusRing(this)) {
            painting::paintFocusRing(p, box, m_radius, c);
        }
    }
}

void Card::mousePressEvent(QMouseEvent* e) {
    // Presses are taken only when clickable and left-button; all others go to QWidget, which
    // passes them on to the parent.
    if (!m_clickable || e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    m_pressed = true;
    update();
}

void Card::mouseReleaseEvent(QMouseEvent* e) {
    // A release with no matching press of ours, such as one whose press began elsewhere, is passed
    // on untouched.
    if (!m_clickable || e->button() != Qt::LeftButton || !m_pressed) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    m_pressed = false;
    update();
    // Releasing outside the card cancels the click but still clears the pressed layer.
    if (rect().contains(e->position().toPoint())) {
        Q_EMIT clicked();
    }
}

void Card::keyPressEvent(QKeyEvent* e) {
    const bool activation =
        e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    // Auto-repeat is ignored, so holding a key emits clicked() once.
    if (m_clickable && activation && !e->isAutoRepeat()) {
        Q_EMIT clicked();
        return;
    }
    QWidget::keyPressEvent(e);
}

} // namespace tarvelin
