/*
 * Starts the App inside a host window and, when the engine's start fails, shows a screen that
 * explains the failure instead. AppView owns the engine made by registerPlugins, which must be
 * called before run, databasePath or any other use of the engine. run awaits the engine's start,
 * then either presents TarvelinApp through showApp, or reads the stored settings to pick a theme
 * and presents StartupErrorScreen through showFailure. The error screen's set-aside choice reaches
 * setDatabaseAsideAndRestart over a queued connection; it moves the database and calls run again.
 * Each coroutine keeps a QPointer to the view and stops after an await if the view is gone.
 */
#include "app/main.h"

#include "app/app.h"
#include "app/app_engine.h"
#include "app/core/models/app_settings.h"
#include "app/core/services/storage_service.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_widgets.h"
#include "platform/ui/button.h"
#include "platform/ui/metrics.h"
#include "platform/ui/navigator.h"
#include "platform/ui/painting.h"

#include <QDir>
#include <QFontDatabase>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <chrono>
#include <optional>
#include <utility>

namespace tarvelin {

namespace {

// A text the user can select and copy (a reason, a path): monospace on a rounded field.
class SelectableBlock : public AppLabel {
public:
    explicit SelectableBlock(const QString& text)
        : AppLabel(text, &UiTypeScale::bodyMedium, themeColor(&UiPalette::onSurface)) {
        setWordWrap(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setContentsMargins(metrics::spaceM + 2, metrics::spaceM, metrics::spaceM + 2,
                           metrics::spaceM);
    }

protected:
    // The base class handles the event first and the font is set afterwards, so after each restyle
    // event the fixed-pitch system font at 13 px is the one left on the label.
    bool event(QEvent* e) override {
        const bool handled = AppLabel::event(e);
        if (UiTheme::isRestyleEvent(e)) {
            QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            mono.setPixelSize(13);
            setFont(mono);
        }
        return handled;
    }
    // The painter lives in its own scope so that it is destroyed before QLabel::paintEvent opens
    // its own painter on the same widget.
    void paintEvent(QPaintEvent* e) override {
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(UiTheme::paletteFor(this).fieldBorder, 1));
            p.setBrush(UiTheme::paletteFor(this).fieldFill);
            // Moving the rectangle in by half a pixel puts the 1 px border on pixel centres, so it
            // is drawn whole and not clipped at the widget's edge.
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), metrics::radiusControl,
                              metrics::radiusControl);
        }
        QLabel::paintEvent(e);
    }
};

// The label has no parent until a layout takes it.
AppLabel* selectableBlock(const QString& text) {
    return new SelectableBlock(text);
}

AppLabel* caption(const QString& text) {
    auto* label =
        new AppLabel(text, &UiTypeScale::labelLarge, themeColor(&UiPalette::onSurfaceVariant));
    label->setWeight(QFont::Bold);
    return label;
}

} // namespace

