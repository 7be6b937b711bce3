#pragma once

#include "platform/ui/navigator.h"

#include <QList>

class QBoxLayout;
class QStackedLayout;

namespace tarvelin {

class AppController;
class AppLabel;
class HomeScreen;
class InitialAvatar;
class SettingsScreen;

// The main screen once a profile exists: the play, history and settings destinations and the
// navigation between them. From 860 logical pixels of width on, a side panel (logo, the three
// entries, the profile card) stands beside the selected destination; narrower windows get a
// bottom navigation bar. The three destinations stay alive together and only the selected one
// is shown, so each keeps its scroll position and state. The selection starts at play (0)
// whenever the screen is created.
//
// The parent must be below the AppControllerScope.
class RootScreen : public Screen {
    Q_OBJECT
public:
    static constexpr int WideFrom = 860;
    static constexpr int SidePanelWidth = 242;
    enum Destination { Play = 0, History = 1, Settings = 2 };

    explicit RootScreen(QWidget* parent);

    int selectedIndex() const { return m_selected; }
    void select(int index);
    bool isWide() const { return m_wide; }
    QWidget* destination(int index) const;
    HomeScreen* homeScreen() const { return m_home; }
    SettingsScreen* settingsScreen() const { return m_settings; }

    // The navigation controls of both layouts, in destination order.
    QList<QAbstractButton*> sidePanelEntries() const;
    QList<QAbstractButton*> bottomBarEntries() const;

Q_SIGNALS:
    void selectedIndexChanged(int index);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    class DestinationButton;
    class NavItem;
    class BarItem;

    // One item per destination, in destination order, each selecting its destination.
    template <typename Item> QList<Item*> addDestinations(QBoxLayout* layout);

    void refreshProfile();
    void applyLayout();

    AppController& m_controller;
    QWidget* m_sidePanel;
    QWidget* m_bottomBar;
    QStackedLayout* m_stack;
    HomeScreen* m_home;
    QWidget* m_history;
    SettingsScreen* m_settings;
    QList<NavItem*> m_navItems;
    QList<BarItem*> m_barItems;
    InitialAvatar* m_avatar;
    AppLabel* m_profileName;
    AppLabel* m_profileRating;
    int m_selected = Play;
    bool m_wide = false;
};

} // namespace tarvelin
