// Two complete Apps in one process, each with its own engine, data folder, window and radio
// bridge, both bridges on one simulated air with 20-byte writes and some latency. The users act
// through the widgets only: buttons, the nickname field, the board.

#include "app/features/game/game_screen.h"
#include "app/features/game/widgets/chess_board_widget.h"
#include "app/features/home/home_screen.h"
#include "app/features/lobby/lobby_parts.h"
#include "app/features/lobby/lobby_screen.h"
#include "features/shell/app_fixture.h"
#include "host/nearby_bridge.h"
#include "platform/preferences/preferences.h"
#include "platform/radio/sim_radio.h"

#include <QTest>
#include <QWindow>

using namespace tarvelin;
using namespace tarvelin::test;
using std::chrono::milliseconds;

namespace {

// One user's machine: the App in its window and the host's bridge on the shared air.
class Device {
public:
    Device(radio::SimAir& air, radio::Scheduler& scheduler, const QString& id,
           const QString& nickname)
        : radio(air.addHost(nickname))
        , preferences(app.dir.filePath(QStringLiteral("host.ini")))
        , bridge(radio, preferences, scheduler) {
        preferences.setString(QStringLiteral("tarvelin.bluetooth.instance_id"), id);
        radio.setMaximumWriteLength(20);
        radio.setMaximumUpdateLength(20);
        bridge.attach(app.engine->messenger());
        app.createProfile(nickname);
    }

    Screen* top() const { return app.nav().topScreen(); }
    LobbyScreen* lobby() const { return qobject_cast<LobbyScreen*>(top()); }
    GameScreen* game() const { return qobject_cast<GameScreen*>(top()); }

    void openLobby() { click(app.root()->homeScreen()->quickPlayButton()); }
    // Picks a segment of the lobby's side choice by its label.
    void chooseSide(const QString& label) {
        auto* choice = top()->findChild<SegmentedChoice*>(QStringLiteral("colorChoice"));
        QVERIFY(choice);
        for (int i = 0; i < choice->count(); ++i) {
            if (choice->labelAt(i) == label)
                click(choice, choice->segmentRect(i).center());
        }
        QCOMPARE(choice->labelAt(choice->selectedIndex()), label);
    }
    void press(const QString& text) {
        QAbstractButton* button = buttonWithText(top(), text);
        QVERIFY2(button, qPrintable(text));
        QVERIFY2(button->isEnabled(), qPrintable(text));
        click(button);
    }
    void typeNickname(const QString& text) {
        auto* field = top()->findChild<TextField*>(QStringLiteral("nicknameField"));
        QVERIFY(field);
        retype(field, text);
        deliverPosted();
    }
    QList<LobbyPersonCard*> peerCards() const {
        QList<LobbyPersonCard*> shown;
        for (LobbyPersonCard* card : top()->findChildren<LobbyPersonCard*>()) {
            if (card->isVisibleTo(top()))
                shown.append(card);
        }
        return shown;
    }
    QString status() const {
        auto* card = top()->findChild<LobbyStatusCard*>();
        return card ? card->text() : QString();
    }
    // Drags a piece on this user's board the way a user does.
    void drop(const char* from, const char* to) {
        ChessBoardWidget* board = game()->findChild<ChessBoardWidget*>(QStringLiteral("gameBoard"));
        QVERIFY(board);
        dragPiece(board, from, to);
    }
    DialogContent* resultSheet() const { return test::resultSheet(app); }

    AppFixture app{QSize(1000, 900)};
    radio::SimHost& radio;
    FilePreferences preferences;
    NearbyBridge bridge;
};

class Room {
public:
    Room() {
        air.setLatency(milliseconds(7));
        // A's radio id sorts first: A is the central of the link both use.
        a = std::make_unique<Device>(air, scheduler, QStringLiteral("aaaa-1"),
                                     QStringLiteral("Морвика"));
        b = std::make_unique<Device>(air, scheduler, QStringLiteral("bbbb-2"),
                                     QStringLiteral("Ладомир"));
    }

    // Moves both machines' time forward in small steps, delivering what each step brings.
    void pass(milliseconds span) {
        const milliseconds step(10);
        for (milliseconds done(0); done < span; done += step) {
            scheduler.advance(step);
            for (Device* d : {a.get(), b.get()})
                d->app.timers.advance(step);
            settle();
        }
        // The store answers from its own thread.
        QTest::qWait(1);
        settle();
    }
    // Waits (in simulated time) until the condition holds, at most `limit`.
    bool passUntil(const std::function<bool()>& condition,
                   milliseconds limit = milliseconds(5000)) {
        for (milliseconds done(0); done < limit; done += milliseconds(50)) {
            if (condition())
                return true;
            pass(milliseconds(50));
        }
        return condition();
    }

