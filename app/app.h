#pragma once

#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace tarvelin {

class AppController;
class Navigator;
class NearbyTransport;
class UiTheme;

// The root view of the App. It carries the AppControllerScope above every screen, picks the
// light or dark theme from the settings (or from the system's appearance), and decides the
// first screen: the profile setup while no profile exists, the root screen afterwards. It
// follows the controller: a new theme mode recolours the running app at once (the old picture
// fades out over 200 ms), and creating the profile replaces the setup screen by the root screen.
class TarvelinApp : public QWidget {
    Q_OBJECT
public:
    static constexpr int ThemeChangeMs = 200;

    // nearby: the App's client of the nearby radio, handed to the nearby lobby through the
    // scope; null where no nearby lobby opens.
    explicit TarvelinApp(AppController& controller, NearbyTransport* nearby = nullptr,
                         QWidget* parent = nullptr);
    ~TarvelinApp() override;

    AppController& controller() const { return m_controller; }
    Navigator* navigator() const { return m_navigator; }
    UiTheme* theme() const { return m_theme; }
    bool isDarkTheme() const { return m_dark; }

    // Whether the system's appearance is dark (the application palette's window colour).
    static bool systemPrefersDark();

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    class FadeCover;

    void rebuild();
    void applyTheme(bool fade);

    AppController& m_controller;
    UiTheme* m_theme;
    Navigator* m_navigator;
    FadeCover* m_cover;
    bool m_dark = true;
    bool m_showsRoot = false;
};

} // namespace tarvelin
