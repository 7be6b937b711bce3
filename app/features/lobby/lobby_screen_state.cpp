/*
 * Runs the nearby lobby: it drives the transport through initialize, permissions and start, keeps
 * the list of found peers, connects to the chosen peer, exchanges hello and invitation messages
 * and starts the game through its host. The busy and ready flags, status line, peers, connected
 * peer and the incoming and sent invitations are what the screen reads after each changed signal.
 * An inviter connects first; on the connected event both sides send hello, and the inviter sends
 * its terms after InviteDelay; the receiver answers with invite_accept and launches, or with
 * invite_decline and disconnects. Once launchGame sets m_launched, handleEvent ignores events and
 * only watchGameLink follows the link to reconnect to the same peer. Each coroutine keeps a
 * QPointer to itself and checks it after awaits, since the state may be destroyed while it waits.
 */
#include "app/features/lobby/lobby_screen_state.h"

#include "app/core/services/app_controller.h"
#include "app/core/services/nearby_transport.h"
#include "app/core/services/rating.h"
#include "platform/ui/ui_timers.h"

#include <QPointer>
#include <QRandomGenerator>

namespace tarvelin {

namespace {

const QString kSearching = QStringLiteral("Bluetooth включён. Ищем Tarvelin рядом.");

// The text form of a failure: the kind and the message.
QString textForm(const std::exception& e) {
    // Error subclasses give their describe() text; any other exception falls back to what(), read
    // as UTF-8.
    if (const auto* error = dynamic_cast<const Error*>(&e)) {
        return QString::fromStdString(error->describe());
    }
    return QString::fromUtf8(e.what());
}

// A platform error's message, or `fallback` when it has none.
QString messageOr(const PlatformError& e, const QString& fallback) {
    const QString message = QString::fromStdString(e.message());
    return message.isEmpty() ? fallback : message;
}

// The lobby messages. Every key is written in the order the other lobby reads them.
Json hello(const PlayerProfile& profile) {
    Json message = Json::object();
    message["type"] = "hello";
    message["name"] = profile.name().toStdString();
    message["rating"] = profile.rating();
    message["provisional"] = profile.isProvisional();
    message["protocol"] = 2;
    return message;
}

Json invitation(const GameMode& mode, Side inviterSide, int inviterRating, bool rated) {
    Json message = Json::object();
    message["type"] = "invite";
    message["mode"] = mode.toJson();
    // The side travels as its name, which readSide() parses back with sideFromName.
    message["inviterSide"] = std::string(sideName(inviterSide));
    message["inviterRating"] = inviterRating;
    message["rated"] = rated;
    return message;
}

// Echoes the inviter's terms; the inviter takes only the receiver's rating from it (see
// handleMessage).
Json acceptance(const GameMode& mode, Side inviterSide, int receiverRating, bool rated) {
    Json message = Json::object();
    message["type"] = "invite_accept";
    message["mode"] = mode.toJson();
    message["inviterSide"] = std::string(sideName(inviterSide));
    message["receiverRating"] = receiverRating;
    message["rated"] = rated;
    return message;
}

Json decline() {
    return Json{{"type", "invite_decline"}};
}

// The FormatError passes through readTerms() to handleMessage(), which drops the message.
Side readSide(const Json& message) {
    const std::optional<Side> side = sideFromName(json::readString(message, "inviterSide"));
    if (!side) {
        throw FormatError("inviterSide is not a side");
    }
    return *side;
}

// The terms of an "invite" or an "invite_accept", with the sender's rating under ratingKey
// (kept within the rating range); throws FormatError when any member cannot be read.
LobbyScreenState::InviteTerms readTerms(const Json& message, std::string_view ratingKey) {
    // Mode and side must be present; 1500 is passed as the rating fallback before boundedRating(),
    // and the rated fallback is true.
    return {GameMode::fromJson(json::readObject(message, "mode")), readSide(message),
            boundedRating(json::readIntOr(message, ratingKey, 1500)),
            json::readBoolOr(message, "rated", true)};
}

} // namespace

LobbyScreenState::LobbyScreenState(GameMode mode, NearbyTransport& transport, AppController& app,
                                   UiTimers& timers, LobbyScreenHost& host, QObject* parent)
    : QObject(parent)
    , m_mode(std::move(mode))
    , m_transport(transport)
    , m_app(app)
    , m_timers(timers)
    , m_host(host) {}

LobbyScreenState::~LobbyScreenState() {
    // Pending calls go first, so none can run into a half-destroyed object; after that no
    // transport signal reaches it either.
    m_hintTimer.reset();
    m_delays.clear();
    disconnect(m_subscription);
    disconnect(m_subscriptionErrors);
    disconnect(m_gameLinkWatch);
    // After a launch, launchGame() disconnects the transport itself, so the radio is stopped here
    // only when no game started.
    if (!m_launched) {
        // Not awaited: the transport lives on, and a failure has nobody left to tell.
        [](NearbyTransport& transport) -> QCoro::Task<> {
            try {
                co_await transport.stop();
            } catch (const std::exception&) {
            }
        }(m_transport);
    }
}

const PlayerProfile& LobbyScreenState::profile() const {
    // The lobby opens only from the home screen, which exists only with a profile.
    return *m_app.profile();
}

QCoro::Task<> LobbyScreenState::prepare() {
    // Any earlier subscriptions are dropped before connecting, so a repeated prepare() does not
    // deliver each event twice.
    QPointer self(this);
    disconnect(m_subscription);
    disconnect(m_subscriptionErrors);
    NearbyEventStream& events = m_transport.events();
    m_subscription =
        connect(&events, &NearbyEventStream::received, this, &LobbyScreenState::handleEvent);
    m_subscriptionErrors =
        connect(&events, &NearbyEventStream::error, this, [this](const QString& description) {
            showError(QStringLiteral("Ошибка канала связи: ") + description);
        });
    // Stays empty on success; radioStarted() takes both outcomes.
    QString failure;
    try {
        const QString name = profile().name();
        co_await m_transport.initialize(name);
        if (!self) {
            co_return;
        }
        co_await m_transport.requestPermissions();
        if (!self) {
            co_return;
        }
        co_await m_transport.startNearby();
    } catch (const PlatformError& e) {
        failure = messageOr(e, QStringLiteral("Не удалось включить связь рядом"));
    } catch (const std::exception& e) {
        failure = QStringLiteral("Не удалось подготовить соединение: ") + textForm(e);
    }
    if (self) {
        radioStarted(failure);
    }
}

void LobbyScreenState::radioStarted(const QString& failure) {
    // showError() already clears busy and ready and shows a notice.
    if (!failure.isEmpty()) {
        showError(failure);
        return;
    }
    m_busy = false;
    m_ready = true;
    m_status = kSearching;
    scheduleNoPeerHint();
    Q_EMIT changed();
}

void LobbyScreenState::scheduleNoPeerHint() {
    // Fires once after NoPeerHintDelay and changes the status only if no peer is listed and none
    // is connected; a peer found and lost again in that time counts as none.
    m_hintTimer = m_timers.schedule(NoPeerHintDelay, [this] {
        if (m_peers.isEmpty() && !m_connectedPeer) {
            m_status = QStringLiteral("Никого не найдено. На обоих устройствах откройте этот экран "
                                      "и включите Bluetooth.");
            Q_EMIT changed();
        }
    });
}

QCoro::Task<> LobbyScreenState::restartNearby() {
    // After a launch the game owns the radio, so a restart is ignored.
    if (m_launched) {
        co_return;
    }
    QPointer self(this);
    // The whole session is cleared before the awaits, so the screen at once shows the search with
    // the busy spinner.
    m_busy = true;
    m_ready = false;
    m_connectedPeer.reset();
    m_targetPeer.reset();
    m_incomingInvite.reset();
    m_inviting = false;
    m_sentInvite.reset();
    m_peers.clear();
    m_status = QStringLiteral("Перезапускаем Bluetooth…");
    Q_EMIT changed();
    QString failure;
    try {
        co_await m_transport.disconnect();
        if (!self) {
            co_return;
        }
        co_await m_transport.startNearby();
    } catch (const PlatformError& e) {
        failure = messageOr(e, QStringLiteral("Не удалось перезапустить поиск"));
    } catch (const std::exception&) {
        // Nothing else is expected of the radio; the lobby stays as it is.
        co_return;
    }
    if (self) {
        radioStarted(failure);
    }
}

void LobbyScreenState::showError(const QString& text) {
    // The failure end of every flow: ready stays false, so the screen keeps peer cards disabled
    // until a start or restart succeeds.
    m_busy = false;
    m_ready = false;
    m_status = text;
    Q_EMIT changed();
    m_host.showNotice(text, NoticeDuration);
}

void LobbyScreenState::after(std::chrono::milliseconds delay, std::function<void()> call) {
    // Ids come from a counter and are never reused, so several delays can wait at once; keeping
    // the handles in m_delays lets the destructor drop them all.
    const std::uint64_t id = m_nextDelay++;
    m_delays[id] = m_timers.schedule(delay, [this, id, call = std::move(call)] {
        // The handle goes after the call: the call may be the last thing this object does.
        std::unique_ptr<ScheduledCall> own = std::move(m_delays[id]);
        m_delays.erase(id);
        call();
    });
}

void LobbyScreenState::handleEvent(const NearbyEvent& event) {
    // Returns at once after a launch, in addition to the disconnection done in launchGame().
    if (m_launched) {
        return;
    }
    switch (event.type) {
    case NearbyEventType::peerFound:
        if (event.peer) {
            // A peer found again is updated in place by id, so its new name replaces the old one
            // without a duplicate entry.
            const auto it = std::find_if(m_peers.begin(), m_peers.end(), [&](const NearbyPeer& p) {
                return p.id == event.peer->id;
            });
            if (it != m_peers.end()) {
                *it = *event.peer;
            } else {
                m_peers.append(*event.peer);
            }
            // The hint replaces the status only while idle, so connection and invitation messages
            // are not overwritten.
            if (!m_connectedPeer && !m_inviting) {
                m_status = QStringLiteral("Tarvelin рядом найден. Введите точный ник.");
            }
            Q_EMIT changed();
        }
        return;
    case NearbyEventType::peerLost:
        if (event.peer) {
            m_peers.removeIf([&](const NearbyPeer& p) { return p.id == event.peer->id; });
            Q_EMIT changed();
        }
        return;
    case NearbyEventType::connected:
        // The connected peer is taken from the event, else from the peer this device tried to
        // reach, else a placeholder with id "peer".
        m_connectedPeer = event.peer ? event.peer
                          : m_targetPeer
                              ? m_targetPeer
                              : NearbyPeer{QStringLiteral("peer"), QStringLiteral("Друг")};
        m_busy = false;
        m_status = m_inviting ? QStringLiteral("Соединение установлено. Отправляем приглашение…")
                              : QStringLiteral("Соединение установлено. Ожидаем приглашение…");
        Q_EMIT changed();
        // Both sides send hello; only the inviter follows with its terms, after InviteDelay.
        sendHello();
        if (m_inviting) {
            after(InviteDelay, [this] { sendInvitePayload(); });
        }
        return;
    case NearbyEventType::disconnected:
        // The whole session is reset and the radio restarted after RestartDelay; this is how the
        // lobby returns to searching after a decline or a cancel.
        m_connectedPeer.reset();
        m_targetPeer.reset();
        m_incomingInvite.reset();
        m_inviting = false;
        m_sentInvite.reset();
        m_busy = false;
        m_status = QStringLiteral("Соединение завершено. Возобновляем поиск…");
        Q_EMIT changed();
        after(RestartDelay, [this] { restartNearby(); });
        return;
    case NearbyEventType::message:
        // A message without payload becomes an empty object, which handleMessage() ignores for
        // lack of a type.
        handleMessage(event.payload.value_or(Json::object()));
        return;
    case NearbyEventType::error:
        showError(event.message.value_or(QStringLiteral("Ошибка связи")));
        return;
    case NearbyEventType::status:
        // Transport status text is shown only while idle, like the peer-found hint.
        if (event.message && !m_connectedPeer && !m_inviting) {
            m_status = *event.message;
            Q_EMIT changed();
        }
        return;
    }
}

void LobbyScreenState::handleMessage(const Json& payload) {
    // Anything that is not an object with a string type is ignored.
    if (!payload.is_object()) {
        return;
    }
    const auto type = payload.find("type");
    if (type == payload.end() || !type->is_string()) {
        return;
    }
    if (*type == "invite") {
        // While this device is inviting, an incoming invite is dropped and the outgoing one stays.
        if (m_inviting) {
            return;
        }
        try {
            // readTerms() throws before the assignment, so a malformed invite leaves any earlier
            // one in place.
            m_incomingInvite = readTerms(payload, "inviterRating");
        } catch (const std::exception&) {
            return;
        }
        m_busy = false;
        m_status = QStringLiteral("Новое приглашение от ") +
                   (m_connectedPeer ? m_connectedPeer->name : QStringLiteral("друга"));
        Q_EMIT changed();
    } else if (*type == "invite_accept") {
        // An acceptance counts only once this device has actually sent terms.
        if (!m_inviting || !m_sentInvite) {
            return;
        }
        std::optional<InviteTerms> accepted;
        try {
            accepted = readTerms(payload, "receiverRating");
        } catch (const std::exception&) {
            return;
        }
        // The inviter plays the terms it sent and learns the receiver's rating: an acceptance
        // that names another mode, side or rating mode cannot change this device's game.
        const InviteTerms sent = *m_sentInvite;
        launchGame(sent.mode, sent.inviterSide, accepted->rating, sent.rated);
    } else if (*type == "invite_decline") {
        // The disconnect leads to a disconnected event, which resets the session and restarts the
        // search.
        m_host.showNotice(QStringLiteral("Друг отклонил приглашение"), NoticeDuration);
        disconnectSession();
    }
}

QCoro::Task<> LobbyScreenState::disconnectSession() {
    QPointer self(this);
    try {
        co_await m_transport.disconnect();
    } catch (const PlatformError& e) {
        if (self) {
            showError(messageOr(e, QStringLiteral("Ошибка связи")));
        }
    }
}

// Serves both cancelling one's own invitation and declining an incoming one: the decline message
// is sent if it can be, then the link is closed as long as the state still exists.
QCoro::Task<> LobbyScreenState::declineAndDisconnect() {
    QPointer self(this);
    try {
        Json message = decline();
        co_await m_transport.send(std::move(message));
    } catch (const std::exception&) {
        // The other lobby learns of it from the disconnection as well.
    }
    if (self) {
        co_await disconnectSession();
    }
}

QCoro::Task<> LobbyScreenState::sendHello() {
    QPointer self(this);
    try {
        Json message = hello(profile());
        co_await m_transport.send(std::move(message));
    } catch (const PlatformError& e) {
        if (self) {
            showError(messageOr(e, QStringLiteral("Не удалось подтвердить соединение")));
        }
    }
}

Side LobbyScreenState::resolveMySide() const {
    switch (m_colorChoice) {
    case ColorChoice::white:
        return Side::white;
    case ColorChoice::black:
        return Side::black;
    case ColorChoice::random:
        break;
    }
    // Random takes the lowest bit of a system random number: 1 gives white, 0 black. It is
    // resolved when the terms are sent, so the inviter's side is fixed in m_sentInvite.
    return QRandomGenerator::system()->generate() & 1U ? Side::white : Side::black;
}

QCoro::Task<> LobbyScreenState::sendInvitePayload() {
    // The InviteDelay may outlive the connection or the invitation, so nothing is sent unless both
    // are still there and no game started.
    if (!m_inviting || !m_connectedPeer || m_launched) {
        co_return;
    }
    QPointer self(this);
    const Side side = resolveMySide();
    QString failure;
    try {
        // Set before the await, so an acceptance arriving while the send is still pending is
        // already matched to these terms.
        m_sentInvite = InviteTerms{m_mode, side, profile().rating(), m_rated};
        Json message = invitation(m_mode, side, m_sentInvite->rating, m_rated);
        co_await m_transport.send(std::move(message));
    } catch (const PlatformError& e) {
        failure = messageOr(e, QStringLiteral("Не удалось отправить приглашение"));
    }
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        // Cleared on failure, so a late acceptance is ignored.
        m_sentInvite.reset();
        showError(failure);
        co_return;
    }
    m_busy = false;
    // The peer may have gone while the invitation was on its way.
    const QString name = m_connectedPeer ? m_connectedPeer->name : QStringLiteral("Друг");
    m_status = QStringLiteral("Приглашение отправлено ") + name + QStringLiteral(". Ждём ответа…");
    Q_EMIT changed();
}

