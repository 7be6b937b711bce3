// Two complete Apps in one process, each with its own engine, data folder and window, playing
// through a game server on loopback. The users act through the widgets only: the home screen,
// the nickname field, the buttons and the board. Time is the Apps' own manual timers, moved by
// the test; the server answers in real time.

#include "app/features/game/game_screen.h"
#include "app/features/game/widgets/chess_board_widget.h"
#include "app/features/home/home_screen.h"
#include "app/features/lobby/lobby_parts.h"
#include "app/features/online/online_lobby_screen.h"
#include "features/online/online_test_support.h"
#include "features/shell/app_fixture.h"

#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <chrono>
#include <functional>
#include <memory>

#ifdef TARVELIN_WITH_SERVER
#include "server/core/clock.h"
#include "server/runtime/server_instance.h"

#include <thread>
#endif

using namespace tarvelin;
using namespace tarvelin::test;
using std::chrono::milliseconds;

namespace {

const QString ConnectedText = QStringLiteral("Сервер подключён. Введите точный ник друга.");

// The game server both Apps talk to.
class GameServer {
public:
    virtual ~GameServer() = default;
    virtual QString address() const = 0;
    // Stops serving and starts again at the same address with what it had stored; false when
    // this server cannot.
    virtual bool stop() = 0;
    virtual bool restart() = 0;
};

class LocalServer final : public GameServer {
public:
    LocalServer() { m_server.start(); }
    QString address() const override { return m_server.address(); }
    // Its players, invitations and games live in memory only.
    bool stop() override { return false; }
    bool restart() override { return false; }

private:
    LocalGameServer m_server;
};

#ifdef TARVELIN_WITH_SERVER
// tarvelin-server on its own thread, over a data folder that outlives its restarts.
class RealServer final : public GameServer {
public:
    RealServer() { start(0); }
    ~RealServer() override { stop(); }

    QString address() const override { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    bool stop() override {
        if (!m_instance)
            return false;
        m_instance->stop();
        m_thread.join();
        m_instance.reset();
        return true;
    }

    bool restart() override {
        stop();
        start(m_port);
        return m_instance != nullptr;
    }

private:
    void start(unsigned short port) {
        server::ServerConfig config;
        config.host = "127.0.0.1";
        config.port = port;
        config.dataFolder = m_data.path().toStdString();
        // The Apps' time runs faster than the server's: their polls must not count as floods.
        config.rates = {0, 0, 0, 0};
        m_instance =
            std::make_unique<server::ServerInstance>(config, m_clock, [](std::string_view) {});
        m_port = m_instance->endpoint().port();
        m_thread = std::thread([this] { m_instance->run(); });
    }

    QTemporaryDir m_data;
    server::SystemClock m_clock;
    std::unique_ptr<server::ServerInstance> m_instance;
    std::thread m_thread;
    unsigned short m_port = 0;
};
#endif

// The one place that decides which server a road runs against.
std::unique_ptr<GameServer> startServer(const QString& kind) {
#ifdef TARVELIN_WITH_SERVER
    if (kind == u"tarvelin-server"_qs)
        return std::make_unique<RealServer>();
#endif
    if (kind == u"local"_qs)
        return std::make_unique<LocalServer>();
    return nullptr;
}

// One user's machine: the App in its window, set to the server's address.
class Device {
public:
    Device(const QString& nickname, const QString& serverUrl) {
        app.createProfile(nickname);
        AppSettings settings = app.controller().settings();
        settings.serverUrl = serverUrl;
        await(app.controller().updateSettings(settings));
        deliverPosted();
    }

    Screen* top() const { return app.nav().topScreen(); }
    OnlineLobbyScreen* lobby() const { return qobject_cast<OnlineLobbyScreen*>(top()); }
    GameScreen* game() const { return qobject_cast<GameScreen*>(top()); }
    const GameScreenState& session() const { return *game()->state(); }