    // Both lobbies open; B has found A by nickname and tapped the card; A holds the invitation.
    void inviteAFromB(const QString& side = QStringLiteral("Чёрные"), bool rated = true) {
        a->openLobby();
        b->openLobby();
        QVERIFY(a->lobby() && b->lobby());
        pass(milliseconds(100));
        QVERIFY(passUntil([this] { return !b->lobby()->state()->peers().isEmpty(); }));
        b->chooseSide(side);
        if (!rated)
            click(b->top()->findChild<QWidget*>(QStringLiteral("ratedSwitch")));
        b->typeNickname(QStringLiteral("морвика"));
        QCOMPARE(b->peerCards().size(), 1);
        QCOMPARE(b->peerCards().front()->name(), QStringLiteral("Морвика"));
        click(b->peerCards().front());
        QVERIFY(passUntil([this] {
            return a->top()
                ->findChild<QWidget*>(QStringLiteral("incomingInvite"))
                ->isVisibleTo(a->top());
        }));
        QCOMPARE(a->status(), QStringLiteral("Новое приглашение от Ладомир"));
        QCOMPARE(b->status(), QStringLiteral("Приглашение отправлено Морвика. Ждём ответа…"));
    }

    radio::ManualScheduler scheduler;
    radio::SimAir air{scheduler};
    std::unique_ptr<Device> a;
    std::unique_ptr<Device> b;
};

} // namespace

class TestNearbyPlay : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wholeGameNearby_data();
    void wholeGameNearby();
    void gameGoesOnAfterTheLinkReturns();
    void declineOrCancelReturnsBothToTheSearch_data();
    void declineOrCancelReturnsBothToTheSearch();
};

void TestNearbyPlay::wholeGameNearby_data() {
    QTest::addColumn<bool>("rated");
    QTest::newRow("rated") << true;
    QTest::newRow("friendly") << false;
}

void TestNearbyPlay::wholeGameNearby() {
    QFETCH(bool, rated);
    Room room;
    room.inviteAFromB(QStringLiteral("Чёрные"), rated);
    Device& a = *room.a;
    Device& b = *room.b;
    a.press(QStringLiteral("Принять"));
    QVERIFY(room.passUntil([&] { return a.game() && b.game(); }));

    // Same mode and rated flag, opposite sides: B asked for black.
    const GameScreenState& sa = *a.game()->state();
    const GameScreenState& sb = *b.game()->state();
    QCOMPARE(sa.playerSide(), Side::white);
    QCOMPARE(sb.playerSide(), Side::black);
    QCOMPARE(sa.mode(), sb.mode());
    QCOMPARE(sa.mode().id, QStringLiteral("blitz_3_2"));
    QCOMPARE(sa.rated(), rated);
    QCOMPARE(sb.rated(), rated);
    QCOMPARE(sa.opponentName(), QStringLiteral("Ладомир"));
    QCOMPARE(sb.opponentName(), QStringLiteral("Морвика"));

    // The quickest mate, played on both boards.
    const std::vector<std::pair<const char*, const char*>> moves = {
        {"f2", "f3"}, {"e7", "e5"}, {"g2", "g4"}, {"d8", "h4"}};
    for (size_t i = 0; i < moves.size(); ++i) {
        Device& mover = i % 2 == 0 ? a : b;
        mover.drop(moves[i].first, moves[i].second);
        QVERIFY(room.passUntil([&] {
            return a.game()->state()->game().moveHistory().size() == i + 1 &&
                   b.game()->state()->game().moveHistory().size() == i + 1;
        }));
    }
    QVERIFY(room.passUntil([&] { return a.resultSheet() && b.resultSheet(); }));
    QCOMPARE(a.resultSheet()->findChild<QLabel*>(QStringLiteral("resultTitle"))->text(),
             QStringLiteral("Поражение"));
    QCOMPARE(b.resultSheet()->findChild<QLabel*>(QStringLiteral("resultTitle"))->text(),
             QStringLiteral("Победа"));

    // Both leave through the result sheet: the lobbies disconnect and close behind the games.
    for (Device* d : {&a, &b})
        click(buttonWithText(d->resultSheet(), QStringLiteral("В главное меню")));
    QVERIFY(room.passUntil([&] { return a.app.nav().depth() == 1 && b.app.nav().depth() == 1; }));

    const auto record = [](const Device& d) { return d.app.controller().history().value(0); };
    QCOMPARE(a.app.controller().history().size(), 1);
    QCOMPARE(b.app.controller().history().size(), 1);
    QCOMPARE(record(a).result, QStringLiteral("loss"));
    QCOMPARE(record(b).result, QStringLiteral("win"));
    QCOMPARE(record(a).opponentName, QStringLiteral("Ладомир"));
    QCOMPARE(record(a).moves, record(b).moves);
    const int ratingA = a.app.controller().profile()->rating();
    const int ratingB = b.app.controller().profile()->rating();
    if (rated) {
        QVERIFY(ratingA < 1500);
        QVERIFY(ratingB > 1500);
    } else {
        QCOMPARE(ratingA, 1500);
        QCOMPARE(ratingB, 1500);
    }

    // The radio stayed on after the game: a new lobby on A finds B, which opened none.
    a.openLobby();
    QVERIFY(room.passUntil([&] { return a.lobby() && !a.lobby()->state()->peers().isEmpty(); }));
}

