/*
 * Builds the app's root widget: the constructor installs the controller scope, lays a Navigator
 * edge to edge, sets the theme without a fade and places the first screen, and every later
 * controller change runs rebuild again. Darkness comes from the settings' theme mode, and the
 * system palette decides it in system mode. When the theme flips while the window is visible, the
 * window is grabbed into FadeCover. FadeCover sits above everything and fades that old picture out
 * over ThemeChangeMs while the new palette shows beneath. System palette or theme events reapply
 * the theme only in system mode.
 */
#include "app/app.h"

#include "app/core/services/app_controller.h"
#include "app/core/services/app_controller_scope.h"
#include "app/core/theme/app_theme.h"
#include "app/features/home/root_screen.h"
#include "app/features/profile/profile_setup_screen.h"
#include "platform/ui/navigator.h"
#include "platform/ui/ui_theme.h"

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

namespace tarvelin {

// A picture of the app as it looked before a theme change, fading out above the recoloured app.
class TarvelinApp::FadeCover : public QWidget {
public:
    explicit FadeCover(QWidget* parent)
        : QWidget(parent) {
        // Clicks pass through to the app below, so the fading picture never blocks input while it
        // fades.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
        m_fade.setDuration(ThemeChangeMs);
        m_fade.setStartValue(1.0);
        m_fade.setEndValue(0.0);
        m_fade.setEasingCurve(QEasingCurve::InOutQuad);
        // Each animation step stores an opacity between 1.0 and 0.0 and repaints with it.
        connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_opacity = v.toDouble();
            update();
        });
        // Once the fade ends, the cover hides itself and drops the picture, so its pixels are not
        // kept.
        connect(&m_fade, &QVariantAnimation::finished, this, [this] {
            hide();
            m_picture = QPixmap();
        });
    }

    void start(const QPixmap& picture) {
        // Stopping first lets a second theme change mid-fade restart at full opacity with the
        // newer picture.
        m_fade.stop();
        m_picture = picture;
        m_opacity = 1.0;
        // Matching the parent's rect and raising puts the cover exactly over the navigator.
        setGeometry(parentWidget()->rect());
        raise();
        show();
        m_fade.start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(m_opacity);
        p.drawPixmap(0, 0, m_picture);
    }

private:
    QVariantAnimation m_fade;
    QPixmap m_picture;
    qreal m_opacity = 1.0;
};

TarvelinApp::TarvelinApp(AppController& controller, NearbyTransport* nearby, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_theme(new UiTheme(this))
    , m_navigator(new Navigator(this))
    , m_cover(new FadeCover(this)) {
    AppControllerScope::install(this, &controller, nearby);
    setWindowTitle(QStringLiteral("Tarvelin"));
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigator);

    // The type scale comes from the theme built for the starting m_dark value of true. Only the
    // palette depends on darkness afterwards.
    m_theme->setTypeScale(AppTheme::build(m_dark).typeScale);
    // No fade here: the window is not shown yet, so there is no old picture to fade.
    applyTheme(false);
    m_theme->attach(this);
    // rebuild calls applyTheme(true), which returns at once because the darkness already matches.
    rebuild();
    connect(&m_controller, &AppController::changed, this, &TarvelinApp::rebuild);
}

TarvelinApp::~TarvelinApp() = default;

bool TarvelinApp::systemPrefersDark() {
    // The lightness of the window colour is in the 0..255 range, and below 128 counts as dark. For
    // example, a lightness of 40 gives true.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void TarvelinApp::rebuild() {
    applyTheme(true);
    if (m_controller.profile()) {
        // m_showsRoot stops each later controller change from creating a fresh root screen once a
        // profile exists.
        if (!m_showsRoot) {
            m_showsRoot = true;
            m_navigator->setRoot(new RootScreen(m_navigator));
        }
    } else if (m_navigator->depth() == 0) {
        m_navigator->setRoot(new ProfileSetupScreen(m_navigator));
    }
}

void TarvelinApp::applyTheme(bool fade) {
    const ThemeMode mode = m_controller.settings().themeMode;
    const bool dark = mode == ThemeMode::dark || (mode == ThemeMode::system && systemPrefersDark());
    // With a fade, unchanged darkness means nothing to recolour. Without a fade, as in the
    // constructor, the palette is always set.
    if (fade && dark == m_dark) {
        return;
    }
    if (fade && isVisible()) {
        // The previous cover is hidden before the grab, so the snapshot shows the app rather than
        // a half-faded earlier picture.
        m_cover->hide();
        // The grab happens before setPalette, so the picture still holds the old colours.
        m_cover->start(grab());
    }
    m_dark = dark;
    m_theme->setPalette(AppTheme::build(dark).palette);
}

bool TarvelinApp::event(QEvent* e) {
    // The system's appearance changed: a new application palette, or a new platform theme.
    if ((e->type() == QEvent::ApplicationPaletteChange || e->type() == QEvent::ThemeChange) &&
        m_controller.settings().themeMode == ThemeMode::system) {
        // applyTheme itself returns early when the new system appearance leaves the darkness
        // unchanged.
        applyTheme(true);
    }
    return QWidget::event(e);
}

void TarvelinApp::resizeEvent(QResizeEvent* e) {
    // Keeps a running fade covering the whole window when it is resized mid-fade.
    m_cover->setGeometry(rect());
    QWidget::resizeEvent(e);
}

} // namespace tarvelin
