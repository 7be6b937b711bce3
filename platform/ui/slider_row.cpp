/*
 * DiscreteSlider leaves range, value and keyboard stepping to QAbstractSlider, and adds the
 * mapping between values and x positions, mouse snapping and painting. Mouse input goes through
 * valueAt and setSliderPosition. Because tracking is on, each stop reached during a drag reaches
 * valueChanged. SliderRow connects that signal so its value label is rewritten and the value is
 * emitted again. The track is inset by half the halo at each end, so the halo around the thumb is
 * never clipped at the minimum or maximum.
 */
#include "platform/ui/slider_row.h"

#include "platform/ui/label.h"
#include "platform/ui/metrics.h"
#include "platform/ui/painting.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace tarvelin {

namespace {

constexpr int kThumb = 20;
constexpr int kHalo = 40; // hover, press and focus halo around the thumb
// The thickness of the track.
constexpr int kTrack = 4;
// Ticks are left out when there are more stops than this.
constexpr int kMaxTicks = 40;

} // namespace

DiscreteSlider::DiscreteSlider(QWidget* parent)
    : QAbstractSlider(parent) {
    setOrientation(Qt::Horizontal);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setTracking(true);
}

QSize DiscreteSlider::sizeHint() const {
    // The height fits the whole halo circle, plus a little spare.
    return {200, kHalo + 4};
}

QSize DiscreteSlider::minimumSizeHint() const {
    return {kHalo * 2, kHalo + 4};
}

qreal DiscreteSlider::trackLeft() const {
    return kHalo / 2.0;
}

qreal DiscreteSlider::trackRight() const {
    return width() - kHalo / 2.0;
}

qreal DiscreteSlider::positionOf(int value) const {
    const int span = maximum() - minimum();
    // With an empty range the thumb stays at the left end of the track.
    const qreal fraction = span > 0 ? qreal(value - minimum()) / span : 0.0;
    return trackLeft() + fraction * (trackRight() - trackLeft());
}

int DiscreteSlider::valueAt(qreal x) const {
    const qreal length = trackRight() - trackLeft();
    // Clamping makes a press beyond either end of the track land on the first or last stop.
    const qreal fraction = length > 0 ? std::clamp((x - trackLeft()) / length, 0.0, 1.0) : 0.0;
    const int step = std::max(1, singleStep());
    // The stops are the multiples of step that fit in the range. With range 0..100 and step 30,
    // there are 3 of them past the minimum: 30, 60 and 90. At fraction 1.0, lround(3.33) gives 3,
    // so the result is 90, never above maximum.
    const int stops = (maximum() - minimum()) / step;
    const int index = static_cast<int>(std::lround(fraction * (maximum() - minimum()) / step));
    return minimum() + std::clamp(index, 0, stops) * step;
}

void DiscreteSlider::paintEvent(QPaintEvent*) {
    const UiPalette& c = UiTheme::paletteFor(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal cy = height() / 2.0;
    const qreal thumbX = positionOf(value());
    const QColor active =
        isEnabled() ? c.primary : painting::withOpacity(c.onSurface, metrics::disabledOpacity);
    const QColor inactive =
        isEnabled() ? c.surfaceContainerHighest : painting::withOpacity(c.onSurface, 0.12);

    p.setPen(Qt::NoPen);
    p.setBrush(inactive);
    p.drawRoundedRect(QRectF(trackLeft(), cy - kTrack / 2.0, trackRight() - trackLeft(), kTrack),
                      kTrack / 2.0, kTrack / 2.0);
    p.setBrush(active);
    // The active part runs from the start of the track to the thumb centre.
    p.drawRoundedRect(QRectF(trackLeft(), cy - kTrack / 2.0, thumbX - trackLeft(), kTrack),
                      kTrack / 2.0, kTrack / 2.0);

    const int step = std::max(1, singleStep());
    const int stops = (maximum() - minimum()) / step;
    // A tick at or below the value sits on the active track and uses onPrimary. The ticks above it
    // use onSurfaceVariant.
    if (stops > 0 && stops <= kMaxTicks) {
        for (int i = 0; i <= stops; ++i) {
            const int v = minimum() + i * step;
            p.setBrush(v <= value() ? c.onPrimary : c.onSurfaceVariant);
            p.drawEllipse(QPointF(positionOf(v), cy), 1.5, 1.5);
        }
    }

    const QPointF center(thumbX, cy);
    if (isEnabled()) {
        const bool focusRing = painting::showsFocusRing(this);
        if (focusRing || underMouse() || isSliderDown()) {
            // The halo shows on hover, focus or drag, and is stronger while dragging or focused.
            p.setBrush(painting::withOpacity(c.primary, isSliderDown() || focusRing
                                                            ? metrics::pressedOpacity * 1.5
                                                            : metrics::hoverOpacity * 1.5));
            p.drawEllipse(center, kHalo / 2.0, kHalo / 2.0);
        }
        if (focusRing) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(c.primary, metrics::focusRingWidth));
            // The focus ring sits one pixel inside the halo's edge.
            p.drawEllipse(center, kHalo / 2.0 - 1, kHalo / 2.0 - 1);
            p.setPen(Qt::NoPen);
        }
    }
    p.setBrush(active);
    p.drawEllipse(center, kThumb / 2.0, kThumb / 2.0);
}

