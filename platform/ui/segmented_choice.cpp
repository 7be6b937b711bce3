/*
 * A row of segments inside one pill-shaped outline, where the user picks a segment with a mouse
 * release or with keys. m_selected, m_hovered and m_pressed are segment indices, with -1 meaning
 * none. Hit testing, fills and dividers all go through segmentRect, so the areas that are drawn
 * and the areas that are clicked always match. User picks go through choose, which emits chosen
 * only for an in-range index that differs from the selection. setSelectedIndex and setSelectedKey
 * change the selection without emitting.
 */
#include "platform/ui/segmented_choice.h"

#include "platform/ui/metrics.h"
#include "platform/ui/painting.h"
#include "platform/ui/ui_theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tarvelin {

namespace {

// The width of the check mark, and the padding on each side of a label.
constexpr int kCheck = 16;
constexpr int kSegmentPad = 12;

} // namespace

SegmentedChoice::SegmentedChoice(const QList<Option>& options, QWidget* parent)
    : QWidget(parent)
    , m_options(options) {
    // Hover and tracking deliver mouse moves with no button held, and these keep m_hovered
    // current.
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SegmentedChoice::setOptions(const QList<Option>& options) {
    m_options = options;
    // The selection survives while it is still in range. Hover and press are cleared because their
    // indices may now point at other options.
    if (m_selected >= count()) {
        m_selected = -1;
    }
    m_hovered = m_pressed = -1;
    updateGeometry();
    update();
}

QString SegmentedChoice::labelAt(int index) const {
    return index >= 0 && index < count() ? m_options[index].label : QString();
}

QVariant SegmentedChoice::keyAt(int index) const {
    return index >= 0 && index < count() ? m_options[index].key : QVariant();
}

QVariant SegmentedChoice::selectedKey() const {
    return keyAt(m_selected);
}

void SegmentedChoice::setSelectedIndex(int index) {
    // An out-of-range index clears the selection instead of clamping it. With 3 options,
    // setSelectedIndex(5) gives -1.
    m_selected = index >= 0 && index < count() ? index : -1;
    update();
}

bool SegmentedChoice::setSelectedKey(const QVariant& key) {
    for (int i = 0; i < count(); ++i) {
        // With duplicate keys, the first matching segment is the one selected.
        if (m_options[i].key == key) {
            setSelectedIndex(i);
            return true;
        }
    }
    return false;
}

void SegmentedChoice::setShowsCheckMark(bool shows) {
    m_checkMark = shows;
    updateGeometry();
    update();
}

QRect SegmentedChoice::segmentRect(int index) const {
    if (index < 0 || index >= count()) {
        return {};
    }
    // Integer division makes the segments tile with no gaps. A width of 301 with 3 segments gives
    // edges at 0, 100, 200 and 301, so the last segment is 101 wide.
    const int left = width() * index / count();
    const int right = width() * (index + 1) / count();
    return {left, 0, right - left, height()};
}

QSize SegmentedChoice::sizeHint() const {
    const QFontMetrics fm(UiTheme::fontFor(this, &UiTypeScale::labelLarge));
    int widest = 0;
    for (const Option& o : m_options) {
        widest = std::max(widest, fm.horizontalAdvance(o.label));
    }
    // Every segment gets room for the widest label plus a check, even though only the selected
    // segment shows the check. This way, changing the selection never needs more width.
    const int extra = 2 * kSegmentPad + (m_checkMark ? kCheck + metrics::spaceS : 0);
    // max(1, count()) keeps the hint for an empty control from being zero wide.
    return {std::max(1, count()) * (widest + extra), metrics::controlHeight};
}

QSize SegmentedChoice::minimumSizeHint() const {
    return {std::max(1, count()) * metrics::controlHeight, metrics::controlHeight};
}

int SegmentedChoice::segmentAt(const QPoint& pos) const {
    for (int i = 0; i < count(); ++i) {
        if (segmentRect(i).contains(pos)) {
            return i;
        }
    }
    return -1;
}

void SegmentedChoice::choose(int index) {
    // Left on the first segment and Right on the last call choose with -1 or count(). Those land
    // here, and the selection stays as it is.
    if (index < 0 || index >= count() || index == m_selected) {
        return;
    }
    m_selected = index;
    update();
    Q_EMIT chosen(index, m_options[index].key);
}

void SegmentedChoice::paintEvent(QPaintEvent*) {
    const UiPalette& c = UiTheme::paletteFor(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        p.setOpacity(metrics::disabledOpacity);
    }
    // The half-pixel inset places the 1-pixel outline on pixel centres. A radius of half the
    // height makes the ends round.
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = outer.height() / 2;
    QPainterPath shape;
    shape.addRoundedRect(outer, radius, radius);

    const QFont font = UiTheme::fontFor(this, &UiTypeScale::labelLarge);
    const QFontMetrics fm(font);
    p.setFont(font);
    for (int i = 0; i < count(); ++i) {
        const QRect seg = segmentRect(i);
        const bool selected = i == m_selected;
        QPainterPath cell;
        cell.addRect(seg);
        // Clipping to the pill makes the fills of the end segments follow the rounded ends.
        cell = cell.intersected(shape);
        p.setPen(Qt::NoPen);
        if (selected) {
            p.fillPath(cell, c.secondaryContainer);
        }
        const QColor content = selected ? c.onSecondaryContainer : c.onSurface;
        if (isEnabled()) {
            // The hover or press layer goes over the selected fill. A disabled control shows
            // neither.
            p.fillPath(cell, painting::stateLayer(content, i == m_hovered, i == m_pressed));
        }

        const bool check = selected && m_checkMark;
        // The space left for text after padding and the check. If it is negative, it is clamped to
        // zero before eliding.
        const int available =
            seg.width() - 2 * kSegmentPad - (check ? kCheck + metrics::spaceS : 0);
        const QString text =
            fm.elidedText(m_options[i].label, Qt::ElideRight, std::max(0, available));
        const int textWidth = fm.horizontalAdvance(text);
        const int blockWidth = textWidth + (check ? kCheck + metrics::spaceS : 0);
        // The check and the label are centred together as one block within the segment.
        int x = seg.left() + (seg.width() - blockWidth) / 2;
        if (check) {
            QPen mark(content, 2);
            mark.setCapStyle(Qt::RoundCap);
            mark.setJoinStyle(Qt::RoundJoin);
            p.setPen(mark);
            const qreal cy = seg.center().y() + 0.5;
            // The check mark is drawn relative to the block's left edge and the segment's vertical
            // centre.
            p.drawPolyline(QPolygonF(
                {QPointF(x + 2, cy), QPointF(x + 6, cy + 4), QPointF(x + kCheck - 2, cy - 5)}));
            x += kCheck + metrics::spaceS;
        }
        p.setPen(content);
        p.drawText(QRect(x, seg.top(), textWidth + 1, seg.height()), Qt::AlignVCenter, text);
    }

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(c.outline, 1));
    p.drawPath(shape);
    for (int i = 1; i < count(); ++i) {
        // Dividers sit on the left edge of each segment after the first, offset half a pixel so a
        // 1-pixel line stays crisp.
        const qreal x = segmentRect(i).left() + 0.5;
        p.drawLine(QPointF(x, outer.top()), QPointF(x, outer.bottom()));
    }
    if (painting::showsFocusRing(this)) {
        painting::paintFocusRing(p, rect(), radius, c);
    }
}

