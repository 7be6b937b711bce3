#pragma once

#include "app/core/models/game_mode.h"
#include "platform/ui/navigator.h"

namespace tarvelin {

class TopBar;

// The nearby lobby for one time control: finds the friend over Bluetooth and starts the game.
// Shown above the root screen; back navigation returns there.
class LobbyScreen : public Screen {
    Q_OBJECT
public:
    explicit LobbyScreen(GameMode mode, QWidget* parent = nullptr);

    const GameMode& mode() const { return m_mode; }
    // "Партия " + the mode's title.
    static QString titleFor(const GameMode& mode);

private:
    GameMode m_mode;
    TopBar* m_topBar;
};

} // namespace tarvelin
