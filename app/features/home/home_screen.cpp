/*
 * Builds the home tab inside a scroll page: a header with greeting and rating, a nearby
 * quick-start card, an online card, win, loss and draw counters, one tile per preset time control
 * and a custom-time tile. Figures come from the controller looked up through AppControllerScope at
 * construction, and refresh rewrites them whenever that controller emits changed. Picking a time
 * control opens a sheet asking nearby or online, then pushes LobbyScreen or OnlineLobbyScreen. The
 * custom tile first runs a dialog whose fields customModeFrom validates. The dialog and the sheet
 * are coroutines that await the Navigator and stop if the screen is gone when they resume.
 */
#include "app/features/home/home_screen.h"

#include "app/core/services/app_controller.h"
#include "app/core/services/app_controller_scope.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_widgets.h"
#include "app/features/lobby/lobby_screen.h"
#include "app/features/online/online_lobby_screen.h"
#include "platform/ui/button.h"
#include "platform/ui/card.h"
#include "platform/ui/label.h"
#include "platform/ui/metrics.h"
#include "platform/ui/modal.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <chrono>

namespace tarvelin {

namespace {

constexpr int kLogoSide = 52;
// Box behind tile icons; the online card uses half of it as the corner radius, which makes its box
// a circle.
constexpr int kTileIconBox = 44;

// The nearby quick start: a deep green card with a diagonal gradient and a thin border.
class PrimaryPlayCard : public QWidget {
public:
    // Styled background is off because paintEvent draws the whole card itself.
    PrimaryPlayCard() { setAttribute(Qt::WA_StyledBackground, false); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Runs corner to corner, so the gradient follows the card's size.
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, AppTheme::nearbyCardTop());
        gradient.setColorAt(1, AppTheme::nearbyCardBottom());
        p.setBrush(gradient);
        p.setPen(QPen(AppTheme::nearbyCardBorder(), 1));
        // Inset by half a pixel so the 1 px border lies on pixel centres and is not clipped at the
        // edges; the radius is 4 more than the other cards.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), metrics::radiusCard + 4,
                          metrics::radiusCard + 4);
    }
};

// Defaults to bodyMedium; stat cards pass bodySmall for their labels.
AppLabel* mutedLine(const QString& text, UiTextRole role = &UiTypeScale::bodyMedium) {
    return new AppLabel(text, role, fixedColor(AppTheme::mutedGrey()));
}

IconBox* chevron() {
    return new IconBox(iconPath(QStringLiteral("chevron_right")), 20,
                       fixedColor(AppTheme::mutedGrey()));
}

// A clickable card row: an icon, a title over a grey line, and a chevron at the end.
Card* tileCard(IconBox* icon, const QString& title, const QString& subtitle) {
    auto* card = new Card;
    card->setClickable(true);
    card->setRadius(metrics::radiusCard);
    card->body()->setContentsMargins(metrics::spaceM, metrics::spaceM, metrics::spaceM,
                                     metrics::spaceM);
    card->setAccessibleName(title);
    auto* row = new QHBoxLayout;
    row->setSpacing(metrics::spaceM + 2);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleLabel =
        new AppLabel(title, &UiTypeScale::titleMedium, themeColor(&UiPalette::onSurface));
    // Title and subtitle are held to one line each, and the text column takes stretch 1 so the
    // chevron stays at the right edge.
    titleLabel->setMaxLines(1);
    AppLabel* line = mutedLine(subtitle);
    line->setMaxLines(1);
    texts->addWidget(titleLabel);
    texts->addWidget(line);
    row->addWidget(icon);
    row->addLayout(texts, 1);
    row->addWidget(chevron());
    card->body()->addLayout(row);
    return card;
}

IconBox* tileIcon(const QString& name) {
    auto* icon = new IconBox(iconPath(name), 22, fixedColor(AppTheme::accentGreen()));
    icon->setBox(kTileIconBox, metrics::radiusMedium, fixedColor(AppTheme::tileIconBox()));
    return icon;
}

