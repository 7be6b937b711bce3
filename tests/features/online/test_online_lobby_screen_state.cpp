/*
 * Tests OnlineLobbyScreenState against a LocalGameServer on a local port, with a ManualClock and
 * ManualUiTimers so that a poll only starts when a test advances the timers. init() gives each
 * test function and each data row a fresh server, timer set and Lobby, which is an App with a
 * profile plus the state over a FakeHost. cleanup() drops the lobby before the server. The helpers
 * script the server's events reply, advance one poll period and wait until the request count has
 * grown and the poll has finished, then put an empty feed back. Tests then check the state's
 * flags, its status text, the "after" cursor it asks with and the JSON bodies the server recorded.
 */
#include "app/app_engine.h"
#include "app/core/models/app_settings.h"
#include "app/core/services/app_controller.h"
#include "app/features/online/online_lobby_screen_state.h"
#include "features/online/online_test_support.h"
#include "platform/base/clock.h"
#include "platform/ui/ui_timers.h"

#include <QCoroSignal>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <limits>
#include <memory>
#include <vector>

using namespace tarvelin;
using namespace tarvelin::test;
using namespace std::chrono_literals;

// The scripted reply is a QTest data column type, and QFETCH needs it declared as a metatype.
Q_DECLARE_METATYPE(LocalGameServer::ScriptedReply)

namespace {

// The status texts below are compared exactly with status(), so any change of wording in the state
// must be made here as well.
const QString ConnectedText = QStringLiteral("Сервер подключён. Введите точный ник друга.");
const QString RestoredText = QStringLiteral("Связь с сервером восстановлена.");
const QString NotConfiguredText = QStringLiteral("Укажите адрес сервера в настройках.");
const QString IncompleteText = QStringLiteral("Сервер вернул неполные данные партии.");
const QString InviteText = QStringLiteral("Пришло приглашение в партию.");
// The state shows this text when the server cannot be reached or drops the connection; in the
// failure tests it is followed by ", uri = " and the requested URL.
const QString UnreachableText =
    QStringLiteral("Сервер Tarvelin недоступен. Проверьте адрес и запущен ли сервер.");
// One poll period: advancing the manual timers by exactly this much starts the next planned poll,
// and connectRegistersAndPolls checks that 1ms less starts nothing.
constexpr auto Tick = OnlineLobbyScreenState::PollPeriod;

// The screen's part: notices are recorded, a game "runs" until closeGame() is emitted.
class FakeHost final : public QObject, public OnlineLobbyHost {
    Q_OBJECT
public:
    // Notices are kept in order, so a test can count repeats, as tooShortNicknameSendsNothing does
    // with two.
    void showMessage(QString text) override { messages.append(text); }

    // The task suspends until closeGame is emitted, and the lobby's poll that fetched the game
    // awaits it, so polling() stays true for as long as the game is open.
    QCoro::Task<> playGame(GameInputs inputs) override {
        // Field order matches the games comment and the QStringList rows in readyGameOpens_data:
        // the side is written as white or black, and the rating as a decimal number.
        games.append(QStringList{inputs.mode.title, inputs.opponentName,
                                 inputs.playerSide == Side::white ? u"white"_qs : u"black"_qs,
                                 QString::number(inputs.opponentRating),
                                 inputs.rated ? u"rated"_qs : u"friendly"_qs});
        // The coroutine resumes on the first closeGame emitted after this point, so the test
        // decides when the game ends.
        co_await qCoro(this, &FakeHost::closeGame);
    }

    QStringList messages;
    // Per game: mode title, opponent, local side, opponent rating, rated or friendly.
    QList<QStringList> games;

Q_SIGNALS:
    void closeGame();
};

// One App with a profile whose settings name `serverUrl`, and a lobby state over it.
class Lobby {
public:
    // The steps run in order: start the engine, create the profile, write serverUrl into its
    // settings, and only then build the state, so the state's controller already holds both the
    // profile and the address.
    Lobby(ManualClock& clock, std::shared_ptr<ManualUiTimers> timers, const QString& serverUrl,
          const QString& name = QStringLiteral("Морвика"), GameMode mode = blitzMode())
        : m_engine(m_dir.path(), clock) {
        await(m_engine.start());
        await(controller().createOrRenameProfile(name));
        AppSettings settings = controller().settings();
        settings.serverUrl = serverUrl;
        await(controller().updateSettings(settings));
        // The state gets the shared timers and a reference to host; host is declared before state,
        // so it is destroyed after it.
        state = std::make_unique<OnlineLobbyScreenState>(std::move(mode), controller(),
                                                         std::move(timers), host);
    }

    AppController& controller() { return m_engine.controller(); }
    // Valid only once the constructor has created the profile; requests are expected to carry this
    // id as playerId.
    QString playerId() { return controller().profile()->id(); }

private:
    // Declared before m_engine so the directory exists when the engine is built from its path and
    // is removed only after the engine is gone.
    QTemporaryDir m_dir;
    AppEngine m_engine;

public:
    FakeHost host;
    std::unique_ptr<OnlineLobbyScreenState> state;
};

// The values an invitation row expects the state to show, compared field by field with
// OnlineLobbyScreenState::IncomingInvite.
struct InviteView {
    QString fromName;
    QString modeTitle;
    bool rated;
};

} // namespace

// These types are QTest data columns too, and QFETCH needs each of them declared as a metatype.
Q_DECLARE_METATYPE(InviteView)
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(std::optional<int>)

