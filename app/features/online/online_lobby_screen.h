#pragma once

#include "app/core/models/game_mode.h"
#include "platform/ui/navigator.h"

namespace tarvelin {

class TopBar;

// The online lobby for one time control: finds the friend by exact nickname through the game
// server and starts the game. Shown above the root screen; back navigation returns there.
class OnlineLobbyScreen : public Screen {
    Q_OBJECT
public:
    explicit OnlineLobbyScreen(GameMode mode, QWidget* parent = nullptr);

    const GameMode& mode() const { return m_mode; }
    // "По нику • " + the mode's title.
    static QString titleFor(const GameMode& mode);

private:
    GameMode m_mode;
    TopBar* m_topBar;
};

} // namespace tarvelin
