/*
 * Builds the settings page from card sections for the profile, board, confirmations, app, network
 * and data, each row tied to the AppSettings held by the app controller. Every edit goes through
 * change(): it copies the current settings, alters one field, and hands the whole copy to apply(),
 * which sends it to the controller. The widgets are not updated on edit. refresh() rewrites all of
 * them from the stored settings whenever the controller emits changed(). Renaming, the server
 * address and clearing history each open a dialog on the navigator and act only on its answer.
 * Failures other than a refused name become four-second notices.
 */
#include "app/features/settings/settings_screen.h"

#include "app/core/services/app_controller.h"
#include "app/core/services/app_controller_scope.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_widgets.h"
#include "platform/base/errors.h"
#include "platform/ui/button.h"
#include "platform/ui/card.h"
#include "platform/ui/metrics.h"
#include "platform/ui/modal.h"
#include "platform/ui/navigator.h"
#include "platform/ui/segmented_choice.h"
#include "platform/ui/slider_row.h"
#include "platform/ui/switch_row.h"
#include "platform/ui/text_field.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <chrono>

namespace tarvelin {

namespace {

constexpr int kAvatarSide = 44;
constexpr int kRowIcon = 22;

// Labels in the default bodyMedium role get the body line height; every other role wraps instead.
// The bodySmall server note, for example, wraps across lines.
AppLabel* mutedText(const QString& text, UiTextRole role = &UiTypeScale::bodyMedium) {
    auto* label = new AppLabel(text, role, fixedColor(AppTheme::mutedGrey()));
    if (role == &UiTypeScale::bodyMedium) {
        label->setLineHeight(AppTheme::bodyLineHeight);
    } else {
        label->setWordWrap(true);
    }
    return label;
}

// A section: a card with a small grey bold caption above its rows.
QVBoxLayout* addSection(QVBoxLayout* column, const QString& caption) {
    auto* card = new Card;
    card->setRadius(metrics::radiusCard);
    card->body()->setContentsMargins(metrics::spaceS, metrics::spaceL, metrics::spaceS,
                                     metrics::spaceS);
    card->body()->setSpacing(2);
    auto* title =
        new AppLabel(caption, &UiTypeScale::labelLarge, fixedColor(AppTheme::mutedGrey()));
    title->setWeight(QFont::Bold);
    title->setContentsMargins(metrics::spaceM, 0, metrics::spaceM, metrics::spaceXs);
    card->body()->addWidget(title);
    column->addWidget(card);
    column->addSpacing(metrics::spaceL);
    return card->body();
}

// The caption above a segmented choice inside a section.
void addChoice(QVBoxLayout* rows, const QString& caption, SegmentedChoice* choice) {
    auto* label = new AppLabel(caption, &UiTypeScale::bodyLarge, themeColor(&UiPalette::onSurface));
    label->setContentsMargins(metrics::spaceM, metrics::spaceM, metrics::spaceM, 0);
    rows->addWidget(label);
    // The choice carries the caption as its accessible name, so assistive tools announce it by the
    // text shown above it.
    choice->setAccessibleName(caption);
    auto* holder = new QHBoxLayout;
    holder->setContentsMargins(metrics::spaceM, metrics::spaceS, metrics::spaceM, metrics::spaceS);
    holder->addWidget(choice);
    rows->addLayout(holder);
}

// A row with an icon, a title and a subtitle; clickable rows show hover, press and focus.
Card* iconRow(const QString& icon, ColorPick iconColor, AppLabel* title, AppLabel* subtitle,
              bool clickable) {
    auto* row = new Card;
    row->setRadius(metrics::radiusMedium);
    row->setClickable(clickable);
    row->setAccessibleName(title->text());
    row->body()->setContentsMargins(metrics::spaceM, metrics::spaceM, metrics::spaceM,
                                    metrics::spaceM);
    auto* line = new QHBoxLayout;
    line->setSpacing(metrics::spaceL);
    line->addWidget(new IconBox(iconPath(icon), kRowIcon, std::move(iconColor)), 0,
                    Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    line->addLayout(texts, 1);
    row->body()->addLayout(line);
    return row;
}

} // namespace

// Accepts only addresses of the form scheme "://" authority with an http or https scheme, compared
// case-insensitively, and then only if QUrl parses the whole string in strict mode. A bare host
// and port with no scheme fails the first test. An ftp address fails the second, and an upper-case
// HTTP scheme passes it.
bool SettingsScreen::isAcceptedServerAddress(const QString& address) {
    // scheme ":" "//" authority: the generic URI form with an authority part.
    static const QRegularExpression withAuthority(
        QStringLiteral("^([A-Za-z][A-Za-z0-9+.\\-]*)://"));
    const QRegularExpressionMatch match = withAuthority.match(address);
    if (!match.hasMatch()) {
        return false;
    }
    // Lowered so the scheme test ignores case; capture 1 is the scheme without the "://".
    const QString scheme = match.captured(1).toLower();
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) {
        return false;
    }
    // Strict parsing rejects addresses that pass the scheme test but are malformed elsewhere.
    return QUrl(address, QUrl::StrictMode).isValid();
}

// The notice editServer() shows when an entered address fails isAcceptedServerAddress().
QString SettingsScreen::serverAddressNotice() {
    return QStringLiteral("Введите полный адрес, начиная с http:// или https://");
}

SettingsScreen::SettingsScreen(QWidget* parent)
    : QWidget(parent)
    , m_controller(AppControllerScope::of(parent))
    , m_avatar(new InitialAvatar(kAvatarSide))
    , m_name(new AppLabel({}, &UiTypeScale::titleMedium, themeColor(&UiPalette::onSurface)))
    , m_profileLine(mutedText({}))
    , m_rename(new IconButton(iconPath(QStringLiteral("edit")), QStringLiteral("Изменить ник")))
    , m_speed(new SliderRow(QStringLiteral("Скорость анимации"), 80, 260, 20))
    , m_boardTheme(new SegmentedChoice({{QStringLiteral("Классика"), QStringLiteral("brown")},
                                        {QStringLiteral("Зелёная"), QStringLiteral("green")},
                                        {QStringLiteral("Синяя"), QStringLiteral("blue")}}))
    , m_pieceSet(new SegmentedChoice({{QStringLiteral("Классический"), QStringLiteral("classic")},
                                      {QStringLiteral("Контурный"), QStringLiteral("outline")}}))
    , m_themeMode(
          new SegmentedChoice({{QStringLiteral("Система"), QVariant::fromValue(ThemeMode::system)},
                               {QStringLiteral("Светлая"), QVariant::fromValue(ThemeMode::light)},
                               {QStringLiteral("Тёмная"), QVariant::fromValue(ThemeMode::dark)}})) {
    auto* page = new ScrollPage;
    QVBoxLayout* column = page->column();
    column->setSpacing(0);
    auto* heading = new AppLabel(QStringLiteral("Настройки"), &UiTypeScale::headlineMedium,
                                 themeColor(&UiPalette::onSurface));
    column->addWidget(heading);
    column->addSpacing(metrics::spaceXl);

    // Profile.
    QVBoxLayout* profile = addSection(column, QStringLiteral("Профиль"));
    m_name->setMaxLines(1);
    m_profileLine->setMaxLines(1);
    m_rename->setObjectName(QStringLiteral("renameButton"));
    auto* profileTexts = new QVBoxLayout;
    profileTexts->setSpacing(2);
    profileTexts->addWidget(m_name);
    profileTexts->addWidget(m_profileLine);
    auto* profileRow = new QHBoxLayout;
    profileRow->setContentsMargins(metrics::spaceM, metrics::spaceS, metrics::spaceXs,
                                   metrics::spaceS);
    profileRow->setSpacing(metrics::spaceL);
    profileRow->addWidget(m_avatar);
    profileRow->addLayout(profileTexts, 1);
    profileRow->addWidget(m_rename);
    profile->addLayout(profileRow);

    // Board and controls.
    QVBoxLayout* board = addSection(column, QStringLiteral("Доска и управление"));
    addSwitch(board, QStringLiteral("Показывать возможные ходы"), &AppSettings::showLegalMoves);
    addSwitch(board, QStringLiteral("Подсвечивать последний ход"), &AppSettings::showLastMove);
    addSwitch(board, QStringLiteral("Координаты a–h и 1–8"), &AppSettings::coordinates);
    addSwitch(board, QStringLiteral("Плавная анимация фигур"), &AppSettings::animatePieces);
    m_speed->setObjectName(QStringLiteral("animationSpeed"));
    m_speed->setValueFormatter([](int value) { return QString::number(value) + u" мс"_qs; });
    board->addWidget(m_speed);
    addSwitch(board, QStringLiteral("Автоматически превращать в ферзя"), &AppSettings::autoQueen);
    m_boardTheme->setObjectName(QStringLiteral("boardTheme"));
    addChoice(board, QStringLiteral("Цвет доски"), m_boardTheme);
    m_pieceSet->setObjectName(QStringLiteral("pieceSet"));
    addChoice(board, QStringLiteral("Набор фигур"), m_pieceSet);

    // Confirmations.
    QVBoxLayout* confirmations = addSection(column, QStringLiteral("Подтверждения"));
    addSwitch(confirmations, QStringLiteral("Подтверждать сдачу"), &AppSettings::confirmResign);
    addSwitch(confirmations, QStringLiteral("Предупреждать при выходе"), &AppSettings::confirmExit);

    // Application.
    QVBoxLayout* app = addSection(column, QStringLiteral("Приложение"));
    m_themeMode->setObjectName(QStringLiteral("themeMode"));
    addChoice(app, QStringLiteral("Оформление"), m_themeMode);
    addSwitch(app, QStringLiteral("Звуки партии"), &AppSettings::soundEnabled);
    addSwitch(app, QStringLiteral("Вибрация"), &AppSettings::vibrationEnabled);

    // Network.
    QVBoxLayout* network = addSection(column, QStringLiteral("Сеть и игра по нику"));
    m_serverUrl = mutedText({});
    m_serverUrl->setMaxLines(2);
    auto* serverTitle = new AppLabel(QStringLiteral("Адрес сервера Tarvelin"),
                                     &UiTypeScale::bodyLarge, themeColor(&UiPalette::onSurface));
    m_serverRow = iconRow(QStringLiteral("server"), themeColor(&UiPalette::onSurfaceVariant),
                          serverTitle, m_serverUrl, true);
    m_serverRow->setObjectName(QStringLiteral("serverRow"));
    // The first item of the row's body is the horizontal line that iconRow() adds, so the edit
    // icon goes at its far end, after the title and address.
    m_serverRow->body()->itemAt(0)->layout()->addWidget(
        new IconBox(iconPath(QStringLiteral("edit")), 20, fixedColor(AppTheme::mutedGrey())));
    network->addWidget(m_serverRow);
    AppLabel* serverNote =
        mutedText(QStringLiteral("Для игры по нику сервер должен быть запущен. Запустите "
                                 "tarvelin-server и укажите адрес, который он показывает при "
                                 "запуске."),
                  &UiTypeScale::bodySmall);
    serverNote->setContentsMargins(metrics::spaceM, 0, metrics::spaceM, metrics::spaceS);
    network->addWidget(serverNote);

    // Data.
    QVBoxLayout* data = addSection(column, QStringLiteral("Данные"));
    data->addWidget(iconRow(
        QStringLiteral("lock"), themeColor(&UiPalette::onSurfaceVariant),
        new AppLabel(QStringLiteral("Приватность"), &UiTypeScale::bodyLarge,
                     themeColor(&UiPalette::onSurface)),
        mutedText(QStringLiteral("Поиск только по точному нику; статус онлайн не показывается")),
        false));
    m_clearSubtitle = mutedText({});
    m_clearRow = iconRow(QStringLiteral("delete"), fixedColor(AppTheme::alertRed()),
                         new AppLabel(QStringLiteral("Очистить историю"), &UiTypeScale::bodyLarge,
                                      fixedColor(AppTheme::alertRed())),
                         m_clearSubtitle, true);
    m_clearRow->setObjectName(QStringLiteral("clearHistoryRow"));
    data->addWidget(m_clearRow);

    // Footer.
    auto* footer = new AppLabel(QStringLiteral("Tarvelin 3.0"), &UiTypeScale::bodySmall,
                                fixedColor(AppTheme::mutedGrey()));
    footer->setAlignment(Qt::AlignHCenter);
    column->addSpacing(metrics::spaceS);
    column->addWidget(footer);
    column->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);