class TestOnlineLobbyScreenState : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalGameServer> m_server;
    // Shared by every Lobby a test builds, so a single advance starts the due polls of all lobbies
    // at once, as declinedInvitation relies on.
    std::shared_ptr<ManualUiTimers> m_timers;
    // Each engine holds this clock by reference, so it must outlive every lobby; m_lobby is
    // declared after it and is destroyed first.
    ManualClock m_clock;
    std::unique_ptr<Lobby> m_lobby;

    // Dereferences the lobby's state, so tests must not call it after resetting that state.
    OnlineLobbyScreenState& state() { return *m_lobby->state; }

    // Each lobby gets its own temporary directory and engine, but all of them share the test's
    // clock and timers.
    std::unique_ptr<Lobby> makeLobby(const QString& serverUrl,
                                     const QString& name = QStringLiteral("Морвика")) {
        return std::make_unique<Lobby>(m_clock, m_timers, serverUrl, name);
    }

    // Connects and waits for the first poll to finish.
    bool connectLobby(Lobby& lobby) {
        // qWaitFor processes events until the condition holds or its timeout runs out, and returns
        // false on timeout so callers can QVERIFY the result.
        lobby.state->connectToServer();
        return QTest::qWaitFor(
            [&lobby] { return lobby.state->connected() && !lobby.state->polling(); });
    }

    // The next poll gets `reply`; the polls after it get an empty feed.
    bool pollWith(Lobby& lobby, const LocalGameServer::ScriptedReply& reply) {
        // The script applies to the next events request only if it is set before the timer fires,
        // which is why it comes before the advance.
        m_server->script(EventsPath, reply);
        const std::size_t before = countTo(*m_server, EventsPath);
        m_timers->advance(Tick);
        // Waiting for the count alone is not enough, because the request reaches the server before
        // the lobby has read the reply; !polling() marks the reply as handled.
        const bool done = QTest::qWaitFor(
            [&] { return countTo(*m_server, EventsPath) > before && !lobby.state->polling(); });
        // Runs even after a timeout, so a later poll never sees this test's reply again.
        m_server->script(EventsPath, feedReply("[]"));
        return done;
    }

    // Shorthand for the test's own lobby, with entries being the JSON array of feed entries given
    // to feedReply.
    bool pollWith(const char* entries) { return pollWith(*m_lobby, feedReply(entries)); }

    // Lets the next poll fetch a game against "p-2" and waits until its screen has opened.
    bool openGame(Lobby& lobby) {
        // whiteId is "p-2", not the local player, so the local side of this game is black; the
        // entry's seq is 2.
        m_server->script(EventsPath,
                         feedReply(R"([{"seq":2,"type":"game_ready","data":{"gameId":"g-1",)"
                                   R"("whiteId":"p-2","mode":{"id":"b","title":"Б",)"
                                   R"("initialSeconds":60,"incrementSeconds":0,"subtitle":""},)"
                                   R"("opponent":{"id":"p-2","name":"Ладомир"}}}])"));
        const qsizetype games = lobby.host.games.size();
        m_timers->advance(Tick);
        // The wait is on host.games and not on polling(), because the poll stays running until the
        // game is closed.
        const bool opened = QTest::qWaitFor([&] { return lobby.host.games.size() > games; });
        m_server->script(EventsPath, feedReply("[]"));
        return opened;
    }

    // Lets one more poll run and tells the "after" it asked with.
    QString nextAfter(Lobby& lobby) {
        // Returns an empty string if the poll did not finish, so a QCOMPARE against an expected
        // cursor fails instead of reading an older request's "after".
        return pollWith(lobby, feedReply("[]")) ? lastAfter(*m_server) : QString();
    }

    // Waits until every request the lobby has made so far has reached the server: one more
    // poll is made after them on the same client and waited for.
    bool flushRequests() { return pollWith(*m_lobby, feedReply("[]")); }

