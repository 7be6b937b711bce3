/*
 * Paints and sizes two push buttons styled from the theme: Button, with text and optional icons,
 * and IconButton, with a single tinted icon. Both also turn Return and Enter into click(). Colours
 * are read from UiTheme::paletteFor on every paint, so a setter only stores its value and asks for
 * a repaint, adding updateGeometry when the size hint depends on it. Button's sizeHint and
 * paintEvent use the same padding arithmetic, so the label that was measured is the label that
 * gets laid out. The trailing slot holds either the trailing icon or the Spinner child, and
 * resizeEvent and setBusy keep the spinner on that slot.
 */
#include "platform/ui/button.h"

#include "platform/ui/metrics.h"
#include "platform/ui/painting.h"
#include "platform/ui/spinner.h"

#include <QKeyEvent>
#include <QPainter>
#include <cmath>

namespace tarvelin {

namespace {

// Side of every icon and of the spinner, in logical pixels.
constexpr int kButtonIcon = 18;
constexpr int kButtonGap = 8;
// A side without an icon gets kPadPlain. A side with an icon gets the tighter kPadIcon, plus
// kButtonIcon and kButtonGap for the icon itself.
constexpr int kPadPlain = 24;
constexpr int kPadIcon = 16;

// Accepts Return or Enter with no modifier except the keypad one, so keypad Enter counts while
// Ctrl+Return falls through to QAbstractButton. Space is also left to QAbstractButton.
bool isActivationKey(const QKeyEvent* e) {
    return (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
           !(e->modifiers() & ~Qt::KeypadModifier);
}

} // namespace

Button::Button(const QString& text, ButtonKind kind, QWidget* parent)
    : QAbstractButton(parent)
    , m_kind(kind)
    , m_spinner(new Spinner(kButtonIcon, this)) {
    setText(text);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Minimum horizontally: the button is never narrower than sizeHint but may grow. Its height is
    // fixed at controlHeight.
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_spinner->hide();
}

void Button::setKind(ButtonKind kind) {
    m_kind = kind;
    update();
}

void Button::setLeadingIcon(const QString& svgPath) {
    m_leadingIcon = svgPath;
    updateGeometry();
    update();
}

void Button::setTrailingIcon(const QString& svgPath) {
    m_trailingIcon = svgPath;
    updateGeometry();
    update();
}

// Busy reserves the trailing slot in sizeHint even without a trailing icon, so the width can
// change and updateGeometry is needed. The spinner is placed on the slot before it is shown.
void Button::setBusy(bool busy) {
    if (busy == m_busy) {
        return;
    }
    m_busy = busy;
    m_spinner->setGeometry(trailingSlot());
    m_spinner->setVisible(busy);
    updateGeometry();
    update();
}

// The role is a pointer to a UiPalette member, resolved at paint time, so it follows theme
// changes.
void Button::setContentRole(QColor UiPalette::*role) {
    m_contentRole = role;
    update();
}

// Example: a text advance of 100.3 rounds up to 101, plus 1 gives 102. A leading icon adds 16+18+8
// for 144, and no trailing icon adds 24 for 168, so the hint is 168×40.
QSize Button::sizeHint() const {
    const QFontMetricsF fm(UiTheme::fontFor(this, &UiTypeScale::labelLarge));
    const bool leading = !m_leadingIcon.isEmpty();
    const bool trailing = !m_trailingIcon.isEmpty() || m_busy;
    // One pixel of slack: eliding rounds the other way than the advance.
    int w = static_cast<int>(std::ceil(fm.horizontalAdvance(text()))) + 1;
    w += leading ? kPadIcon + kButtonIcon + kButtonGap : kPadPlain;
    w += trailing ? kPadIcon + kButtonIcon + kButtonGap : kPadPlain;
    return {w, metrics::controlHeight};
}

QColor Button::contentColor() const {
    const UiPalette& c = UiTheme::paletteFor(this);
    // Disabled wins over kind and role: a faded onSurface for every kind.
    if (!isEnabled()) {
        return painting::withOpacity(c.onSurface, metrics::disabledOpacity);
    }
    return m_kind == ButtonKind::Filled ? c.onPrimary : c.*m_contentRole;
}

// The slot sits kPadIcon from the right edge and is centred vertically; on a 168×40 button it is
// (134, 11, 18, 18).
QRect Button::trailingSlot() const {
    return {width() - kPadIcon - kButtonIcon, (height() - kButtonIcon) / 2, kButtonIcon,
            kButtonIcon};
}

void Button::paintEvent(QPaintEvent*) {
    const UiPalette& c = UiTheme::paletteFor(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel outline on pixel centres, so it is not split across
    // two pixel rows.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = metrics::radiusControl;
    const QColor content = contentColor();

    // Layers are drawn in order: fill or outline, then the hover and pressed layer, then the focus
    // ring, then icons and text. Later layers cover earlier ones.
    p.setPen(Qt::NoPen);
    if (m_kind == ButtonKind::Filled) {
        p.setBrush(isEnabled() ? c.primary : painting::withOpacity(c.onSurface, 0.12));
        p.drawRoundedRect(box, radius, radius);
    }
    if (m_kind == ButtonKind::Outlined) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(isEnabled() ? c.outline : painting::withOpacity(c.onSurface, 0.12), 1));
        p.drawRoundedRect(box, radius, radius);
        p.setPen(Qt::NoPen);
    }
    // The state layer covers the whole shape in the content colour and is skipped when disabled,
    // so a disabled button shows no hover.
    if (isEnabled()) {
        p.setBrush(painting::stateLayer(content, underMouse(), isDown()));
        p.drawRoundedRect(box, radius, radius);
    }
    if (painting::showsFocusRing(this)) {
        if (m_kind == ButtonKind::Filled) {
            painting::paintFocusRingOnFill(p, box, radius, content);
        } else {
            painting::paintFocusRing(p, rect(), radius, c);
        }
    }

