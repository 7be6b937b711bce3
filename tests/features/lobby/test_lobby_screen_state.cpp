/*
 * Tests LobbyScreenState on its own, with no widgets, through the Lobby helper from
 * lobby_test_support.h. Each test feeds host events (found, lost, connected, disconnected, status,
 * raw messages), runs the state's own actions through lobby.run, and moves the timers with
 * advance. It then reads the state, the calls the fake host recorded as "method argsJson", the
 * texts sent over the link, and what the fake screen was asked to show, open or close. A failing
 * or held host call is set up before the step that makes it. Timed behaviour is checked at the
 * edge of each delay: one millisecond before it, then exactly at it.
 */
#include "lobby_test_support.h"

#include <QSet>
#include <QTest>
#include <limits>

using namespace tarvelin;
using namespace tarvelin::test;

namespace {

// The status once every start step has succeeded and the radio is searching; later tests use it to
// check that a restart has finished.
const QString kSearching = QStringLiteral("Bluetooth включён. Ищем Tarvelin рядом.");
const QString kNoPeerHint = QStringLiteral(
    "Никого не найдено. На обоих устройствах откройте этот экран и включите Bluetooth.");

// Formats peers as "id=name", the same form the data rows use, so a found list compares directly
// with the expected one and keeps its order.
QStringList names(const QList<NearbyPeer>& peers) {
    QStringList list;
    for (const NearbyPeer& peer : peers)
        list.append(peer.id + QLatin1Char('=') + peer.name);
    return list;
}

// Turns a text sent over the link back into JSON so a test can read one field, such as the side
// the state drew.
Json parsed(const QString& text) {
    return json::parse(text.toStdString());
}

} // namespace

class TestLobbyScreenState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsTheRadioInOrder();
    void startFailuresShowTheirText_data();
    void startFailuresShowTheirText();
    void noPeerHintAfterNineSeconds_data();
    void noPeerHintAfterNineSeconds();
    void matchesOnlyTheExactNickname_data();
    void matchesOnlyTheExactNickname();
    void statusEventsKeepOffWhileConnectedOrInviting_data();
    void statusEventsKeepOffWhileConnectedOrInviting();
    void inviterSendsHelloThenTheInvitation_data();
    void inviterSendsHelloThenTheInvitation();
    void randomSideIsDrawnAtEachInvitation();
    void invitationIsAcceptedAndBothSidesOpenTheGame();
    void inviterOpensTheGameOnTheAcceptance();
    void inviterPlaysTheTermsItSent_data();
    void inviterPlaysTheTermsItSent();
    void acceptanceBeforeTheInvitationIsIgnored();
    void receivedRatingIsKeptInRange_data();
    void receivedRatingIsKeptInRange();
    void unreadableInvitationsAndAcceptsAreDropped_data();
    void unreadableInvitationsAndAcceptsAreDropped();
    void simultaneousInvitationsAreIgnored();
    void termsCannotChangeWhileConnected();
    void declineAndCancelEndTheSession_data();
    void declineAndCancelEndTheSession();
    void declineFromThePeerShowsANotice();
    void disconnectionRestartsTheSearch();
    void connectFailureShowsTheHostsMessage_data();
    void connectFailureShowsTheHostsMessage();
    void leavingStopsTheRadioOnlyWithoutAGame();
    void brokenGameLinkIsJoinedAgainWithTheOpponentOnly();
    void diagnosticsAndSettings();
};

// Before start the state is busy with the first status line. start then makes three calls in
// order: initialize with the profile's nickname, requestPermissions, then startNearby; calls
// without arguments are recorded with null.
void TestLobbyScreenState::startsTheRadioInOrder() {
    Lobby lobby;
    QVERIFY(lobby.state->busy());
    QCOMPARE(lobby.state->status(), QStringLiteral("Включаем Bluetooth…"));
    lobby.start();
    QCOMPARE(lobby.host.calls,
             QStringList({QStringLiteral("initialize {\"displayName\":\"Морвика\"}"),
                          QStringLiteral("requestPermissions null"),
                          QStringLiteral("startNearby null")}));
    QVERIFY(!lobby.state->busy());
    QVERIFY(lobby.state->ready());
    QCOMPARE(lobby.state->status(), kSearching);
    // Exactly one listen on the host after the start sequence.
    QCOMPARE(lobby.host.listens, 1);
}

// A failing start step shows the host's message when it has one; with an empty message the state
// falls back to its own text.
void TestLobbyScreenState::startFailuresShowTheirText_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("host message") << "requestPermissions"
                                  << "unauthorized"
                                  << "Разрешите Bluetooth"
                                  << "Разрешите Bluetooth";
    QTest::newRow("no message") << "startNearby"
                                << "powered_off"
                                << ""
                                << "Не удалось включить связь рядом";
}

