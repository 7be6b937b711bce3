/*
 * Exercises the online lobby screen of a whole App against a local game server, acting only
 * through its widgets. Before each test, init starts a fresh server and registers two remote
 * players. Each test then builds a Lobby: an App fixture with a profile, the server address set in
 * its settings, and the screen pushed. Later polls come only when the fixture's timers advance by
 * one poll period, so pollWith scripts the feed, advances, and waits until the server has counted
 * a new poll and the state has stopped polling. Checks read status texts, which named parts are
 * shown, and the requests the server received.
 */
#include "app/features/game/game_screen.h"
#include "app/features/lobby/lobby_parts.h"
#include "app/features/online/online_lobby_screen.h"
#include "features/online/online_test_support.h"
#include "features/shell/app_fixture.h"
#include "platform/ui/button.h"
#include "platform/ui/segmented_choice.h"
#include "platform/ui/switch_row.h"

#include <QtTest>
#include <chrono>
#include <memory>

using namespace tarvelin;
using namespace tarvelin::test;
using namespace std::chrono_literals;

namespace {

const QString ConnectedText = QStringLiteral("Сервер подключён. Введите точный ник друга.");
const QString NotConfiguredText = QStringLiteral("Укажите адрес сервера в настройках.");
// One poll period: advancing the fixture's timers by this brings the lobby's next poll.
constexpr auto Tick = OnlineLobbyScreenState::PollPeriod;

// A whole App with a profile whose server address is `serverUrl`, and the online lobby pushed
// on it.
class Lobby {
public:
    // The profile and the server address are in place before the screen is made and pushed. The
    // final deliverPosted runs the screen's posted work, so its first connection attempt has
    // started when the constructor returns.
    explicit Lobby(const QString& serverUrl, QSize size = {1280, 860})
        : f(size) {
        f.createProfile(QStringLiteral("Морвика"));
        setServer(serverUrl);
        screen = new OnlineLobbyScreen(blitzMode());
        f.nav().push(screen);
        deliverPosted();
    }

    // Changes only the server address of a copy of the current settings and awaits the update. The
    // posted events are then delivered so the open screen sees the new address before the next
    // step.
    void setServer(const QString& serverUrl) {
        AppSettings settings = f.controller().settings();
        settings.serverUrl = serverUrl;
        await(f.controller().updateSettings(settings));
        deliverPosted();
    }

    OnlineLobbyScreenState& state() const { return *screen->state(); }
    QString playerId() const { return f.controller().profile()->id(); }

    // Searches the screen's whole subtree by object name and gives null when nothing matches.
    // shown counts null as not shown and checks visibility relative to the screen rather than to
    // the window.
    template <typename T = QWidget> T* part(const char* name) const {
        return screen->findChild<T*>(QString::fromLatin1(name));
    }
    bool shown(const char* name) const {
        const QWidget* w = part(name);
        return w && w->isVisibleTo(screen);
    }
    LobbyStatusCard* status() const { return part<LobbyStatusCard>("statusCard"); }
    TextField* nickname() const { return part<TextField>("nicknameField"); }
    QAbstractButton* retry() const { return status()->retryButton(); }

    // Types into the nickname field key by key.
    void type(const QString& text) const {
        // The click gives the line edit focus, so the typed keys and the later Return from search
        // reach it.
        click(nickname()->lineEdit());
        typeText(nickname()->lineEdit(), text);
        deliverPosted();
    }

    void search(const QString& text) const {
        type(text);
        pressKey(f, Qt::Key_Return);
    }

    AppFixture f;
    // QPointer becomes null if the screen is deleted, so a test never reaches a destroyed screen
    // through it.
    QPointer<OnlineLobbyScreen> screen;
};

} // namespace

class TestOnlineLobbyScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalGameServer> m_server;

    // Does not wait for anything, so the tests that need the state before or without a connection
    // use it directly.
    std::unique_ptr<Lobby> openLobby(const QString& serverUrl) {
        return std::make_unique<Lobby>(serverUrl);
    }

    // Opens the lobby on the test server and waits for its first poll.
    std::unique_ptr<Lobby> connectedLobby() {
        auto lobby = openLobby(m_server->address());
        // Connected and not polling means the first poll has finished. On timeout it returns null,
        // so the caller's QVERIFY(lobby) fails instead of dereferencing a half-ready lobby.
        const bool connected = QTest::qWaitFor(
            [&lobby] { return lobby->state().connected() && !lobby->state().polling(); });
        return connected ? std::move(lobby) : nullptr;
    }

    // The next poll gets these entries; the polls after it an empty feed.
    bool pollWith(Lobby& lobby, const char* entries) {
        m_server->script(EventsPath, feedReply(entries));
        // The count is taken before the timers advance, so the wait is met only by the poll that
        // this advance brings.
        const std::size_t before = countTo(*m_server, EventsPath);
        lobby.f.timers.advance(Tick);
        const bool done = QTest::qWaitFor(
            [&] { return countTo(*m_server, EventsPath) > before && !lobby.state().polling(); });
        m_server->script(EventsPath, feedReply("[]"));
        deliverPosted();
        return done;
    }