// One result counter: a number over a small grey label.
Card* statCard(const QString& label, AppLabel*& number) {
    auto* card = new Card;
    card->setRadius(metrics::radiusCard);
    card->body()->setSpacing(2);
    number = new AppLabel(QStringLiteral("0"), &UiTypeScale::headlineSmall,
                          themeColor(&UiPalette::onSurface));
    number->setWeight(QFont::ExtraBold);
    card->body()->addWidget(number);
    card->body()->addWidget(mutedLine(label, &UiTypeScale::bodySmall));
    return card;
}

// A whole decimal number with an optional sign, after trimming; none for anything else.
std::optional<qint64> wholeNumber(const QString& text) {
    // Static, so the pattern is compiled once. Only an optional sign and ASCII digits pass, so
    // "5.0", "5 мин" or an empty field give none.
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (!form.match(trimmed).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    // ok is false when the digits overflow qint64, e.g. twenty nines, and that also gives none
    // instead of a clamped value.
    const qint64 value = trimmed.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

const QList<GameMode>& HomeScreen::presetModes() {
    // Built once on first call and returned by reference. Fields are id, title, initial seconds,
    // increment seconds and subtitle, in the order customMode fills them. Order matters:
    // quickStartMode takes entry 3, and the tiles appear in this order.
    static const QList<GameMode> modes = {
        {u"bullet_1_0"_qs, u"Пуля 1+0"_qs, 60, 0, u"Очень быстро"_qs},
        {u"bullet_1_1"_qs, u"Пуля 1+1"_qs, 60, 1, u"С секундой за ход"_qs},
        {u"blitz_3_0"_qs, u"Блиц 3+0"_qs, 180, 0, u"Классический блиц"_qs},
        {u"blitz_3_2"_qs, u"Блиц 3+2"_qs, 180, 2, u"Самый удобный"_qs},
        {u"blitz_5_0"_qs, u"Блиц 5+0"_qs, 300, 0, u"Пять минут"_qs},
        {u"blitz_5_3"_qs, u"Блиц 5+3"_qs, 300, 3, u"Удобно для игры с другом"_qs},
        {u"rapid_10_0"_qs, u"Рапид 10+0"_qs, 600, 0, u"Спокойная партия"_qs},
        {u"rapid_10_5"_qs, u"Рапид 10+5"_qs, 600, 5, u"С добавлением времени"_qs},
        {u"rapid_15_10"_qs, u"Рапид 15+10"_qs, 900, 10, u"Для вдумчивой игры"_qs},
        {u"classical_30_0"_qs, u"Классика 30+0"_qs, 1800, 0, u"Длинная партия"_qs},
        {u"untimed"_qs, u"Без времени"_qs, 0, 0, u"Игра без часов"_qs},
    };
    return modes;
}

GameMode HomeScreen::quickStartMode() {
    // Entry 3 is blitz_3_2 (180 s plus 2 s per move), which matches the "3+2" on the quick-play
    // button; reordering presetModes changes what the button starts.
    return presetModes().at(3);
}

GameMode HomeScreen::customMode(int minutes, int increment) {
    // No range check here; customModeFrom does it. E.g. 7 and 2 give the id custom_7_2, a title
    // ending "7+2" and 420 initial seconds.
    const QString m = QString::number(minutes);
    const QString i = QString::number(increment);
    return {QStringLiteral("custom_") + m + u'_' + i, QStringLiteral("Своё ") + m + u'+' + i,
            minutes * 60, increment, QStringLiteral("Пользовательский контроль")};
}

std::optional<GameMode> HomeScreen::customModeFrom(const QString& minutesText,
                                                   const QString& incrementText) {
    const std::optional<qint64> minutes = wholeNumber(minutesText);
    const std::optional<qint64> increment = wholeNumber(incrementText);
    // Bounds match customModeRangeNotice and are checked on qint64 before the int cast, so the
    // cast cannot truncate; e.g. "0" minutes or "61" seconds give none.
    if (!minutes || !increment || *minutes < 1 || *minutes > 180 || *increment < 0 ||
        *increment > 60) {
        return std::nullopt;
    }
    return customMode(static_cast<int>(*minutes), static_cast<int>(*increment));
}

QString HomeScreen::customModeRangeNotice() {
    return QStringLiteral("Минуты: 1–180, добавление: 0–60 секунд");
}

HomeScreen::HomeScreen(QWidget* parent)
    : QWidget(parent)
    , m_controller(AppControllerScope::of(parent))
    , m_page(new ScrollPage)
    , m_greeting(new AppLabel({}, &UiTypeScale::headlineMedium, themeColor(&UiPalette::onSurface)))
    , m_ratingLine(mutedLine({}))
    , m_quickPlay(new Button(QStringLiteral("Играть 3+2"), ButtonKind::Filled)) {
    QVBoxLayout* column = m_page->column();
    column->setSpacing(0);

    // Header: brand, greeting and rating on the left, the logo on the right.
    auto* brand = new AppLabel(QStringLiteral("TARVELIN"), &UiTypeScale::labelMedium,
                               fixedColor(AppTheme::accentGreen()));
    brand->setWeight(QFont::ExtraBold);
    brand->setLetterSpacing(2.6);
    // A nickname is one word of up to 20 characters: it breaks anywhere, never widens the page.
    m_greeting->setMaxLines(3);
    m_ratingLine->setWordWrap(true);
    auto* headerTexts = new QVBoxLayout;
    headerTexts->setSpacing(metrics::spaceXs);
    headerTexts->addWidget(brand);
    headerTexts->addWidget(m_greeting);
    headerTexts->addWidget(m_ratingLine);
    auto* header = new QHBoxLayout;
    header->setSpacing(metrics::spaceL);
    header->addLayout(headerTexts, 1);
    header->addWidget(new AppLogo(kLogoSide), 0, Qt::AlignTop);
    column->addLayout(header);
    column->addSpacing(metrics::spaceXl);

    // The nearby quick start.
    auto* play = new PrimaryPlayCard;
    play->setObjectName(QStringLiteral("primaryPlayCard"));
    auto* playIcon = new IconBox(iconPath(QStringLiteral("bluetooth")), 24, fixedColor(Qt::white));
    // Alpha 30 of 255 gives a faint white square on the gradient; radius 24 on a 48 box makes it a
    // circle.
    playIcon->setBox(48, 24, fixedColor(QColor(255, 255, 255, 30)));
    auto* playTitle = new AppLabel(QStringLiteral("Играть без интернета"), &UiTypeScale::titleLarge,
                                   fixedColor(Qt::white));
    playTitle->setWordWrap(true);
    auto* playText = new AppLabel(QStringLiteral("Прямое соединение по Bluetooth. Работает даже в "
                                                 "авиарежиме, если Bluetooth включён вручную."),
                                  &UiTypeScale::bodyMedium, fixedColor(AppTheme::nearbyCardText()));
    playText->setLineHeight(AppTheme::bodyLineHeight);
    m_quickPlay->setObjectName(QStringLiteral("quickPlayButton"));
    m_quickPlay->setLeadingIcon(iconPath(QStringLiteral("play_arrow")));
    m_quickPlay->setMinimumHeight(44);
    auto* playColumn = new QVBoxLayout(play);
    playColumn->setContentsMargins(metrics::spaceXl - 2, metrics::spaceXl - 2, metrics::spaceXl - 2,
                                   metrics::spaceXl - 2);
    playColumn->setSpacing(0);
    playColumn->addWidget(playIcon, 0, Qt::AlignLeft);
    playColumn->addSpacing(metrics::spaceL);
    playColumn->addWidget(playTitle);
    playColumn->addSpacing(metrics::spaceS);
    playColumn->addWidget(playText);
    playColumn->addSpacing(metrics::spaceL + 4);
    playColumn->addWidget(m_quickPlay, 0, Qt::AlignLeft);
    column->addWidget(play);
    column->addSpacing(metrics::spaceM);

    // The online quick start.
    auto* onlineIcon = new IconBox(iconPath(QStringLiteral("person_search")), 22,
                                   fixedColor(AppTheme::accentGreen()));
    onlineIcon->setBox(kTileIconBox, kTileIconBox / 2.0, fixedColor(AppTheme::onlineAvatar()));
    m_onlineCard = tileCard(onlineIcon, QStringLiteral("Играть по нику"),
                            QStringLiteral("Серверный режим через интернет"));
    m_onlineCard->setObjectName(QStringLiteral("onlineCard"));
    column->addWidget(m_onlineCard);
    column->addSpacing(metrics::spaceM);

    // Results.
    auto* stats = new QHBoxLayout;
    stats->setSpacing(metrics::spaceM);
    stats->addWidget(statCard(QStringLiteral("Победы"), m_wins), 1);
    stats->addWidget(statCard(QStringLiteral("Поражения"), m_losses), 1);
    stats->addWidget(statCard(QStringLiteral("Ничьи"), m_draws), 1);
    column->addLayout(stats);
    column->addSpacing(metrics::spaceXl + 4);

    // Time controls.
    auto* section = new AppLabel(QStringLiteral("Выбрать контроль времени"),
                                 &UiTypeScale::titleLarge, themeColor(&UiPalette::onSurface));
    section->setWordWrap(true);
    column->addWidget(section);
    column->addSpacing(metrics::spaceM);
    // One tile per preset; only untimed (0 initial seconds) gets the infinity icon, the rest get
    // the timer.
    for (const GameMode& mode : presetModes()) {
        Card* tile = tileCard(tileIcon(mode.initialSeconds > 0 ? QStringLiteral("timer")
                                                               : QStringLiteral("infinity")),
                              mode.title, mode.subtitle);
        // Named from the mode id, e.g. modeTile_blitz_3_2.
        tile->setObjectName(QStringLiteral("modeTile_") + mode.id);
        // Each lambda holds its own copy of mode, so every tile opens the sheet for its own time
        // control.
        connect(tile, &Card::clicked, this, [this, mode] { chooseConnection(mode); });
        m_modeTiles.append(tile);
        column->addWidget(tile);
        column->addSpacing(metrics::spaceS);
    }
    m_customTile = tileCard(tileIcon(QStringLiteral("tune")), QStringLiteral("Своё время"),
                            QStringLiteral("Минуты и добавление за ход"));
    m_customTile->setObjectName(QStringLiteral("customModeTile"));
    column->addWidget(m_customTile);
    // Keeps the content at the top when the page is taller than it.
    column->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_page);

    // The quick starts skip the connection sheet: the button goes straight to nearby, the online
    // card straight to online, both with the 3+2 preset.
    connect(m_quickPlay, &QAbstractButton::clicked, this, [this] { openNearby(quickStartMode()); });
    connect(m_onlineCard, &Card::clicked, this, [this] { openOnline(quickStartMode()); });
    connect(m_customTile, &Card::clicked, this, [this] { showCustomMode(); });
    // The counters stay current through the changed signal; the direct call fills them once at
    // start.
    connect(&m_controller, &AppController::changed, this, &HomeScreen::refresh);
    refresh();
}

void HomeScreen::refresh() {
    // Without a profile the name and rating are empty, so the greeting shows only its prefix and
    // the rating line starts with the word and a bullet.
    const std::optional<PlayerProfile>& profile = m_controller.profile();
    const QString name = profile ? profile->name() : QString();
    const QString rating = profile ? profile->displayRating() : QString();
    m_greeting->setText(QStringLiteral("Привет, ") + name);
    m_ratingLine->setText(QStringLiteral("Рейтинг ") + rating + QStringLiteral(" • ") +
                          QString::number(m_controller.totalGames()) + QStringLiteral(" партий"));
    m_wins->setText(QString::number(m_controller.wins()));
    m_losses->setText(QString::number(m_controller.losses()));
    m_draws->setText(QString::number(m_controller.draws()));
}

QCoro::Task<> HomeScreen::showCustomMode() {
    // self and nav are QPointers: they become null if the screen or Navigator is deleted while the
    // dialog is open, and every use after that point checks them.
    QPointer self(this);
    QPointer<Navigator> nav = Navigator::of(this);
    if (!nav) {
        co_return;
    }
    auto* dialog = new DialogContent(QStringLiteral("Своё время"));
    dialog->setObjectName(QStringLiteral("customModeDialog"));
    auto* minutes = new TextField(QStringLiteral("Минуты"));
    minutes->setObjectName(QStringLiteral("minutesField"));
    minutes->setSuffix(QStringLiteral("мин"));
    // Fields start at 5 and 3, the values of the 5+3 preset.
    minutes->setText(QStringLiteral("5"));
    auto* increment = new TextField(QStringLiteral("Добавление"));
    increment->setObjectName(QStringLiteral("incrementField"));
    increment->setSuffix(QStringLiteral("сек"));
    increment->setText(QStringLiteral("3"));
    for (TextField* field : {minutes, increment}) {
        // Only a hint for number keyboards on touch platforms; typing is not restricted, so
        // customModeFrom still validates.
        field->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    }
    auto* fields = new QHBoxLayout;
    fields->setSpacing(metrics::spaceM);
    fields->addWidget(minutes, 1);
    fields->addWidget(increment, 1);
    dialog->body()->addLayout(fields);
    dialog->addDismissButton(QStringLiteral("Отмена"));
    Button* proceed = dialog->addButton(QStringLiteral("Продолжить"), ButtonKind::Filled);
    // The dialog is answered only with a valid mode; otherwise it stays open and a 4-second notice
    // shows the allowed ranges.
    connect(proceed, &QAbstractButton::clicked, dialog, [dialog, minutes, increment, nav] {
        if (const std::optional<GameMode> mode =
                customModeFrom(minutes->text(), increment->text())) {
            dialog->answer(QVariant::fromValue(*mode));
        } else if (nav) {
            nav->showNotice(customModeRangeNotice(), std::chrono::seconds(4));
        }
    });
    for (TextField* field : {minutes, increment}) {
        // Pressing Enter in either field clicks Proceed, so submission goes through the same
        // check.
        connect(field, &TextField::submitted, proceed, &QAbstractButton::click);
    }
    dialog->setInitialFocus(minutes);

    // Only an answer that answerAs reads as a GameMode goes on to the connection sheet; any other
    // answer ends here.
    const QVariant answer = co_await nav->showDialog(dialog);
    if (!self) {
        co_return;
    }
    if (const std::optional<GameMode> mode = answerAs<GameMode>(answer)) {
        // A valid custom mode goes through the same nearby-or-online choice as the presets.
        co_await chooseConnection(*mode);
    }
}

QCoro::Task<> HomeScreen::chooseConnection(GameMode mode) {
    QPointer self(this);
    // A plain pointer here, used only before the await; after it only self is checked.
    Navigator* nav = Navigator::of(this);
    if (!nav) {
        co_return;
    }
    auto* sheet = new DialogContent(QStringLiteral("Как играть ") + mode.title + u'?');
    sheet->setObjectName(QStringLiteral("connectionSheet"));
    sheet->setActionsStacked(true);
    // The third arguments, "nearby" and "online", are the answers compared after the sheet closes.
    Button* nearby = sheet->addAction(QStringLiteral("Bluetooth — без интернета"),
                                      ButtonKind::Filled, QStringLiteral("nearby"));
    nearby->setObjectName(QStringLiteral("nearbyChoice"));
    nearby->setLeadingIcon(iconPath(QStringLiteral("bluetooth_search")));
    Button* online = sheet->addAction(QStringLiteral("По точному нику через интернет"),
                                      ButtonKind::Outlined, QStringLiteral("online"));
    online->setObjectName(QStringLiteral("onlineChoice"));
    online->setLeadingIcon(iconPath(QStringLiteral("person_search")));
    for (Button* button : {nearby, online}) {
        button->setMinimumHeight(48);
    }

    // Any other answer, such as a dismissed sheet, opens nothing.
    const QVariant answer = co_await nav->showSheet(sheet);
    if (!self) {
        co_return;
    }
    const std::optional<QString> choice = answerAs<QString>(answer);
    if (choice == QStringLiteral("online")) {
        openOnline(mode);
    } else if (choice == QStringLiteral("nearby")) {
        openNearby(mode);
    }
}

void HomeScreen::openNearby(const GameMode& mode) {
    // Both open functions push only when a Navigator is found above this widget; otherwise nothing
    // happens.
    if (Navigator* nav = Navigator::of(this)) {
        nav->push(new LobbyScreen(mode));
    }
}

void HomeScreen::openOnline(const GameMode& mode) {
    if (Navigator* nav = Navigator::of(this)) {
        nav->push(new OnlineLobbyScreen(mode));
    }
}

} // namespace tarvelin