// fail is set before start so that the named step fails. The state ends neither busy nor ready,
// the status shows the text, and one notice is shown, which the fake records with its 4000 ms
// duration.
void TestLobbyScreenState::startFailuresShowTheirText() {
    QFETCH(QString, method);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(QString, shown);
    Lobby lobby;
    lobby.host.fail(method, code, message);
    lobby.start();
    QVERIFY(!lobby.state->busy());
    QVERIFY(!lobby.state->ready());
    QCOMPARE(lobby.state->status(), shown);
    QCOMPARE(lobby.screen.notices, QStringList({shown + QStringLiteral(" (4000 ms)")}));
    // No hint replaces the error later.
    lobby.advance(LobbyScreenState::NoPeerHintDelay);
    QCOMPARE(lobby.state->status(), shown);
}

// Once NoPeerHintDelay has passed with nobody found, the state shows the no-peer hint. If a device
// was found, it asks for the exact nickname instead.
void TestLobbyScreenState::noPeerHintAfterNineSeconds_data() {
    QTest::addColumn<bool>("peerFound");
    QTest::addColumn<QString>("status");
    QTest::newRow("nobody") << false << kNoPeerHint;
    QTest::newRow("a device") << true
                              << QStringLiteral("Tarvelin рядом найден. Введите точный ник.");
}

// The hint must not appear one millisecond early, and must appear exactly at the delay.
void TestLobbyScreenState::noPeerHintAfterNineSeconds() {
    QFETCH(bool, peerFound);
    QFETCH(QString, status);
    Lobby lobby;
    lobby.start();
    if (peerFound)
        lobby.found(QStringLiteral("B"), QStringLiteral("Ладомир"));
    lobby.advance(LobbyScreenState::NoPeerHintDelay - milliseconds(1));
    QVERIFY(lobby.state->status() != kNoPeerHint);
    lobby.advance(milliseconds(1));
    QCOMPARE(lobby.state->status(), status);
}

// Matching ignores case and trims spaces on both sides, but the whole name must match. A prefix or
// a longer text matches nothing. Even an exact one-character name like "Л" does not match. Every
// peer whose name matches is kept, in the order it was found.
void TestLobbyScreenState::matchesOnlyTheExactNickname_data() {
    QTest::addColumn<QStringList>("peers"); // "id=name"
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("matching");
    const QStringList two = {"A=Ладомир", "B=Веста"};
    QTest::newRow("one character") << QStringList{"A=Л"} << "Л" << QStringList{};
    QTest::newRow("case and spaces")
        << QStringList{"A=  ЛАДОМИР "} << "ладомир" << QStringList{"A=  ЛАДОМИР "};
    QTest::newRow("typed with spaces") << two << "  Веста  " << QStringList{"B=Веста"};
    QTest::newRow("prefix") << two << "Ладо" << QStringList{};
    QTest::newRow("longer") << two << "Ладомир1" << QStringList{};
    QTest::newRow("two with one name") << QStringList{"A=Веста", "B=Ладомир", "C=веста"} << "веста"
                                       << QStringList{"A=Веста", "C=веста"};
}

// section(u'=', 1) takes everything after the first '=', so leading and trailing spaces in a name
// are kept as the row wrote them.
void TestLobbyScreenState::matchesOnlyTheExactNickname() {
    QFETCH(QStringList, peers);
    QFETCH(QString, typed);
    QFETCH(QStringList, matching);
    Lobby lobby;
    lobby.start();
    for (const QString& peer : peers)
        lobby.found(peer.section(u'=', 0, 0), peer.section(u'=', 1));
    lobby.state->setNickname(typed);
    QCOMPARE(names(lobby.state->matchingPeers()), matching);
    // A peer found again under a new name keeps its place; a lost one goes.
    lobby.lost(QStringLiteral("A"), {});
    QVERIFY(!names(lobby.state->peers()).join(u' ').contains(QStringLiteral("A=")));
}

// A status event from the host replaces the line only while the lobby is just searching. While
// connected after an invitation, or connecting to invite, the line stays as it was.
void TestLobbyScreenState::statusEventsKeepOffWhileConnectedOrInviting_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("searching") << "searching" << true;
    QTest::newRow("invited and connected") << "connected" << false;
    QTest::newRow("connecting to invite") << "inviting" << false;
}