private Q_SLOTS:
    // p-2 has 12 rated games, which is 10 or more, so it gets deviation 80. p-3 keeps the start
    // deviation, which is why searchFindsTheFriend expects "Рейтинг 1623" for one and "Рейтинг
    // 1500?" for the other.
    void init() {
        m_server = std::make_unique<LocalGameServer>();
        QVERIFY(m_server->start());
        registerRemotePlayer(m_server->address(), u"p-2"_qs, u"Ладомир"_qs, 1623, 12);
        registerRemotePlayer(m_server->address(), u"p-3"_qs, u"Велена"_qs);
    }

    // Drops the server after each test, so its scripts and request logs never carry into the next
    // one.
    void cleanup() { m_server.reset(); }

    void opensAndConnectsAfterItsFirstFrame() {
        // The stored address has leading spaces and two trailing slashes. The label shows it
        // unchanged, yet the lobby still connects: three registrations are the two from init plus
        // this App's own profile.
        const QString stored = u"  "_qs + m_server->address() + u"//"_qs;
        auto lobby = openLobby(stored);
        QVERIFY(visibleTexts(lobby->screen).contains(u"По нику • Блиц 3+2"_qs));
        QCOMPARE(lobby->part<QLabel>("serverAddress")->text(), stored);
        QVERIFY(lobby->shown("privacyNote"));
        QVERIFY(!lobby->shown("incomingInvite"));
        QVERIFY(!lobby->shown("outgoingInvite"));
        QTRY_COMPARE(lobby->status()->text(), ConnectedText);
        QVERIFY(!lobby->status()->isBusy());
        QCOMPARE(lobby->status()->iconName(), u"cloud_done"_qs);
        QVERIFY(!lobby->retry()->isVisibleTo(lobby->screen));
        QCOMPARE(countTo(*m_server, RegisterPath), std::size_t(3));
        QTRY_COMPARE(countTo(*m_server, EventsPath), std::size_t(1));
    }

    // The settings dialog accepts such an address; the lobby sends nothing to it, and its retry
    // button connects once the address is fixed.
    void schemeInCapitals() {
        // Replaces the first seven characters of the server's address with an upper-case scheme.
        auto lobby = openLobby(u"HTTP://"_qs + m_server->address().mid(7));
        QTRY_COMPARE(lobby->status()->text(), NotConfiguredText);
        QVERIFY(!lobby->status()->isBusy());
        QCOMPARE(lobby->status()->iconName(), u"cloud_off"_qs);
        QVERIFY(lobby->retry()->isVisibleTo(lobby->screen));
        click(lobby->retry());
        QCOMPARE(lobby->status()->text(), NotConfiguredText);
        // Still only the two registrations from init, so neither opening nor retrying sent
        // anything to the capitalised address.
        QCOMPARE(countTo(*m_server, RegisterPath), std::size_t(2));

        lobby->setServer(m_server->address());
        click(lobby->retry());
        QTRY_COMPARE(lobby->status()->text(), ConnectedText);
        QVERIFY(!lobby->retry()->isVisibleTo(lobby->screen));
    }

    void pollFailureShowsTheRetryAndRecovers() {
        auto lobby = connectedLobby();
        QVERIFY(lobby);
        // The status shows the reply's error text followed by ", uri = ".
        m_server->script(EventsPath, {500, R"({"error":"Сбой базы"})"});
        lobby->f.timers.advance(Tick);
        QTRY_VERIFY(lobby->status()->text().startsWith(u"Сбой базы, uri = "_qs));
        QCOMPARE(lobby->status()->iconName(), u"cloud_off"_qs);
        QVERIFY(lobby->retry()->isVisibleTo(lobby->screen));
        // Waiting for the failed poll to end keeps pollWith's wait from being met by that poll
        // instead of a fresh one.
        QTRY_VERIFY(!lobby->state().polling());
        QVERIFY(pollWith(*lobby, "[]"));
        QCOMPARE(lobby->status()->text(), QStringLiteral("Связь с сервером восстановлена."));
        QVERIFY(!lobby->retry()->isVisibleTo(lobby->screen));
    }

    void searchFindsTheFriend_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("settled rating")
            << QStringLiteral("Ладомир") << QStringLiteral("Рейтинг 1623");
        QTest::newRow("provisional rating")
            << QStringLiteral("Велена") << QStringLiteral("Рейтинг 1500?");
    }

    void searchFindsTheFriend() {
        QFETCH(QString, typed);
        QFETCH(QString, subtitle);
        auto lobby = connectedLobby();
        QVERIFY(lobby);
        lobby->search(typed);
        QTRY_VERIFY(lobby->shown("friendCard"));
        auto* card = lobby->part<LobbyPersonCard>("friendCard");
        QCOMPARE(card->name(), typed);
        QCOMPARE(card->subtitle(), subtitle);
        QCOMPARE(lobby->status()->text(),
                 QStringLiteral("Профиль найден. Статус онлайн не показывается."));
        QVERIFY(!lobby->shown("privacyNote"));
        QVERIFY(lobby->part<QAbstractButton>("inviteButton")->isEnabled());

        // The first keystroke after the search removes the friend.
        typeText(lobby->nickname()->lineEdit(), u"x"_qs);
        deliverPosted();
        QVERIFY(!lobby->shown("friendCard"));
        QVERIFY(lobby->shown("privacyNote"));
    }

    void searchButtonAndShortNickname() {
        auto lobby = connectedLobby();
        QVERIFY(lobby);
        QCOMPARE(lobby->part<QAbstractButton>("searchButton")->toolTip(), u"Найти"_qs);
        // The surrounding spaces leave a single letter, which is too short: only a notice appears
        // and no player request is sent.
        lobby->type(u" Л "_qs);
        click(lobby->part<QWidget>("searchButton"));
        QCOMPARE(lobby->f.nav().currentNotice(), QStringLiteral("Введите ник полностью"));
        QCOMPARE(countTo(*m_server, PlayerPath), std::size_t(0));

        // The search button works like the keyboard's action key.
        lobby->type(u"адомир"_qs);
        retype(lobby->nickname(), u"Ладомир"_qs);
        click(lobby->part<QWidget>("searchButton"));
        QTRY_VERIFY(lobby->shown("friendCard"));
        // The last player lookup carries exactly the text of the field as the nickname query.
        QCOMPARE(m_server->requestsTo(PlayerPath).back().queryValue(u"nickname"_qs), u"Ладомир"_qs);
    }

    void ownNicknameOffersNoInvitation() {
        auto lobby = connectedLobby();
        QVERIFY(lobby);
        // Searching for the profile's own nickname gives a status text only: no card and no invite
        // button.
        lobby->search(u"Морвика"_qs);
        QTRY_COMPARE(lobby->status()->text(), QStringLiteral("Это ваш собственный профиль."));
        QVERIFY(!lobby->shown("friendCard"));
        QVERIFY(!lobby->part<QWidget>("inviteButton"));
        QVERIFY(lobby->shown("privacyNote"));
    }

    void inviteAndCancel() {
        auto lobby = connectedLobby();
        QVERIFY(lobby);
        auto* colors = lobby->part<SegmentedChoice>("colorChoice");
        // Segment 2 of the colour choice shows up as inviterSide "black" in the invite body. The
        // rated switch click turns the rated flag off, which is checked as rated false.
        click(colors, colors->segmentRect(2).center());
        click(lobby->part<SwitchRow>("ratedSwitch"));
        QCOMPARE(lobby->part<SwitchRow>("ratedSwitch")->subtitle(),
                 QStringLiteral("Без изменения рейтинга"));
        lobby->search(u"Ладомир"_qs);
        QTRY_VERIFY(lobby->shown("friendCard"));
        click(lobby->part<QWidget>("inviteButton"));
        QTRY_VERIFY(lobby->shown("outgoingInvite"));
        auto* outgoing = lobby->part<LobbyInvitationCard>("outgoingInvite");
        QCOMPARE(outgoing->title(), QStringLiteral("Приглашение отправлено Ладомир"));
        QCOMPARE(outgoing->subtitle(), QStringLiteral("Блиц 3+2 • дружеская"));
        QVERIFY(!lobby->shown("friendCard"));
        QVERIFY(!lobby->shown("privacyNote"));
        QVERIFY(!lobby->part<QWidget>("colorChoice")->isEnabled());
        QVERIFY(!lobby->part<QWidget>("ratedSwitch")->isEnabled());
        // The first invite request the server received, decoded from its JSON body.
        const Json body = bodiesTo(*m_server, InvitePath).at(0);
        QCOMPARE(textOf(body, "inviterSide"), u"black"_qs);
        QCOMPARE(body["rated"].get<bool>(), false);

        // Cancelling hides the outgoing card, makes the friend's card and the settings usable
        // again, and sends exactly one cancel request.
        click(buttonWithText(outgoing, u"Отменить"_qs));
        QTRY_VERIFY(!lobby->shown("outgoingInvite"));
        QCOMPARE(lobby->status()->text(), QStringLiteral("Приглашение отменено."));
        // A card added to a shown page is shown by its layout on the next turn of the loop.
        QTRY_VERIFY(lobby->shown("friendCard"));
        QVERIFY(lobby->part<QWidget>("colorChoice")->isEnabled());
        QCOMPARE(countTo(*m_server, CancelPath), std::size_t(1));
    }

    void incomingInvitationAnswered_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("status");
        QTest::newRow("accept") << QStringLiteral("Принять") << true
                                << QStringLiteral("Создаём партию…");
        QTest::newRow("decline") << QStringLiteral("Отклонить") << false
                                 << QStringLiteral("Приглашение отклонено.");
    }

    void incomingInvitationAnswered() {
        QFETCH(QString, button);
        QFETCH(bool, accept);
        QFETCH(QString, status);
        auto lobby = connectedLobby();
        QVERIFY(lobby);
        // One feed entry of type invite from p-2 in rapid mode, rated. The card's title joins the
        // sender's name with the mode's name, and the subtitle reflects the rated flag.
        Json data = Json::object();
        data["inviteId"] = "i-1";
        data["from"] = Json::object({{"id", "p-2"}, {"name", "Ладомир"}});
        data["mode"] = rapidMode().toJson();
        data["rated"] = true;
        QVERIFY(pollWith(*lobby, entriesOf("invite", data).c_str()));
        QVERIFY(lobby->shown("incomingInvite"));
        auto* card = lobby->part<LobbyInvitationCard>("incomingInvite");
        QVERIFY(visibleTexts(card).contains(u"Новое приглашение"_qs));
        QCOMPARE(card->title(), QStringLiteral("Ладомир • Рапид 10+0"));
        QCOMPARE(card->subtitle(), QStringLiteral("Рейтинговая партия"));
        QCOMPARE(lobby->status()->text(), QStringLiteral("Пришло приглашение в партию."));

        // The respond reply is scripted before the click, so the answer succeeds and the status
        // can move on.
        m_server->script(RespondPath, {200, "{}"});
        click(buttonWithText(card, button));
        QTRY_COMPARE(lobby->status()->text(), status);
        QVERIFY(!lobby->shown("incomingInvite"));
        // The respond body's accept flag matches the button pressed.
        QCOMPARE(bodiesTo(*m_server, RespondPath).at(0)["accept"].get<bool>(), accept);
    }

    void readyGameOpensTheGameScreen() {
        auto lobby = connectedLobby();
        QVERIFY(lobby);
        Json data = Json::object();
        data["gameId"] = "g-1";
        // whiteId is this App's own player id, so the game screen must place its user on the white
        // side.
        data["whiteId"] = lobby->playerId().toStdString();
        data["mode"] = rapidMode().toJson();
        data["opponent"] = Json::object({{"id", "p-2"}, {"name", "Ладомир"}, {"rating", 1623}});
        data["rated"] = false;
        const std::string feed = entriesOf("game_ready", data);
        // The game_ready feed is scripted directly, without pollWith's wait. Once the game screen
        // is on top, the feed goes back to empty so later polls do not deliver the game again.
        m_server->script(EventsPath, feedReply(feed.c_str()));
        lobby->f.timers.advance(Tick);
        QTRY_VERIFY(qobject_cast<GameScreen*>(lobby->f.nav().topScreen()));
        m_server->script(EventsPath, feedReply("[]"));
        auto* game = qobject_cast<GameScreen*>(lobby->f.nav().topScreen());
        QTRY_VERIFY(game->state());
        QCOMPARE(game->state()->playerSide(), Side::white);
        QCOMPARE(game->state()->opponentName(), u"Ладомир"_qs);
        QCOMPARE(game->state()->opponentRating(), 1623);
        QCOMPARE(game->state()->mode(), rapidMode());
        QVERIFY(!game->state()->rated());
        // The lobby's state stays alive under the game screen and reports that a game is running.
        QVERIFY(lobby->state().inGame());
    }
};

// Runs each private slot as a test case, with init before and cleanup after each one.
QTEST_MAIN(TestOnlineLobbyScreen)
#include "test_online_lobby_screen.moc"
