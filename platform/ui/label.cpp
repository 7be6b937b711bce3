/*
 * Implements UiLabel and two small themed widgets. UiLabel turns its text role, colour role and
 * bold flag into a concrete font and palette in applyTheme. applyTheme runs on construction, on
 * each setter and on restyle events, and again from paintEvent when the applied font or colour no
 * longer matches the theme. SectionCaption is a preset UiLabel. Divider is a one-pixel line whose
 * colour is read from the theme on each paint.
 */
#include "platform/ui/label.h"

#include "platform/ui/metrics.h"

#include <QPainter>

namespace tarvelin {

UiLabel::UiLabel(const QString& text, UiTextRole textRole, UiColorRole colorRole, QWidget* parent)
    : QLabel(text, parent)
    , m_textRole(textRole)
    , m_colorRole(colorRole) {
    // Plain text, so angle brackets in the text are shown as they are rather than read as
    // rich-text markup.
    setTextFormat(Qt::PlainText);
    applyTheme();
}

void UiLabel::setTextRole(UiTextRole role) {
    m_textRole = role;
    applyTheme();
}

void UiLabel::setColorRole(UiColorRole role) {
    m_colorRole = role;
    applyTheme();
}

void UiLabel::setBold(bool bold) {
    m_bold = bold;
    applyTheme();
}

bool UiLabel::event(QEvent* e) {
    if (UiTheme::isRestyleEvent(e)) {
        applyTheme();
    }
    return QLabel::event(e);
}

QFont UiLabel::themedFont() const {
    QFont f = UiTheme::fontFor(this, m_textRole);
    if (m_bold) {
        // The max keeps a weight heavier than Bold from the type scale instead of lowering it to
        // Bold.
        f.setWeight(std::max(f.weight(), QFont::Bold));
    }
    return f;
}

QColor UiLabel::themedColor() const {
    return UiTheme::paletteFor(this).*m_colorRole;
}

void UiLabel::paintEvent(QPaintEvent* e) {
    // A label styled before it joined its themed window (Qt polishes a widget when it is first
    // made visible, even without a parent) catches up before it is drawn.
    if (font() != themedFont() ||
        palette().color(QPalette::Active, QPalette::WindowText) != themedColor()) {
        applyTheme();
    }
    QLabel::paintEvent(e);
}

void UiLabel::applyTheme() {
    setFont(themedFont());
    QPalette p = palette();
    const QColor color = themedColor();
    QColor disabled = color;
    // Disabled text keeps the hue but scales alpha; an opaque colour goes from 1.0 to 0.38.
    disabled.setAlphaF(color.alphaF() * metrics::disabledOpacity);
    // The same colours go to both text roles. Inactive equals Active, so the label does not change
    // when its window loses focus.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text}) {
        p.setColor(QPalette::Active, role, color);
        p.setColor(QPalette::Inactive, role, color);
        p.setColor(QPalette::Disabled, role, disabled);
    }
    setPalette(p);
}

SectionCaption::SectionCaption(const QString& text, QWidget* parent)
    : UiLabel(text, &UiTypeScale::labelMedium, &UiPalette::onSurfaceVariant, parent) {
    setBold(true);
}

Divider::Divider(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent)
    , m_orientation(orientation) {
    // One pixel thick across the line and expanding along it, so a layout stretches it to the full
    // row or column.
    if (orientation == Qt::Horizontal) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(1);
    } else {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        setFixedWidth(1);
    }
}

QSize Divider::sizeHint() const {
    return {1, 1};
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), UiTheme::paletteFor(this).divider);
}

} // namespace tarvelin