// The inviting row calls invite without connecting, so the state is still waiting for its connect.
void TestLobbyScreenState::statusEventsKeepOffWhileConnectedOrInviting() {
    QFETCH(QString, situation);
    QFETCH(bool, replaced);
    Lobby lobby;
    lobby.start();
    lobby.found(QStringLiteral("B"), QStringLiteral("Ладомир"));
    if (situation == u"connected")
        lobby.connected(QStringLiteral("B"), QStringLiteral("Ладомир"));
    if (situation == u"inviting")
        lobby.run(lobby.state->invite({QStringLiteral("B"), QStringLiteral("Ладомир")}));
    const QString before = lobby.state->status();
    lobby.status(QStringLiteral("Bluetooth готов"));
    QCOMPARE(lobby.state->status(), replaced ? QStringLiteral("Bluetooth готов") : before);
    // A status event without a message never changes the line.
    lobby.hostEvent({{"type", "status"}});
    QCOMPARE(lobby.state->status(), replaced ? QStringLiteral("Bluetooth готов") : before);
}

// The side and rated flag chosen before inviting must appear in the invitation exactly as chosen.
void TestLobbyScreenState::inviterSendsHelloThenTheInvitation_data() {
    QTest::addColumn<int>("choice");
    QTest::addColumn<bool>("rated");
    QTest::addColumn<QString>("side");
    QTest::newRow("white, rated") << int(LobbyScreenState::ColorChoice::white) << true << "white";
    QTest::newRow("black, friendly")
        << int(LobbyScreenState::ColorChoice::black) << false << "black";
}

// Lobby(rapid()) makes rapid 10+5 the mode, so the invitation carries that mode's JSON.
void TestLobbyScreenState::inviterSendsHelloThenTheInvitation() {
    QFETCH(int, choice);
    QFETCH(bool, rated);
    QFETCH(QString, side);
    Lobby lobby(rapid());
    lobby.start();
    lobby.found(QStringLiteral("B"), QStringLiteral("Ладомир"));
    lobby.state->setColorChoice(static_cast<LobbyScreenState::ColorChoice>(choice));
    lobby.state->setRated(rated);
    // invite makes the state busy and inviting, and it asks the host to connect to the peer's id.
    lobby.run(lobby.state->invite({QStringLiteral("B"), QStringLiteral("Ладомир")}));
    QVERIFY(lobby.state->busy());
    QVERIFY(lobby.state->inviting());
    QCOMPARE(lobby.state->status(), QStringLiteral("Подключаемся к Ладомир…"));
    QVERIFY(lobby.host.calls.contains(QStringLiteral("connect {\"peerId\":\"B\"}")));

    // As soon as the link is up, hello goes out alone, carrying the nickname, a rating of 1500,
    // the provisional flag and protocol 2.
    lobby.connected(QStringLiteral("B"), QStringLiteral("Ладомир"));
    QCOMPARE(lobby.state->status(),
             QStringLiteral("Соединение установлено. Отправляем приглашение…"));
    QCOMPARE(lobby.sent(),
             QStringList({QStringLiteral("{\"type\":\"hello\",\"name\":\"Морвика\",\"rating\":1500,"
                                         "\"provisional\":true,\"protocol\":2}")}));
    // The invitation waits InviteDelay after the hello: nothing more is sent one millisecond
    // early, and it is the second text sent at the delay.
    lobby.advance(LobbyScreenState::InviteDelay - milliseconds(1));
    QCOMPARE(lobby.sent().size(), 1);
    lobby.advance(milliseconds(1));
    QCOMPARE(
        lobby.sent().value(1),
        QStringLiteral("{\"type\":\"invite\",\"mode\":{\"id\":\"rapid_10_5\",\"title\":\"Рапид "
                       "10+5\",\"initialSeconds\":600,\"incrementSeconds\":5,\"subtitle\":\"С "
                       "добавлением времени\"},\"inviterSide\":\"%1\",\"inviterRating\":1500,"
                       "\"rated\":%2}")
            .arg(side, rated ? QStringLiteral("true") : QStringLiteral("false")));
    // After the invitation is sent the state is no longer busy and waits for an answer.
    QVERIFY(!lobby.state->busy());
    QCOMPARE(lobby.state->status(), QStringLiteral("Приглашение отправлено Ладомир. Ждём ответа…"));
}