void TestNearbyPlay::gameGoesOnAfterTheLinkReturns() {
    Room room;
    room.inviteAFromB(QStringLiteral("Чёрные"));
    Device& a = *room.a;
    Device& b = *room.b;
    a.press(QStringLiteral("Принять"));
    QVERIFY(room.passUntil([&] { return a.game() && b.game(); }));
    a.drop("e2", "e4");
    QVERIFY(room.passUntil([&] { return b.game()->state()->game().moveHistory().size() == 1; }));
    const std::int64_t blackBefore = b.game()->state()->blackMs();

    // The link breaks: every link between the two machines goes at once.
    for (auto [central, peripheral] : {std::pair(&a, &b), std::pair(&b, &a)}) {
        if (room.air.isLinked(central->radio, peripheral->radio))
            room.air.dropLink(central->radio, peripheral->radio);
    }
    QVERIFY(room.passUntil([&] {
        return a.game()->state()->connectionLost() && b.game()->state()->connectionLost();
    }));
    QCOMPARE(b.game()->state()->blackMs(), blackBefore);

    // The machines find each other again: the game goes on where it stood.
    QVERIFY(room.passUntil(
        [&] {
            return !a.game()->state()->connectionLost() && !b.game()->state()->connectionLost();
        },
        milliseconds(10000)));
    b.drop("e7", "e5");
    QVERIFY(room.passUntil([&] { return a.game()->state()->game().moveHistory().size() == 2; }));
    QCOMPARE(json::dump(a.game()->state()->game().toJson()),
             json::dump(b.game()->state()->game().toJson()));
}

void TestNearbyPlay::declineOrCancelReturnsBothToTheSearch_data() {
    QTest::addColumn<bool>("inviterCancels");
    QTest::newRow("the invited declines") << false;
    QTest::newRow("the inviter cancels") << true;
}

void TestNearbyPlay::declineOrCancelReturnsBothToTheSearch() {
    QFETCH(bool, inviterCancels);
    Room room;
    room.inviteAFromB();
    Device& a = *room.a;
    Device& b = *room.b;
    if (inviterCancels)
        b.press(QStringLiteral("Отменить приглашение"));
    else
        a.press(QStringLiteral("Отклонить"));
    Device& told = inviterCancels ? a : b;
    QVERIFY(room.passUntil([&] {
        return told.app.nav().currentNotice() == QStringLiteral("Друг отклонил приглашение");
    }));
    const QString searching = QStringLiteral("Bluetooth включён. Ищем Tarvelin рядом.");
    QVERIFY(room.passUntil([&] { return a.status() == searching && b.status() == searching; }));
    QVERIFY(a.lobby() && b.lobby());
    QVERIFY(!a.top()->findChild<QWidget*>(QStringLiteral("incomingInvite"))->isVisibleTo(a.top()));

    // B can invite again once A's device is announced again.
    QVERIFY(
        room.passUntil([&] { return b.peerCards().size() == 1 && b.peerCards()[0]->isEnabled(); }));

    // Leaving with the back navigation stops the radio: after both left, a new lobby on A finds
    // nobody (after a game it finds B at once).
    pressKey(b.app, Qt::Key_Escape);
    pressKey(a.app, Qt::Key_Escape);
    QCOMPARE(b.app.nav().depth(), 1);
    QCOMPARE(a.app.nav().depth(), 1);
    room.pass(milliseconds(100));
    a.openLobby();
    room.pass(milliseconds(5000));
    QVERIFY(a.lobby()->state()->peers().isEmpty());
}

QTEST_MAIN(TestNearbyPlay)
#include "test_nearby_play.moc"
