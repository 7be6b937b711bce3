#pragma once

// Two complete Apps in one process, each with its own engine, data folder, window and radio
// bridge, both radios on one air. The users act through the widgets only: buttons, the
// nickname field, the board. The air is a parameter: it makes each machine's radio and carries
// what the radios send while the room's time passes.

#include "app/features/game/game_screen.h"
#include "app/features/game/widgets/chess_board_widget.h"
#include "app/features/home/home_screen.h"
#include "app/features/lobby/lobby_parts.h"
#include "app/features/lobby/lobby_screen.h"
#include "features/shell/app_fixture.h"
#include "host/nearby_bridge.h"
#include "platform/preferences/preferences.h"
#include "platform/radio/scheduler.h"

#include <QTest>
#include <chrono>
#include <functional>
#include <memory>

namespace tarvelin::test {

// One user's machine: the App in its window and the host's bridge on the room's air.
class Device {
public:
    Device(radio::Radio& radio, radio::Scheduler& scheduler, const QString& id,
           const QString& nickname)
        : radio(radio)
        , preferences(app.dir.filePath(QStringLiteral("host.ini")))
        , bridge(radio, preferences, scheduler) {
        preferences.setString(QStringLiteral("tarvelin.bluetooth.instance_id"), id);
        bridge.attach(app.engine->messenger());
        app.createProfile(nickname);
    }

    Screen* top() const { return app.nav().topScreen(); }
    LobbyScreen* lobby() const { return qobject_cast<LobbyScreen*>(top()); }
    GameScreen* game() const { return qobject_cast<GameScreen*>(top()); }

    void openLobby() { click(app.root()->homeScreen()->quickPlayButton()); }
    // Picks a segment of the lobby's side choice by its label.
    void chooseSide(const QString& label) { chooseSegment(top(), "colorChoice", label); }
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
    radio::Radio& radio;
    FilePreferences preferences;
    NearbyBridge bridge;
};

// Air is constructed from the room's scheduler and offers `radio::Radio& addMachine(nickname)`
// and `void carry(condition)`, which lets the radios' traffic arrive and returns early once the
// condition holds.
template <typename Air> class Room {
public:
    Room() {
        // A's radio id sorts first: A is the central of the link both use.
        a = std::make_unique<Device>(air.addMachine(QStringLiteral("Морвика")), scheduler,
                                     QStringLiteral("aaaa-1"), QStringLiteral("Морвика"));
        b = std::make_unique<Device>(air.addMachine(QStringLiteral("Ладомир")), scheduler,
                                     QStringLiteral("bbbb-2"), QStringLiteral("Ладомир"));
    }

    // Moves both machines' time forward in small steps, delivering what each step brings.
    void pass(std::chrono::milliseconds span) {
        const std::chrono::milliseconds step(10);
        for (std::chrono::milliseconds done(0); done < span; done += step) {
            scheduler.advance(step);
            for (Device* d : {a.get(), b.get()})
                d->app.timers.advance(step);
            settle();
        }
        // The store answers from its own thread.
        QTest::qWait(1);
        settle();
    }
    // Waits (in the room's time) until the condition holds, at most `limit`.
    bool passUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        const std::chrono::milliseconds step(50);
        for (std::chrono::milliseconds done(0); done < limit; done += step) {
            air.carry(condition);
            if (condition())
                return true;
            pass(step);
        }
        return condition();
    }

    // Both lobbies open; B has found A by nickname and tapped the card; A holds the invitation.
    void inviteAFromB(const QString& side = QStringLiteral("Чёрные"), bool rated = true) {
        a->openLobby();
        b->openLobby();
        QVERIFY(a->lobby() && b->lobby());
        pass(std::chrono::milliseconds(100));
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

    // B invites A for black, A accepts, and they play the quickest mate on both boards; both
    // leave through the result sheet. Checks the games, the results and both histories.
    void playWholeGame(bool rated) {
        inviteAFromB(QStringLiteral("Чёрные"), rated);
        if (QTest::currentTestFailed())
            return;
        Device& a = *this->a;
        Device& b = *this->b;
        a.press(QStringLiteral("Принять"));
        QVERIFY(passUntil([&] { return a.game() && b.game(); }));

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

        const std::vector<std::pair<const char*, const char*>> moves = {
            {"f2", "f3"}, {"e7", "e5"}, {"g2", "g4"}, {"d8", "h4"}};
        for (size_t i = 0; i < moves.size(); ++i) {
            Device& mover = i % 2 == 0 ? a : b;
            mover.drop(moves[i].first, moves[i].second);
            QVERIFY(passUntil([&] {
                return a.game()->state()->game().moveHistory().size() == i + 1 &&
                       b.game()->state()->game().moveHistory().size() == i + 1;
            }));
        }
        QVERIFY(passUntil([&] { return a.resultSheet() && b.resultSheet(); }));
        QCOMPARE(a.resultSheet()->findChild<QLabel*>(QStringLiteral("resultTitle"))->text(),
                 QStringLiteral("Поражение"));
        QCOMPARE(b.resultSheet()->findChild<QLabel*>(QStringLiteral("resultTitle"))->text(),
                 QStringLiteral("Победа"));

        // Both leave through the result sheet: the lobbies disconnect and close behind the games.
        for (Device* d : {&a, &b})
            click(buttonWithText(d->resultSheet(), QStringLiteral("В главное меню")));
        QVERIFY(passUntil([&] { return a.app.nav().depth() == 1 && b.app.nav().depth() == 1; }));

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
        QVERIFY(passUntil([&] { return a.lobby() && !a.lobby()->state()->peers().isEmpty(); }));
    }

    radio::ManualScheduler scheduler;
    Air air{scheduler};
    std::unique_ptr<Device> a;
    std::unique_ptr<Device> b;
};

} // namespace tarvelin::test