// The theme is built twice, once for the palette and once for the type scale. The UiTheme is a
// child of the screen and goes with it.
StartupErrorScreen::StartupErrorScreen(StartupFailure failure, bool dark, QWidget* parent)
    : QWidget(parent)
    , m_failure(std::move(failure))
    , m_dark(dark)
    , m_theme(new UiTheme(AppTheme::build(dark).palette, this)) {
    m_theme->setTypeScale(AppTheme::build(dark).typeScale);
    setWindowTitle(QStringLiteral("Tarvelin"));
    // Only a database failure gets its own texts and the set-aside button; any other part gets the
    // settings texts, and setAsideButton stays null.
    const bool database = m_failure.part == InitializeError::Part::Database;

    auto* icon =
        new IconBox(iconPath(QStringLiteral("warning")), 30, fixedColor(AppTheme::alertRed()));
    icon->setBox(60, 30, fixedColor(painting::withOpacity(AppTheme::alertRed(), 0.16)));
    auto* title = new AppLabel(database ? QStringLiteral("Не удалось загрузить данные")
                                        : QStringLiteral("Не удалось сохранить настройки"),
                               &UiTypeScale::headlineMedium, themeColor(&UiPalette::onSurface));
    title->setWordWrap(true);
    auto* text = new AppLabel(
        database
            ? QStringLiteral("Профиль и история партий хранятся в файле на этом устройстве, и "
                             "прочитать его не получилось. Tarvelin ничего не изменил в файле и "
                             "не будет его перезаписывать.")
            : QStringLiteral("Настройки хранятся в отдельном файле на этом устройстве. При запуске "
                             "Tarvelin заменяет в них устаревший адрес сервера, но записать файл "
                             "не получилось. Профиль и история партий не затронуты."),
        &UiTypeScale::bodyLarge, themeColor(&UiPalette::onSurfaceVariant));
    text->setLineHeight(AppTheme::bodyLineHeight);
    AppLabel* reasonText = selectableBlock(m_failure.reason);
    reasonText->setObjectName(QStringLiteral("startupErrorReason"));
    AppLabel* pathText = selectableBlock(QDir::toNativeSeparators(m_failure.filePath));
    pathText->setObjectName(QStringLiteral("startupErrorFile"));
    auto* hint = new AppLabel(
        database ? QStringLiteral("Закройте приложение, проверьте файл или восстановите его из "
                                  "резервной копии и запустите Tarvelin снова. Или отложите файл: "
                                  "Tarvelin переименует его, добавив к имени дату, оставит в той "
                                  "же папке и начнёт с новым профилем и пустой историей.")
                 : QStringLiteral("Освободите место на диске или проверьте, что файл доступен для "
                                  "записи, и запустите Tarvelin снова."),
        &UiTypeScale::bodyMedium, themeColor(&UiPalette::onSurfaceVariant));
    hint->setLineHeight(AppTheme::bodyLineHeight);
    auto* close = new Button(QStringLiteral("Закрыть"), ButtonKind::Filled);
    close->setMinimumHeight(44);
    // Closes the whole window, not only this screen.
    connect(close, &QAbstractButton::clicked, this, [this] { window()->close(); });
    if (database) {
        m_setAside =
            new Button(QStringLiteral("Отложить файл и начать заново"), ButtonKind::Outlined);
        m_setAside->setObjectName(QStringLiteral("startupErrorSetAside"));
        m_setAside->setMinimumHeight(44);
        // The click is passed on as setAsideChosen; this screen does nothing to the file itself.
        connect(m_setAside, &QAbstractButton::clicked, this, &StartupErrorScreen::setAsideChosen);
    }

    auto* page = new ScrollPage(560);
    QVBoxLayout* column = page->column();
    column->setSpacing(0);
    // The stretches at both ends centre the column vertically whenever it is shorter than the
    // page.
    column->addStretch(1);
    column->addWidget(icon, 0, Qt::AlignLeft);
    column->addSpacing(metrics::spaceXl);
    column->addWidget(title);
    column->addSpacing(metrics::spaceM);
    column->addWidget(text);
    column->addSpacing(metrics::spaceXl);
    column->addWidget(caption(QStringLiteral("Причина")));
    column->addSpacing(metrics::spaceS);
    column->addWidget(reasonText);
    column->addSpacing(metrics::spaceL);
    column->addWidget(caption(QStringLiteral("Файл")));
    column->addSpacing(metrics::spaceS);
    column->addWidget(pathText);
    column->addSpacing(metrics::spaceXl);
    column->addWidget(hint);
    column->addSpacing(metrics::spaceXl);
    column->addWidget(close, 0, Qt::AlignLeft);
    if (m_setAside) {
        column->addSpacing(metrics::spaceM);
        column->addWidget(m_setAside, 0, Qt::AlignLeft);
    }
    column->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    m_theme->attach(this);
    setAutoFillBackground(true);
}

