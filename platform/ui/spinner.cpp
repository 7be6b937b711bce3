/*
 * Draws a three-quarter arc that turns clockwise while the widget is shown. A looping
 * QVariantAnimation runs from 0 to 360 degrees, and each new value triggers a repaint. paintEvent
 * turns the current value into the arc's start angle. showEvent starts the loop and hideEvent
 * stops it.
 */
#include "platform/ui/spinner.h"

#include <QPainter>

namespace tarvelin {

Spinner::Spinner(int side, QWidget* parent)
    : QWidget(parent)
    , m_side(side) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_turn.setStartValue(0.0);
    m_turn.setEndValue(360.0);
    m_turn.setDuration(900);
    m_turn.setLoopCount(-1);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void Spinner::setColor(const QColor& color) {
    if (color != m_color) {
        m_color = color;
        update();
    }
}

QSize Spinner::sizeHint() const {
    return {m_side, m_side};
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke scales with the side but never drops below 2: side 20 gives about 2.2, and side
    // 12 gives 2.
    const qreal stroke = std::max(2.0, m_side / 9.0);
    QPen pen(m_color.isValid() ? m_color : UiTheme::paletteFor(this).primary, stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QRectF r = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    const int start = static_cast<int>(-m_turn.currentValue().toDouble() * 16);
    p.drawArc(r, start, 270 * 16);
}

void Spinner::showEvent(QShowEvent*) {
    m_turn.start();
}

void Spinner::hideEvent(QHideEvent*) {
    m_turn.stop();
}

} // namespace tarvelin