private Q_SLOTS:
    // Runs before every test function and every data row, so no server scripts, timers or lobby
    // carry over between rows.
    void init() {
        m_server = std::make_unique<LocalGameServer>();
        // A QVERIFY failure here fails the test before it runs.
        QVERIFY(m_server->start());
        m_timers = std::make_shared<ManualUiTimers>();
        // The lobby is built but not connected, so opensBusyAndConnecting can check that nothing
        // was sent yet.
        m_lobby = makeLobby(m_server->address());
    }

    // The lobby goes first, so its client stops while the server it talks to is still alive.
    void cleanup() {
        m_lobby.reset();
        m_server.reset();
    }

    // Before connectToServer the state is busy and not connected, rated is on, the side is random,
    // and no request has been made.
    void opensBusyAndConnecting() {
        QVERIFY(state().busy());
        QVERIFY(!state().connected());
        QCOMPARE(state().status(), QStringLiteral("Подключаемся к серверу Tarvelin…"));
        QVERIFY(state().rated());
        QCOMPARE(state().colorChoice(), OnlineColorChoice::random);
        QVERIFY(m_server->requests().empty());
    }

    void connectRegistersAndPolls() {
        // The address is padded with spaces and trailing slashes; the status at 184 and the
        // requests that reach the server show it is used without them.
        m_lobby = makeLobby(u"  "_qs + m_server->address() + u"///  "_qs);
        // The held registration never reaches the server's players: it knows this one already.
        registerRemotePlayer(m_server->address(), m_lobby->playerId(), u"Морвика"_qs);
        // The lobby's registration is held, so the count of 2 at 185 is the registerRemotePlayer
        // call plus the lobby's own, and the zero events count shows that no poll starts before
        // registration answers.
        m_server->script(RegisterPath, {200, "{}", LocalGameServer::Delivery::hold});
        state().connectToServer();
        QVERIFY(state().busy());
        QCOMPARE(state().status(), u"Проверяем сервер "_qs + m_server->address() + u"…"_qs);
        QTRY_COMPARE(countTo(*m_server, RegisterPath), std::size_t(2));
        QCOMPARE(countTo(*m_server, EventsPath), std::size_t(0));

        // Releasing the held reply completes registration, and only then does connected() become
        // true.
        m_server->releaseHeld();
        QTRY_VERIFY(state().connected());
        QVERIFY(!state().busy());
        QCOMPARE(state().status(), ConnectedText);
        const Json body = bodiesTo(*m_server, RegisterPath).back();
        QCOMPARE(textOf(body, "playerId"), m_lobby->playerId());
        QCOMPARE(textOf(body, "nickname"), QStringLiteral("Морвика"));

        // The first poll goes out at once, the next one a period later.
        m_server->clearScripts();
        QTRY_COMPARE(countTo(*m_server, EventsPath), std::size_t(1));
        QCOMPARE(lastAfter(*m_server), QStringLiteral("0"));
        QCOMPARE(m_server->requestsTo(EventsPath)[0].queryValue(QStringLiteral("playerId")),
                 m_lobby->playerId());
        // The wait for the first poll to end comes first, since the period is counted from then;
        // 1ms short of a Tick must not start a poll, while the last 1ms must.
        QTRY_VERIFY(!state().polling());
        m_timers->advance(Tick - 1ms);
        QVERIFY(!state().polling());
        m_timers->advance(1ms);
        QTRY_COMPARE(countTo(*m_server, EventsPath), std::size_t(2));
    }

    // Each row is an address the state treats as not configured: an upper-case scheme, a scheme
    // with no host, an empty address, and a scheme other than http or https.
    void unconfiguredAddressSendsNothing_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("scheme in capitals") << QStringLiteral("HTTP://127.0.0.1:8787");
        QTest::newRow("scheme only") << QStringLiteral("https://");
        QTest::newRow("empty") << QString();
        QTest::newRow("another scheme") << QStringLiteral("ftp://127.0.0.1:8787");
    }

    void unconfiguredAddressSendsNothing() {
        QFETCH(QString, address);
        m_lobby = makeLobby(address);
        state().connectToServer();
        QVERIFY(!state().busy());
        QVERIFY(!state().connected());
        QCOMPARE(state().status(), NotConfiguredText);
        // No pending timer means that no poll was planned.
        QCOMPARE(m_timers->pendingCount(), 0);

        // A search there fails without a request and marks the lobby not connected.
        state().setNickname(QStringLiteral("Ладомир"));
        state().searchExact();
        // The search reports the missing address in its own wording, which differs from
        // NotConfiguredText.
        QTRY_COMPARE(state().status(), QStringLiteral("Адрес сервера не настроен"));
        QVERIFY(!state().busy());
        QVERIFY(m_server->requests().empty());
    }

    // The rows show where the status text comes from: the reply's "error" field, a text built from
    // the HTTP code when there is no body, or UnreachableText when the connection drops.
    void failedRegistrationStopsTheLobby_data() {
        QTest::addColumn<LocalGameServer::ScriptedReply>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("error text") << LocalGameServer::ScriptedReply{503, R"({"error":"Занято"})"}
                                    << QStringLiteral("Занято");
        QTest::newRow("no error text")
            << LocalGameServer::ScriptedReply{500, {}} << QStringLiteral("Ошибка сервера 500");
        QTest::newRow("connection dropped")
            << LocalGameServer::ScriptedReply{200, {}, LocalGameServer::Delivery::dropConnection}
            << UnreachableText;
    }

    void failedRegistrationStopsTheLobby() {
        QFETCH(LocalGameServer::ScriptedReply, reply);
        QFETCH(QString, message);
        m_server->script(RegisterPath, reply);
        state().connectToServer();
        QTRY_VERIFY(!state().busy());
        QVERIFY(!state().connected());
        // Every failure status gets ", uri = " and the full URL of the failed request appended.
        QCOMPARE(state().status(), message + u", uri = "_qs + m_server->address() + RegisterPath);

        // No polling runs until the next attempt (no timer is left to start one), which
        // succeeds and polls.
        QCOMPARE(m_timers->pendingCount(), 0);
        m_server->clearScripts();
        // Once the scripts are cleared the second attempt succeeds, and exactly one events request
        // shows that its first poll went out at once.
        QVERIFY(connectLobby(*m_lobby));
        QCOMPARE(state().status(), ConnectedText);
        QCOMPARE(countTo(*m_server, EventsPath), std::size_t(1));
    }

    void unreachableServerShowsItsAddress() {
        const QString address = m_server->address();
        // The server is destroyed before connecting, so its address refuses the connection; a new
        // server is made so that cleanup has one to reset.
        m_server.reset();
        state().connectToServer();
        QTRY_VERIFY(!state().busy());
        QCOMPARE(state().status(), UnreachableText + u", uri = "_qs + address + RegisterPath);
        m_server = std::make_unique<LocalGameServer>();
    }

    void pollFailureAndRecovery() {
        QVERIFY(connectLobby(*m_lobby));
        // The first failed poll marks the lobby not connected and shows the error with the poll's
        // full URL, including playerId and after=0.
        QVERIFY(pollWith(*m_lobby, {500, R"({"error":"Сбой базы"})"}));
        QVERIFY(!state().connected());
        const QString failure = u"Сбой базы, uri = "_qs + m_server->address() + EventsPath +
                                u"?playerId="_qs + m_lobby->playerId() + u"&after=0"_qs;
        QCOMPARE(state().status(), failure);

        // Further failures change nothing on screen; polling goes on.
        QVERIFY(pollWith(*m_lobby, {502, R"({"error":"Другой сбой"})"}));
        QCOMPARE(state().status(), failure);
        QVERIFY(!state().connected());

        // A successful poll after failures shows RestoredText, not ConnectedText.
        QVERIFY(pollWith("[]"));
        QVERIFY(state().connected());
        QCOMPARE(state().status(), RestoredText);
    }

    // Only one poll may be in flight: with the second poll held, five more periods start no new
    // request.
    void onePollInFlight() {
        QVERIFY(connectLobby(*m_lobby));
        m_server->script(EventsPath, {200, R"({"events":[]})", LocalGameServer::Delivery::hold});
        m_timers->advance(Tick);
        QTRY_COMPARE(countTo(*m_server, EventsPath), std::size_t(2));
        for (int i = 0; i < 5; ++i)
            m_timers->advance(Tick);
        m_server->clearScripts();
        m_server->releaseHeld();
        QTRY_VERIFY(!state().polling());
        // The next poll is the third: none went out while one was held.
        QVERIFY(flushRequests());
        QCOMPARE(countTo(*m_server, EventsPath), std::size_t(3));
    }

    // The rows show the defaults: with no inviter name, "Друг" is shown; with a missing or
    // unreadable mode, the lobby's own mode title; with no rated, false. A later invite replaces
    // an earlier one, a cancel with another id or with no id keeps it, and entries of unknown or
    // missing type are skipped.
    void invitationsArrive_data() {
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<InviteView>("shown");
        QTest::addColumn<QString>("status");

        QTest::newRow("rated invitation")
            << QByteArray(R"({"seq":1,"type":"invite","data":{"inviteId":"i-1",)"
                          R"("from":{"id":"p-2","name":"Ладомир"},"mode":{"id":"rapid_10_0",)"
                          R"("title":"Рапид 10+0","initialSeconds":600,"incrementSeconds":0,)"
                          R"("subtitle":"x"},"rated":true}})")
            << InviteView{u"Ладомир"_qs, u"Рапид 10+0"_qs, true} << InviteText;
        QTest::newRow("no rated, no mode, no inviter")
            << QByteArray(R"({"seq":1,"type":"invite","data":{"inviteId":"i-1"}})")
            << InviteView{u"Друг"_qs, u"Блиц 3+2"_qs, false} << InviteText;
        QTest::newRow("inviter without a name, mode a list")
            << QByteArray(R"({"seq":1,"type":"invite","data":{"inviteId":"i-1","from":{},)"
                          R"("mode":[1],"rated":false}})")
            << InviteView{u"Друг"_qs, u"Блиц 3+2"_qs, false} << InviteText;
        QTest::newRow("unreadable mode")
            << QByteArray(R"({"seq":1,"type":"invite","data":{"inviteId":"i-1",)"
                          R"("mode":{"title":"Рапид"},"rated":true}})")
            << InviteView{u"Друг"_qs, u"Блиц 3+2"_qs, true} << InviteText;
        QTest::newRow("a newer invitation replaces the shown one")
            << QByteArray(R"({"seq":1,"type":"invite","data":{"inviteId":"i-1",)"
                          R"("from":{"name":"Ладомир"}}},{"seq":2,"type":"invite",)"
                          R"("data":{"inviteId":"i-2","from":{"name":"Велена"}}})")
            << InviteView{u"Велена"_qs, u"Блиц 3+2"_qs, false} << InviteText;
        const QByteArray invite(
            R"({"seq":1,"type":"invite","data":{"inviteId":"i-1","from":{"name":"Ладомир"}}})");
        QTest::newRow("cancelled with another id")
            << invite + R"(,{"seq":2,"type":"invite_cancelled","data":{"inviteId":"i-9"}})"
            << InviteView{u"Ладомир"_qs, u"Блиц 3+2"_qs, false} << InviteText;
        QTest::newRow("cancelled without an id")
            << invite + R"(,{"seq":2,"type":"invite_cancelled","data":{}})"
            << InviteView{u"Ладомир"_qs, u"Блиц 3+2"_qs, false} << InviteText;
        QTest::newRow("entries of other types are ignored")
            << invite + R"(,{"seq":2,"type":"chat","data":{}},{"seq":3,"data":{}})"
            << InviteView{u"Ладомир"_qs, u"Блиц 3+2"_qs, false} << InviteText;
    }

    void invitationsArrive() {
        QFETCH(QByteArray, feed);
        QFETCH(InviteView, shown);
        QFETCH(QString, status);
        QVERIFY(connectLobby(*m_lobby));
        // The row's entries are wrapped in brackets to make the feed array.
        QVERIFY(pollWith(*m_lobby, feedReply(("[" + feed + "]").constData())));
        QVERIFY(state().incomingInvite());
        const OnlineLobbyScreenState::IncomingInvite& invite = *state().incomingInvite();
        QCOMPARE(invite.fromName, shown.fromName);
        QCOMPARE(invite.modeTitle, shown.modeTitle);
        QCOMPARE(invite.rated, shown.rated);
        QCOMPARE(state().status(), status);
        QVERIFY(state().connected());
    }

    // A cancel removes the shown invitation when its id matches, including when neither has an id
    // (missing or null).
    void cancelledInvitation_data() {
        QTest::addColumn<QByteArray>("feed");
        QTest::newRow("same id") << QByteArray(
            R"([{"seq":1,"type":"invite","data":{"inviteId":"i-1"}},)"
            R"({"seq":2,"type":"invite_cancelled","data":{"inviteId":"i-1"}}])");
        QTest::newRow("both without an id")
            << QByteArray(R"([{"seq":1,"type":"invite","data":{}},)"
                          R"({"seq":2,"type":"invite_cancelled","data":{"inviteId":null}}])");
    }

    void cancelledInvitation() {
        QFETCH(QByteArray, feed);
        QVERIFY(connectLobby(*m_lobby));
        QVERIFY(pollWith(*m_lobby, feedReply(feed.constData())));
        QVERIFY(!state().incomingInvite());
        QCOMPARE(state().status(), QStringLiteral("Приглашение отменено отправителем."));
    }

    // A cancel with no invitation shown leaves the connected status untouched.
    void cancellationWithoutAShownInvitationIsIgnored() {
        QVERIFY(connectLobby(*m_lobby));
        QVERIFY(pollWith(R"([{"seq":1,"type":"invite_cancelled","data":{}}])"));
        QCOMPARE(state().status(), ConnectedText);
    }

    // Each row is an entry at seq 4 with a field of the wrong type, which fails the whole poll,
    // unlike the missing fields in incompleteGame_data.
    void malformedEntryFailsThePollPastTheCursor_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::newRow("game id a number")
            << QByteArray(R"({"seq":4,"type":"game_ready","data":{"gameId":5,"whiteId":"x",)"
                          R"("mode":{},"opponent":{"id":"p-2","name":"Ладомир"}}})");
        QTest::newRow("opponent without a text name")
            << QByteArray(R"({"seq":4,"type":"game_ready","data":{"gameId":"g","whiteId":"x",)"
                          R"("mode":{"id":"b","title":"Б","initialSeconds":1,)"
                          R"("incrementSeconds":0,"subtitle":""},"opponent":{"id":"p-2"}}})");
        QTest::newRow("unreadable game mode")
            << QByteArray(R"({"seq":4,"type":"game_ready","data":{"gameId":"g","whiteId":"x",)"
                          R"("mode":{"id":"b"},"opponent":{"id":"p-2","name":"Ладомир"}}})");
        QTest::newRow("game rated a text")
            << QByteArray(R"({"seq":4,"type":"game_ready","data":{"gameId":"g","whiteId":"x",)"
                          R"("mode":{"id":"b","title":"Б","initialSeconds":1,)"
                          R"("incrementSeconds":0,"subtitle":""},)"
                          R"("opponent":{"id":"p-2","name":"Ладомир"},"rated":"yes"}})");
        QTest::newRow("inviter a text")
            << QByteArray(R"({"seq":4,"type":"invite","data":{"inviteId":"i-2","from":"Б"}})");
        QTest::newRow("inviter name a number") << QByteArray(
            R"({"seq":4,"type":"invite","data":{"inviteId":"i-2","from":{"name":1}}})");
        QTest::newRow("invitation id a number")
            << QByteArray(R"({"seq":4,"type":"invite","data":{"inviteId":2}})");
        QTest::newRow("invitation rated a text")
            << QByteArray(R"({"seq":4,"type":"invite","data":{"inviteId":"i-2","rated":"да"}})");
        QTest::newRow("cancelled id a number")
            << QByteArray(R"({"seq":4,"type":"invite_cancelled","data":{"inviteId":1}})");
    }

    void malformedEntryFailsThePollPastTheCursor() {
        QFETCH(QByteArray, entry);
        QVERIFY(connectLobby(*m_lobby));
        // The bad entry is placed between a valid invite at seq 3 and another at seq 5, to show
        // what is handled before it and what is dropped after it.
        const QByteArray first(R"({"seq":3,"type":"invite","data":{"inviteId":"i-1",)"
                               R"("from":{"name":"Ладомир"}}})");
        const QByteArray behind(R"({"seq":5,"type":"invite","data":{"inviteId":"i-5",)"
                                R"("from":{"name":"Велена"}}})");
        QVERIFY(pollWith(*m_lobby,
                         feedReply(("[" + first + "," + entry + "," + behind + "]").constData())));

        // The entry before it was handled; it and the one behind it changed nothing.
        QVERIFY(!state().connected());
        QVERIFY(state().status() != InviteText);
        // The parser's raw error text, which would contain "Format", must not reach the status.
        QVERIFY(!state().status().contains(u"Format"_qs));
        QVERIFY(state().incomingInvite());
        QCOMPARE(state().incomingInvite()->fromName, QStringLiteral("Ладомир"));
        QCOMPARE(state().incomingInvite()->inviteId, std::optional<QString>(u"i-1"_qs));
        QVERIFY(!state().inGame());
        QVERIFY(m_lobby->host.games.isEmpty());
        // The cursor stops at the bad entry's seq, 4, so a later poll does not fetch it again,
        // while seq 5 is asked for again.
        QCOMPARE(state().lastSeq(), std::int64_t(4));
        // The next poll asks from behind the bad entry and restores the connection.
        QCOMPARE(nextAfter(*m_lobby), QStringLiteral("4"));
        QCOMPARE(state().status(), RestoredText);
    }

    // Each row leaves out gameId, whiteId, mode or opponent, or gives one as null or as the wrong
    // kind of value; unlike the malformed rows, the poll still succeeds and the cursor moves past
    // the entry.
    void incompleteGame_data() {
        QTest::addColumn<QByteArray>("data");
        const QByteArray mode(R"("mode":{"id":"b","title":"Б","initialSeconds":1,)"
                              R"("incrementSeconds":0,"subtitle":""})");
        const QByteArray opponent(R"("opponent":{"id":"p-2","name":"Ладомир"})");
        QTest::newRow("no game id") << R"({"whiteId":"x",)" + mode + "," + opponent + "}";
        QTest::newRow("game id null")
            << R"({"gameId":null,"whiteId":"x",)" + mode + "," + opponent + "}";
        QTest::newRow("no white id") << R"({"gameId":"g",)" + mode + "," + opponent + "}";
        QTest::newRow("no mode") << R"({"gameId":"g","whiteId":"x",)" + opponent + "}";
        QTest::newRow("mode a text")
            << R"({"gameId":"g","whiteId":"x","mode":"blitz",)" + opponent + "}";
        QTest::newRow("no opponent") << R"({"gameId":"g","whiteId":"x",)" + mode + "}";
        QTest::newRow("opponent a list")
            << R"({"gameId":"g","whiteId":"x",)" + mode + R"(,"opponent":[]})";
    }

    void incompleteGame() {
        QFETCH(QByteArray, data);
        QVERIFY(connectLobby(*m_lobby));
        QVERIFY(pollWith(
            *m_lobby,
            feedReply((R"([{"seq":1,"type":"game_ready","data":)" + data + "}]").constData())));
        QCOMPARE(state().status(), IncompleteText);
        QVERIFY(!state().inGame());
        QVERIFY(m_lobby->host.games.isEmpty());
        QVERIFY(state().connected());
        QCOMPARE(nextAfter(*m_lobby), QStringLiteral("1"));
    }

    // The rows show that the side comes from whiteId, a missing rated counts as rated, a missing
    // rating is shown as 1500, and the extreme int values are shown as 3200 and 100.
    void readyGameOpens_data() {
        QTest::addColumn<bool>("mineIsWhite");
        QTest::addColumn<std::optional<bool>>("rated");
        QTest::addColumn<std::optional<int>>("opponentRating");
        QTest::addColumn<QStringList>("game");
        QTest::newRow("white, rated")
            << true << std::optional<bool>(true) << std::optional<int>(1623)
            << QStringList{u"Рапид 10+0"_qs, u"Ладомир"_qs, u"white"_qs, u"1623"_qs, u"rated"_qs};
        QTest::newRow("black, friendly")
            << false << std::optional<bool>(false) << std::optional<int>(1411)
            << QStringList{u"Рапид 10+0"_qs, u"Ладомир"_qs, u"black"_qs, u"1411"_qs,
                           u"friendly"_qs};
        QTest::newRow("rated missing, rating missing")
            << false << std::optional<bool>() << std::optional<int>()
            << QStringList{u"Рапид 10+0"_qs, u"Ладомир"_qs, u"black"_qs, u"1500"_qs, u"rated"_qs};
        QTest::newRow("rating above the range")
            << true << std::optional<bool>(true)
            << std::optional<int>(std::numeric_limits<int>::max())
            << QStringList{u"Рапид 10+0"_qs, u"Ладомир"_qs, u"white"_qs, u"3200"_qs, u"rated"_qs};
        QTest::newRow("rating below the range")
            << true << std::optional<bool>(true)
            << std::optional<int>(std::numeric_limits<int>::min())
            << QStringList{u"Рапид 10+0"_qs, u"Ладомир"_qs, u"white"_qs, u"100"_qs, u"rated"_qs};
    }

    // The game runs inside the poll that fetched it; afterwards the lobby leaves the game,
    // connects anew and reads on from its cursor.
    void readyGameOpens() {
        QFETCH(bool, mineIsWhite);
        QFETCH(std::optional<bool>, rated);
        QFETCH(std::optional<int>, opponentRating);
        QFETCH(QStringList, game);
        QVERIFY(connectLobby(*m_lobby));
        Json opponent = Json::object();
        opponent["id"] = "p-2";
        opponent["name"] = "Ладомир";
        if (opponentRating)
            opponent["rating"] = *opponentRating;
        Json data = Json::object();
        data["gameId"] = "g-1";
        // Setting whiteId to the local player's id makes the local side white; any other id makes
        // it black.
        data["whiteId"] = mineIsWhite ? m_lobby->playerId().toStdString() : "p-2";
        data["mode"] = rapidMode().toJson();
        data["opponent"] = opponent;
        if (rated)
            data["rated"] = *rated;
        Json entry = Json::object();
        entry["seq"] = 7;
        entry["type"] = "game_ready";
        entry["data"] = data;
        const std::string feed = json::dump(Json::array({entry}));
        m_server->script(EventsPath, feedReply(feed.c_str()));
        m_timers->advance(Tick);
        QTRY_COMPARE(m_lobby->host.games.size(), 1);
        QCOMPARE(m_lobby->host.games[0], game);
        QVERIFY(state().inGame());
        // polling() stays true because the game runs inside the poll that fetched it, and lastSeq
        // is already 7.
        QVERIFY(state().polling());
        QCOMPARE(state().lastSeq(), std::int64_t(7));
        // After the game ends the lobby registers again, so one more registration than this count
        // is expected at 539.
        const std::size_t registrations = countTo(*m_server, RegisterPath);

        // No lobby poll while the game runs.
        m_server->script(EventsPath, feedReply("[]"));
        // The index of the first request that may come after the game has started; the loop at 536
        // checks every request from here up to the leave.
        const std::size_t before = m_server->requests().size();
        // Four periods pass while the game is open, which would start polls if they were not
        // blocked during a game.
        m_timers->advance(Tick * 4);

        Q_EMIT m_lobby->host.closeGame();
        QTRY_COMPARE(countTo(*m_server, LeavePath), std::size_t(1));
        // Nothing went to the lobby feed between the game's start and its end.
        for (std::size_t i = before; m_server->requests()[i].path != LeavePath; ++i)
            QVERIFY(m_server->requests()[i].path != EventsPath);
        QCOMPARE(textOf(bodiesTo(*m_server, LeavePath)[0], "gameId"), u"g-1"_qs);
        QTRY_COMPARE(countTo(*m_server, RegisterPath), registrations + 1);
        QTRY_VERIFY(!state().polling());
        QVERIFY(!state().inGame());
        QVERIFY(state().connected());
        QCOMPARE(state().status(), ConnectedText);
        // The cursor is kept through the game, so the next poll asks after 7.
        QCOMPARE(nextAfter(*m_lobby), QStringLiteral("7"));
    }

    // If registering again after a game fails, the status shows that failure and no timer is left,
    // so polling stops until the next connect.
    void theStatusAfterAGameIsTheReconnection() {
        QVERIFY(connectLobby(*m_lobby));
        QVERIFY(openGame(*m_lobby));
        m_server->script(RegisterPath, {500, R"({"error":"Сервер перезапускается"})"});
        Q_EMIT m_lobby->host.closeGame();
        QTRY_VERIFY(!state().polling());
        QVERIFY(!state().connected());
        QCOMPARE(state().status(),
                 u"Сервер перезапускается, uri = "_qs + m_server->address() + RegisterPath);
        QCOMPARE(m_timers->pendingCount(), 0);
    }

    // Ладомир is registered with 1623 and 12, and Велена with the defaults, so their found users
    // display "1623" and "1500?".
    void search_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("found");
        QTest::addColumn<QByteArray>("reply"); // the server's answer when not its own
        QTest::newRow("settled friend")
            << QStringLiteral(" Ладомир ")
            << QStringLiteral("Профиль найден. Статус онлайн не показывается.")
            << QStringLiteral("Ладомир 1623") << QByteArray();
        QTest::newRow("provisional friend")
            << QStringLiteral("Велена")
            << QStringLiteral("Профиль найден. Статус онлайн не показывается.")
            << QStringLiteral("Велена 1500?") << QByteArray();
        QTest::newRow("own nickname")
            << QStringLiteral("Морвика") << QStringLiteral("Это ваш собственный профиль.")
            << QString() << QByteArray();
        // A server that shows others a public id: the nickname it holds for this player is
        // this player's own.
        QTest::newRow("own nickname under a public id")
            << QStringLiteral("морвика") << QStringLiteral("Это ваш собственный профиль.")
            << QString() << QByteArray(R"({"player":{"id":"p_7f3a","name":"Морвика"}})");
        QTest::newRow("nobody") << QStringLiteral("Ладо")
                                << QStringLiteral("Пользователь с таким точным ником не найден.")
                                << QString() << QByteArray();
    }

    void search() {
        QFETCH(QString, typed);
        QFETCH(QString, status);
        QFETCH(QString, found);
        QFETCH(QByteArray, reply);
        // An empty reply column means the server answers from the players registered at 592 and
        // 593.
        if (!reply.isEmpty())
            m_server->script(PlayerPath, {200, reply});
        registerRemotePlayer(m_server->address(), u"p-2"_qs, u"Ладомир"_qs, 1623, 12);
        registerRemotePlayer(m_server->address(), u"p-3"_qs, u"Велена"_qs);
        QVERIFY(connectLobby(*m_lobby));
        state().setNickname(typed);
        state().searchExact();
        QVERIFY(state().busy());
        QCOMPARE(state().status(), QStringLiteral("Ищем точное совпадение…"));
        QTRY_VERIFY(!state().busy());
        QCOMPARE(state().status(), status);
        const std::optional<OnlineUser>& user = state().foundUser();
        QCOMPARE(user ? user->name + u' ' + user->displayRating() : QString(), found);
        // The nickname query holds the typed text with the surrounding spaces trimmed.
        QCOMPARE(m_server->requestsTo(PlayerPath).back().queryValue(u"nickname"_qs),
                 typed.trimmed());
        // Search results appear only in the status; none of them goes to the host's messages.
        QVERIFY(m_lobby->host.messages.isEmpty());
    }

    // Each row trims to fewer than two characters.
    void tooShortNicknameSendsNothing_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("one letter") << QStringLiteral("Л");
        QTest::newRow("one letter in spaces") << QStringLiteral("  Л  ");
        QTest::newRow("spaces") << QStringLiteral("    ");
        QTest::newRow("empty") << QString();
    }

    void tooShortNicknameSendsNothing() {
        QFETCH(QString, typed);
        QVERIFY(connectLobby(*m_lobby));
        state().setNickname(typed);
        // Searching twice gives two host messages, and the status stays the connected one.
        state().searchExact();
        state().searchExact();
        QCOMPARE(m_lobby->host.messages, QStringList(2, QStringLiteral("Введите ник полностью")));
        QCOMPARE(state().status(), ConnectedText);
        QVERIFY(!state().busy());
        // The extra poll makes sure that any player request sent would already have arrived before
        // the count is checked.
        QVERIFY(flushRequests());
        QCOMPARE(countTo(*m_server, PlayerPath), std::size_t(0));
    }

    void editingDropsTheFoundUser() {
        registerRemotePlayer(m_server->address(), u"p-2"_qs, u"Ладомир"_qs);
        QVERIFY(connectLobby(*m_lobby));
        state().setNickname(u"Ладомир"_qs);
        state().searchExact();
        QTRY_VERIFY(state().foundUser());
        QSignalSpy changed(&state(), &OnlineLobbyScreenState::changed);
        // Editing the nickname drops the found user and emits changed once; the edit back, with no
        // found user left, emits nothing.
        state().setNickname(u"Ладомирр"_qs);
        QVERIFY(!state().foundUser());
        QCOMPARE(changed.size(), 1);
        state().setNickname(u"Ладомир"_qs);
        QCOMPARE(changed.size(), 1);
    }

    void failedSearchMarksTheLobbyNotConnected() {
        QVERIFY(connectLobby(*m_lobby));
        m_server->script(PlayerPath, {500, R"({"error":"Поиск недоступен"})"});
        state().setNickname(u"Ладомир"_qs);
        state().searchExact();
        QTRY_VERIFY(!state().busy());
        QVERIFY(!state().connected());
        // A failed search marks the lobby not connected, just as a failed poll does.
        QVERIFY(state().status().startsWith(u"Поиск недоступен, uri = "_qs));
        // The next successful poll replaces the search's message.
        QVERIFY(pollWith("[]"));
        // The next successful poll shows RestoredText in place of the search's error.
        QCOMPARE(state().status(), RestoredText);
    }

    // A chosen side goes into the invite body as inviterSide, and the rated switch as "rated".
    void invitationCarriesTheChosenSide_data() {
        QTest::addColumn<OnlineColorChoice>("choice");
        QTest::addColumn<bool>("rated");
        QTest::addColumn<QString>("side");
        QTest::newRow("white, rated")
            << OnlineColorChoice::white << true << QStringLiteral("white");
        QTest::newRow("black, friendly")
            << OnlineColorChoice::black << false << QStringLiteral("black");
    }

    void invitationCarriesTheChosenSide() {
        QFETCH(OnlineColorChoice, choice);
        QFETCH(bool, rated);
        QFETCH(QString, side);
        registerRemotePlayer(m_server->address(), u"p-2"_qs, u"Ладомир"_qs);
        QVERIFY(connectLobby(*m_lobby));
        state().setColorChoice(choice);
        state().setRated(rated);
        state().setNickname(u"Ладомир"_qs);
        state().searchExact();
        QTRY_VERIFY(state().foundUser());

        state().sendInvite();
        QVERIFY(state().busy());
        QCOMPARE(state().status(), QStringLiteral("Отправляем приглашение Ладомир…"));
        QTRY_VERIFY(!state().busy());
        QCOMPARE(state().status(), QStringLiteral("Приглашение отправлено. Ждём ответа."));
        // The outgoing id is the one the server assigned to the invite.
        QCOMPARE(state().outgoingInviteId(), std::optional<QString>(u"invite-1"_qs));
        const Json body = bodiesTo(*m_server, InvitePath).at(0);
        QCOMPARE(textOf(body, "fromId"), m_lobby->playerId());
        QCOMPARE(textOf(body, "toId"), u"p-2"_qs);
        QCOMPARE(textOf(body, "inviterSide"), side);
        QCOMPARE(body["rated"].get<bool>(), rated);
        // The invite carries the lobby's own mode, which here is the blitzMode default.
        QCOMPARE(GameMode::fromJson(body["mode"]), blitzMode());

        // While it is pending, side and rated stay, and no second invitation goes out.
        state().setColorChoice(OnlineColorChoice::random);
        state().setRated(!rated);
        QCOMPARE(state().colorChoice(), choice);
        QCOMPARE(state().rated(), rated);
        state().sendInvite();
        QVERIFY(flushRequests());
        QCOMPARE(countTo(*m_server, InvitePath), std::size_t(1));
    }

    void randomSideIsDrawnForEachInvitation() {
        registerRemotePlayer(m_server->address(), u"p-2"_qs, u"Ладомир"_qs);
        QVERIFY(connectLobby(*m_lobby));
        state().setNickname(u"Ладомир"_qs);
        state().searchExact();
        QTRY_VERIFY(state().foundUser());
        // 48 fair draws all alike: about one run in 10^14.
        QSet<QString> sides;
        // Each invite is cancelled before the next one, since a pending invite blocks new ones;
        // every invite draws its side anew.
        for (int i = 0; i < 48; ++i) {
            state().sendInvite();
            QTRY_VERIFY(state().outgoingInviteId());
            state().cancelOutgoing();
            QTRY_VERIFY(!state().outgoingInviteId());
        }
        for (const Json& body : bodiesTo(*m_server, InvitePath))
            sides.insert(textOf(body, "inviterSide"));
        QCOMPARE(sides, (QSet<QString>{u"white"_qs, u"black"_qs}));
    }

    // Both rows end with the outgoing invite dropped and the cancelled status shown, whether the
    // server accepts the cancel or refuses it.
    void cancelOutgoing_data() {
        QTest::addColumn<LocalGameServer::ScriptedReply>("reply");
        QTest::newRow("accepted by the server") << LocalGameServer::ScriptedReply{200, "{}"};
        QTest::newRow("refused by the server")
            << LocalGameServer::ScriptedReply{409, R"({"error":"Уже не действует"})"};
    }

    void cancelOutgoing() {
        QFETCH(LocalGameServer::ScriptedReply, reply);
        registerRemotePlayer(m_server->address(), u"p-2"_qs, u"Ладомир"_qs);
        QVERIFY(connectLobby(*m_lobby));
        state().setNickname(u"Ладомир"_qs);
        state().searchExact();
        QTRY_VERIFY(state().foundUser());
        state().sendInvite();
        QTRY_VERIFY(state().outgoingInviteId());
        m_server->script(CancelPath, reply);
        state().cancelOutgoing();
        QTRY_VERIFY(!state().outgoingInviteId());
        QCOMPARE(state().status(), QStringLiteral("Приглашение отменено."));
        const Json body = bodiesTo(*m_server, CancelPath).at(0);
        QCOMPARE(textOf(body, "inviteId"), u"invite-1"_qs);
        QCOMPARE(textOf(body, "playerId"), m_lobby->playerId());
        // Cancelling keeps the found user, so another invite can be sent without searching again.
        QVERIFY(state().foundUser());
    }

    void failedInvitationKeepsTheConnection() {
        registerRemotePlayer(m_server->address(), u"p-2"_qs, u"Ладомир"_qs);
        QVERIFY(connectLobby(*m_lobby));
        state().setNickname(u"Ладомир"_qs);
        state().searchExact();
        QTRY_VERIFY(state().foundUser());
        // A success reply with no invite id counts as a failed invite, but it does not mark the
        // lobby not connected.
        m_server->script(InvitePath, {200, "{}"});
        state().sendInvite();
        QTRY_VERIFY(!state().busy());
        QVERIFY(state().connected());
        QVERIFY(!state().outgoingInviteId());
        QVERIFY(state().status() != QStringLiteral("Приглашение отправлено. Ждём ответа."));
        QVERIFY(!state().status().contains(u"Format"_qs));
    }

    // Answering with ok clears the invitation and shows a status for accepting or declining; a
    // refusal shows the error with its URL and keeps the invitation. The lobby stays connected in
    // every row.
    void answerToAnInvitation_data() {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<LocalGameServer::ScriptedReply>("reply");
        QTest::addColumn<QString>("during");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("stays");
        const LocalGameServer::ScriptedReply ok{200, "{}"};
        const LocalGameServer::ScriptedReply refused{404, R"({"error":"Приглашение не найдено"})"};
        QTest::newRow("accepted") << true << ok << QStringLiteral("Принимаем приглашение…")
                                  << QStringLiteral("Создаём партию…") << false;
        QTest::newRow("declined") << false << ok << QStringLiteral("Отклоняем приглашение…")
                                  << QStringLiteral("Приглашение отклонено.") << false;
        QTest::newRow("accept refused")
            << true << refused << QStringLiteral("Принимаем приглашение…")
            << QStringLiteral("Приглашение не найдено, uri = ") << true;
        QTest::newRow("decline refused")
            << false << refused << QStringLiteral("Отклоняем приглашение…")
            << QStringLiteral("Приглашение не найдено, uri = ") << true;
    }

    void answerToAnInvitation() {
        QFETCH(bool, accept);
        QFETCH(LocalGameServer::ScriptedReply, reply);
        QFETCH(QString, during);
        QFETCH(QString, after);
        QFETCH(bool, stays);
        QVERIFY(connectLobby(*m_lobby));
        QVERIFY(pollWith(R"([{"seq":1,"type":"invite","data":{"inviteId":"i-1"}}])"));
        m_server->script(RespondPath, reply);
        state().respondIncoming(accept);
        QVERIFY(state().busy());
        QCOMPARE(state().status(), during);
        QTRY_VERIFY(!state().busy());
        QVERIFY(state().status().startsWith(after));
        QCOMPARE(state().incomingInvite().has_value(), stays);
        const Json body = bodiesTo(*m_server, RespondPath).at(0);
        QCOMPARE(textOf(body, "inviteId"), u"i-1"_qs);
        QCOMPARE(textOf(body, "playerId"), m_lobby->playerId());
        QCOMPARE(body["accept"].get<bool>(), accept);
        QVERIFY(state().connected());
        // Accepting does not open a game by itself; a game opens only from a game_ready entry in a
        // later poll.
        QVERIFY(m_lobby->host.games.isEmpty());
    }

    // An invitation without an id is shown, but answering it sends nothing and changes neither
    // busy() nor the status.
    void invitationWithoutIdCannotBeAnswered() {
        QVERIFY(connectLobby(*m_lobby));
        QVERIFY(pollWith(R"([{"seq":1,"type":"invite","data":{"from":{"name":"Ладомир"}}}])"));
        state().respondIncoming(true);
        QVERIFY(!state().busy());
        QCOMPARE(state().status(), InviteText);
        QVERIFY(flushRequests());
        QCOMPARE(countTo(*m_server, RespondPath), std::size_t(0));
    }

    // Two lobbies on one server: the friend declines, and the inviter's pending invitation goes.
    void declinedInvitation() {
        auto friendLobby = makeLobby(m_server->address(), u"Ладомир"_qs);
        QVERIFY(connectLobby(*m_lobby));
        QVERIFY(connectLobby(*friendLobby));
        state().setNickname(u"Ладомир"_qs);
        state().searchExact();
        QTRY_VERIFY(state().foundUser());
        state().sendInvite();
        QTRY_VERIFY(state().outgoingInviteId());

        // Each lobby's next poll is planned only once its last one has finished.
        QTRY_VERIFY(!state().polling() && !friendLobby->state->polling());
        m_timers->advance(Tick);
        QTRY_VERIFY(friendLobby->state->incomingInvite());
        QCOMPARE(friendLobby->state->incomingInvite()->fromName, u"Морвика"_qs);
        // rated is true because the inviter's lobby kept its default rated setting.
        QCOMPARE(friendLobby->state->incomingInvite()->rated, true);
        friendLobby->state->respondIncoming(false);
        QTRY_VERIFY(!friendLobby->state->busy());

        QTRY_VERIFY(!state().polling() && !friendLobby->state->polling());
        m_timers->advance(Tick);
        QTRY_VERIFY(!state().outgoingInviteId());
        QCOMPARE(state().status(), QStringLiteral("Друг отклонил приглашение."));
        QVERIFY(!state().busy());
    }

    void declineClearsWhateverItsData() {
        registerRemotePlayer(m_server->address(), u"p-2"_qs, u"Ладомир"_qs);
        QVERIFY(connectLobby(*m_lobby));
        state().setNickname(u"Ладомир"_qs);
        state().searchExact();
        QTRY_VERIFY(state().foundUser());
        state().sendInvite();
        QTRY_VERIFY(state().outgoingInviteId());
        // The declined entry clears the pending invitation even though its inviteId names another
        // one.
        QVERIFY(pollWith(R"([{"seq":9,"type":"invite_declined","data":{"inviteId":"other"}}])"));
        QVERIFY(!state().outgoingInviteId());
        QCOMPARE(state().status(), QStringLiteral("Друг отклонил приглашение."));
    }

    // The lobby goes while a poll and a search are in flight: nothing more is sent or changed.
    void closingSendsNothing() {
        QVERIFY(connectLobby(*m_lobby));
        m_server->script(EventsPath, {200, R"({"events":[]})", LocalGameServer::Delivery::hold});
        m_server->script(PlayerPath, {200, R"({"player":null})", LocalGameServer::Delivery::hold});
        state().setNickname(u"Ладомир"_qs);
        state().searchExact();
        m_timers->advance(Tick);
        QTRY_COMPARE(countTo(*m_server, EventsPath), std::size_t(2));
        QTRY_COMPARE(countTo(*m_server, PlayerPath), std::size_t(1));
        const std::size_t requests = m_server->requests().size();
        QSignalSpy changed(&state(), &OnlineLobbyScreenState::changed);
        // Destroying the state emits no changed and cancels its pending timer; the replies
        // released afterwards change nothing.
        m_lobby->state.reset();
        QCOMPARE(changed.size(), 0);
        QCOMPARE(m_timers->pendingCount(), 0);
        m_server->releaseHeld();
        m_timers->advance(Tick * 3);
        // The lobby's client has closed its connections: whatever it sent has arrived.
        QTRY_COMPARE(m_server->openConnections(), std::size_t(0));
        QCOMPARE(m_server->requests().size(), requests);
    }

    // The lobby goes while its game runs: the game goes on until it closes, and nothing more
    // reaches the server.
    void closingDuringAGame() {
        QVERIFY(connectLobby(*m_lobby));
        QVERIFY(openGame(*m_lobby));
        // Waiting for the game's first events request makes sure the game is under way before the
        // state goes.
        QTRY_COMPARE(countTo(*m_server, GameEventsPath), std::size_t(1));
        const std::size_t requests = m_server->requests().size();
        // The host is taken by reference because it belongs to the Lobby, which stays alive while
        // only its state is reset.
        FakeHost& host = m_lobby->host;
        m_lobby->state.reset();
        m_timers->advance(Tick * 3);
        // The game ends after the state has gone, and neither a leave nor a new registration
        // reaches the server.
        Q_EMIT host.closeGame();
        QTRY_COMPARE(m_server->openConnections(), std::size_t(0));
        QCOMPARE(m_server->requests().size(), requests);
        QCOMPARE(m_timers->pendingCount(), 0);
    }
};

// QTEST_MAIN runs each private slot in turn, with init and cleanup around each one; the moc
// include is needed because this file declares Q_OBJECT classes.
QTEST_MAIN(TestOnlineLobbyScreenState)
#include "test_online_lobby_screen_state.moc"
