#include "app/features/online/online_lobby_screen_state.h"

#include "app/core/services/app_controller.h"
#include "app/core/services/rating.h"
#include "platform/base/errors.h"
#include "platform/ui/ui_timers.h"

#include <QPointer>
#include <QRandomGenerator>
#include <utility>
#include <vector>

namespace tarvelin {

namespace {

const QString ConnectingText = QStringLiteral("Подключаемся к серверу Tarvelin…");
const QString NotConfiguredText = QStringLiteral("Укажите адрес сервера в настройках.");
const QString ConnectedText = QStringLiteral("Сервер подключён. Введите точный ник друга.");
const QString RestoredText = QStringLiteral("Связь с сервером восстановлена.");
const QString IncompleteGameText = QStringLiteral("Сервер вернул неполные данные партии.");

// A text member that may be absent or null; any other type throws FormatError.
std::optional<QString> optionalText(const Json& data, std::string_view key) {
    if (json::isAbsent(data, key))
        return std::nullopt;
    return QString::fromStdString(json::readString(data, key));
}

bool isObjectMember(const Json& data, std::string_view key) {
    const auto it = data.find(key);
    return it != data.end() && it->is_object();
}

} // namespace

OnlineLobbyScreenState::OnlineLobbyScreenState(GameMode mode, AppController& app,
                                               std::shared_ptr<UiTimers> timers,
                                               OnlineLobbyHost& host, QObject* parent)
    : QObject(parent)
    , m_mode(std::move(mode))
    , m_app(app)
    , m_timers(std::move(timers))
    , m_host(host)
    , m_status(ConnectingText) {}

// Closing the service ends the requests in flight, and the steps behind them run at once,
// while this object still exists: the screen going away hears nothing more of them.
OnlineLobbyScreenState::~OnlineLobbyScreenState() {
    m_timer.reset();
    blockSignals(true);
    if (m_service)
        m_service->close();
}

const PlayerProfile& OnlineLobbyScreenState::profile() const {
    // The lobby opens only from the home screen, which exists only with a profile.
    return *m_app.profile();
}

void OnlineLobbyScreenState::setStatus(const QString& status) {
    m_status = status;
    Q_EMIT changed();
}

QCoro::Task<> OnlineLobbyScreenState::connectToServer() {
    QPointer self(this);
    m_timer.reset();
    if (m_service)
        m_service->close();
    m_service = std::make_shared<OnlineService>(m_app.settings().serverUrl, m_timers);
    if (!m_service->isConfigured()) {
        m_busy = false;
        m_connected = false;
        setStatus(NotConfiguredText);
        co_return;
    }
    m_busy = true;
    m_connected = false;
    setStatus(QStringLiteral("Проверяем сервер ") + m_service->baseUrl() + u"…"_qs);

    const std::shared_ptr<OnlineService> service = m_service;
    try {
        co_await service->registerPlayer(profile());
        // A later attempt has replaced this one and speaks for itself.
        if (!self || service != m_service)
            co_return;
        m_busy = false;
        m_connected = true;
        setStatus(ConnectedText);
        scheduleTick();
        poll();
    } catch (const std::exception& e) {
        if (!self || service != m_service)
            co_return;
        m_busy = false;
        m_connected = false;
        setStatus(friendlyError(e));
    }
}

// The tick reschedules itself first: nothing after poll() touches the call.
void OnlineLobbyScreenState::scheduleTick() {
    m_timer = m_timers->schedule(PollPeriod, [this] {
        scheduleTick();
        poll();
    });
}

QCoro::Task<> OnlineLobbyScreenState::poll() {
    if (m_polling || m_inGame || !m_service)
        co_return;
    QPointer self(this);
    m_polling = true;
    const std::shared_ptr<OnlineService> service = m_service;
    try {
        const std::vector<OnlineLobbyEvent> events =
            co_await service->pollLobbyEvents(m_lastSeq, profile().id());
        if (!self)
            co_return;
        for (const OnlineLobbyEvent& event : events) {
            // The cursor passes an entry before it is handled: one that fails is not fetched
            // again.
            m_lastSeq = std::max(m_lastSeq, event.seq);
            co_await handleLobbyEvent(event);
            if (!self)
                co_return;
        }
        // After a game inside this poll the lobby has connected anew, and the outcome of that
        // connection stands: this poll's success says nothing about it.
        if (!m_connected && service == m_service) {
            m_connected = true;
            setStatus(RestoredText);
        }
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        if (m_connected) {
            m_connected = false;
            setStatus(friendlyError(e));
        }
    }
    m_polling = false;
}

QCoro::Task<> OnlineLobbyScreenState::handleLobbyEvent(OnlineLobbyEvent event) {
    const Json& data = event.data;
    if (event.type == u"invite"_qs) {
        m_incomingInvite = readInvite(data);
        setStatus(QStringLiteral("Пришло приглашение в партию."));
    } else if (event.type == u"invite_cancelled"_qs) {
        const std::optional<QString> inviteId = optionalText(data, "inviteId");
        if (m_incomingInvite && m_incomingInvite->inviteId == inviteId) {
            m_incomingInvite.reset();
            setStatus(QStringLiteral("Приглашение отменено отправителем."));
        }
    } else if (event.type == u"invite_declined"_qs) {
        m_outgoingInviteId.reset();
        m_busy = false;
        setStatus(QStringLiteral("Друг отклонил приглашение."));
    } else if (event.type == u"game_ready"_qs) {
        co_await openReadyGame(data);
    }
}

OnlineLobbyScreenState::IncomingInvite OnlineLobbyScreenState::readInvite(const Json& data) const {
    IncomingInvite invite;
    invite.inviteId = optionalText(data, "inviteId");
    invite.fromName = QStringLiteral("Друг");
    if (!json::isAbsent(data, "from")) {
        const Json& from = json::readObject(data, "from");
        invite.fromName = optionalText(from, "name").value_or(invite.fromName);
    }
    invite.modeTitle = m_mode.title;
    if (isObjectMember(data, "mode")) {
        try {
            invite.modeTitle = GameMode::fromJson(data.at("mode")).title;
        } catch (const FormatError&) {
            // An unreadable mode is shown as the lobby's own.
        }
    }
    invite.rated = json::readBoolOr(data, "rated", false);
    return invite;
}

QCoro::Task<> OnlineLobbyScreenState::openReadyGame(Json data) {
    if (m_inGame || !m_service)
        co_return;
    QPointer self(this);
    if (json::isAbsent(data, "gameId") || json::isAbsent(data, "whiteId") ||
        !isObjectMember(data, "mode") || !isObjectMember(data, "opponent")) {
        setStatus(IncompleteGameText);
        co_return;
    }
    // Everything is read before anything changes: a member of another type fails the poll.
    const QString gameId = QString::fromStdString(json::readString(data, "gameId"));
    const QString whiteId = QString::fromStdString(json::readString(data, "whiteId"));
    const OnlineUser opponent = OnlineUser::fromJson(data.at("opponent"));
    const GameMode mode = GameMode::fromJson(data.at("mode"));
    const bool rated = json::readBoolOr(data, "rated", true);
    const Side side = whiteId == profile().id() ? Side::white : Side::black;

    // The game keeps its service and transport even if the lobby goes meanwhile.
    const std::shared_ptr<OnlineService> service = m_service;
    const auto transport = std::make_unique<OnlineGameTransport>(
        gameId, opponent.name, profile().id(), *service, m_timers);
    OnlineLobbyHost& host = m_host;
    m_inGame = true;
    m_timer.reset();
    m_outgoingInviteId.reset();
    m_incomingInvite.reset();
    Q_EMIT changed();
    transport->start();
    // Named rather than a temporary of the co_await: g++ 12 destroys such a temporary twice.
    GameInputs inputs{mode, opponent.name, side, *transport, boundedRating(opponent.rating), rated};
    co_await host.playGame(std::move(inputs));
    // The leave notice goes out whether or not the lobby is still there.
    co_await transport->disconnect();
    if (!self)
        co_return;
    m_inGame = false;
    co_await connectToServer();
}

QCoro::Task<> OnlineLobbyScreenState::searchExact() {
    QPointer self(this);
    const QString nickname = m_nickname.trimmed();
    // Nicknames have at least 2 UTF-16 code units: nothing shorter can match.
    if (nickname.size() < 2) {
        m_host.showMessage(QStringLiteral("Введите ник полностью"));
        co_return;
    }
    if (!m_service)
        co_return;
    const std::shared_ptr<OnlineService> service = m_service;
    m_busy = true;
    m_foundUser.reset();
    setStatus(QStringLiteral("Ищем точное совпадение…"));
    try {
        const std::optional<OnlineUser> user = co_await service->findExact(nickname);
        if (!self)
            co_return;
        m_busy = false;
        // The server holds one player per nickname: a user under this player's own name is this
        // player, also when the server shows others only a public id.
        if (user && (user->id == profile().id() || user->name == profile().name())) {
            setStatus(QStringLiteral("Это ваш собственный профиль."));
        } else if (!user) {
            setStatus(QStringLiteral("Пользователь с таким точным ником не найден."));
        } else {
            m_foundUser = user;
            setStatus(QStringLiteral("Профиль найден. Статус онлайн не показывается."));
        }
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        m_busy = false;
        m_connected = false;
        setStatus(friendlyError(e));
    }
}

QString OnlineLobbyScreenState::resolvedInviterSide() const {
    switch (m_colorChoice) {
    case OnlineColorChoice::white:
        return QStringLiteral("white");
    case OnlineColorChoice::black:
        return QStringLiteral("black");
    case OnlineColorChoice::random:
        break;
    }
    return QRandomGenerator::system()->generate() & 1U ? QStringLiteral("white")
                                                       : QStringLiteral("black");
}

QCoro::Task<> OnlineLobbyScreenState::sendInvite() {
    if (!m_service || !m_foundUser || m_outgoingInviteId)
        co_return;
    QPointer self(this);
    const std::shared_ptr<OnlineService> service = m_service;
    const OnlineUser user = *m_foundUser;
    m_busy = true;
    setStatus(QStringLiteral("Отправляем приглашение ") + user.name + u"…"_qs);
    try {
        const QString side = resolvedInviterSide();
        const QString inviteId =
            co_await service->sendInvite(profile(), side, m_mode, m_rated, user);
        if (!self)
            co_return;
        m_busy = false;
        m_outgoingInviteId = inviteId;
        setStatus(QStringLiteral("Приглашение отправлено. Ждём ответа."));
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        m_busy = false;
        setStatus(friendlyError(e));
    }
}

QCoro::Task<> OnlineLobbyScreenState::cancelOutgoing() {
    if (!m_service || !m_outgoingInviteId)
        co_return;
    QPointer self(this);
    const std::shared_ptr<OnlineService> service = m_service;
    try {
        co_await service->cancelInvite(*m_outgoingInviteId, profile().id());
    } catch (const std::exception&) {
        // The invitation is dropped here all the same.
    }
    if (!self)
        co_return;
    m_outgoingInviteId.reset();
    setStatus(QStringLiteral("Приглашение отменено."));
}

QCoro::Task<> OnlineLobbyScreenState::respondIncoming(bool accept) {
    if (!m_service || !m_incomingInvite || !m_incomingInvite->inviteId)
        co_return;
    QPointer self(this);
    const std::shared_ptr<OnlineService> service = m_service;
    const QString inviteId = *m_incomingInvite->inviteId;
    m_busy = true;
    setStatus(accept ? QStringLiteral("Принимаем приглашение…")
                     : QStringLiteral("Отклоняем приглашение…"));
    try {
        co_await service->respondInvite(accept, inviteId, profile().id());
        if (!self)
            co_return;
        m_incomingInvite.reset();
        m_busy = false;
        // An accepted invitation opens its game when "game_ready" comes through the feed.
        setStatus(accept ? QStringLiteral("Создаём партию…")
                         : QStringLiteral("Приглашение отклонено."));
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        m_busy = false;
        setStatus(friendlyError(e));
    }
}

void OnlineLobbyScreenState::setNickname(const QString& text) {
    m_nickname = text;
    if (m_foundUser) {
        m_foundUser.reset();
        Q_EMIT changed();
    }
}

void OnlineLobbyScreenState::setColorChoice(OnlineColorChoice choice) {
    if (m_outgoingInviteId || choice == m_colorChoice)
        return;
    m_colorChoice = choice;
    Q_EMIT changed();
}

void OnlineLobbyScreenState::setRated(bool rated) {
    if (m_outgoingInviteId || rated == m_rated)
        return;
    m_rated = rated;
    Q_EMIT changed();
}

// What follows the first ": " of the error's text form: the message, and for a server error
// also its address.
QString OnlineLobbyScreenState::friendlyError(const std::exception& error) {
    const auto* known = dynamic_cast<const Error*>(&error);
    const QString text = QString::fromStdString(known ? known->describe() : error.what());
    const qsizetype at = text.indexOf(u": "_qs);
    return at < 0 ? text : text.mid(at + 2);
}

} // namespace tarvelin
