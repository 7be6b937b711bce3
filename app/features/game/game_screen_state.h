#pragma once

#include "app/core/chess/chess_engine.h"
#include "app/core/models/game_mode.h"
#include "app/core/models/player_profile.h"
#include "app/core/services/game_transport.h"
#include "platform/base/date_time.h"
#include "platform/base/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tarvelin {

class AppController;
class Clock;
class ScheduledCall;
class UiTimers;

// What only the game screen can do for its session: sheets, dialogs, short notices, the result
// sheet and the move and end feedback. Answers arrive asynchronously; the session checks that it
// still exists after each one.
class GameScreenHost {
public:
    virtual ~GameScreenHost() = default;
    // The promotion sheet for a pawn of `side`; none when it was closed without a choice.
    virtual QCoro::Task<std::optional<PieceType>> choosePromotion(Side side) = 0;
    // A dialog with two buttons; true only when the confirm button was chosen.
    virtual QCoro::Task<bool> confirm(QString title, QString text, QString cancelLabel,
                                      QString confirmLabel) = 0;
    // Hides the short notice shown now, then shows `text` for 2 seconds.
    virtual void showCompactMessage(QString text) = 0;
    // The game has ended: the sheets and dialogs still waiting for an answer close without one.
    virtual void closeQuestions() = 0;
    // The result sheet of the finished game; completes when it is closed.
    virtual QCoro::Task<> showResult() = 0;
    // Called after every applied move and once at the end. The host plays the sound and the
    // haptic that the user's current settings (soundEnabled, vibrationEnabled) allow.
    virtual void playMoveFeedback() = 0;
    virtual void playEndFeedback() = 0;
};

// What a lobby hands to the game it opens: the same mode and rated flag on both devices,
// opposite sides. The transport is borrowed: the lobby keeps it, and disconnects it after the
// game screen has closed.
struct GameInputs {
    GameMode mode;
    QString opponentName;
    Side playerSide;
    GameTransport& transport;
    int opponentRating;
    bool rated;
};

// One running game between this device and the opponent's: the position, both clocks, the
// local player's selection and premove, draw offers, resignation, the chat, the game messages
// exchanged over the transport, the end of the game and its record. Widget-free: the game screen
// shows this state, repaints on changed() and forwards the player's actions.
//
// Both devices run the same session, each with its own side, and each applies both players'
// moves to its own copy of the position. The transport is only used (events and send), never
// disconnected: whoever opened the game disconnects it after the screen has closed.
//
// The public actions that return a task never fail: send failures and the host's failures end
// the operation quietly, so the screen may start them from slots without awaiting them.
class GameScreenState : public QObject {
    Q_OBJECT
public:
    struct ChatLine {
        bool mine = false; // written on this device
        QString text;
        bool operator==(const ChatLine&) const = default;
    };
    struct Premove {
        int from = 0;
        int to = 0;
        bool operator==(const Premove&) const = default;
    };

    // A chat line holds 1 to 160 UTF-16 code units, on both devices.
    static constexpr qsizetype ChatLimit = 160;
    // The chat keeps the latest lines only.
    static constexpr qsizetype ChatKept = 200;
    // Below this a clock is low: the player's own clock is then warned of once per game.
    static constexpr std::int64_t LowTimeMs = 10000;
    // The longest start of text made of whole user-perceived characters within ChatLimit.
    static QString withinChatLimit(const QString& text);

    // The clock tick and the premove delay go through `timers`, the current time through
    // `clock`; settings and profile are read from `app` each time they are needed.
    GameScreenState(GameInputs inputs, AppController& app, const Clock& clock, UiTimers& timers,
                    GameScreenHost& host, QObject* parent = nullptr);
    // Releases the event subscription and the timers (a waiting premove is not played).
    ~GameScreenState() override;

    // Records the start position, sets both clocks, subscribes to the transport's events and
    // starts the 100 ms clock tick. Sends nothing: the first "sync_request" follows the first
    // `connected` event.
    void start();

    // The app came back to the foreground: background time is not charged.
    void appResumed();
    // Any other change of the app's lifecycle: the time so far is charged.
    void appLifecycleChanged();

    // Board input. Ignored while the game is finished or the link is lost.
    QCoro::Task<> tapSquare(int square);
    QCoro::Task<> dropPiece(int from, int to);
    // A move the player typed (readTypedMove): played the way a dropped piece is (a pawn
    // reaching the last row without a named promotion asks as a drop does) and none is
    // answered; otherwise nothing changes and the answer says why, in Russian. Typed moves are
    // the player's own moves only: while the opponent is to move the text is refused, since its
    // notation only has a meaning in the position it is played in.
    std::optional<QString> enterTypedMove(const QString& text);

    void setPanelTab(int tab);
    void setChatInput(const QString& text);

    QCoro::Task<> offerDraw();
    QCoro::Task<> cancelDraw();
    QCoro::Task<> respondDraw(bool accept);
    // The end of the game follows on its own (result sheet included); the task completes once
    // the resignation is decided.
    QCoro::Task<> resign();
    // Whether the screen may close now: only a finished game closes at once. Leaving a running
    // game ends it as a loss (after the confirmation, when asked for) and answers no; the
    // result sheet then offers the way out.
    QCoro::Task<bool> confirmLeave();
    // Whether the window may close now. A running game asks as leaving does; on yes it ends
    // the game as leaving does and answers yes once its record is stored.
    QCoro::Task<bool> confirmWindowClose();
    QCoro::Task<> sendChat();