void LobbyScreenState::setNickname(const QString& text) {
    if (text != m_nickname) {
        m_nickname = text;
        Q_EMIT changed();
    }
}

void LobbyScreenState::setColorChoice(ColorChoice choice) {
    // The terms are locked once a peer is connected, since they may already have been sent.
    if (!m_connectedPeer && choice != m_colorChoice) {
        m_colorChoice = choice;
        Q_EMIT changed();
    }
}

void LobbyScreenState::setRated(bool rated) {
    if (!m_connectedPeer && rated != m_rated) {
        m_rated = rated;
        Q_EMIT changed();
    }
}

QCoro::Task<> LobbyScreenState::invite(NearbyPeer peer) {
    // Only one connection attempt at a time, and none while connected.
    if (m_busy || m_connectedPeer) {
        co_return;
    }
    QPointer self(this);
    m_busy = true;
    m_inviting = true;
    m_sentInvite.reset();
    // The invitation itself goes out from handleEvent() once the connected event arrives; the
    // target fills in the connected peer if that event names none.
    m_targetPeer = peer;
    m_status = QStringLiteral("Подключаемся к ") + peer.name + QStringLiteral("…");
    Q_EMIT changed();
    try {
        co_await m_transport.connect(peer.id);
    } catch (const PlatformError& e) {
        if (self) {
            showError(messageOr(e, QStringLiteral("Не удалось отправить приглашение")));
        }
    }
}