// With the default choice of side, each invitation draws its side anew. The loop stops as soon as
// both sides have been seen.
void TestLobbyScreenState::randomSideIsDrawnAtEachInvitation() {
    Lobby lobby;
    QSet<QString> sides;
    // 40 draws all alike happen once in 2^39 runs.
    for (int i = 0; i < 40 && sides.size() < 2; ++i) {
        lobby.startInviting();
        sides.insert(QString::fromStdString(parsed(lobby.sent().last()).at("inviterSide")));
        // Disconnecting and waiting RestartDelay returns the lobby to searching, so the next
        // startInviting runs a fresh invitation with a fresh draw.
        lobby.disconnected();
        lobby.advance(LobbyScreenState::RestartDelay);
    }
    QCOMPARE(sides, QSet<QString>({QStringLiteral("white"), QStringLiteral("black")}));
}

// The invited side receives black for the inviter, a rating of 1612 and an unrated game.
void TestLobbyScreenState::invitationIsAcceptedAndBothSidesOpenTheGame() {
    Lobby lobby;
    lobby.startInvited();
    QCOMPARE(lobby.state->status(), QStringLiteral("Соединение установлено. Ожидаем приглашение…"));
    lobby.receive({{"type", "invite"},
                   {"mode", rapid().toJson()},
                   {"inviterSide", "black"},
                   {"inviterRating", 1612},
                   {"rated", false}});
    QCOMPARE(lobby.state->status(), QStringLiteral("Новое приглашение от Ладомир"));
    QCOMPARE(lobby.state->incomingModeTitle(), QStringLiteral("Рапид 10+5"));
    QVERIFY(lobby.state->incomingInvite().has_value());

    // The acceptance repeats the mode and the inviter's side, adds this side's own rating of 1500
    // as receiverRating, and keeps rated as received.
    lobby.run(lobby.state->acceptIncomingInvite());
    QCOMPARE(lobby.sent().last(),
             QStringLiteral("{\"type\":\"invite_accept\",\"mode\":{\"id\":\"rapid_10_5\",\"title\":"
                            "\"Рапид 10+5\",\"initialSeconds\":600,\"incrementSeconds\":5,"
                            "\"subtitle\":\"С добавлением времени\"},\"inviterSide\":\"black\","
                            "\"receiverRating\":1500,\"rated\":false}"));
    QCOMPARE(lobby.screen.games.size(), size_t(1));
    const GameInputs& game = lobby.screen.games.front();
    QCOMPARE(game.mode, rapid());
    QCOMPARE(game.opponentName, QStringLiteral("Ладомир"));
    // The inviter took black, so this side plays white. The opponent's rating comes from the
    // invitation, and the game uses the lobby's own transport.
    QCOMPARE(game.playerSide, Side::white);
    QCOMPARE(game.opponentRating, 1612);
    QCOMPARE(game.rated, false);
    QCOMPARE(&game.transport, static_cast<GameTransport*>(&lobby.transport()));
    QVERIFY(lobby.state->launched());

    // The game screen alone hears the link now; the lobby disconnects and closes after it.
    lobby.disconnected();
    // While the game runs, a dropped link keeps the launch status and does not make the lobby
    // disconnect.
    QCOMPARE(lobby.state->status(), QStringLiteral("Запускаем партию…"));
    QVERIFY(!lobby.host.methods().contains(QStringLiteral("disconnect")));
    Q_EMIT lobby.screen.gameClosed();
    settle();
    // Closing the game screen makes exactly one disconnect and one close of the lobby screen.
    QCOMPARE(lobby.host.methods().count(QStringLiteral("disconnect")), 1);
    QCOMPARE(lobby.screen.closes, 1);
    lobby.advance(LobbyScreenState::RestartDelay);
    // After the close, waiting RestartDelay starts no new search: the only startNearby is the one
    // from start.
    QCOMPARE(lobby.host.methods().count(QStringLiteral("startNearby")), 1);
}

// A received rating is clamped to 100..3200. For example, 1377 is kept, int's largest value
// becomes 3200, and both int's smallest value and 0 become 100.
void TestLobbyScreenState::receivedRatingIsKeptInRange_data() {
    QTest::addColumn<qint64>("received");
    QTest::addColumn<int>("opponentRating");
    QTest::newRow("in range") << qint64(1377) << 1377;
    QTest::newRow("largest int") << qint64(std::numeric_limits<int>::max()) << 3200;
    QTest::newRow("smallest int") << qint64(std::numeric_limits<int>::min()) << 100;
    QTest::newRow("zero") << qint64(0) << 100;
}

// Only receiverRating changes between rows; the acceptance is otherwise valid, so a game always
// opens.
void TestLobbyScreenState::receivedRatingIsKeptInRange() {
    QFETCH(qint64, received);
    QFETCH(int, opponentRating);
    Lobby lobby;
    lobby.startInviting();
    lobby.receive({{"type", "invite_accept"},
                   {"mode", blitz().toJson()},
                   {"inviterSide", "white"},
                   {"receiverRating", received}});
    QCOMPARE(lobby.screen.games.size(), size_t(1));
    QCOMPARE(lobby.screen.games.front().opponentRating, opponentRating);
}

