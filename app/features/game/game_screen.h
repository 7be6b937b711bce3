#pragma once

#include "app/core/chess/chess_engine.h"
#include "app/core/models/game_mode.h"
#include "app/core/services/app_controller_scope.h"
#include "app/features/game/game_screen_state.h"
#include "platform/feedback/feedback.h"
#include "platform/ui/navigator.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

namespace tarvelin {

class AppController;

// The game screen: the board, both players' bars with their clocks, and a panel with the draw
// offer, the notices, the move list and the chat; the top bar carries the app icon (leave),
// the title, and the draw and resign buttons. All state and behaviour belong to its
// GameScreenState: the screen shows that state after every change and forwards the player's
// actions to it, and it is the state's host for the promotion sheet, the confirmations, short
// notices, the result sheet and the move and end feedback.
//
// The session starts when the screen first finds the app's controller above it (once it is
// pushed). From a body 900 wide the board stands beside the panel with the bars inside the
// panel; narrower, one scrolling column shows the opponent's bar, the board, the player's bar
// and the panel below them. Back navigation and the app icon ask the session whether the
// screen may close: a running game is ended as a loss first and the result sheet offers the
// way out. Closing the window during a running game asks the same question; on yes the game
// ends as leaving does and the window closes once its record is stored. The sheets and dialogs
// the screen opens close when the game ends or the screen goes. Time comes from the
// controller's clock; the clock tick, the premove delay and the notices run on the navigator's
// timers.
//
// Moves can also be typed: a key that starts a move's text (a file or piece letter, O or 0)
// opens a field in the panel; Return plays the move as a drop would, or shows why it cannot,
// and Escape closes the field. When the player's own clock first goes below 10 seconds in a
// timed game the alert sounds (as the settings allow) and the clock is framed while it is low.
class GameScreen : public Screen, public GameScreenHost {
    Q_OBJECT
public:
    explicit GameScreen(GameInputs inputs, QWidget* parent = nullptr);
    ~GameScreen() override;

    // The session; null until the screen has been pushed under the app's controller.
    GameScreenState* state() const { return m_state.get(); }
    const Feedback& feedback() const { return m_feedback; }

    // What a timed clock shows for ms: minutes (not padded) ":" seconds (two digits), and
    // below 10 seconds also "." and the tenths; ms is kept within 0 .. 2^31 first.
    static QString formatClock(std::int64_t ms);

    QCoro::Task<bool> mayClose() override;

    QCoro::Task<std::optional<PieceType>> choosePromotion(Side side) override;
    QCoro::Task<bool> confirm(QString title, QString text, QString cancelLabel,
                              QString confirmLabel) override;
    void showCompactMessage(QString text) override;
    void closeQuestions() override;
    QCoro::Task<> showResult() override;
    void playMoveFeedback() override;
    void playEndFeedback() override;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    class CompactPlayerBar;
    class Clock;
    class GamePanel;
    class InlineNotice;
    class MoveList;
    class ChatPanel;
    struct Parts;

    void attach();
    void enterTypedMove(const QString& text);
    void watchWindow();
    // Shows content in nav and keeps it among this screen's open questions.
    QCoro::Task<QVariant> ask(Navigator& nav, ModalContent* content, ModalKind kind,
                              ModalOptions options = {});
    QCoro::Task<> closeWindowAfterTheGame();
    void onApplicationStateChanged(Qt::ApplicationState state);
    void rebuild();
    void relayout();

    const GameInputs m_inputs;

    ControllerLink m_controller;
    Feedback m_feedback;
    std::unique_ptr<ScreenTimers> m_timers;
    std::unique_ptr<Parts> m_parts;
    QList<QPointer<ModalContent>> m_questions;
    QPointer<QWidget> m_window;
    bool m_askingToCloseWindow = false;
    bool m_windowMayClose = false;
    // Declared last: the session goes first, before the widgets and timers it uses.
    std::unique_ptr<GameScreenState> m_state;
};

} // namespace tarvelin
