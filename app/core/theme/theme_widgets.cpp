/*
 * Provides themed building blocks for screens: labels, tinted icons, the logo, an initial avatar,
 * scroll containers and a top bar. Colours are held as ColorPick functions. They are resolved
 * against UiTheme::paletteFor(this) whenever a widget applies its theme or paints, so a restyle
 * event or a repaint picks up a new palette. AppLabel uses QLabel's own layout unless a line limit
 * or a line height is set. In that case shownLines wraps and elides the text, and sizeHint,
 * heightForWidth and paintEvent all count and draw from its result. ScrollPage centres a
 * width-capped column inside ScrollColumn and adjusts its margins on each resize.
 */
#include "app/core/theme/theme_widgets.h"

#include "app/core/theme/app_theme.h"
#include "platform/ui/metrics.h"
#include "platform/ui/painting.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QVBoxLayout>
#include <limits>

namespace tarvelin {

namespace {

// Writes all four components as 0–255 integers, alpha included, for use in a style sheet.
QString cssColor(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha());
}

} // namespace

QString iconPath(const QString& name) {
    return QStringLiteral(":/tarvelin/assets/icons/%1.svg").arg(name);
}

ColorPick themeColor(UiColorRole role) {
    return [role](const UiPalette& palette) { return palette.*role; };
}

ColorPick fixedColor(const QColor& color) {
    return [color](const UiPalette&) { return color; };
}

QString firstCharacterUpper(const QString& text) {
    // Splits on a grapheme boundary so a letter followed by a combining accent, or a character
    // made of two code units, is kept whole. Empty text has no boundary past 0 and gives an empty
    // string.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return end <= 0 ? QString() : text.left(end).toUpper();
}

AppLabel::AppLabel(const QString& text, UiTextRole textRole, ColorPick color, QWidget* parent)
    : QLabel(text, parent)
    , m_textRole(textRole)
    , m_color(std::move(color)) {
    // Plain text keeps names and other user text from being read as rich text.
    setTextFormat(Qt::PlainText);
    applyTheme();
}

void AppLabel::setColor(ColorPick color) {
    m_color = std::move(color);
    applyTheme();
}

void AppLabel::setTextRole(UiTextRole role) {
    m_textRole = role;
    applyTheme();
}

void AppLabel::setWeight(int weight) {
    m_weight = weight;
    applyTheme();
}

void AppLabel::setLetterSpacing(qreal spacing) {
    m_letterSpacing = spacing;
    applyTheme();
}

void AppLabel::setMaxLines(int lines) {
    // Negative counts become 0, which means no limit. Word wrap is off only for exactly one line.
    // Font and colour are unchanged, so only the geometry and the drawing are refreshed.
    m_maxLines = std::max(0, lines);
    setWordWrap(m_maxLines != 1);
    updateGeometry();
    update();
}

void AppLabel::setLineHeight(qreal factor) {
    // A factor of 0 or below is stored as 0, which falls back to the font's own line spacing in
    // lineStep. Word wrap is turned on because the label now lays out its own lines.
    m_lineHeight = std::max<qreal>(0, factor);
    setWordWrap(true);
    updateGeometry();
    update();
}

// When this is false, every size and paint method defers to QLabel.
bool AppLabel::laysOutItself() const {
    return m_maxLines > 0 || m_lineHeight > 0;
}

int AppLabel::lineStep() const {
    const QFontMetrics fm(font());
    if (m_lineHeight <= 0) {
        return fm.lineSpacing();
    }
    // Never below the font height. For example, height 16 with factor 1.35 gives 21.6, rounded to
    // 22; factor 0.8 gives 13, raised to 16.
    return std::max(fm.height(), static_cast<int>(std::lround(fm.height() * m_lineHeight)));
}

QFont AppLabel::themedFont() const {
    QFont f = UiTheme::fontFor(this, m_textRole);
    // A weight of 0 or below keeps the weight of the text role; letter spacing is applied only
    // when one was set.
    if (m_weight > 0) {
        f.setWeight(static_cast<QFont::Weight>(m_weight));
    }
    if (m_letterSpacing) {
        f.setLetterSpacing(QFont::AbsoluteSpacing, *m_letterSpacing);
    }
    return f;
}

void AppLabel::applyTheme() {
    setFont(themedFont());
    const QColor color = m_color(UiTheme::paletteFor(this));
    QPalette p = palette();
    // Active and Inactive share one colour so text does not change when the window loses focus.
    // Disabled text is the same colour at the disabled opacity.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text}) {
        p.setColor(QPalette::Active, role, color);
        p.setColor(QPalette::Inactive, role, color);
        p.setColor(QPalette::Disabled, role,
                   painting::withOpacity(color, metrics::disabledOpacity));
    }
    setPalette(p);
    // The font may change size, so layouts must ask for a new size hint.
    updateGeometry();
}