    connect(m_rename, &QAbstractButton::clicked, this, [this] { rename(); });
    // Each slider move stores the new speed through change(). refresh() sets the slider under a
    // signal blocker, so this handler does not fire on that path.
    connect(m_speed, &SliderRow::valueChanged, this,
            [this](int value) { change([value](AppSettings& s) { s.animationSpeedMs = value; }); });
    connect(m_boardTheme, &SegmentedChoice::chosen, this, [this](int, const QVariant& key) {
        change([key](AppSettings& s) { s.boardTheme = key.toString(); });
    });
    connect(m_pieceSet, &SegmentedChoice::chosen, this, [this](int, const QVariant& key) {
        change([key](AppSettings& s) { s.pieceSet = key.toString(); });
    });
    connect(m_themeMode, &SegmentedChoice::chosen, this, [this](int, const QVariant& key) {
        change([key](AppSettings& s) { s.themeMode = key.value<ThemeMode>(); });
    });
    connect(m_serverRow, &Card::clicked, this, [this] { editServer(); });
    connect(m_clearRow, &Card::clicked, this, [this] { clearHistory(); });
    // Every change in the controller, including the screen's own edits, comes back here and
    // repaints all rows. The direct call fills the widgets before the first change arrives.
    connect(&m_controller, &AppController::changed, this, &SettingsScreen::refresh);
    refresh();
}

