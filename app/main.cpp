#include "app/main.h"

#include "app/app.h"
#include "app/app_engine.h"
#include "app/core/models/app_settings.h"
#include "app/core/services/storage_service.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_widgets.h"
#include "platform/sql/sql.h"
#include "platform/ui/button.h"
#include "platform/ui/metrics.h"
#include "platform/ui/painting.h"

#include <QDir>
#include <QFontDatabase>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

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
    bool event(QEvent* e) override {
        const bool handled = AppLabel::event(e);
        if (UiTheme::isRestyleEvent(e)) {
            QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            mono.setPixelSize(13);
            setFont(mono);
        }
        return handled;
    }
    void paintEvent(QPaintEvent* e) override {
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(UiTheme::paletteFor(this).fieldBorder, 1));
            p.setBrush(UiTheme::paletteFor(this).fieldFill);
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), metrics::radiusControl,
                              metrics::radiusControl);
        }
        QLabel::paintEvent(e);
    }
};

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

StartupErrorScreen::StartupErrorScreen(const QString& reason, const QString& databasePath,
                                       bool dark, QWidget* parent)
    : QWidget(parent)
    , m_reason(reason)
    , m_dark(dark)
    , m_theme(new UiTheme(AppTheme::build(dark).palette, this)) {
    m_theme->setTypeScale(AppTheme::build(dark).typeScale);
    setWindowTitle(QStringLiteral("Tarvelin"));

    auto* icon =
        new IconBox(iconPath(QStringLiteral("warning")), 30, fixedColor(AppTheme::alertRed()));
    icon->setBox(60, 30, fixedColor(painting::withOpacity(AppTheme::alertRed(), 0.16)));
    auto* title = new AppLabel(QStringLiteral("Не удалось загрузить данные"),
                               &UiTypeScale::headlineMedium, themeColor(&UiPalette::onSurface));
    title->setWordWrap(true);
    auto* text = new AppLabel(
        QStringLiteral("Профиль и история партий хранятся в файле на этом устройстве, и прочитать "
                       "его не получилось. Tarvelin ничего не изменил в файле и не будет его "
                       "перезаписывать."),
        &UiTypeScale::bodyLarge, themeColor(&UiPalette::onSurfaceVariant));
    text->setLineHeight(AppTheme::bodyLineHeight);
    AppLabel* reasonText = selectableBlock(reason);
    reasonText->setObjectName(QStringLiteral("startupErrorReason"));
    AppLabel* pathText = selectableBlock(QDir::toNativeSeparators(databasePath));
    auto* hint = new AppLabel(
        QStringLiteral("Закройте приложение, проверьте файл или восстановите его из резервной "
                       "копии и запустите Tarvelin снова."),
        &UiTypeScale::bodyMedium, themeColor(&UiPalette::onSurfaceVariant));
    hint->setLineHeight(AppTheme::bodyLineHeight);
    auto* close = new Button(QStringLiteral("Закрыть"), ButtonKind::Filled);
    close->setMinimumHeight(44);
    connect(close, &QAbstractButton::clicked, this, [this] { window()->close(); });

    auto* page = new ScrollPage(560);
    QVBoxLayout* column = page->column();
    column->setSpacing(0);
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
    Q_ASSERT(!m_engine);
    m_dataDirectory = dataDirectory;
    m_engine = std::make_unique<AppEngine>(dataDirectory, clock);
    return *m_engine;
}

QString AppView::databasePath() const {
    const std::unique_ptr<SqlDatabaseFactory> databases =
        m_dataDirectory.isEmpty()
            ? std::make_unique<SqlDatabaseFactory>()
            : std::make_unique<SqlDatabaseFactory>(m_dataDirectory + QStringLiteral("/databases"));
    return databases->pathFor(StorageService::DatabaseName);
}

QCoro::Task<> AppView::run() {
    QPointer self(this);
    QString failure;
    try {
        co_await m_engine->start();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
        if (failure.isEmpty()) {
            failure = QStringLiteral("Неизвестная ошибка");
        }
    }
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        const AppSettings settings = co_await m_engine->storage().loadSettings();
        if (!self) {
            co_return;
        }
        const bool dark =
            settings.themeMode == ThemeMode::dark ||
            (settings.themeMode == ThemeMode::system && TarvelinApp::systemPrefersDark());
        m_error = std::make_unique<StartupErrorScreen>(failure, databasePath(), dark);
        present(m_error.get());
        Q_EMIT startFailed(failure);
        co_return;
    }
    m_app = std::make_unique<TarvelinApp>(m_engine->controller(), &m_engine->nearbyTransport());
    present(m_app.get());
    Q_EMIT started();
}

void AppView::present(QWidget* content) {
    layout()->addWidget(content);
    content->show();
    content->setFocus(Qt::OtherFocusReason);
}

void AppView::paintEvent(QPaintEvent*) {
    // Until the App is ready the window shows only the default theme's background.
    QPainter p(this);
    p.fillRect(rect(), AppTheme::dark().palette.background);
}

} // namespace tarvelin
