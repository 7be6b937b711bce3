#pragma once

#include "app/core/models/game_mode.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>
#include <optional>

namespace tarvelin {

class AppController;
class AppLabel;
class Button;
class Card;
class ScrollPage;

// The "Играть" destination of the root screen: greeting, rating and results, the two quick
// starts (nearby and online, both blitz 3+2) and the time controls. Choosing a time control asks
// how to connect and opens the nearby or the online lobby with it.
//
// The parent must be below the AppControllerScope: the screen reads the controller from it and
// follows its changes.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    explicit HomeScreen(QWidget* parent);

    // The preset time controls, in the order shown.
    static const QList<GameMode>& presetModes();
    // The preset of both quick starts ("blitz_3_2").
    static GameMode quickStartMode();
    // The custom time control of minutes and increment.
    static GameMode customMode(int minutes, int increment);
    // The custom dialog's rule: each text trimmed and read as a whole decimal number with an
    // optional sign; minutes 1..180 and increment 0..60 give the mode, anything else none.
    static std::optional<GameMode> customModeFrom(const QString& minutesText,
                                                  const QString& incrementText);
    static QString customModeRangeNotice();

    Button* quickPlayButton() const { return m_quickPlay; }
    Card* onlineCard() const { return m_onlineCard; }
    const QList<Card*>& modeTiles() const { return m_modeTiles; }
    Card* customTile() const { return m_customTile; }

private:
    void refresh();
    QCoro::Task<> showCustomMode();
    QCoro::Task<> chooseConnection(GameMode mode);
    void openNearby(const GameMode& mode);
    void openOnline(const GameMode& mode);

    AppController& m_controller;
    ScrollPage* m_page;
    AppLabel* m_greeting;
    AppLabel* m_ratingLine;
    Button* m_quickPlay;
    Card* m_onlineCard;
    AppLabel* m_wins;
    AppLabel* m_losses;
    AppLabel* m_draws;
    QList<Card*> m_modeTiles;
    Card* m_customTile;
};

} // namespace tarvelin