// Records the row with its member pointer, so refresh() can set the switch from settings.*field. A
// click writes the new state into that same field; the "Вибрация" row, for example, reads and
// writes vibrationEnabled.
SwitchRow* SettingsScreen::addSwitch(QVBoxLayout* rows, const QString& title,
                                     bool AppSettings::*field) {
    auto* row = new SwitchRow(title);
    rows->addWidget(row);
    m_switches.append({row, field});
    connect(row, &QAbstractButton::clicked, this,
            [this, field](bool on) { change([field, on](AppSettings& s) { s.*field = on; }); });
    return row;
}

// A linear search by visible title that returns the first match, or null when no switch has that
// title.
SwitchRow* SettingsScreen::switchRow(const QString& title) const {
    for (const auto& [row, field] : m_switches) {
        if (row->title() == title) {
            return row;
        }
    }
    return nullptr;
}

void SettingsScreen::refresh() {
    const AppSettings& settings = m_controller.settings();
    const std::optional<PlayerProfile>& profile = m_controller.profile();
    const QString name = profile ? profile->name() : QString();
    m_avatar->setName(name);
    m_name->setText(name);
    // The rating text (empty without a profile), then " • ", the total game count and " партий".
    m_profileLine->setText((profile ? profile->displayRating() : QString()) +
                           QStringLiteral(" • ") + QString::number(m_controller.totalGames()) +
                           QStringLiteral(" партий"));
    for (const auto& [row, field] : m_switches) {
        // setChecked does not emit QAbstractButton::clicked, so restoring the switches here starts
        // no new settings update.
        row->setChecked(settings.*field);
    }
    {
        // Blocks valueChanged while the stored value is restored, so refresh() does not send the
        // settings straight back to the controller.
        const QSignalBlocker quiet(m_speed);
        m_speed->setValue(settings.animationSpeedMs);
    }
    // The speed row only matters while piece animation is on, so it is hidden otherwise.
    m_speed->setVisible(settings.animatePieces);
    m_boardTheme->setSelectedKey(settings.boardTheme);
    m_pieceSet->setSelectedKey(settings.pieceSet);
    m_themeMode->setSelectedKey(QVariant::fromValue(settings.themeMode));
    m_serverUrl->setText(settings.serverUrl);
    m_clearSubtitle->setText(QString::number(m_controller.totalGames()) +
                             QStringLiteral(" сохранённых партий"));
    // With no saved games there is nothing to clear, so the row cannot be clicked.
    m_clearRow->setEnabled(m_controller.totalGames() > 0);
}