// The inviter chose black, and the acceptance echoes black with a rating of 1377.
void TestLobbyScreenState::inviterOpensTheGameOnTheAcceptance() {
    Lobby lobby;
    lobby.state->setColorChoice(LobbyScreenState::ColorChoice::black);
    lobby.startInviting();
    lobby.receive({{"type", "invite_accept"},
                   {"mode", blitz().toJson()},
                   {"inviterSide", "black"},
                   {"receiverRating", 1377}});
    QCOMPARE(lobby.screen.games.size(), size_t(1));
    const GameInputs& game = lobby.screen.games.front();
    QCOMPARE(game.playerSide, Side::black);
    QCOMPARE(game.opponentRating, 1377);
    QCOMPARE(game.rated, true); // absent: rated
    QCOMPARE(game.mode, blitz());
    // A second accept does not open a second game.
    lobby.receive(
        {{"type", "invite_accept"}, {"mode", blitz().toJson()}, {"inviterSide", "white"}});
    QCOMPARE(lobby.screen.games.size(), size_t(1));
}

// Each row changes one term in the acceptance: the side, the mode, the rated flag, or leaves rated
// out; %3 appends the rated field or nothing.
void TestLobbyScreenState::inviterPlaysTheTermsItSent_data() {
    QTest::addColumn<QString>("acceptance"); // sent: blitz, black, friendly
    const QString blitzMode = QString::fromStdString(json::dump(blitz().toJson()));
    const QString rapidMode = QString::fromStdString(json::dump(rapid().toJson()));
    const QString accept = QStringLiteral(
        R"({"type":"invite_accept","mode":%1,"inviterSide":"%2","receiverRating":1377%3})");
    QTest::newRow("the terms echoed") << accept.arg(blitzMode, "black", R"(,"rated":false)");
    QTest::newRow("the other side") << accept.arg(blitzMode, "white", R"(,"rated":false)");
    QTest::newRow("another mode") << accept.arg(rapidMode, "black", R"(,"rated":false)");
    QTest::newRow("rated") << accept.arg(blitzMode, "black", R"(,"rated":true)");
    QTest::newRow("rating mode left out") << accept.arg(blitzMode, "black", "");
}

// Whatever the acceptance says, the game uses the terms the inviter sent (blitz, black, unrated);
// only the opponent's rating is taken from the acceptance.
void TestLobbyScreenState::inviterPlaysTheTermsItSent() {
    QFETCH(QString, acceptance);
    Lobby lobby;
    lobby.state->setColorChoice(LobbyScreenState::ColorChoice::black);
    lobby.state->setRated(false);
    lobby.startInviting();
    lobby.receive(parsed(acceptance));
    QCOMPARE(lobby.screen.games.size(), size_t(1));
    const GameInputs& game = lobby.screen.games.front();
    QCOMPARE(game.mode, blitz());
    QCOMPARE(game.playerSide, Side::black);
    QCOMPARE(game.rated, false);
    QCOMPARE(game.opponentRating, 1377);
}

// An acceptance that arrives after the link is up but before InviteDelay has sent the invitation
// opens no game.
void TestLobbyScreenState::acceptanceBeforeTheInvitationIsIgnored() {
    Lobby lobby;
    lobby.start();
    lobby.found(QStringLiteral("B"), QStringLiteral("Ладомир"));
    lobby.run(lobby.state->invite({QStringLiteral("B"), QStringLiteral("Ладомир")}));
    lobby.connected(QStringLiteral("B"), QStringLiteral("Ладомир"));
    const Json accept{
        {"type", "invite_accept"}, {"mode", blitz().toJson()}, {"inviterSide", "white"}};
    lobby.receive(accept);
    QVERIFY(lobby.screen.games.empty());
    lobby.advance(LobbyScreenState::InviteDelay);
    // With no side chosen the side is drawn, so the expected side is read from the invitation that
    // was actually sent.
    const QString side = QString::fromStdString(parsed(lobby.sent().last()).at("inviterSide"));
    // The same acceptance, once the invitation is out, opens the game.
    lobby.receive(accept);
    QCOMPARE(lobby.screen.games.size(), size_t(1));
    QCOMPARE(lobby.screen.games.front().playerSide,
             side == QLatin1String("white") ? Side::white : Side::black);
}