    void openLobby() { click(app.root()->homeScreen()->onlineCard()); }
    QString status() const {
        auto* card = top()->findChild<LobbyStatusCard*>();
        return card ? card->text() : QString();
    }
    bool shows(const char* name) const {
        const QWidget* w = top()->findChild<QWidget*>(QString::fromLatin1(name));
        return w && w->isVisibleTo(top());
    }
    void chooseSide(const QString& label) { chooseSegment(top(), "colorChoice", label); }
    void press(QWidget* within, const QString& text) {
        QAbstractButton* button = buttonWithText(within, text);
        QVERIFY2(button, qPrintable(text));
        QVERIFY2(button->isEnabled(), qPrintable(text));
        click(button);
    }
    void press(const QString& text) { press(top(), text); }
    void searchFor(const QString& nickname) {
        auto* field = top()->findChild<TextField*>(QStringLiteral("nicknameField"));
        QVERIFY(field);
        retype(field, nickname);
        pressKey(app, Qt::Key_Return);
    }
    // Drags a piece on this user's board the way a user does.
    void drop(const char* from, const char* to) {
        ChessBoardWidget* board = game()->findChild<ChessBoardWidget*>(QStringLiteral("gameBoard"));
        QVERIFY(board);
        dragPiece(board, from, to);
    }
    DialogContent* resultSheet() const { return test::resultSheet(app); }

    AppFixture app{QSize(1000, 900)};
};

using Moves = std::vector<std::pair<const char*, const char*>>;

class Room {
public:
    explicit Room(const QString& kind)
        : server(startServer(kind)) {
        a = std::make_unique<Device>(QStringLiteral("Морвика"), server->address());
        b = std::make_unique<Device>(QStringLiteral("Ладомир"), server->address());
    }

    // Moves both Apps' time forward in small steps and lets the server's answers arrive.
    void pass(milliseconds span) {
        const milliseconds step(50);
        for (milliseconds done(0); done < span; done += step) {
            for (Device* d : {a.get(), b.get()})
                d->app.timers.advance(step);
            QTest::qWait(2);
        }
    }
    bool passUntil(const std::function<bool()>& condition,
                   milliseconds limit = milliseconds(10000)) {
        for (milliseconds done(0); done < limit; done += milliseconds(50)) {
            if (condition())
                return true;
            pass(milliseconds(50));
        }
        return condition();
    }

    // Both lobbies connected; B has found A by nickname, chosen black and invited; A holds the
    // invitation.
    void inviteAFromB() {
        a->openLobby();
        b->openLobby();
        QVERIFY(a->lobby() && b->lobby());
        QVERIFY(passUntil(
            [this] { return a->status() == ConnectedText && b->status() == ConnectedText; }));
        b->chooseSide(QStringLiteral("Чёрные"));
        b->searchFor(QStringLiteral("Морвика"));
        QVERIFY(passUntil([this] { return b->shows("friendCard"); }));
        b->press(QStringLiteral("Пригласить"));
        QVERIFY(passUntil([this] { return a->shows("incomingInvite"); }));
        QVERIFY(b->shows("outgoingInvite"));
        auto* card = a->top()->findChild<LobbyInvitationCard*>(QStringLiteral("incomingInvite"));
        QCOMPARE(card->title(), u"Ладомир • "_qs + HomeScreen::quickStartMode().title);
        QCOMPARE(card->subtitle(), QStringLiteral("Рейтинговая партия"));
    }

    // A accepts; both game screens open from the server's "game_ready".
    void startGame() {
        inviteAFromB();
        a->press(QStringLiteral("Принять"));
        QVERIFY(passUntil([this] { return a->game() && b->game(); }));
        QTRY_VERIFY(a->game()->state() && b->game()->state());
    }

    void play(const Moves& moves, std::size_t playedBefore = 0) {
        for (std::size_t i = 0; i < moves.size(); ++i) {
            const std::size_t count = playedBefore + i + 1;
            Device& mover = count % 2 == 1 ? *a : *b;
            mover.drop(moves[i].first, moves[i].second);
            QVERIFY(passUntil([&] {
                return a->session().game().moveHistory().size() == count &&
                       b->session().game().moveHistory().size() == count;
            }));
        }
    }

