// The gallery program: renders every scene of every gallery_*.cpp file in the light and the
// dark theme, in a narrow (480 x 900) and a wide (1280 x 860) window unless the scene names its
// own sizes, to PNG files.
// Usage: gallery <output folder>. Runs offscreen unless a platform is chosen.

#include "app/app_engine.h"
#include "app/core/services/app_controller_scope.h"
#include "app/core/theme/app_theme.h"
#include "gallery.h"
#include "platform/base/clock.h"
#include "platform/ui/ui_theme.h"
#include "support/await.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QPointer>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace tarvelin::gallery {

// A function-local static, so Register objects in other files can add their scenes during static
// initialization whatever order those files initialize in.
std::vector<Scene>& scenes() {
    static std::vector<Scene> all;
    return all;
}

void focusByKeyboard(QWidget* w) {
    // Activating the window and setting WA_KeyboardFocusChange makes focus rings draw as if the
    // user had pressed Tab; TabFocusReason gives the focus change the same reason.
    w->window()->activateWindow();
    w->window()->setAttribute(Qt::WA_KeyboardFocusChange);
    w->setFocus(Qt::TabFocusReason);
}

namespace {

// Lets layouts, posted answers, deferred deletions and paint requests run out.
void settleEvents() {
    // Each round can post further work, such as layouts, replies and repaints, so several rounds
    // are run. Deferred deletions are sent explicitly because processEvents alone does not run
    // them here.
    for (int round = 0; round < 6; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// One rendering of a scene: its own engine over a temporary folder, started, and a window
// under the shot's theme with the engine's controller in scope.
class GalleryShot final : public Shot {
public:
    // Members are initialized in declaration order, so m_data and m_clock exist before m_engine
    // reads them; the engine is started before any scene renders.
    GalleryShot(QString scene, bool dark, QSize size, QDir out)
        : m_scene(std::move(scene))
        , m_dark(dark)
        , m_size(size)
        , m_out(std::move(out))
        , m_engine(m_data.path(), m_clock)
        , m_window(std::make_unique<QWidget>())
        , m_layout(new QVBoxLayout(m_window.get())) {
        test::await(m_engine.start());
        m_layout->setContentsMargins(0, 0, 0, 0);
        const AppThemeData theme = AppTheme::build(dark);
        // The theme is parented to the window and dies with it.
        m_theme = new UiTheme(theme.palette, m_window.get());
        m_theme->setTypeScale(theme.typeScale);
        m_theme->attach(m_window.get());
        AppControllerScope::install(m_window.get(), &m_engine.controller());
        m_window->setWindowTitle(QStringLiteral("Tarvelin gallery"));
    }

    bool dark() const override { return m_dark; }
    // With the default sizes, 480 gives false and 1280 gives true.
    bool wide() const override { return m_size.width() >= 1000; }
    QSize size() const override { return m_size; }
    AppEngine& engine() override { return m_engine; }
    ManualClock& clock() override { return m_clock; }

    // Many scenes pass the same widget to several saves; only a new widget replaces the old one,
    // which is hidden and deleted later. The QPointer becomes null if the old widget was already
    // deleted elsewhere.
    void save(QWidget* content, const QString& state) override {
        if (content != m_content) {
            if (m_content) {
                m_content->hide();
                m_content->deleteLater();
            }
            m_content = content;
            m_layout->addWidget(content);
            UiTheme::restyleTree(content);
            content->show();
        }
        // Resizing and showing again on every save keeps the picture at the requested size after
        // earlier content changes.
        m_window->resize(m_size);
        m_window->show();
        settleEvents();
        // For example, scene "history", state "empty", light theme, width 480 gives
        // "history-empty-light-480.png".
        const QString name = QStringLiteral("%1-%2-%3-%4.png")
                                 .arg(m_scene, state, m_dark ? u"dark"_qs : u"light"_qs)
                                 .arg(m_size.width());
        // A failed write throws, and main counts that rendering as a failure.
        if (!m_window->grab().save(m_out.filePath(name), "PNG")) {
            throw std::runtime_error("cannot write " + m_out.filePath(name).toStdString());
        }
        ++m_saved;
    }

    int saved() const { return m_saved; }

private:
    QString m_scene;
    bool m_dark;
    QSize m_size;
    QDir m_out;
    QTemporaryDir m_data;
    ManualClock m_clock;
    // The window is declared after the engine, so it is destroyed first.
    AppEngine m_engine;
    // After the engine: the screens go before the controller they read.
    std::unique_ptr<QWidget> m_window;
    QVBoxLayout* m_layout;
    UiTheme* m_theme = nullptr;
    QPointer<QWidget> m_content;
    int m_saved = 0;
};

} // namespace

} // namespace tarvelin::gallery

int main(int argc, char* argv[]) {
    using namespace tarvelin::gallery;
    // This must be set before QApplication is constructed, because the platform plugin is chosen
    // at that point.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvelin gallery"));
    // Exit code 2 marks a usage error and 1 a run failure.
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: gallery <output folder> [scene name prefix]\n");
        return 2;
    }
    // With no prefix the string is empty, and every name starts with it, so all scenes run.
    const QString only = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.absolutePath())) {
        std::fprintf(stderr, "gallery: cannot create %s\n", argv[1]);
        return 1;
    }
    // A copy of the registry is sorted by name so that the run order does not depend on static
    // initialization order; stable_sort keeps registration order among equal names.
    std::vector<Scene> all = scenes();
    std::stable_sort(all.begin(), all.end(),
                     [](const Scene& a, const Scene& b) { return a.name < b.name; });
    int pictures = 0;
    int failures = 0;
    for (const Scene& scene : all) {
        if (!scene.name.startsWith(only)) {
            continue;
        }
        for (bool dark : {false, true}) {
            for (QSize size : scene.sizes) {
                try {
                    // Each theme and size gets a fresh shot, with its own engine over its own
                    // temporary folder, so no rendering sees another's profile, history or
                    // settings.
                    GalleryShot shot(scene.name, dark, size, out);
                    scene.render(shot);
                    // Only renderings that return normally add their count; pictures written
                    // before a throw are not counted.
                    pictures += shot.saved();
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "gallery: scene %s (%s, %d) failed: %s\n",
                                 qPrintable(scene.name), dark ? "dark" : "light", size.width(),
                                 e.what());
                    ++failures;
                }
            }
        }
    }
    std::printf("gallery: %d pictures of %zu scenes in %s\n", pictures, all.size(),
                qPrintable(out.absolutePath()));
    // A single failed rendering makes the whole run exit with 1.
    return failures == 0 ? 0 : 1;
}