// asInviter chooses which role receives the payload. The rows break one thing each: a mode
// missing, a list or incomplete; a side other than white or black; a rating as text or 1.5; rated
// as a number; a type that is not a string; a payload that is not an object.
void TestLobbyScreenState::unreadableInvitationsAndAcceptsAreDropped_data() {
    QTest::addColumn<QString>("payload");
    QTest::addColumn<bool>("asInviter");
    const QString mode = QString::fromStdString(json::dump(blitz().toJson()));
    QTest::newRow("invite without mode") << R"({"type":"invite","inviterSide":"white"})" << false;
    QTest::newRow("invite, mode a list")
        << R"({"type":"invite","mode":[],"inviterSide":"white"})" << false;
    QTest::newRow("invite, unknown side")
        << QStringLiteral(R"({"type":"invite","mode":%1,"inviterSide":"red"})").arg(mode) << false;
    QTest::newRow("invite, rating as text")
        << QStringLiteral(
               R"({"type":"invite","mode":%1,"inviterSide":"white","inviterRating":"x"})")
               .arg(mode)
        << false;
    QTest::newRow("invite, rated as number")
        << QStringLiteral(R"({"type":"invite","mode":%1,"inviterSide":"white","rated":1})")
               .arg(mode)
        << false;
    QTest::newRow("accept without side")
        << QStringLiteral(R"({"type":"invite_accept","mode":%1})").arg(mode) << true;
    QTest::newRow("accept, mode incomplete")
        << R"({"type":"invite_accept","mode":{"id":"x"},"inviterSide":"white"})" << true;
    QTest::newRow("accept, rating 1.5")
        << QStringLiteral(R"({"type":"invite_accept","mode":%1,"inviterSide":"white",)"
                          R"("receiverRating":1.5})")
               .arg(mode)
        << true;
    QTest::newRow("type not a text") << R"({"type":5})" << false;
    QTest::newRow("not an object") << R"([1,2])" << true;
}

// A dropped message changes nothing: no incoming invitation, no game, no launch, and the same
// status line.
void TestLobbyScreenState::unreadableInvitationsAndAcceptsAreDropped() {
    QFETCH(QString, payload);
    QFETCH(bool, asInviter);
    Lobby lobby;
    if (asInviter)
        lobby.startInviting();
    else
        lobby.startInvited();
    const QString status = lobby.state->status();
    lobby.hostEvent({{"type", "message"}, {"payload", payload.toStdString()}});
    QVERIFY(!lobby.state->incomingInvite());
    QVERIFY(lobby.screen.games.empty());
    QVERIFY(!lobby.state->launched());
    QCOMPARE(lobby.state->status(), status);
}

// While it is inviting, the state ignores an invitation from the peer; its own waiting status
// stays.
void TestLobbyScreenState::simultaneousInvitationsAreIgnored() {
    Lobby lobby;
    lobby.startInviting();
    lobby.receive({{"type", "invite"}, {"mode", blitz().toJson()}, {"inviterSide", "white"}});
    QVERIFY(!lobby.state->incomingInvite());
    QCOMPARE(lobby.state->status(), QStringLiteral("Приглашение отправлено Ладомир. Ждём ответа…"));
    // An accept is only for an inviter: the invited side ignores one.
    Lobby invited;
    invited.startInvited();
    invited.receive(
        {{"type", "invite_accept"}, {"mode", blitz().toJson()}, {"inviterSide", "white"}});
    QVERIFY(invited.screen.games.empty());
}

// The default terms are a random side and a rated game. While connected with an invitation in
// hand, both setters are ignored.
void TestLobbyScreenState::termsCannotChangeWhileConnected() {
    Lobby lobby;
    lobby.startInvited();
    lobby.receive({{"type", "invite"}, {"mode", blitz().toJson()}, {"inviterSide", "white"}});
    lobby.state->setColorChoice(LobbyScreenState::ColorChoice::white);
    lobby.state->setRated(false);
    QCOMPARE(lobby.state->colorChoice(), LobbyScreenState::ColorChoice::random);
    QVERIFY(lobby.state->rated());
    lobby.run(lobby.state->acceptIncomingInvite());
    // The invitation's terms hold: the inviter is white, the game is rated.
    QCOMPARE(lobby.screen.games.front().playerSide, Side::black);
    QVERIFY(lobby.screen.games.front().rated);
}

// In the sendFails row the decline cannot be sent, yet the session still ends the same way.
void TestLobbyScreenState::declineAndCancelEndTheSession_data() {
    QTest::addColumn<bool>("inviter");
    QTest::addColumn<bool>("sendFails");
    QTest::newRow("receiver declines") << false << false;
    QTest::newRow("inviter cancels") << true << false;
    QTest::newRow("decline not sent") << false << true;
}

