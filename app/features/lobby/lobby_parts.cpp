/*
 * Builds the lobby screens' shared parts. These are four cards (status, hint, invitation, person),
 * the invitation terms, a button row, and helpers for a heading, the nickname field and a
 * scrolling page. Each card builds its content as a row inside body() and keeps pointers to its
 * own labels, so its getters read back exactly what was last set. The status card swaps a spinner
 * and an icon through a two-page stack chosen by setState. LobbyButtonRow lays its buttons side by
 * side while they fit and stacks them vertically otherwise. No state is shared between parts.
 */
#include "app/features/lobby/lobby_parts.h"

#include "app/core/theme/app_theme.h"
#include "platform/ui/metrics.h"
#include "platform/ui/spinner.h"
#include "platform/ui/switch_row.h"
#include "platform/ui/text_field.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace tarvelin {

namespace {

constexpr int kLeadSide = 40;
constexpr int kLeadIcon = 22;
constexpr int kAvatarSide = 40;

// A word-wrapped bodyMedium label that uses the theme's body line height, so multi-line hints and
// subtitles keep even spacing.
AppLabel* bodyText(const QString& text, ColorPick color) {
    auto* label = new AppLabel(text, &UiTypeScale::bodyMedium, std::move(color));
    label->setWordWrap(true);
    label->setLineHeight(AppTheme::bodyLineHeight);
    return label;
}

// Returns a copy of the colour with alpha on the 0..255 scale. Example: 40 is about 16% opacity.
QColor translucent(QColor color, int alpha) {
    color.setAlpha(alpha);
    return color;
}

} // namespace

// The lead stack shows its first page until setState runs, so a new card starts with the spinner.
// The retry button stays hidden until setRetryVisible(true) is called.
LobbyStatusCard::LobbyStatusCard()
    : m_lead(new QStackedWidget)
    , m_spinner(new Spinner(24))
    , m_icon(new IconBox(iconPath(QStringLiteral("bluetooth")), kLeadIcon,
                         fixedColor(AppTheme::accentGreen())))
    , m_text(bodyText({}, themeColor(&UiPalette::onSurface)))
    , m_retry(new IconButton(iconPath(QStringLiteral("refresh")), QStringLiteral("Повторить"))) {
    setObjectName(QStringLiteral("statusCard"));
    setRadius(metrics::radiusCard);
    m_lead->setFixedSize(kLeadSide, kLeadSide);
    // The spinner is wrapped in a box with a centred layout, so the 24-pixel spinner sits in the
    // middle of the 40 by 40 lead.
    auto* spinnerBox = new QWidget;
    auto* spinnerLayout = new QVBoxLayout(spinnerBox);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    // Page order matters: setState picks page 0 for busy and page 1 for idle.
    m_lead->addWidget(spinnerBox);
    m_lead->addWidget(m_icon);
    m_text->setObjectName(QStringLiteral("statusText"));
    m_retry->setObjectName(QStringLiteral("retryButton"));
    m_retry->setVisible(false);
    auto* row = new QHBoxLayout;
    row->setSpacing(metrics::spaceM + 2);
    row->addWidget(m_lead, 0, Qt::AlignVCenter);
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    row->addWidget(m_retry, 0, Qt::AlignVCenter);
    body()->addLayout(row);
}

// Stores busy and the icon name, then shows the spinner (page 0) or the icon (page 1). The icon,
// its colour and its circle are updated even while busy, so they are ready when the card turns
// idle.
void LobbyStatusCard::setState(bool busy, const QString& iconName, const QColor& color,
                               const QString& text) {
    m_busy = busy;
    m_iconName = iconName;
    m_lead->setCurrentIndex(busy ? 0 : 1);
    m_icon->setIconPath(iconPath(iconName));
    m_icon->setColor(fixedColor(color));
    // Half the side as radius makes the backdrop a 40-pixel circle in the same colour at alpha 40.
    m_icon->setBox(kLeadSide, kLeadSide / 2.0, fixedColor(translucent(color, 40)));
    m_text->setText(text);
}

void LobbyStatusCard::setRetryVisible(bool visible) {
    m_retry->setVisible(visible);
}

QString LobbyStatusCard::text() const {
    return m_text->text();
}

LobbyHintCard::LobbyHintCard(const QString& iconName, const QString& text)
    : m_icon(new IconBox(iconPath(iconName), 20, fixedColor(AppTheme::mutedGrey())))
    , m_text(bodyText(text, fixedColor(AppTheme::mutedGrey()))) {
    setRadius(metrics::radiusCard);
    auto* row = new QHBoxLayout;
    row->setSpacing(metrics::spaceM);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    row->addWidget(m_text, 1);
    body()->addLayout(row);
}

void LobbyHintCard::setContent(const QString& iconName, const QString& text) {
    m_icon->setIconPath(tarvelin::iconPath(iconName));
    m_text->setText(text);
}