bool AppLabel::event(QEvent* e) {
    // The theme is reapplied before QLabel sees the event, so its own handling already uses the
    // new font and palette.
    if (UiTheme::isRestyleEvent(e)) {
        applyTheme();
    }
    return QLabel::event(e);
}

QStringList AppLabel::shownLines(int width) const {
    QStringList lines;
    if (!laysOutItself() || text().isEmpty()) {
        return lines;
    }
    const QFont f = font();
    const QFontMetrics fm(f);
    const int limit = m_maxLines > 0 ? m_maxLines : std::numeric_limits<int>::max();
    // Each '\n' starts a new paragraph, and an empty paragraph still takes one blank line. Long
    // words are broken anywhere when they do not fit.
    const QStringList paragraphs = text().split(u'\n');
    for (qsizetype index = 0; index < paragraphs.size(); ++index) {
        const QString& paragraph = paragraphs.at(index);
        if (paragraph.isEmpty()) {
            lines.append(QString());
            continue;
        }
        QTextLayout layout(paragraph, f);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(1, width));
            // When the line about to be added is the last one allowed, it takes the rest of this
            // paragraph and every later paragraph, joined by spaces. For example, with 2 lines and
            // "a\nb\nc", the result is "a" and then "b c", elided to the width if needed.
            if (static_cast<int>(lines.size()) == limit - 1) {
                // The last line that fits takes the rest of the text, cut with an ellipsis.
                QString rest = paragraph.mid(line.textStart());
                for (qsizetype i = index + 1; i < paragraphs.size(); ++i) {
                    rest += u' ' + paragraphs.at(i);
                }
                lines.append(fm.elidedText(rest, Qt::ElideRight, width));
                layout.endLayout();
                return lines;
            }
            // Trimmed so the whitespace at a wrap point does not shift the line when it is
            // aligned.
            lines.append(paragraph.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
    }
    return lines;
}

QSize AppLabel::sizeHint() const {
    if (!laysOutItself()) {
        return QLabel::sizeHint();
    }
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    int w = 0;
    for (const QString& paragraph : text().split(u'\n')) {
        // The preferred width is the widest paragraph unwrapped, plus 1 px, so the label prefers
        // not to wrap. The height then counts the lines at that width, still capped by the line
        // limit.
        w = std::max(w, fm.horizontalAdvance(paragraph) + 1);
    }
    const int lines = static_cast<int>(shownLines(w).size());
    return {w + m.left() + m.right(), std::max(1, lines) * lineStep() + m.top() + m.bottom()};
}

QSize AppLabel::minimumSizeHint() const {
    if (!laysOutItself()) {
        return QLabel::minimumSizeHint();
    }
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    // About three ellipsis widths and one line, so layouts can shrink the label until its text is
    // elided.
    return {fm.horizontalAdvance(QStringLiteral("…")) * 3 + m.left() + m.right(),
            lineStep() + m.top() + m.bottom()};
}

bool AppLabel::hasHeightForWidth() const {
    // A one-line label keeps a fixed height; multi-line layouts need their height recomputed for
    // each width.
    return laysOutItself() ? m_maxLines != 1 : QLabel::hasHeightForWidth();
}

int AppLabel::heightForWidth(int width) const {
    if (!laysOutItself()) {
        return QLabel::heightForWidth(width);
    }
    const QMargins m = contentsMargins();
    // Wraps at the width inside the margins; empty text still reserves one line.
    const int lines = static_cast<int>(shownLines(width - m.left() - m.right()).size());
    return std::max(1, lines) * lineStep() + m.top() + m.bottom();
}

void AppLabel::paintEvent(QPaintEvent* e) {
    // A label styled before it joined its themed window catches up before it is drawn.
    const QColor color = m_color(UiTheme::paletteFor(this));
    // Re-applying only on a mismatch avoids a geometry update on every paint.
    if (font() != themedFont() ||
        palette().color(QPalette::Active, QPalette::WindowText) != color) {
        applyTheme();
    }
    if (!laysOutItself()) {
        QLabel::paintEvent(e);
        return;
    }
    QPainter p(this);
    p.setFont(font());
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QRect area = contentsRect();
    const int step = lineStep();
    const QStringList lines = shownLines(area.width());
    int y = area.top();
    // Without vertical centring, lines start at the top of the contents rect. Each line is drawn
    // in its own step-tall rect and centred vertically within it.
    if (alignment() & Qt::AlignVCenter) {
        y += (area.height() - static_cast<int>(lines.size()) * step) / 2;
    }
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    for (const QString& line : lines) {
        p.drawText(QRect(area.left(), y, area.width(), step), horizontal | Qt::AlignVCenter, line);
        y += step;
    }
}