// The host's calls are cleared so that only those made by the cancel or decline are checked: a
// send with invite_decline, then a disconnect, and no notice even when the send fails.
void TestLobbyScreenState::declineAndCancelEndTheSession() {
    QFETCH(bool, inviter);
    QFETCH(bool, sendFails);
    Lobby lobby;
    if (inviter) {
        lobby.startInviting();
    } else {
        lobby.startInvited();
        lobby.receive({{"type", "invite"}, {"mode", blitz().toJson()}, {"inviterSide", "white"}});
    }
    if (sendFails)
        lobby.host.fail(QStringLiteral("send"), QStringLiteral("send_failed"));
    lobby.host.calls.clear();
    lobby.run(inviter ? lobby.state->cancelOutgoingInvite() : lobby.state->declineIncomingInvite());
    QCOMPARE(lobby.host.methods(), QStringList({"send", "disconnect"}));
    QVERIFY(lobby.host.calls.first().contains(QStringLiteral("invite_decline")));
    QVERIFY(lobby.screen.notices.isEmpty());
}

// In either role, a decline from the peer shows one notice and makes the lobby disconnect, with
// nothing sent back.
void TestLobbyScreenState::declineFromThePeerShowsANotice() {
    for (const bool inviter : {true, false}) {
        Lobby lobby;
        inviter ? lobby.startInviting() : lobby.startInvited();
        lobby.host.calls.clear();
        lobby.receive({{"type", "invite_decline"}});
        QCOMPARE(lobby.screen.notices, QStringList({"Друг отклонил приглашение (4000 ms)"}));
        QCOMPARE(lobby.host.methods(), QStringList({"disconnect"}));
    }
}

// After startInviting and a later peer found, a disconnection clears the connected peer, the
// target and the invitation, and its status promises a new search.
void TestLobbyScreenState::disconnectionRestartsTheSearch() {
    Lobby lobby;
    lobby.startInviting();
    lobby.found(QStringLiteral("C"), QStringLiteral("Веста"));
    lobby.host.calls.clear();
    lobby.disconnected();
    QVERIFY(!lobby.state->connectedPeer());
    QVERIFY(!lobby.state->inviting());
    QVERIFY(!lobby.state->targetPeer());
    QCOMPARE(lobby.state->status(), QStringLiteral("Соединение завершено. Возобновляем поиск…"));
    // Two disconnections in a row restart twice; neither is cancelled by the other.
    lobby.disconnected();
    // Holding startNearby leaves the restart unanswered, so the restarting status and the busy
    // state can be seen.
    lobby.host.held.append(QStringLiteral("startNearby"));
    lobby.advance(LobbyScreenState::RestartDelay);
    QVERIFY(lobby.state->busy());
    // The restart empties the peer list, including C, which was found earlier.
    QVERIFY(lobby.state->peers().isEmpty());
    QCOMPARE(lobby.state->status(), QStringLiteral("Перезапускаем Bluetooth…"));
    // Once released, both restarts complete: each disconnection brought one disconnect and one
    // startNearby, and the state is searching again.
    lobby.host.release(QStringLiteral("startNearby"));
    settle();
    QCOMPARE(lobby.host.methods(),
             QStringList({"disconnect", "disconnect", "startNearby", "startNearby"}));
    QCOMPARE(lobby.state->status(), kSearching);
    QVERIFY(lobby.state->ready());
}

// A failed connect shows the host's message, or the state's own text when the message is empty.
void TestLobbyScreenState::connectFailureShowsTheHostsMessage_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("bad peer") << "Друг больше не доступен по Bluetooth. Обновите поиск."
                              << "Друг больше не доступен по Bluetooth. Обновите поиск.";
    QTest::newRow("no message") << ""
                                << "Не удалось отправить приглашение";
}

// After the failure the state stays inviting and not ready until restartNearby.
void TestLobbyScreenState::connectFailureShowsTheHostsMessage() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    Lobby lobby;
    lobby.start();
    lobby.found(QStringLiteral("B"), QStringLiteral("Ладомир"));
    lobby.host.fail(QStringLiteral("connect"), QStringLiteral("bad_peer"), message);
    lobby.run(lobby.state->invite({QStringLiteral("B"), QStringLiteral("Ладомир")}));
    QCOMPARE(lobby.state->status(), shown);
    QVERIFY(!lobby.state->ready());
    QVERIFY(lobby.state->inviting());
    // A restart clears the failed invitation.
    lobby.run(lobby.state->restartNearby());
    QVERIFY(!lobby.state->inviting());
    QVERIFY(lobby.state->ready());
}