    // The game ended in B's mate: both result sheets, both histories, both ratings; both leave
    // through the sheet and their lobbies connect again.
    void checkMateOfA() {
        QVERIFY(passUntil([this] { return a->resultSheet() && b->resultSheet(); }));
        QCOMPARE(a->resultSheet()->findChild<QLabel*>(QStringLiteral("resultTitle"))->text(),
                 QStringLiteral("Поражение"));
        QCOMPARE(b->resultSheet()->findChild<QLabel*>(QStringLiteral("resultTitle"))->text(),
                 QStringLiteral("Победа"));
        const auto record = [](const Device& d) { return d.app.controller().history().value(0); };
        QCOMPARE(a->app.controller().history().size(), 1);
        QCOMPARE(b->app.controller().history().size(), 1);
        QCOMPARE(record(*a).result, QStringLiteral("loss"));
        QCOMPARE(record(*b).result, QStringLiteral("win"));
        QCOMPARE(record(*a).opponentName, QStringLiteral("Ладомир"));
        QCOMPARE(record(*b).opponentName, QStringLiteral("Морвика"));
        QCOMPARE(record(*a).moves, record(*b).moves);
        QVERIFY(record(*a).rated && record(*b).rated);
        QVERIFY(a->app.controller().profile()->rating() < 1500);
        QVERIFY(b->app.controller().profile()->rating() > 1500);

        for (Device* d : {a.get(), b.get()})
            d->press(d->resultSheet(), QStringLiteral("В главное меню"));
        QVERIFY(passUntil([this] { return a->lobby() && b->lobby(); }));
        QVERIFY(passUntil(
            [this] { return a->status() == ConnectedText && b->status() == ConnectedText; }));
        QVERIFY(!a->shows("incomingInvite"));
        QVERIFY(!b->shows("outgoingInvite"));

        // Both poll again: the friend found before the game is invited once more, and the
        // invitation arrives.
        QVERIFY(b->shows("friendCard"));
        b->press(QStringLiteral("Пригласить"));
        QVERIFY(passUntil([this] { return a->shows("incomingInvite"); }));
    }

    std::unique_ptr<GameServer> server;
    std::unique_ptr<Device> a;
    std::unique_ptr<Device> b;
};

const Moves FoolsMate = {{"f2", "f3"}, {"e7", "e5"}, {"g2", "g4"}, {"d8", "h4"}};

} // namespace

class TestOnlinePlay : public QObject {
    Q_OBJECT

    static void servers() {
        QTest::addColumn<QString>("server");
        QTest::newRow("local game server") << QStringLiteral("local");
#ifdef TARVELIN_WITH_SERVER
        QTest::newRow("tarvelin-server") << QStringLiteral("tarvelin-server");
#endif
    }

private Q_SLOTS:
    void wholeGameOnline_data() {
        servers();
    }

    void wholeGameOnline() {
        QFETCH(QString, server);
        Room room(server);
        room.startGame();
        if (QTest::currentTestFailed())
            return;
        Device& a = *room.a;
        Device& b = *room.b;

        // Same mode and rated flag, opposite sides: B asked for black.
        QCOMPARE(a.session().playerSide(), Side::white);
        QCOMPARE(b.session().playerSide(), Side::black);
        QCOMPARE(a.session().mode(), HomeScreen::quickStartMode());
        QCOMPARE(b.session().mode(), HomeScreen::quickStartMode());
        QVERIFY(a.session().rated() && b.session().rated());
        QCOMPARE(a.session().opponentName(), QStringLiteral("Ладомир"));
        QCOMPARE(b.session().opponentName(), QStringLiteral("Морвика"));

        room.play(FoolsMate);
        if (QTest::currentTestFailed())
            return;
        room.checkMateOfA();
    }

    // The server goes away in the middle of the game and comes back with what it stored.
    void serverRestartsMidGame() {
#ifndef TARVELIN_WITH_SERVER
        QSKIP("tarvelin-server is not built here");
#endif
        Room room(QStringLiteral("tarvelin-server"));
        room.startGame();
        if (QTest::currentTestFailed())
            return;
        Device& a = *room.a;
        Device& b = *room.b;
        room.play({FoolsMate[0], FoolsMate[1]});
        if (QTest::currentTestFailed())
            return;

        QVERIFY(room.server->stop());
        QVERIFY(room.passUntil(
            [&] { return a.session().connectionLost() && b.session().connectionLost(); }));
        QVERIFY(a.shows("connectionNotice"));
        QVERIFY(b.shows("connectionNotice"));

        QVERIFY(room.server->restart());
        QVERIFY(room.passUntil(
            [&] { return !a.session().connectionLost() && !b.session().connectionLost(); }));
        QVERIFY(!a.shows("connectionNotice"));
        // Each side asked for the other's position when its link came back; the answers replace
        // the position whenever they come, so the next move waits until they have crossed.
        room.pass(OnlineGameTransport::PollPeriod * 6);
        room.play({FoolsMate[2], FoolsMate[3]}, 2);
        if (QTest::currentTestFailed())
            return;
        room.checkMateOfA();
    }
};

QTEST_MAIN(TestOnlinePlay)
#include "test_online_play.moc"