IconBox::IconBox(const QString& svgPath, int iconSide, ColorPick color, QWidget* parent)
    : QWidget(parent)
    , m_path(svgPath)
    , m_iconSide(iconSide)
    , m_color(std::move(color)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Clicks pass through the icon to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconBox::setIconPath(const QString& svgPath) {
    m_path = svgPath;
    update();
}

void IconBox::setColor(ColorPick color) {
    m_color = std::move(color);
    update();
}

void IconBox::setBox(int side, qreal radius, ColorPick background) {
    m_boxSide = side;
    m_radius = radius;
    m_background = std::move(background);
    updateGeometry();
    update();
}

QSize IconBox::sizeHint() const {
    // The widget is as large as the bigger of the background box and the icon.
    const int side = std::max(m_boxSide, m_iconSide);
    return {side, side};
}

void IconBox::paintEvent(QPaintEvent*) {
    const UiPalette& c = UiTheme::paletteFor(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The background box is drawn only when a background pick was set. Its side is limited to the
    // widget's size, and it is centred.
    if (m_background) {
        const int side = std::min({m_boxSide, width(), height()});
        const QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
        p.setPen(Qt::NoPen);
        p.setBrush(m_background(c));
        p.drawRoundedRect(box, m_radius, m_radius);
    }
    QColor color = m_color(c);
    if (!isEnabled()) {
        color = painting::withOpacity(color, metrics::disabledOpacity);
    }
    p.drawPixmap(QPoint((width() - m_iconSide) / 2, (height() - m_iconSide) / 2),
                 painting::tintedSvg(m_path, m_iconSide, color, devicePixelRatioF()));
}

AppLogo::AppLogo(int side, QWidget* parent)
    : QWidget(parent)
    , m_side(side) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString AppLogo::resourcePath() {
    return QStringLiteral(":/tarvelin/assets/tarvelin_icon.png");
}

void AppLogo::paintEvent(QPaintEvent*) {
    const qreal dpr = devicePixelRatioF();
    // The scaled image is kept and rebuilt only when the physical pixel size changes. For example,
    // side 40 at ratio 1.5 needs 60 pixels. The device pixel ratio makes the image draw at side
    // logical pixels.
    const int pixels = static_cast<int>(std::ceil(m_side * dpr));
    if (m_scaled.width() != pixels) {
        m_scaled = QPixmap(resourcePath())
                       .scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        m_scaled.setDevicePixelRatio(dpr);
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    // The corner radius is 24% of the side, so 9.6 for a 40 px logo.
    const qreal radius = m_side * 0.24;
    clip.addRoundedRect(QRectF(0, 0, m_side, m_side), radius, radius);
    p.setClipPath(clip);
    p.drawPixmap(0, 0, m_scaled);
}

InitialAvatar::InitialAvatar(int side, QWidget* parent)
    : QWidget(parent)
    , m_side(side) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void InitialAvatar::setName(const QString& name) {
    m_initial = firstCharacterUpper(name);
    update();
}

void InitialAvatar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::accentGreen());
    p.drawEllipse(QRectF(0, 0, m_side, m_side));
    QFont f = font();
    // The letter is 44% of the side and never below 10 px; a 48 px avatar gets 21 px text.
    f.setPixelSize(std::max(10, static_cast<int>(m_side * 0.44)));
    f.setWeight(QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, m_initial);
}

ScrollColumn::ScrollColumn(QWidget* parent)
    : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // A resizable widget follows the viewport's width; with the horizontal bar off, content wraps
    // rather than scrolling sideways.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport does not fill its background, so the page or card behind the column shows
    // through.
    viewport()->setAutoFillBackground(false);
    applyTheme();
}

void ScrollColumn::setContent(QWidget* content) {
    setWidget(content);
    // setWidget() makes the content paint the window colour; it sits on cards and pages here.
    content->setAutoFillBackground(false);
}

bool ScrollColumn::event(QEvent* e) {
    if (UiTheme::isRestyleEvent(e)) {
        applyTheme();
    }
    return QScrollArea::event(e);
}