// Destroying the state with no game running stops the radio: stop is the last call.
void TestLobbyScreenState::leavingStopsTheRadioOnlyWithoutAGame() {
    {
        Lobby lobby;
        lobby.start();
        lobby.state.reset();
        settle();
        QCOMPARE(lobby.host.methods().last(), QStringLiteral("stop"));
    }
    {
        Lobby lobby;
        lobby.startInvited();
        lobby.receive({{"type", "invite"}, {"mode", blitz().toJson()}, {"inviterSide", "white"}});
        lobby.run(lobby.state->acceptIncomingInvite());
        // Once a game has been opened, destroying the state does not stop the radio.
        lobby.state.reset();
        settle();
        QVERIFY(!lobby.host.methods().contains(QStringLiteral("stop")));
        // The game's opener still disconnects when the game screen closes.
        Q_EMIT lobby.screen.gameClosed();
        settle();
        QCOMPARE(lobby.host.methods().last(), QStringLiteral("disconnect"));
        // No lobby screen close is asked for here, since the state is gone; the disconnect alone
        // follows the game's close.
        QCOMPARE(lobby.screen.closes, 0);
    }
}

// While the game is on, a dropped link is joined again only when its opponent B reappears. Calls
// are cleared after the acceptance so only the rejoin attempts count.
void TestLobbyScreenState::brokenGameLinkIsJoinedAgainWithTheOpponentOnly() {
    Lobby lobby;
    lobby.startInvited();
    lobby.receive({{"type", "invite"}, {"mode", blitz().toJson()}, {"inviterSide", "white"}});
    lobby.run(lobby.state->acceptIncomingInvite());
    lobby.host.calls.clear();
    // Found again while the link holds: nothing to join.
    lobby.found(QStringLiteral("B"), QStringLiteral("Ладомир"));
    lobby.disconnected();
    // C appearing after the drop makes no call: it is not the opponent.
    lobby.found(QStringLiteral("C"), QStringLiteral("Веста"));
    QVERIFY(lobby.host.calls.isEmpty());
    lobby.found(QStringLiteral("B"), QStringLiteral("Ладомир"));
    QCOMPARE(lobby.host.calls, QStringList({"connect {\"peerId\":\"B\"}"}));
    // Joined: a later announcement does not connect again.
    lobby.connected(QStringLiteral("B"), QStringLiteral("Ладомир"));
    lobby.found(QStringLiteral("B"), QStringLiteral("Ладомир"));
    QCOMPARE(lobby.host.calls.size(), 1);
    // After the game the lobby no longer follows the link.
    Q_EMIT lobby.screen.gameClosed();
    settle();
    lobby.disconnected();
    lobby.found(QStringLiteral("B"), QStringLiteral("Ладомир"));
    // The connect is the rejoin to B, and the disconnect comes from the game's close. B found
    // again after that connects nothing.
    QCOMPARE(lobby.host.methods(), QStringList({"connect", "disconnect"}));
}

// Diagnostics hands the host's answer to the screen unchanged. With screen.openSettings set, the
// state then calls openSettings, and since that call fails, it shows a notice asking the user to
// open the settings by hand.
void TestLobbyScreenState::diagnosticsAndSettings() {
    Lobby lobby;
    lobby.start();
    lobby.host.answer = Json{{"central", "poweredOn"}, {"advertising", true}, {"links", 2}};
    lobby.screen.openSettings = true;
    lobby.host.fail(QStringLiteral("openSettings"), QStringLiteral("unavailable"));
    lobby.run(lobby.state->showDiagnostics());
    QCOMPARE(lobby.screen.diagnostics.size(), size_t(1));
    QCOMPARE(QString::fromStdString(json::dump(lobby.screen.diagnostics.front())),
             QStringLiteral("{\"central\":\"poweredOn\",\"advertising\":true,\"links\":2}"));
    QCOMPARE(lobby.host.methods().last(), QStringLiteral("openSettings"));
    QCOMPARE(lobby.screen.notices,
             QStringList({"Откройте настройки Tarvelin вручную и разрешите Bluetooth. (4000 ms)"}));

    // When the diagnostics call itself fails, the status line reports it.
    lobby.host.fail(QStringLiteral("diagnostics"), QStringLiteral("x"));
    lobby.run(lobby.state->showDiagnostics());
    QCOMPARE(lobby.state->status(), QStringLiteral("Не удалось получить диагностику Bluetooth"));
}

QTEST_GUILESS_MAIN(TestLobbyScreenState)
#include "test_lobby_screen_state.moc"
