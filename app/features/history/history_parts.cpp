/*
 * Maps a game result string to its word, icon and colour, and implements two self-painted widgets
 * used by the history screens. TextLine stores a text role, a colour that is either a fixed QColor
 * or a palette member, and bold and elide flags. applyFont rebuilds its font from the theme at
 * construction, on bold changes, on restyle events and before each paint, and paintEvent draws the
 * text itself instead of leaving it to QLabel. IconTile paints a translucent rounded square and
 * centres a tinted SVG scaled to its width.
 */
#include "app/features/history/history_parts.h"

#include "platform/ui/metrics.h"
#include "platform/ui/painting.h"

#include <QPainter>

namespace tarvelin::history {

QString resultWord(const QString& result) {
    if (result == QStringLiteral("win")) {
        return QStringLiteral("Победа");
    }
    if (result == QStringLiteral("loss")) {
        return QStringLiteral("Поражение");
    }
    return QStringLiteral("Ничья");
}

// Tests the same two strings as resultWord, so anything but "win" or "loss", including an empty
// string, gets the dash icon here and gold in resultColor.
QString resultIcon(const QString& result) {
    if (result == QStringLiteral("win")) {
        return iconPath(QStringLiteral("trophy"));
    }
    if (result == QStringLiteral("loss")) {
        return iconPath(QStringLiteral("cross"));
    }
    return iconPath(QStringLiteral("dash"));
}

QColor resultColor(const QString& result) {
    if (result == QStringLiteral("win")) {
        return kAccentGreen;
    }
    if (result == QStringLiteral("loss")) {
        return kAlertRed;
    }
    return kGold;
}

QString iconPath(const QString& name) {
    // Plain concatenation into the Qt resource system, e.g. "cross" gives the path ending in
    // icons/cross.svg.
    return QStringLiteral(":/tarvelin/features/history/icons/") + name + QStringLiteral(".svg");
}

TextLine::TextLine(const QString& text, UiTextRole role, Colour colour, QWidget* parent)
    : QLabel(text, parent)
    , m_role(role)
    , m_colour(colour) {
    // Plain text, so markup in a value such as an opponent name is shown literally.
    setTextFormat(Qt::PlainText);
    applyFont();
}

void TextLine::setColour(Colour colour) {
    m_colour = colour;
    update();
}

void TextLine::setBold(bool bold) {
    m_bold = bold;
    applyFont();
}

void TextLine::setElides(bool elides) {
    m_elides = elides;
    // An eliding line ignores its width hint, so the layout may squeeze it below the text width;
    // the height stays fixed.
    setSizePolicy(elides ? QSizePolicy::Ignored : QSizePolicy::Preferred, QSizePolicy::Fixed);
    updateGeometry();
}

QSize TextLine::minimumSizeHint() const {
    const QSize hint = QLabel::minimumSizeHint();
    // Width 0 lets an eliding line shrink to nothing, while the height hint keeps the row from
    // collapsing.
    return m_elides ? QSize(0, hint.height()) : hint;
}

bool TextLine::event(QEvent* e) {
    if (UiTheme::isRestyleEvent(e)) {
        applyFont();
    }
    return QLabel::event(e);
}

void TextLine::applyFont() {
    QFont f = UiTheme::fontFor(this, m_role);
    if (m_bold) {
        // max keeps a role that is already heavier than Bold instead of lightening it.
        f.setWeight(std::max(f.weight(), QFont::Bold));
    }
    // applyFont also runs on every paint, so setFont is called only when the font really differs.
    if (f != font()) {
        setFont(f);
    }
}

QColor TextLine::textColour() const {
    if (const QColor* fixed = std::get_if<QColor>(&m_colour)) {
        return *fixed;
    }
    // A pointer-to-member into this widget's theme palette, so a role colour follows theme changes
    // without storing a QColor.
    return UiTheme::paletteFor(this).*std::get<UiColorRole>(m_colour);
}

void TextLine::paintEvent(QPaintEvent*) {
    applyFont();
    QPainter p(this);
    QColor colour = textColour();
    if (!isEnabled()) {
        // A disabled line keeps its own colour at the shared disabled opacity rather than QLabel's
        // disabled palette.
        colour = painting::withOpacity(colour, metrics::disabledOpacity);
    }
    p.setPen(colour);
    const QRect area = contentsRect();
    // Word-wrapped text is never elided; m_elides only affects the single-line path.
    if (wordWrap()) {
        p.drawText(area, static_cast<int>(alignment()) | Qt::TextWordWrap, text());
        return;
    }
    const QString shown =
        m_elides ? fontMetrics().elidedText(text(), Qt::ElideRight, area.width()) : text();
    p.drawText(area, static_cast<int>(alignment()) | Qt::TextSingleLine, shown);
}

IconTile::IconTile(const QString& icon, const QColor& colour, int side, QWidget* parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_colour(colour) {
    setFixedSize(side, side);
}

void IconTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(painting::withOpacity(m_colour, 0.14));
    // Radius and icon size scale with the width: a 44 px tile gets a radius of 12.32 and a 24 px
    // icon (qRound of 24.2); an 88 px tile gets 48.
    const qreal radius = width() * 0.28;
    p.drawRoundedRect(QRectF(rect()), radius, radius);
    const int iconSide = qRound(width() * 0.55);
    const QPixmap icon = painting::tintedSvg(m_icon, iconSide, m_colour, devicePixelRatioF());
    // Integer centring: (44 - 24) / 2 places the icon at (10, 10).
    p.drawPixmap(QPoint((width() - iconSide) / 2, (height() - iconSide) / 2), icon);
}

} // namespace tarvelin::history