void ScrollColumn::applyTheme() {
    const UiPalette& c = UiTheme::paletteFor(this);
    // The handle is onSurface at 22% opacity, or 40% on hover. The arrow buttons get zero height
    // and the track is transparent.
    const QString sheet =
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; "
                       "margin: 2px 2px 2px 0px; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 4px; "
                       "min-height: 32px; }"
                       "QScrollBar::handle:vertical:hover { background: %2; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical "
                       "{ height: 0px; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical "
                       "{ background: transparent; }")
            .arg(cssColor(painting::withOpacity(c.onSurface, 0.22)),
                 cssColor(painting::withOpacity(c.onSurface, 0.4)));
    // The style sheet is set only when it changed, so a restyle event with the same palette does
    // not restyle the scroll bar again.
    if (verticalScrollBar()->styleSheet() != sheet) {
        verticalScrollBar()->setStyleSheet(sheet);
    }
}

ScrollPage::ScrollPage(int maxWidth, QWidget* parent)
    : ScrollColumn(parent)
    , m_content(new QWidget)
    , m_columnWidget(new QWidget)
    , m_column(new QVBoxLayout(m_columnWidget)) {
    setFocusPolicy(Qt::NoFocus);
    // The column grows to maxWidth and no further. Beyond that, the two zero-factor stretches on
    // either side share the extra space, which centres it.
    m_columnWidget->setMaximumWidth(maxWidth);
    m_columnWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(metrics::spaceL);

    auto* row = new QHBoxLayout(m_content);
    // Starts with the narrow margins; resizeEvent switches them by width.
    row->setContentsMargins(pageMargins(0));
    row->setSpacing(0);
    row->addStretch(0);
    row->addWidget(m_columnWidget, 1);
    row->addStretch(0);
    setContent(m_content);
}

QMargins pageMargins(int width) {
    // Pages at least pageWideFrom wide get 40 px on three sides and 60 px below; narrower ones get
    // 20 px at the sides.
    if (width >= pageWideFrom) {
        return {40, 40, 40, 60};
    }
    return {20, metrics::spaceXl, 20, 30};
}

void ScrollPage::resizeEvent(QResizeEvent* e) {
    // The margins are set before the base resize so the content is laid out with the margins for
    // the new width.
    m_content->layout()->setContentsMargins(pageMargins(width()));
    QScrollArea::resizeEvent(e);
}

TopBarBackButton::TopBarBackButton(QWidget* parent)
    : BackButton(parent) {}

void TopBarBackButton::paintEvent(QPaintEvent*) {
    const UiPalette& c = UiTheme::paletteFor(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The disc is inset by 1 px so the focus ring, drawn one pixel further out, stays inside the
    // button.
    const QRectF disc = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = std::min(disc.width(), disc.height()) / 2;
    QColor content = AppTheme::topBarForeground(c);
    // The hover and press state layer is drawn only when the button is enabled; a disabled button
    // instead shows its icon at reduced opacity.
    if (isEnabled()) {
        p.setPen(Qt::NoPen);
        p.setBrush(painting::stateLayer(content, underMouse(), isDown()));
        p.drawRoundedRect(disc, radius, radius);
    } else {
        content = painting::withOpacity(content, metrics::disabledOpacity);
    }
    if (painting::showsFocusRing(this)) {
        painting::paintFocusRing(p, rect(), radius + 1, c);
    }
    const int side = metrics::iconSize;
    p.drawPixmap(QPoint((width() - side) / 2, (height() - side) / 2),
                 painting::tintedSvg(iconPath(), side, content, devicePixelRatioF()));
}

TopBar::TopBar(const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_row(new QHBoxLayout(this))
    , m_back(new TopBarBackButton)
    , m_title(new AppLabel(title, &UiTypeScale::titleLarge,
                           [](const UiPalette& c) { return AppTheme::topBarForeground(c); })) {
    // One line keeps the bar's height fixed and elides a long title.
    m_title->setMaxLines(1);
    m_row->setContentsMargins(metrics::spaceM, metrics::spaceS, metrics::spaceL, metrics::spaceS);
    m_row->setSpacing(metrics::spaceM);
    m_row->addWidget(m_back);
    m_row->addWidget(m_title, 1);
    setMinimumHeight(64);
}

void TopBar::replaceBackButton(QWidget* control) {
    // Only the original back button is removed, and it is deleted later rather than at once.
    // Controls passed in earlier stay in the row.
    if (m_back) {
        m_row->removeWidget(m_back);
        m_back->deleteLater();
        m_back = nullptr;
    }
    m_row->insertWidget(0, control);
}

void TopBar::addAction(QWidget* control) {
    // The title takes the stretch, so actions added here sit at the right end of the bar.
    m_row->addWidget(control);
}

} // namespace tarvelin