QCoro::Task<> LobbyScreenState::cancelOutgoingInvite() {
    co_await declineAndDisconnect();
}

QCoro::Task<> LobbyScreenState::declineIncomingInvite() {
    co_await declineAndDisconnect();
}

QCoro::Task<> LobbyScreenState::acceptIncomingInvite() {
    // Both an invitation and a live connection are needed; otherwise the click does nothing.
    if (!m_incomingInvite || !m_connectedPeer) {
        co_return;
    }
    QPointer self(this);
    const InviteTerms invite = *m_incomingInvite;
    m_busy = true;
    m_status = QStringLiteral("Запускаем партию…");
    Q_EMIT changed();
    QString failure;
    try {
        Json message =
            acceptance(invite.mode, invite.inviterSide, profile().rating(), invite.rated);
        co_await m_transport.send(std::move(message));
        if (!self) {
            co_return;
        }
        // The receiver plays the side opposite the inviter's and against the inviter's rating: an
        // invite with inviterSide white starts this device as black.
        co_await launchGame(invite.mode, opposite(invite.inviterSide), invite.rating, invite.rated);
    } catch (const PlatformError& e) {
        failure = messageOr(e, QStringLiteral("Не удалось принять приглашение"));
    }
    if (self && !failure.isEmpty()) {
        showError(failure);
    }
}

