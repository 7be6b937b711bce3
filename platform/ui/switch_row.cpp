/*
 * Draws an animated on/off switch and a full-width row that wraps one. ToggleSwitch keeps a 0..1
 * thumb position in a QVariantAnimation, which its own toggled signal restarts. paintEvent reads
 * the running value, or the checked state when idle, and derives colours, thumb position and size
 * from it. SwitchRow is itself the checkable button: its labels and switch ignore the mouse and
 * take no focus, and its toggled signal drives the inner switch's setChecked. Both classes send
 * Return and Enter to click().
 */
#include "platform/ui/switch_row.h"

#include "platform/ui/label.h"
#include "platform/ui/metrics.h"
#include "platform/ui/painting.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tarvelin {

namespace {

constexpr int kTrackWidth = 52;
constexpr int kTrackHeight = 32;
// kRingGap is the space left between the track and the focus ring drawn around it.
constexpr int kRingGap = 2;

} // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent)
    : QAbstractButton(parent) {
    setCheckable(true);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_thumb.setDuration(metrics::durationShort);
    m_thumb.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_thumb, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // toggled fires for setChecked calls as well as clicks, so every change of state goes through
    // animateTo.
    connect(this, &QAbstractButton::toggled, this, &ToggleSwitch::animateTo);
}

QSize ToggleSwitch::sizeHint() const {
    return {kTrackWidth + 2 * (metrics::focusRingWidth + kRingGap),
            kTrackHeight + 2 * (metrics::focusRingWidth + kRingGap)};
}

void ToggleSwitch::animateTo(bool checked) {
    const double target = checked ? 1.0 : 0.0;
    // A hidden switch skips the animation: stopping it makes paintEvent draw the checked state at
    // once.
    if (!isVisible()) {
        m_thumb.stop();
        update();
        return;
    }
    // A toggle during a running animation starts from where the thumb is, so the thumb reverses
    // without a jump. Otherwise the animation runs from the opposite end, for example from 0 to 1
    // when turning on.
    const double from = m_thumb.state() == QAbstractAnimation::Running
                            ? m_thumb.currentValue().toDouble()
                            : 1.0 - target;
    m_thumb.stop();
    m_thumb.setStartValue(from);
    m_thumb.setEndValue(target);
    m_thumb.start();
}

void ToggleSwitch::showEvent(QShowEvent* e) {
    // Drops any animation left over from before the widget was hidden, so the thumb appears in its
    // settled position.
    m_thumb.stop();
    QAbstractButton::showEvent(e);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    const UiPalette& c = UiTheme::paletteFor(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        p.setOpacity(metrics::disabledOpacity);
    }
    const QRectF track((width() - kTrackWidth) / 2.0, (height() - kTrackHeight) / 2.0, kTrackWidth,
                       kTrackHeight);
    const qreal radius = kTrackHeight / 2.0;
    const double t = m_thumb.state() == QAbstractAnimation::Running
                         ? m_thumb.currentValue().toDouble()
                         : (isChecked() ? 1.0 : 0.0);
    // Colours and the check mark flip halfway through the travel, at t = 0.5.
    const bool on = t >= 0.5;

    p.setPen(on ? Qt::NoPen : QPen(c.outline, 2));
    p.setBrush(on ? c.primary : c.surfaceContainerHighest);
    // Unchecked, the 2-pixel outline is drawn on a rect inset by 1, so the whole stroke stays
    // inside the track.
    p.drawRoundedRect(on ? track : track.adjusted(1, 1, -1, -1), radius, radius);
    p.setPen(Qt::NoPen);
    if (isEnabled()) {
        p.setBrush(painting::stateLayer(on ? c.onPrimary : c.onSurface, underMouse(), isDown()));
        p.drawRoundedRect(track, radius, radius);
    }

    const qreal offCenter = track.left() + radius;
    const qreal onCenter = track.right() - radius;
    // Pressed, the thumb is 28 across. Otherwise it grows with t: 16 when off, 20 halfway, 24 when
    // on.
    const qreal diameter = isDown() ? 28 : 16 + 8 * t;
    // The centre slides between the two end circles of the track, which leaves 52 - 32 = 20 pixels
    // of travel.
    const QPointF center(offCenter + (onCenter - offCenter) * t, track.center().y());
    p.setBrush(on ? c.onPrimary : c.outline);
    p.drawEllipse(center, diameter / 2, diameter / 2);
    if (on) {
        // A check mark on the thumb makes the state readable without colour.
        QPen mark(c.primary, 2);
        mark.setCapStyle(Qt::RoundCap);
        mark.setJoinStyle(Qt::RoundJoin);
        p.setPen(mark);
        p.setBrush(Qt::NoBrush);
        // s scales the mark to the thumb: it is 1 at diameter 24 and about 1.17 when pressed.
        const qreal s = diameter / 24.0;
        p.drawPolyline(QPolygonF({center + QPointF(-5 * s, 0), center + QPointF(-1.5 * s, 3.5 * s),
                                  center + QPointF(5 * s, -3.5 * s)}));
    }
    if (painting::showsFocusRing(this)) {
        // The ring surrounds the track by the gap plus its own width, and its radius grows by the
        // same amount.
        const qreal g = kRingGap + metrics::focusRingWidth;
        painting::paintFocusRing(p, track.adjusted(-g, -g, g, g), radius + g, c);
    }
}