// Read-modify-write on a copy: only the field that `edit` touches differs from the stored
// settings. The task from apply() is not kept.
void SettingsScreen::change(const std::function<void(AppSettings&)>& edit) {
    AppSettings settings = m_controller.settings();
    edit(settings);
    apply(std::move(settings));
}

void SettingsScreen::showFailure(const std::exception& e) {
    // Without a navigator the failure is not shown.
    if (Navigator* nav = Navigator::of(this)) {
        nav->showNotice(QString::fromUtf8(e.what()), std::chrono::seconds(4));
    }
}

QCoro::Task<> SettingsScreen::apply(AppSettings settings) {
    // The screen may be destroyed while the update is awaited; the notice is shown only if it
    // still exists.
    QPointer self(this);
    try {
        co_await m_controller.updateSettings(std::move(settings));
    } catch (const std::exception& e) {
        if (self) {
            showFailure(e);
        }
    }
}

QCoro::Task<> SettingsScreen::rename() {
    QPointer self(this);
    Navigator* nav = Navigator::of(this);
    if (!nav) {
        co_return;
    }
    auto* dialog = new DialogContent(QStringLiteral("Изменить ник"));
    dialog->setObjectName(QStringLiteral("renameDialog"));
    auto* field = new TextField(QStringLiteral("Ник"));
    field->setObjectName(QStringLiteral("nickField"));
    const std::optional<PlayerProfile>& profile = m_controller.profile();
    // The field starts with the current name, or empty when there is no profile yet.
    field->setText(profile ? profile->name() : QString());
    field->setMaxLength(20, true);
    dialog->body()->addWidget(field);
    dialog->setInitialFocus(field);
    dialog->addDismissButton(QStringLiteral("Отмена"));
    Button* save = dialog->addButton(QStringLiteral("Сохранить"), ButtonKind::Filled);
    // Saving answers with the field's text as a QString; this is the only answer that leads to a
    // rename.
    connect(save, &QAbstractButton::clicked, dialog,
            [dialog, field] { dialog->answer(QVariant::fromValue(field->text())); });
    // Enter in the field clicks Save, so both paths produce the same answer.
    connect(field, &TextField::submitted, save, &QAbstractButton::click);

    const QVariant answer = co_await nav->showDialog(dialog);
    // An answer that holds no QString ends the task without renaming.
    const std::optional<QString> name = answerAs<QString>(answer);
    if (!self || !name) {
        co_return;
    }
    try {
        co_await m_controller.createOrRenameProfile(*name);
    } catch (const InvalidArgumentError&) {
        // A refused name leaves the profile as it was; this screen shows nothing.
    } catch (const std::exception& e) {
        if (self) {
            showFailure(e);
        }
    }
}