    const bool leading = !m_leadingIcon.isEmpty();
    const bool trailing = !m_trailingIcon.isEmpty() || m_busy;
    const int left = leading ? kPadIcon : kPadPlain;
    // right is the end of the text area, leaving the trailing slot and gap free when an icon or
    // spinner is present.
    const int right = width() - (trailing ? kPadIcon + kButtonIcon + kButtonGap : kPadPlain);
    const qreal dpr = devicePixelRatioF();
    // While busy the spinner occupies the slot, so the trailing icon is not drawn.
    if (!m_trailingIcon.isEmpty() && !m_busy) {
        p.drawPixmap(trailingSlot().topLeft(),
                     painting::tintedSvg(m_trailingIcon, kButtonIcon, content, dpr));
    }
    // The spinner is recoloured on each paint so it follows enable state and kind.
    m_spinner->setColor(content);

    // The leading icon and the label stay together as one group, centred in the free space.
    const QFont f = UiTheme::fontFor(this, &UiTypeScale::labelLarge);
    const QFontMetricsF fm(f);
    const int iconPart = leading ? kButtonIcon + kButtonGap : 0;
    // The max with 0 keeps the width non-negative on a button narrower than its paddings. Eliding
    // then shows as little text as fits.
    const int space = std::max(0, right - left);
    const QString shown = fm.elidedText(text(), Qt::ElideRight, std::max(0, space - iconPart));
    // Example at width 168 with a leading icon: left 16, right 144, space 128 and iconPart 26. A
    // 101-pixel label gives groupWidth min(128, 127) = 127 and groupLeft 16 + 1/2 = 16.
    const int groupWidth = std::min(space, iconPart + int(std::ceil(fm.horizontalAdvance(shown))));
    const int groupLeft = left + (space - groupWidth) / 2;
    if (leading) {
        p.drawPixmap(QPoint(groupLeft, (height() - kButtonIcon) / 2),
                     painting::tintedSvg(m_leadingIcon, kButtonIcon, content, dpr));
    }
    p.setFont(f);
    p.setPen(content);
    // The text gets the group width minus the icon part, starting just after the leading icon and
    // its gap.
    p.drawText(QRect(groupLeft + iconPart, 0, groupWidth - iconPart, height()),
               Qt::AlignLeft | Qt::AlignVCenter, shown);
}

void Button::keyPressEvent(QKeyEvent* e) {
    if (isActivationKey(e)) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

void Button::resizeEvent(QResizeEvent* e) {
    m_spinner->setGeometry(trailingSlot());
    QAbstractButton::resizeEvent(e);
}

// A restyle can change the font, and with it the width sizeHint measures.
bool Button::event(QEvent* e) {
    if (UiTheme::isRestyleEvent(e)) {
        updateGeometry();
    }
    return QAbstractButton::event(e);
}

IconButton::IconButton(const QString& svgPath, const QString& toolTip, QWidget* parent)
    : QAbstractButton(parent)
    , m_iconPath(svgPath)
    , m_iconSide(metrics::iconSize) {
    setToolTip(toolTip);
    // The tooltip doubles as the accessible name, since the button shows no text.
    setAccessibleName(toolTip);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void IconButton::setIconPath(const QString& svgPath) {
    m_iconPath = svgPath;
    update();
}

void IconButton::setFilled(bool filled) {
    m_filled = filled;
    update();
}

void IconButton::setIconColorRole(UiColorRole role) {
    m_iconRole = role;
    update();
}

void IconButton::setIconSide(int side) {
    m_iconSide = side;
    updateGeometry();
    update();
}

// Never smaller than iconButtonSize. Example: side 24 gives max(40, 40) = 40, and side 32 gives
// 48.
QSize IconButton::sizeHint() const {
    const int side = std::max(metrics::iconButtonSize, m_iconSide + 16);
    return {side, side};
}

void IconButton::paintEvent(QPaintEvent*) {
    const UiPalette& c = UiTheme::paletteFor(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc = QRectF(rect()).adjusted(1, 1, -1, -1);
    // Half the shorter side, so a square button paints a circle.
    const qreal radius = std::min(disc.width(), disc.height()) / 2;
    QColor content = m_filled ? c.onPrimary : c.*m_iconRole;
    p.setPen(Qt::NoPen);
    if (m_filled) {
        p.setBrush(isEnabled() ? c.primary : painting::withOpacity(c.onSurface, 0.12));
        p.drawRoundedRect(disc, radius, radius);
    }
    // Disabled replaces the content colour after the filled disc has already taken its own faded
    // colour, and no state layer is drawn.
    if (!isEnabled()) {
        content = painting::withOpacity(c.onSurface, metrics::disabledOpacity);
    } else {
        p.setBrush(painting::stateLayer(content, underMouse(), isDown()));
        p.drawRoundedRect(disc, radius, radius);
    }
    if (painting::showsFocusRing(this)) {
        if (m_filled) {
            painting::paintFocusRingOnFill(p, disc, radius, content);
        } else {
            painting::paintFocusRing(p, rect(), radius + 1, c);
        }
    }
    const QPixmap icon = painting::tintedSvg(m_iconPath, m_iconSide, content, devicePixelRatioF());
    // The icon is centred; an odd leftover rounds toward the top left.
    p.drawPixmap(QPoint((width() - m_iconSide) / 2, (height() - m_iconSide) / 2), icon);
}

void IconButton::keyPressEvent(QKeyEvent* e) {
    if (isActivationKey(e)) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

} // namespace tarvelin