    const GameInputs& inputs() const { return m_inputs; }
    const GameMode& mode() const { return m_inputs.mode; }
    const QString& opponentName() const { return m_inputs.opponentName; }
    Side playerSide() const { return m_inputs.playerSide; }
    int opponentRating() const { return m_inputs.opponentRating; }
    bool rated() const { return m_inputs.rated; }
    bool timed() const { return m_inputs.mode.initialSeconds > 0; }
    bool myTurn() const { return m_game.turn() == m_inputs.playerSide; }

    const ChessState& game() const { return m_game; }
    std::optional<int> selected() const { return m_selected; }
    std::optional<int> lastFrom() const { return m_lastFrom; }
    std::optional<int> lastTo() const { return m_lastTo; }
    const std::optional<Premove>& premove() const { return m_premove; }
    std::int64_t whiteMs() const { return m_whiteMs; }
    std::int64_t blackMs() const { return m_blackMs; }
    bool finished() const { return m_finished; }
    const std::optional<QString>& reason() const { return m_reason; }
    std::optional<Side> winner() const { return m_winner; }
    const std::optional<RatingChange>& ratingChange() const { return m_ratingChange; }
    bool connectionLost() const { return m_connectionLost; }
    bool drawOfferReceived() const { return m_drawOfferReceived; }
    bool drawOfferSent() const { return m_drawOfferSent; }
    // The latest ChatKept lines, oldest first.
    const QList<ChatLine>& chat() const { return m_chat; }
    // Lines added since the start, including those no longer kept.
    std::uint64_t chatLinesAdded() const { return m_chatLinesAdded; }
    // How many times the position was replaced as a whole (an adopted "sync"). A view of the
    // move history that saw the same count only needs the moves added since.
    std::uint64_t gameReplacements() const { return m_gameReplacements; }
    int panelTab() const { return m_panelTab; }
    const QString& chatInput() const { return m_chatInput; }
    // The player's own clock is low while the game runs, from the warning on (lowTimeReached):
    // it stops being low above LowTimeMs (an increment) and is low again below it.
    bool ownTimeLow() const;

Q_SIGNALS:
    // Something the screen shows has changed: repaint.
    void changed();
    // The clock tick found the player's own clock below LowTimeMs for the first time in this
    // timed game: emitted at most once per game, never for the opponent's clock.
    void lowTimeReached();

private:
    void scheduleTick();
    void tick();
    void syncClock();
    void setClock(Side side, std::int64_t ms);
    std::int64_t ownMs() const;
    void warnOfLowTime();
    // A promotion named beforehand is played without asking.
    QCoro::Task<> tryMove(int from, int to, std::optional<PieceType> promotion = std::nullopt);
    QCoro::Task<> makeLocalMove(ChessMove move);
    void executePremoveIfPossible();
    void checkBoardOutcome();
    QCoro::Task<> finish(QString reason, std::optional<Side> winner);
    // The end without the result sheet: completes once the record is stored (or failed).
    QCoro::Task<> endAndStore(QString reason, std::optional<Side> winner);
    QCoro::Task<> saveRecord();
    QCoro::Task<bool> askToLeave();
    void handleEvent(const NearbyEvent& event);
    void handleMessage(const Json& payload);
    void applyReceivedMove(const Json& payload);
    void adoptSync(const Json& payload);
    bool receivedGameWins(const ChessState& received) const;
    void sendSync();
    void appendChat(ChatLine line);
    QCoro::Task<> endByResignation(QString reason);
    // Sends one message; a failure is not shown and not retried. True when it was handed on.
    QCoro::Task<bool> sendMessage(Json message);
    void sendInBackground(Json message);

    const GameInputs m_inputs;
    AppController& m_app;
    const Clock& m_clock;
    UiTimers& m_timers;
    GameScreenHost& m_host;

    ChessState m_game = ChessState::initial();
    std::vector<Json> m_positions;
    QList<ChatLine> m_chat;
    std::uint64_t m_chatLinesAdded = 0;
    std::uint64_t m_gameReplacements = 0;
    QString m_chatInput;
    DateTime m_startedAt;
    std::optional<int> m_selected;
    std::optional<int> m_lastFrom;
    std::optional<int> m_lastTo;
    std::optional<Premove> m_premove;
    std::int64_t m_whiteMs = 0;
    std::int64_t m_blackMs = 0;
    std::unique_ptr<ScheduledCall> m_clockTimer;
    // Premoves waiting out their delay, by a running number.
    std::map<std::uint64_t, std::unique_ptr<ScheduledCall>> m_premoveWaits;
    std::uint64_t m_nextPremoveWait = 0;
    // Monotonic: a change of the system time is neither charged nor refunded.
    std::chrono::microseconds m_lastTick;
    QMetaObject::Connection m_subscription;
    bool m_finished = false;
    bool m_saved = false;
    bool m_lowTimeWarned = false;
    bool m_connectionLost = false;
    bool m_drawOfferReceived = false;
    bool m_drawOfferSent = false;
    std::optional<QString> m_reason;
    std::optional<Side> m_winner;
    std::optional<RatingChange> m_ratingChange;
    int m_panelTab = 0;
};

} // namespace tarvelin