QCoro::Task<> SettingsScreen::editServer() {
    QPointer self(this);
    // Kept as a QPointer because the navigator is used again after the dialog's wait, when it may
    // be gone.
    QPointer<Navigator> nav = Navigator::of(this);
    if (!nav) {
        co_return;
    }
    auto* dialog = new DialogContent(QStringLiteral("Адрес сервера"));
    dialog->setObjectName(QStringLiteral("serverDialog"));
    auto* field = new TextField;
    field->setObjectName(QStringLiteral("serverField"));
    field->setText(m_controller.settings().serverUrl);
    field->setHint(QStringLiteral("http://192.168.1.10:8787"));
    field->setHelperText(QStringLiteral("Для VPS используйте https://ваш-домен"));
    field->lineEdit()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase |
                                           Qt::ImhNoPredictiveText);
    dialog->body()->addWidget(field);
    dialog->setInitialFocus(field);
    dialog->addDismissButton(QStringLiteral("Отмена"));
    Button* save = dialog->addButton(QStringLiteral("Сохранить"), ButtonKind::Filled);
    connect(save, &QAbstractButton::clicked, dialog,
            [dialog, field] { dialog->answer(QVariant::fromValue(field->text().trimmed())); });
    connect(field, &TextField::submitted, save, &QAbstractButton::click);

    const QVariant answer = co_await nav->showDialog(dialog);
    const std::optional<QString> address = answerAs<QString>(answer);
    if (!self || !address) {
        co_return;
    }
    // A rejected address leaves the settings unchanged and only shows the notice, if the navigator
    // still exists.
    if (!isAcceptedServerAddress(*address)) {
        if (nav) {
            nav->showNotice(serverAddressNotice(), std::chrono::seconds(4));
        }
        co_return;
    }
    // Capturing `address` by reference is sound here because change() calls the edit before it
    // returns.
    change([&address](AppSettings& s) { s.serverUrl = *address; });
}

QCoro::Task<> SettingsScreen::clearHistory() {
    QPointer self(this);
    Navigator* nav = Navigator::of(this);
    if (!nav) {
        co_return;
    }
    auto* dialog = new DialogContent(
        QStringLiteral("Удалить историю?"),
        QStringLiteral("Позиции и результаты всех партий будут удалены с этого устройства."));
    dialog->setObjectName(QStringLiteral("clearDialog"));
    // The two actions answer false and true; value_or(false) below treats any other answer as
    // Cancel.
    dialog->addAction(QStringLiteral("Отмена"), ButtonKind::Text, false);
    dialog->addAction(QStringLiteral("Удалить"), ButtonKind::Filled, true);

    const QVariant answer = co_await nav->showDialog(dialog);
    const bool yes = answerAs<bool>(answer).value_or(false);
    if (!self || !yes) {
        co_return;
    }
    try {
        // The task awaits the controller and shows any failure as a notice, provided the screen
        // still exists.
        co_await m_controller.clearHistory();
    } catch (const std::exception& e) {
        if (self) {
            showFailure(e);
        }
    }
}

} // namespace tarvelin
