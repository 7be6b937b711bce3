#pragma once

#include "app/core/models/game_mode.h"
#include "app/core/models/player_profile.h"
#include "app/core/services/online_service.h"
#include "app/features/game/game_screen_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

namespace tarvelin {

class AppController;
class ScheduledCall;
class UiTimers;

// What only the online lobby's screen can do for its state.
class OnlineLobbyHost {
public:
    virtual ~OnlineLobbyHost() = default;
    // Hides the short notice shown now, then shows `text`.
    virtual void showMessage(QString text) = 0;
    // Opens the game screen over the lobby; completes when it has closed. Never fails.
    virtual QCoro::Task<> playGame(GameInputs inputs) = 0;
};

// The side an inviter wishes for.
enum class OnlineColorChoice { random, white, black };

// The online lobby: registers the player with the game server, polls the player's lobby feed,
// finds a friend by exact nickname, sends, cancels, accepts and declines invitations, and runs
// the game of every "game_ready" entry. Widget-free: the lobby screen shows this state, repaints
// on changed() and forwards the user's actions.
//
// Every connection attempt gets a new OnlineService (the previous one is closed); the feed
// cursor survives them, so a new connection reads on where the last one stopped. A game runs
// inside the poll that fetched its "game_ready" entry: no other lobby poll starts until the
// game screen has closed, the game's transport has left and the lobby has connected again.
//
// The state lives as long as its screen; destroying it is the lobby going away: the poll timer
// stops and the service closes (requests in flight are cut), and nothing is sent, so an
// invitation still pending stays pending on the server. The public actions never fail: their
// errors end up in the status line. Every step after a wait checks that the state still exists.
class OnlineLobbyScreenState : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds PollPeriod{850};

    // An "invite" entry as read when it arrived.
    struct IncomingInvite {
        std::optional<QString> inviteId;
        // The inviter's name, "Друг" when the entry has none.
        QString fromName;
        // The title of the offered mode, the lobby's own when the entry's mode is unreadable.
        QString modeTitle;
        // Only an explicit true is rated.
        bool rated = false;
        bool operator==(const IncomingInvite&) const = default;
    };

    // The app opens the lobby only once a profile exists; it is read from `app` each time it is
    // needed. The poll timer, the services' time limits and the game transports run on
    // `timers`.
    OnlineLobbyScreenState(GameMode mode, AppController& app, std::shared_ptr<UiTimers> timers,
                           OnlineLobbyHost& host, QObject* parent = nullptr);
    ~OnlineLobbyScreenState() override;

    // A new connection: closes the previous service, registers with the server named in the
    // settings and, once that succeeds, polls at once and then every PollPeriod. The first
    // frame of the lobby, the retry button and the end of every game start it.
    QCoro::Task<> connectToServer();

    // The nickname field's text. Any edit drops the user found by the last search.
    void setNickname(const QString& text);
    // Both stay as they are while an outgoing invitation is pending.
    void setColorChoice(OnlineColorChoice choice);
    void setRated(bool rated);

    QCoro::Task<> searchExact();
    QCoro::Task<> sendInvite();
    QCoro::Task<> cancelOutgoing();
    QCoro::Task<> respondIncoming(bool accept);

    const GameMode& mode() const { return m_mode; }
    const QString& nickname() const { return m_nickname; }
    OnlineColorChoice colorChoice() const { return m_colorChoice; }
    bool busy() const { return m_busy; }
    bool connected() const { return m_connected; }
    bool rated() const { return m_rated; }
    bool inGame() const { return m_inGame; }
    bool polling() const { return m_polling; }
    std::int64_t lastSeq() const { return m_lastSeq; }
    const QString& status() const { return m_status; }
    const std::optional<QString>& outgoingInviteId() const { return m_outgoingInviteId; }
    const std::optional<OnlineUser>& foundUser() const { return m_foundUser; }
    const std::optional<IncomingInvite>& incomingInvite() const { return m_incomingInvite; }

Q_SIGNALS:
    // Something the screen shows has changed: repaint.
    void changed();

private:
    void scheduleTick();
    // One fetch of the lobby feed and the handling of its entries; a tick that comes while one
    // is in flight, or while a game runs, does nothing.
    QCoro::Task<> poll();
    QCoro::Task<> handleLobbyEvent(OnlineLobbyEvent event);
    IncomingInvite readInvite(const Json& data) const;
    QCoro::Task<> openReadyGame(Json data);
    QString resolvedInviterSide() const;
    static QString friendlyError(const std::exception& error);
    const PlayerProfile& profile() const;
    void setStatus(const QString& status);

    const GameMode m_mode;
    AppController& m_app;
    const std::shared_ptr<UiTimers> m_timers;
    OnlineLobbyHost& m_host;

    // Shared with the game that borrows it, which may outlast the lobby.
    std::shared_ptr<OnlineService> m_service;
    std::unique_ptr<ScheduledCall> m_timer;
    bool m_polling = false;
    bool m_busy = true;
    bool m_connected = false;
    bool m_rated = true;
    bool m_inGame = false;
    std::int64_t m_lastSeq = 0;
    QString m_status;
    std::optional<QString> m_outgoingInviteId;
    std::optional<OnlineUser> m_foundUser;
    std::optional<IncomingInvite> m_incomingInvite;
    OnlineColorChoice m_colorChoice = OnlineColorChoice::random;
    QString m_nickname;
};

} // namespace tarvelin