QString LobbyHintCard::iconName() const {
    // Takes the part after the last slash and drops its final four characters. Example: a path
    // ending in /info.svg gives info. A path with no slash is used whole, because lastIndexOf
    // returns -1.
    const QString path = m_icon->iconPath();
    return path.mid(path.lastIndexOf(u'/') + 1).chopped(4);
}

QString LobbyHintCard::text() const {
    return m_text->text();
}

LobbyInvitationCard::LobbyInvitationCard(const QString& iconName)
    : m_caption(
          new AppLabel({}, &UiTypeScale::labelLarge, themeColor(&UiPalette::onPrimaryContainer)))
    , m_title(new AppLabel({}, &UiTypeScale::titleMedium, themeColor(&UiPalette::onSurface)))
    , m_subtitle(bodyText({}, fixedColor(AppTheme::mutedGrey())))
    , m_buttons(new QHBoxLayout) {
    setRadius(metrics::radiusCard);
    setSurfaceRole(&UiPalette::primaryContainer);
    auto* icon = new IconBox(iconPath(iconName), 22, themeColor(&UiPalette::onPrimaryContainer));
    // A 40-pixel circle (radius 20) of accent green at alpha 50 behind the 22-pixel icon.
    icon->setBox(kLeadSide, kLeadSide / 2.0, fixedColor(translucent(AppTheme::accentGreen(), 50)));
    // The caption stays hidden until setCaption gets non-empty text.
    m_caption->setVisible(false);
    // The title holds a nickname, one word that may be wider than the card: it breaks anywhere.
    m_title->setMaxLines(3);
    m_title->setWeight(QFont::Bold);
    m_title->setColor(themeColor(&UiPalette::onPrimaryContainer));
    m_subtitle->setColor(themeColor(&UiPalette::onPrimaryContainer));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_caption);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    auto* row = new QHBoxLayout;
    row->setSpacing(metrics::spaceM + 2);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    body()->addLayout(row);
    m_buttons->setSpacing(metrics::spaceS);
    // The stretch comes first, so buttons added later by addButton line up at the right end.
    m_buttons->addStretch(1);
    body()->addLayout(m_buttons);
}

void LobbyInvitationCard::setTexts(const QString& title, const QString& subtitle) {
    m_title->setText(title);
    m_subtitle->setText(subtitle);
}

void LobbyInvitationCard::setCaption(const QString& caption) {
    m_caption->setText(caption);
    // An empty caption hides the label, so no blank line stays above the title.
    m_caption->setVisible(!caption.isEmpty());
}

Button* LobbyInvitationCard::addButton(const QString& text, ButtonKind kind,
                                       const QString& iconName) {
    auto* button = new Button(text, kind);
    // Non-filled buttons take the container's content colour so they read on its background.
    // Filled buttons keep their own. An empty iconName adds no icon.
    if (kind != ButtonKind::Filled) {
        button->setContentRole(&UiPalette::onPrimaryContainer);
    }
    if (!iconName.isEmpty()) {
        button->setLeadingIcon(iconPath(iconName));
    }
    m_buttons->addWidget(button);
    return button;
}

QString LobbyInvitationCard::title() const {
    return m_title->text();
}

QString LobbyInvitationCard::subtitle() const {
    return m_subtitle->text();
}

LobbyPersonCard::LobbyPersonCard(const QString& name, const QString& subtitle)
    : m_row(new QHBoxLayout)
    , m_name(new AppLabel(name, &UiTypeScale::titleMedium, themeColor(&UiPalette::onSurface)))
    , m_subtitle(bodyText(subtitle, fixedColor(AppTheme::mutedGrey()))) {
    setRadius(metrics::radiusCard);
    // The accessible name and the avatar's initial both come from the name given at construction.
    // setTexts does not exist here, so they never change.
    setAccessibleName(name);
    auto* avatar = new InitialAvatar(kAvatarSide);
    avatar->setName(name);
    m_name->setWeight(QFont::Bold);
    m_name->setMaxLines(1);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_name);
    texts->addWidget(m_subtitle);
    m_row->setSpacing(metrics::spaceM + 2);
    m_row->addWidget(avatar, 0, Qt::AlignVCenter);
    m_row->addLayout(texts, 1);
    body()->addLayout(m_row);
}

void LobbyPersonCard::setTrailingIcon(const QString& iconName) {
    // Makes the whole card clickable and appends the icon at the end of the row, after the texts
    // and any buttons already added. Each call appends one more icon.
    setClickable(true);
    m_row->addWidget(new IconBox(iconPath(iconName), 22, fixedColor(AppTheme::accentGreen())), 0,
                     Qt::AlignVCenter);
}

Button* LobbyPersonCard::addButton(const QString& text, ButtonKind kind) {
    auto* button = new Button(text, kind);
    // Buttons go at the end of the row, after the texts, in the order they are added.
    m_row->addWidget(button, 0, Qt::AlignVCenter);
    return button;
}

QString LobbyPersonCard::name() const {
    return m_name->text();
}

