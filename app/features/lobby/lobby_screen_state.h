#pragma once

#include "app/core/chess/chess_engine.h"
#include "app/core/models/game_mode.h"
#include "app/core/services/game_transport.h"
#include "app/features/game/game_screen_state.h"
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

namespace tarvelin {

class AppController;
class NearbyTransport;
class ScheduledCall;
class UiTimers;

// What only the lobby screen can do for its state. Answers arrive asynchronously; the state
// checks that it still exists after each one.
class LobbyScreenHost {
public:
    virtual ~LobbyScreenHost() = default;
    // A short notice at the bottom of the window, replacing the one shown.
    virtual void showNotice(QString text, std::chrono::milliseconds duration) = 0;
    // Opens the game screen over the lobby; completes when it has closed.
    virtual QCoro::Task<> playGame(GameInputs inputs) = 0;
    // Closes the lobby, back to the screen that opened it.
    virtual void closeLobby() = 0;
    // The diagnostics sheet with one row per entry, in order; true when the user asked for the
    // system settings.
    virtual QCoro::Task<bool> showDiagnostics(Json entries) = 0;
};

// The nearby lobby: starts the radio, offers a nearby device only when the user has typed its
// exact nickname, sends, answers and cancels invitations with the lobby messages "hello",
// "invite", "invite_accept" and "invite_decline", and opens the game when an invitation is
// accepted. Widget-free: the lobby screen shows this state, repaints on changed() and forwards
// the user's actions.
//
// The state lives as long as its screen; destroying it is the lobby going away: it releases the
// subscription and the timers and stops the radio unless a game was opened from it (the radio
// then stays on for the next game). Every step after a wait checks that the state still exists.
//
// While its game runs the lobby hears only the link's comings and goings: when the link to the
// opponent breaks and the opponent's device is found again, it connects to it again (both
// lobbies do), and the sessions resume with a position exchange.
// The public actions never fail: their errors end up in the status line and a short notice.
class LobbyScreenState : public QObject {
    Q_OBJECT
public:
    enum class ColorChoice { random, white, black };

    // The default duration of a short notice, and the longer one of the decline notices.
    static constexpr std::chrono::milliseconds NoticeDuration{4000};
    static constexpr std::chrono::milliseconds InviteDelay{180};
    static constexpr std::chrono::milliseconds RestartDelay{350};
    static constexpr std::chrono::milliseconds NoPeerHintDelay{9000};

    // What an "invite" or "invite_accept" carries, as read; an unreadable one is dropped.
    struct InviteTerms {
        GameMode mode;
        Side inviterSide = Side::white;
        int rating = 1500; // the sender's
        bool rated = true;
    };

    // The radio goes through `transport`, the profile is read from `app` each time it is
    // needed, the delays run on `timers`.
    LobbyScreenState(GameMode mode, NearbyTransport& transport, AppController& app,
                     UiTimers& timers, LobbyScreenHost& host, QObject* parent = nullptr);
    ~LobbyScreenState() override;

    // Subscribes to the transport's events and starts the radio (after the first frame).
    QCoro::Task<> prepare();
    // Back to searching: ends the session, starts the radio again. Nothing after a game.
    QCoro::Task<> restartNearby();

    void setNickname(const QString& text);
    void setColorChoice(ColorChoice choice);
    void setRated(bool rated);

    // Invites a found peer: connects; the invitation follows the `connected` event.
    QCoro::Task<> invite(NearbyPeer peer);
    QCoro::Task<> cancelOutgoingInvite();
    QCoro::Task<> acceptIncomingInvite();
    QCoro::Task<> declineIncomingInvite();
    QCoro::Task<> showDiagnostics();
    QCoro::Task<> openSystemSettings();

    const GameMode& mode() const { return m_mode; }
    const QString& nickname() const { return m_nickname; }
    ColorChoice colorChoice() const { return m_colorChoice; }
    bool busy() const { return m_busy; }
    bool ready() const { return m_ready; }
    bool launched() const { return m_launched; }
    bool rated() const { return m_rated; }
    bool inviting() const { return m_inviting; }
    const QString& status() const { return m_status; }
    const std::optional<NearbyPeer>& connectedPeer() const { return m_connectedPeer; }
    const std::optional<NearbyPeer>& targetPeer() const { return m_targetPeer; }
    const std::optional<InviteTerms>& incomingInvite() const { return m_incomingInvite; }
    // Devices announced and not lost, in the order they were first found.
    const QList<NearbyPeer>& peers() const { return m_peers; }

    // The found devices whose name, trimmed and in lower case, equals the typed nickname
    // trimmed and in lower case; none while fewer than 2 characters are typed.
    QList<NearbyPeer> matchingPeers() const;
    // The title of the received invitation's mode, or the lobby's own mode's.
    QString incomingModeTitle() const;

Q_SIGNALS:
    // Something the screen shows has changed: repaint.
    void changed();

private:
    // Searching after a start or restart of the radio, or the failure's text.
    void radioStarted(const QString& failure);
    void scheduleNoPeerHint();
    void handleEvent(const NearbyEvent& event);
    void handleMessage(const Json& payload);
    QCoro::Task<> sendHello();
    QCoro::Task<> sendInvitePayload();
    Side resolveMySide() const;
    QCoro::Task<> launchGame(GameMode mode, Side playerSide, int opponentRating, bool rated);
    // While the game runs: a link that broke is joined again once the opponent's device is
    // found again, so the session can ask for the position and the game goes on.
    void watchGameLink(const NearbyEvent& event);
    QCoro::Task<> rejoinGame(QString peerId);
    // Sends "invite_decline" (a failure does not matter), then ends the session.
    QCoro::Task<> declineAndDisconnect();
    QCoro::Task<> disconnectSession();
    void showError(const QString& text);
    // Runs call after delay unless the state goes first.
    void after(std::chrono::milliseconds delay, std::function<void()> call);
    const PlayerProfile& profile() const;

    const GameMode m_mode;
    NearbyTransport& m_transport;
    AppController& m_app;
    UiTimers& m_timers;
    LobbyScreenHost& m_host;

    QString m_nickname;
    QList<NearbyPeer> m_peers;
    QMetaObject::Connection m_subscription;
    QMetaObject::Connection m_subscriptionErrors;
    QMetaObject::Connection m_gameLinkWatch;
    QString m_gamePeerId;
    bool m_gameLinkLost = false;
    std::unique_ptr<ScheduledCall> m_hintTimer;
    // The invitation and restart delays, by a running number: only the lobby going cancels them.
    std::map<std::uint64_t, std::unique_ptr<ScheduledCall>> m_delays;
    std::uint64_t m_nextDelay = 0;
    ColorChoice m_colorChoice = ColorChoice::random;
    bool m_busy = true;
    bool m_ready = false;
    bool m_launched = false;
    bool m_rated = true;
    bool m_inviting = false;
    QString m_status = QStringLiteral("Включаем Bluetooth…");
    std::optional<NearbyPeer> m_connectedPeer;
    std::optional<NearbyPeer> m_targetPeer;
    std::optional<InviteTerms> m_incomingInvite;
    // The terms of the invitation this device sent (its own rating), from the moment it goes
    // out: the game opens on them, whatever an acceptance says.
    std::optional<InviteTerms> m_sentInvite;
};

} // namespace tarvelin