QCoro::Task<> LobbyScreenState::launchGame(GameMode mode, Side playerSide, int opponentRating,
                                           bool rated) {
    // m_launched makes a second launch, e.g. from a repeated acceptance, a no-op.
    if (m_launched) {
        co_return;
    }
    QPointer self(this);
    m_launched = true;
    m_hintTimer.reset();
    // From here on the game screen alone receives the transport's events.
    disconnect(m_subscription);
    disconnect(m_subscriptionErrors);
    const QString opponentName = m_connectedPeer ? m_connectedPeer->name : QStringLiteral("Друг");
    // The game peer's id is remembered so watchGameLink() can tell its events from other peers'.
    if (m_connectedPeer) {
        m_gamePeerId = m_connectedPeer->id;
        m_gameLinkWatch = connect(&m_transport.events(), &NearbyEventStream::received, this,
                                  &LobbyScreenState::watchGameLink);
    }
    // A local reference, because the disconnect after the game must still work if this state has
    // been destroyed meanwhile.
    NearbyTransport& transport = m_transport;
    // Named first: g++ 12 mishandles a braced temporary inside co_await.
    GameInputs inputs{std::move(mode), opponentName, playerSide, transport, opponentRating, rated};
    co_await m_host.playGame(std::move(inputs));
    if (self) {
        disconnect(m_gameLinkWatch);
    }
    // The game screen never disconnects; its opener does, also when the lobby has gone. Best
    // effort: the lobby closes after the game either way.
    try {
        co_await transport.disconnect();
    } catch (const std::exception&) {
    }
    if (self) {
        // Closing the lobby after the game is left to the host; the screen's closeScreen() does
        // it.
        m_host.closeLobby();
    }
}

