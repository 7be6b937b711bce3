#pragma once

#include "app/core/models/app_settings.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace tarvelin {

class AppController;
class AppLabel;
class Card;
class IconButton;
class InitialAvatar;
class SegmentedChoice;
class SliderRow;
class SwitchRow;

// The "Настройки" destination of the root screen: the profile, every user setting, the game
// server's address and the deletion of the history. Each change is applied and saved at once
// through the controller; the screen shows what the controller holds and follows its changes.
//
// The parent must be below the AppControllerScope.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScreen(QWidget* parent);

    // The server dialog's rule: a URI with a scheme and an authority ("//") whose scheme is
    // http or https in any letter case.
    static bool isAcceptedServerAddress(const QString& address);
    static QString serverAddressNotice();

    // The parts a user works with, for tests and the gallery.
    IconButton* renameButton() const { return m_rename; }
    SwitchRow* switchRow(const QString& title) const;
    SliderRow* animationSpeed() const { return m_speed; }
    SegmentedChoice* boardTheme() const { return m_boardTheme; }
    SegmentedChoice* pieceSet() const { return m_pieceSet; }
    SegmentedChoice* themeMode() const { return m_themeMode; }
    Card* serverRow() const { return m_serverRow; }
    Card* clearHistoryRow() const { return m_clearRow; }

private:
    void refresh();
    // updateSettings with a copy of the current settings changed by edit.
    void change(const std::function<void(AppSettings&)>& edit);
    QCoro::Task<> apply(AppSettings settings);
    QCoro::Task<> rename();
    QCoro::Task<> editServer();
    QCoro::Task<> clearHistory();
    void showFailure(const std::exception& e);
    SwitchRow* addSwitch(QVBoxLayout* rows, const QString& title, bool AppSettings::*field);

    AppController& m_controller;
    InitialAvatar* m_avatar;
    AppLabel* m_name;
    AppLabel* m_profileLine;
    IconButton* m_rename;
    QList<std::pair<SwitchRow*, bool AppSettings::*>> m_switches;
    SliderRow* m_speed;
    SegmentedChoice* m_boardTheme;
    SegmentedChoice* m_pieceSet;
    SegmentedChoice* m_themeMode;
    Card* m_serverRow;
    AppLabel* m_serverUrl;
    Card* m_clearRow;
    AppLabel* m_clearSubtitle;
};

} // namespace tarvelin