AppView::AppView(QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

AppView::~AppView() = default;

AppEngine& AppView::registerPlugins(const QString& dataDirectory, const Clock& clock) {
    // Only a debug build catches a second call; otherwise the earlier engine would be replaced.
    Q_ASSERT(!m_engine);
    m_engine = std::make_unique<AppEngine>(dataDirectory, clock);
    return *m_engine;
}

QString AppView::databasePath() const {
    // Needs the engine: before registerPlugins this dereferences a null pointer.
    return m_engine->databasePath();
}

namespace {

// How long the notice that the database was set aside stays: long enough to read a path.
constexpr std::chrono::milliseconds SetAsideNoticeDuration{10'000};

// What failed, in the user's words first, the technical detail second.
StartupFailure failureOf(const AppEngine& engine, InitializeError::Part part, const char* what) {
    // An empty message from the exception becomes "Неизвестная ошибка", so the reason never ends
    // with an empty detail.
    const QString detail = *what ? QString::fromUtf8(what) : QStringLiteral("Неизвестная ошибка");
    // A settings failure points at the settings file; any other part points at the database file.
    if (part == InitializeError::Part::Settings)
        return {part,
                QStringLiteral("Не удалось записать новый адрес сервера в настройки. "
                               "Подробности: ") +
                    detail,
                engine.settingsPath()};
    return {part,
            QStringLiteral("Не удалось прочитать профиль и историю партий. Подробности: ") + detail,
            engine.databasePath()};
}

} // namespace

QCoro::Task<> AppView::run() {
    QPointer self(this);
    std::optional<StartupFailure> failure;
    try {
        // InitializeError says which part failed; any other exception is counted as a database
        // failure.
        co_await m_engine->start();
    } catch (const InitializeError& e) {
        failure = failureOf(*m_engine, e.part(), e.what());
    } catch (const std::exception& e) {
        failure = failureOf(*m_engine, InitializeError::Part::Database, e.what());
    }
    // The view may have been destroyed during the await; nothing below may touch it then.
    if (!self) {
        co_return;
    }
    if (failure) {
        co_await showFailure(*failure);
        co_return;
    }
    showApp();
}

QCoro::Task<> AppView::showFailure(StartupFailure failure) {
    QPointer self(this);
    // The settings are kept apart from the database, so the theme can still be read when the
    // database failed.
    const AppSettings settings = co_await m_engine->storage().loadSettings();
    if (!self) {
        co_return;
    }
    // Dark when the stored mode is dark, or when it is system and the system prefers dark; light
    // in every other case.
    const bool dark = settings.themeMode == ThemeMode::dark ||
                      (settings.themeMode == ThemeMode::system && TarvelinApp::systemPrefersDark());
    // Assigning here destroys any earlier error screen, as after a failed set-aside, and with it
    // its place in the layout.
    m_error = std::make_unique<StartupErrorScreen>(std::move(failure), dark);
    // Queued: the screen goes away while its button is still handling the click.
    connect(m_error.get(), &StartupErrorScreen::setAsideChosen, this,
            &AppView::setDatabaseAsideAndRestart, Qt::QueuedConnection);
    present(m_error.get());
    Q_EMIT startFailed(m_error->reason());
}

void AppView::showApp() {
    // An error screen from an earlier failed start is removed before the App is added, so after a
    // successful restart only the App is shown.
    m_error.reset();
    m_app = std::make_unique<TarvelinApp>(m_engine->controller(), &m_engine->nearbyTransport());
    present(m_app.get());
    // The notice appears only when the engine reports a moved file, with the new path in native
    // separators.
    if (const std::optional<QString> moved = m_engine->takeSetAsideDatabase()) {
        m_app->navigator()->showNotice(
            QStringLiteral("Повреждённый файл данных сохранён под новым именем: %1")
                .arg(QDir::toNativeSeparators(*moved)),
            SetAsideNoticeDuration);
    }
    Q_EMIT started();
}

QCoro::Task<> AppView::setDatabaseAsideAndRestart() {
    QPointer self(this);
    // Disabling the button stops a second click from starting another move while the first is
    // awaited; there may be no error screen or no button.
    if (Button* choice = m_error ? m_error->setAsideButton() : nullptr) {
        choice->setEnabled(false);
    }
    QString moved;
    std::optional<StartupFailure> failure;
    try {
        // The engine returns the path the database was moved to.
        moved = co_await m_engine->setDatabaseAside();
    } catch (const std::exception& e) {
        // A failed move is shown as a new database failure, with the database path as the file.
        failure = StartupFailure{InitializeError::Part::Database,
                                 QStringLiteral("Не удалось отложить файл данных. Подробности: ") +
                                     QString::fromUtf8(e.what()),
                                 m_engine->databasePath()};
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        co_await showFailure(*failure);
        co_return;
    }
    // The host hears of the move before the restart; run then repeats the whole start, success or
    // failure.
    Q_EMIT databaseSetAside(moved);
    co_await run();
}

void AppView::present(QWidget* content) {
    // The content is added to the view's own layout, made in the constructor, and focused so the
    // keyboard reaches it at once.
    layout()->addWidget(content);
    content->show();
    content->setFocus(Qt::OtherFocusReason);
}

void AppView::paintEvent(QPaintEvent*) {
    // Until the App is ready the window shows only the default theme's background.
    QPainter p(this);
    // Always the dark theme's background, whatever the stored theme mode is.
    p.fillRect(rect(), AppTheme::dark().palette.background);
}

} // namespace tarvelin