void LobbyScreenState::watchGameLink(const NearbyEvent& event) {
    // Example: disconnected sets the link lost; a later peerFound with the game peer's id calls
    // rejoinGame(); the connected event for that id clears the lost flag again, while a connection
    // to any other peer keeps it set.
    const bool gamePeer = event.peer && event.peer->id == m_gamePeerId;
    switch (event.type) {
    case NearbyEventType::disconnected:
        m_gameLinkLost = true;
        return;
    case NearbyEventType::connected:
        m_gameLinkLost = !gamePeer;
        return;
    case NearbyEventType::peerFound:
        if (m_gameLinkLost && gamePeer) {
            rejoinGame(m_gamePeerId);
        }
        return;
    default:
        return;
    }
}

QCoro::Task<> LobbyScreenState::rejoinGame(QString peerId) {
    // Errors are swallowed here, since a later peerFound starts another try.
    try {
        co_await m_transport.connect(std::move(peerId));
    } catch (const std::exception&) {
        // Gone again: the next time it is found, the lobby tries once more.
    }
}

QCoro::Task<> LobbyScreenState::showDiagnostics() {
    QPointer self(this);
    Json entries;
    try {
        // The sheet opens only after the diagnostics arrive; a platform failure shows an error
        // instead.
        entries = co_await m_transport.diagnostics();
    } catch (const PlatformError& e) {
        if (self) {
            showError(messageOr(e, QStringLiteral("Не удалось получить диагностику Bluetooth")));
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    const bool openSettings = co_await m_host.showDiagnostics(std::move(entries));
    // The settings open only on an explicit true from the sheet and only if the state still
    // exists.
    if (self && openSettings) {
        co_await openSystemSettings();
    }
}

QCoro::Task<> LobbyScreenState::openSystemSettings() {
    QPointer self(this);
    try {
        co_await m_transport.openSettings();
    } catch (const PlatformError&) {
        if (self) {
            m_host.showNotice(
                QStringLiteral("Откройте настройки Tarvelin вручную и разрешите Bluetooth."),
                NoticeDuration);
        }
    }
}

QList<NearbyPeer> LobbyScreenState::matchingPeers() const {
    // Matching is exact after trimming and lowering case: " Anna " finds a peer named "anna" but
    // not "Annа B"; peers sharing a name all match.
    const QString wanted = m_nickname.trimmed().toLower();
    QList<NearbyPeer> found;
    // Fewer than two characters after trimming match nobody, so names stay hidden until a nickname
    // is really typed.
    if (wanted.size() < 2) {
        return found;
    }
    for (const NearbyPeer& peer : m_peers) {
        if (peer.name.trimmed().toLower() == wanted) {
            found.append(peer);
        }
    }
    return found;
}

QString LobbyScreenState::incomingModeTitle() const {
    // The mode title of the invitation if one is pending, else this lobby's own mode.
    return m_incomingInvite ? m_incomingInvite->mode.title : m_mode.title;
}

} // namespace tarvelin
