#pragma once

#include "app/core/models/game_mode.h"
#include "app/core/services/app_controller_scope.h"
#include "app/features/online/online_lobby_screen_state.h"
#include "platform/ui/navigator.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <chrono>
#include <memory>

namespace tarvelin {

class AppController;

// The online lobby for one time control: finds the friend by exact nickname through the game
// server and starts the game. Shown above the root screen; back navigation returns there.
//
// All state and behaviour belong to its OnlineLobbyScreenState, which starts once the screen has
// found the app's controller above it (when it is pushed) and connects after the first frame.
// The screen shows that state after every change, forwards the user's actions, and is the
// state's host for short notices and the game screen. The poll timer, the server's time limits
// and the game's transport run on the navigator's timers.
class OnlineLobbyScreen : public Screen, public OnlineLobbyHost {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds NoticeDuration{4000};

    explicit OnlineLobbyScreen(GameMode mode, QWidget* parent = nullptr);
    ~OnlineLobbyScreen() override;

    const GameMode& mode() const { return m_mode; }
    // "По нику • " + the mode's title.
    static QString titleFor(const GameMode& mode);
    // The lobby's state; null until the screen has been pushed under the app's controller.
    OnlineLobbyScreenState* state() const { return m_state.get(); }

    void showMessage(QString text) override;
    QCoro::Task<> playGame(GameInputs inputs) override;

protected:
    bool event(QEvent* e) override;

private:
    struct Parts;

    void attach();
    void rebuild();
    void rebuildFriendCard();

    const GameMode m_mode;
    ControllerLink m_controller;
    const std::shared_ptr<ScreenTimers> m_timers;
    std::unique_ptr<Parts> m_parts;
    // Declared last: the state goes first, before the widgets and timers it uses.
    std::unique_ptr<OnlineLobbyScreenState> m_state;
};

} // namespace tarvelin
