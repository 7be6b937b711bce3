#pragma once

#include "app/core/models/game_mode.h"
#include "app/core/services/app_controller_scope.h"
#include "app/features/lobby/lobby_screen_state.h"
#include "platform/ui/navigator.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <memory>

namespace tarvelin {

class AppController;

// The nearby lobby for one time control: finds the friend over Bluetooth by exact nickname and
// starts the game. Shown above the root screen; back navigation returns there, and after a game
// the lobby closes itself.
//
// All state and behaviour belong to its LobbyScreenState, which starts once the screen has found
// the app's controller and the nearby client above it (when it is pushed) and has drawn its
// first frame. The screen shows that state after every change, forwards the user's actions, and
// is the state's host for notices, the diagnostics sheet and the game screen.
class LobbyScreen : public Screen, public LobbyScreenHost {
    Q_OBJECT
public:
    explicit LobbyScreen(GameMode mode, QWidget* parent = nullptr);
    ~LobbyScreen() override;

    const GameMode& mode() const { return m_mode; }
    // "Партия " + the mode's title.
    static QString titleFor(const GameMode& mode);
    // The lobby's state; null until the screen has been pushed under the app's controller.
    LobbyScreenState* state() const { return m_state.get(); }

    void showNotice(QString text, std::chrono::milliseconds duration) override;
    QCoro::Task<> playGame(GameInputs inputs) override;
    void closeLobby() override;
    QCoro::Task<bool> showDiagnostics(Json entries) override;

protected:
    bool event(QEvent* e) override;

private:
    struct Parts;

    void attach();
    void rebuild();
    void rebuildResults();

    const GameMode m_mode;
    ControllerLink m_controller;
    ScreenTimers m_timers;
    std::unique_ptr<Parts> m_parts;
    // Declared last: the state goes first, before the widgets and timers it uses.
    std::unique_ptr<LobbyScreenState> m_state;
};

} // namespace tarvelin