void DiscreteSlider::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QAbstractSlider::mousePressEvent(e);
        return;
    }
    // A press moves the thumb straight to the nearest stop instead of only grabbing it.
    setSliderDown(true);
    setSliderPosition(valueAt(e->position().x()));
    update();
}

void DiscreteSlider::mouseMoveEvent(QMouseEvent* e) {
    // Moves with no left press held go to the base class.
    if (!isSliderDown()) {
        QAbstractSlider::mouseMoveEvent(e);
        return;
    }
    setSliderPosition(valueAt(e->position().x()));
}

void DiscreteSlider::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !isSliderDown()) {
        QAbstractSlider::mouseReleaseEvent(e);
        return;
    }
    // The position is set before the slider is released, so the last stop is committed.
    setSliderPosition(valueAt(e->position().x()));
    setSliderDown(false);
    update();
}

SliderRow::SliderRow(const QString& title, int minimum, int maximum, int step, QWidget* parent)
    : QWidget(parent)
    , m_title(new UiLabel(title, &UiTypeScale::bodyLarge, &UiPalette::onSurface))
    , m_value(new UiLabel({}, &UiTypeScale::labelLarge, &UiPalette::primary))
    , m_slider(new DiscreteSlider)
    , m_formatter([](int v) { return QString::number(v); }) {
    m_slider->setRange(minimum, maximum);
    m_slider->setSingleStep(step);
    // The page step equals the step, so Page Up and Page Down move by one stop, the same as the
    // arrow keys.
    m_slider->setPageStep(step);
    m_slider->setAccessibleName(title);
    m_title->setWordWrap(true);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(metrics::spaceM, 0, metrics::spaceM, 0);
    // The stretch of 1 on the title pushes the value label to the end of the row.
    top->addWidget(m_title, 1);
    top->addWidget(m_value);
    auto* column = new QVBoxLayout(this);
    // Only the two labels get side margins. The slider spans the full width, and its track is
    // inset by half the halo.
    column->setContentsMargins(0, metrics::spaceS, 0, 0);
    column->setSpacing(0);
    column->addLayout(top);
    column->addWidget(m_slider);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // Every change of the slider value, from the mouse, the keyboard or setValue, first rewrites
    // the label and then emits.
    connect(m_slider, &QAbstractSlider::valueChanged, this, [this](int v) {
        showValue(v);
        Q_EMIT valueChanged(v);
    });
    // Shows the initial value, because no change signal has fired yet.
    showValue(m_slider->value());
}

int SliderRow::value() const {
    return m_slider->value();
}

void SliderRow::setValue(int value) {
    m_slider->setValue(value);
}

void SliderRow::setValueFormatter(std::function<QString(int)> formatter) {
    m_formatter = std::move(formatter);
    // The current value is reformatted at once, so the label matches the new formatter.
    showValue(m_slider->value());
}

QString SliderRow::valueText() const {
    return m_value->text();
}

void SliderRow::showValue(int value) {
    m_value->setText(m_formatter(value));
}

} // namespace tarvelin