void ToggleSwitch::keyPressEvent(QKeyEvent* e) {
    // Auto-repeat is ignored, so holding Return toggles only once. Other keys, Space included, go
    // to the base class.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !e->isAutoRepeat()) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

SwitchRow::SwitchRow(const QString& title, const QString& subtitle, QWidget* parent)
    : QAbstractButton(parent)
    , m_title(new UiLabel(title, &UiTypeScale::bodyLarge, &UiPalette::onSurface))
    , m_subtitle(new UiLabel(subtitle, &UiTypeScale::bodyMedium, &UiPalette::onSurfaceVariant))
    , m_switch(new ToggleSwitch) {
    setCheckable(true);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The button's text and accessible name follow the title; setTitle updates them together with
    // the label.
    setText(title);
    setAccessibleName(title);

    m_title->setWordWrap(true);
    m_subtitle->setWordWrap(true);
    // An empty subtitle hides its label so the row reserves no space for it; setSubtitle does the
    // same.
    m_subtitle->setVisible(!subtitle.isEmpty());
    for (QWidget* part : {static_cast<QWidget*>(m_title), static_cast<QWidget*>(m_subtitle),
                          static_cast<QWidget*>(m_switch)}) {
        // Because the children are mouse-transparent and unfocusable, every press and key goes to
        // the row, which is the only click target and focus stop.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        part->setFocusPolicy(Qt::NoFocus);
    }

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(metrics::spaceM, metrics::spaceS, metrics::spaceS, metrics::spaceS);
    row->setSpacing(metrics::spaceM);
    row->addLayout(texts, 1);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    setMinimumHeight(metrics::rowMinHeight);

    // The sync is one-way: the inner switch never receives clicks, so it only mirrors and animates
    // the row's state.
    connect(this, &QAbstractButton::toggled, m_switch, &QAbstractButton::setChecked);
}

void SwitchRow::setTitle(const QString& title) {
    setText(title);
    setAccessibleName(title);
    m_title->setText(title);
}

void SwitchRow::setSubtitle(const QString& subtitle) {
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
}

QString SwitchRow::title() const {
    return m_title->text();
}

QString SwitchRow::subtitle() const {
    return m_subtitle->text();
}

void SwitchRow::paintEvent(QPaintEvent*) {
    const UiPalette& c = UiTheme::paletteFor(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal radius = metrics::radiusMedium;
    if (isEnabled()) {
        p.setBrush(painting::stateLayer(c.onSurface, underMouse(), isDown()));
        p.drawRoundedRect(rect(), radius, radius);
    }
    if (painting::showsFocusRing(this)) {
        painting::paintFocusRing(p, rect(), radius, c);
    }
}

void SwitchRow::keyPressEvent(QKeyEvent* e) {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !e->isAutoRepeat()) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

} // namespace tarvelin