QString LobbyPersonCard::subtitle() const {
    return m_subtitle->text();
}

// The choice values are 0 random, 1 white and 2 black, with random selected at first. Both
// subtitles are kept so setTerms can swap them as the switch changes.
LobbyTerms::LobbyTerms(QString ratedSubtitle, QString friendlySubtitle)
    : m_colorChoice(new SegmentedChoice({{QStringLiteral("Случайно"), 0},
                                         {QStringLiteral("Белые"), 1},
                                         {QStringLiteral("Чёрные"), 2}}))
    , m_rated(new SwitchRow(QStringLiteral("Рейтинговая партия")))
    , m_ratedSubtitle(std::move(ratedSubtitle))
    , m_friendlySubtitle(std::move(friendlySubtitle)) {
    m_colorChoice->setObjectName(QStringLiteral("colorChoice"));
    m_colorChoice->setSelectedIndex(0);
    m_rated->setObjectName(QStringLiteral("ratedSwitch"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(lobbyHeading(QStringLiteral("Настройки приглашения")));
    column->addSpacing(metrics::spaceM);
    column->addWidget(m_colorChoice);
    column->addSpacing(metrics::spaceS);
    column->addWidget(m_rated);
}

// With editable false, both controls still show the given values but are disabled. The rated
// subtitle is used when rated is true, and the friendly one otherwise.
void LobbyTerms::setTerms(int colorChoice, bool rated, bool editable) {
    m_colorChoice->setSelectedIndex(colorChoice);
    m_colorChoice->setEnabled(editable);
    m_rated->setChecked(rated);
    m_rated->setSubtitle(rated ? m_ratedSubtitle : m_friendlySubtitle);
    m_rated->setEnabled(editable);
}

// Example: modeTitle "X" with rated false gives "X • дружеская".
QString lobbyTermsLine(const QString& modeTitle, bool rated) {
    return modeTitle + QStringLiteral(" • ") +
           (rated ? QStringLiteral("рейтинговая") : QStringLiteral("дружеская"));
}

LobbyButtonRow::LobbyButtonRow(QWidget* parent)
    : QWidget(parent)
    , m_layout(new QBoxLayout(QBoxLayout::LeftToRight, this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(metrics::spaceM);
}

void LobbyButtonRow::addButton(Button* button) {
    m_buttons.append(button);
    // A stretch of 1 makes the buttons share the row's length equally in either direction.
    m_layout->addWidget(button, 1);
}

// The minimum width is that of the widest single button, which is what the vertical stack needs.
// The height comes from the layout in its current direction.
QSize LobbyButtonRow::minimumSizeHint() const {
    int widest = 0;
    for (const Button* button : m_buttons) {
        widest = std::max(widest, button->sizeHint().width());
    }
    return {widest, m_layout->minimumSize().height()};
}

// The sum of the buttons' preferred widths plus one spacing between each pair. Example: buttons of
// 120 and 140 with spacing s need 260 + s. One button needs only its own width, and none needs 0.
int LobbyButtonRow::sideBySideWidth() const {
    int width = 0;
    for (const Button* button : m_buttons) {
        width += button->sizeHint().width();
    }
    return width + m_layout->spacing() * std::max<int>(0, static_cast<int>(m_buttons.size()) - 1);
}

// Turns vertical once the width drops below sideBySideWidth. updateGeometry runs only when the
// direction changes, so the parent recomputes the row's height without a relayout on every resize.
void LobbyButtonRow::resizeEvent(QResizeEvent* e) {
    const QBoxLayout::Direction direction =
        width() >= sideBySideWidth() ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (m_layout->direction() != direction) {
        m_layout->setDirection(direction);
        updateGeometry();
    }
    QWidget::resizeEvent(e);
}

AppLabel* lobbyHeading(const QString& text) {
    auto* heading =
        new AppLabel(text, &UiTypeScale::titleMedium, themeColor(&UiPalette::onSurface));
    heading->setWeight(QFont::Bold);
    heading->setWordWrap(true);
    return heading;
}

TextField* lobbyNicknameField() {
    auto* field = new TextField;
    field->setObjectName(QStringLiteral("nicknameField"));
    field->setHint(QStringLiteral("Введите ник полностью"));
    field->setLeadingIcon(iconPath(QStringLiteral("person_search")));
    // Predictive text and auto-uppercase are turned off, so the input method does not alter a
    // nickname that must be typed exactly.
    field->lineEdit()->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    return field;
}

// Installs the layout on the screen: the top bar, then the scroll page taking all remaining
// height. It returns the scroll page's column with zero spacing, so callers add their own gaps.
QVBoxLayout* lobbyPage(QWidget* screen, const QString& title) {
    auto* page = new QVBoxLayout(screen);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(new TopBar(title));
    auto* scroll = new ScrollPage;
    page->addWidget(scroll, 1);
    QVBoxLayout* column = scroll->column();
    column->setSpacing(0);
    return column;
}

} // namespace tarvelin