void SegmentedChoice::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    // A press outside every segment records -1.
    m_pressed = segmentAt(e->position().toPoint());
    update();
}

void SegmentedChoice::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    const int released = segmentAt(e->position().toPoint());
    // The press is cleared on every left release. A choice happens only when press and release
    // fall on the same segment. If both are outside, choose(-1) ignores it.
    const int pressed = std::exchange(m_pressed, -1);
    update();
    if (released == pressed) {
        choose(released);
    }
}

void SegmentedChoice::mouseMoveEvent(QMouseEvent* e) {
    const int hovered = segmentAt(e->position().toPoint());
    if (hovered != m_hovered) {
        m_hovered = hovered;
        update();
    }
    QWidget::mouseMoveEvent(e);
}

void SegmentedChoice::leaveEvent(QEvent* e) {
    // Leaving the widget clears the hover, since no move event reports it.
    m_hovered = -1;
    update();
    QWidget::leaveEvent(e);
}

void SegmentedChoice::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Left:
        // With nothing selected, Left and Right both go to the first segment.
        choose(m_selected < 0 ? 0 : m_selected - 1);
        return;
    case Qt::Key_Right:
        choose(m_selected < 0 ? 0 : m_selected + 1);
        return;
    case Qt::Key_Home:
        choose(0);
        return;
    case Qt::Key_End:
        // With no options this is choose(-1), which does nothing.
        choose(count() - 1);
        return;
    default:
        QWidget::keyPressEvent(e);
    }
}

bool SegmentedChoice::event(QEvent* e) {
    // A restyle can change the label font, so the size hints are asked for again.
    if (UiTheme::isRestyleEvent(e)) {
        updateGeometry();
    }
    return QWidget::event(e);
}

} // namespace tarvelin
