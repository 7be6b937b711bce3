/*
 * Drives a GameScreenState through scripted Qt tests and checks what it does in a game between two
 * devices. Each test builds one or two Device objects. A Device is a started AppEngine over a
 * temporary folder with a profile, a FakeTransport for messages and a FakeHost that answers the
 * screen's questions from queues. Tests feed in moves, syncs, transport events and player actions,
 * and move time by hand with a shared ManualClock and ManualUiTimers. They then read back the sent
 * message types, the notices, the session's clocks and flags, and the game record stored through
 * the AppController. In two-device tests the transports are linked as peers, and pump() lets
 * queued deliveries cross before anything is checked.
 */
#include "app/app_engine.h"
#include "app/core/services/app_controller.h"
#include "app/core/services/storage_service.h"
#include "app/features/game/game_screen_state.h"
#include "core/chess/chess_test_support.h"
#include "features/game/fake_transport.h"
#include "features/game/game_positions.h"
#include "platform/base/clock.h"
#include "platform/sql/sql.h"
#include "platform/ui/ui_timers.h"
#include "support/await.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDirIterator>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <deque>
#include <functional>
#include <memory>

using namespace tarvelin;
using tarvelin::test::await;
using tarvelin::test::eventOf;
using tarvelin::test::FakeTransport;
using tarvelin::test::fenWithHistory;
using tarvelin::test::legalMove;
using tarvelin::test::stateFromFen;

namespace {

// "e2" -> 52.
int sq(const QString& name) {
    // Row 0 is rank 8 and the file letter gives the column. So "a8" -> 0, "e4" -> 4*8+4 = 36 and
    // "h1" -> 7*8+7 = 63. Only the first two characters are read, with no range check.
    return (8 - name.at(1).digitValue()) * 8 + (name.at(0).toLatin1() - 'a');
}

// Any text other than exactly "white" yields black, so a misspelt row name silently plays black.
Side sideNamed(const QString& name) {
    return name == QStringLiteral("white") ? Side::white : Side::black;
}

// The defaults give a 3+2 mode: 180 s on each clock and 2 s added per move. The tests pass
// initialSeconds 0 for an untimed game.
GameMode blitz(int initialSeconds = 180, int incrementSeconds = 2) {
    return {QStringLiteral("blitz"), QStringLiteral("Блиц"), initialSeconds, incrementSeconds,
            QStringLiteral("Тест")};
}

// toStdString converts to UTF-8, so Cyrillic and emoji payloads reach the parser intact.
Json parsed(const QString& text) {
    return json::parse(text.toStdString());
}

// Lets queued deliveries and what they post in turn arrive, without waiting for time.
void pump() {
    // One delivery can post further events, such as a move that makes the peer post a
    // sync_request, which in turn makes a sync. So sendPostedEvents is repeated a fixed eight
    // times. An exchange that keeps posting beyond that bound is left pending when the test
    // checks.
    for (int round = 0; round < 8; ++round)
        QCoreApplication::sendPostedEvents();
}

// The screen's part, scripted: promotion choices and dialog answers come from queues (none
// and "cancel" when empty); notices, dialogs and results are recorded. A held question that
// closeQuestions() closed answers none once released.
class FakeHost final : public QObject, public GameScreenHost {
    Q_OBJECT
public:
    // The side is recorded before any wait, so a test sees the question even while it is held. The
    // closeQuestions() count is snapshotted when the question opens. If it has changed by the time
    // the answer is read, the queued choice stays in the queue and none is returned, as for a
    // dismissed sheet.
    QCoro::Task<std::optional<PieceType>> choosePromotion(Side side) override {
        promotionAskedFor.append(side);
        const int closedBefore = questionsClosed;
        // Suspends until released() is emitted. Every question held at that moment resumes on the
        // same emission.
        if (holdAnswers)
            co_await qCoro(this, &FakeHost::released);
        std::optional<PieceType> answer;
        // An empty queue also gives no choice, the same result as a closed sheet.
        if (questionsClosed == closedBefore && !promotionAnswers.empty()) {
            answer = promotionAnswers.front();
            promotionAnswers.pop_front();
        }
        co_return answer;
    }

    // Uses the same snapshot scheme as choosePromotion. The four texts are stored in the order
    // title, text, cancel label, confirm label. An unscripted or closed dialog answers false,
    // which the session sees as cancel.
    QCoro::Task<bool> confirm(QString title, QString text, QString cancelLabel,
                              QString confirmLabel) override {
        dialogs.append(QStringList{title, text, cancelLabel, confirmLabel});
        const int closedBefore = questionsClosed;
        if (holdAnswers)
            co_await qCoro(this, &FakeHost::released);
        bool answer = false;
        if (questionsClosed == closedBefore && !confirmAnswers.empty()) {
            answer = confirmAnswers.front();
            confirmAnswers.pop_front();
        }
        co_return answer;
    }

    void showCompactMessage(QString text) override { notices.append(text); }

    // Only counts. A held question still waits for released(), and only then notices the changed
    // count and gives no answer.
    void closeQuestions() override { ++questionsClosed; }

    // Counts first and then emits synchronously. A sheet shown before Device::waitForResult
    // creates its spy is therefore still seen through resultsShown.
    QCoro::Task<> showResult() override {
        ++resultsShown;
        Q_EMIT resultShown();
        co_return;
    }

    // Counted so tests can check that the feedback comes once per applied move, or once per game
    // end.
    void playMoveFeedback() override { ++moveFeedback; }
    void playEndFeedback() override { ++endFeedback; }

    // Takes the first entry of each recorded dialog, its title. Tests compare which questions were
    // asked and in what order.
    QStringList dialogTitles() const {
        QStringList titles;
        for (const QStringList& dialog : dialogs)
            titles.append(dialog.front());
        return titles;
    }

    // While set, sheets and dialogs answer only when released() is emitted.
    bool holdAnswers = false;
    // Consumed front first. Each promotion question takes at most one entry, and entries left over
    // stay for later questions.
    std::deque<std::optional<PieceType>> promotionAnswers;
    QList<Side> promotionAskedFor;
    std::deque<bool> confirmAnswers;
    // Each entry holds the four texts passed to confirm(), title first.
    QList<QStringList> dialogs;
    // Every showCompactMessage text, in the order given.
    QStringList notices;
    int resultsShown = 0;
    // Compared against the snapshot each question takes when it opens. Any increase means the
    // question was closed before it was answered.
    int questionsClosed = 0;
    int moveFeedback = 0;
    int endFeedback = 0;

Q_SIGNALS:
    void resultShown();
    void released();
};

// One device: a started App over its own folder with a profile, a transport, a host and the
// started session.
class Device {
public:
    // The order matters. The engine is started and a profile created before the session is built
    // on the controller, and the session is started last. GameInputs carries the mode, the
    // opponent's name, the side, the transport, the opponent's rating and whether the game is
    // rated. Devices built on the same clock and timers share one time line.
    Device(ManualClock& clock, ManualUiTimers& timers, Side side, GameMode mode = blitz(),
           bool rated = false, int opponentRating = 1500)
        : m_engine(m_dir.path(), clock) {
        // await blocks the test until the task completes.
        await(m_engine.start());
        await(controller().createOrRenameProfile(QStringLiteral("Морвика")));
        state = std::make_unique<GameScreenState>(
            GameInputs{mode, QStringLiteral("Ладомир"), side, transport, opponentRating, rated},
            controller(), clock, timers, host);
        state->start();
    }

    // A game that ended stores its record before the App goes.
    ~Device() {
        // A finished game may still be storing its record. Waiting for the result sheet keeps that
        // write from being cut off when the engine and its folder are destroyed. A game still
        // running is torn down without waiting.
        if (state && state->finished())
            waitForResult();
    }

    AppController& controller() { return m_engine.controller(); }
    QString dataPath() const { return m_dir.path(); }

    // Copies the current settings, lets the caller edit the copy and stores it, waiting for the
    // write. Tests call this after construction, so the changed values only matter for later
    // actions.
    void changeSettings(const std::function<void(AppSettings&)>& edit) {
        AppSettings settings = controller().settings();
        edit(settings);
        await(controller().updateSettings(settings));
    }

    // The opponent plays `coordinates` in this device's position.
    void receiveMove(const char* coordinates, std::optional<qint64> whiteMs = std::nullopt,
                     std::optional<qint64> blackMs = std::nullopt) {
        // The move is built against this device's own current position, so the coordinates must be
        // legal there. Clocks are added only when given, which leaves the missing-clock path to be
        // tested.
        Json message = Json::object();
        message["type"] = "move";
        message["move"] = legalMove(state->game(), coordinates).toJson();
        if (whiteMs)
            message["whiteMs"] = *whiteMs;
        if (blackMs)
            message["blackMs"] = *blackMs;
        // Hands the message to the session as if the peer had sent it.
        transport.receive(message);
    }

    // Always includes both clocks, so an adopted sync replaces both of this device's clock values.
    void receiveSync(const ChessState& game, qint64 whiteMs, qint64 blackMs) {
        Json message = Json::object();
        message["type"] = "sync";
        message["game"] = game.toJson();
        message["whiteMs"] = whiteMs;
        message["blackMs"] = blackMs;
        transport.receive(message);
    }

    // Sends a message carrying only its type, such as "resign", "draw_offer" or "sync_request".
    void receiveType(const char* type) {
        Json message = Json::object();
        message["type"] = type;
        transport.receive(message);
    }

    // Drops a piece from the first square to the second of a coordinate string such as "e2e4".
    // Characters after the fourth are ignored, so a promotion piece cannot be named this way.
    void play(const QString& coordinates) {
        await(state->dropPiece(sq(coordinates.left(2)), sq(coordinates.mid(2, 2))));
    }

    // Waits until the result sheet was asked for (the record is stored by then).
    bool waitForResult() {
        // The counter covers a sheet already shown, because a spy created afterwards would miss
        // that emission. Otherwise this waits up to 10 s for resultShown and returns false on
        // timeout.
        if (host.resultsShown > 0)
            return true;
        QSignalSpy shown(&host, &FakeHost::resultShown);
        return shown.wait(10000);
    }

    // The history in SAN as the session keeps it, for example "Nf3" or "Qh4#".
    QStringList moves() const {
        QStringList list;
        for (const std::string& move : state->game().moveHistory())
            list.append(QString::fromStdString(move));
        return list;
    }

private:
    // Declared before the engine, so the folder outlives the engine that writes in it. Members are
    // destroyed in reverse order.
    QTemporaryDir m_dir;
    AppEngine m_engine;

public:
    // Declared after the App and before the session: the session goes first.
    FakeTransport transport;
    // Declared before state, so the session, which is destroyed first, never outlives the host and
    // transport it calls.
    FakeHost host;
    // Tests reset this pointer to destroy the session early while the engine, host and transport
    // stay alive.
    std::unique_ptr<GameScreenState> state;
};

// Time passes for the clock and the timers together, one tick at a time.
void passTime(ManualClock& clock, ManualUiTimers& timers, int ms) {
    // Advances in steps of at most 100 ms. Each step moves the clock first and then fires the due
    // timers, so a timer sees the clock already moved. For example, 250 ms goes as 100, 100 and
    // 50. A value of zero or less does nothing.
    for (int done = 0; done < ms; done += 100) {
        const int step = std::min(100, ms - done);
        clock.advanceMillis(step);
        timers.advance(std::chrono::milliseconds(step));
    }
}

// Plays space-separated coordinate moves from the start position.
ChessState played(const char* moves) {
    ChessState game = ChessState::initial();
    tarvelin::test::play(game, moves);
    return game;
}

// Compares JSON by its dumped text, so a number and its text form, or 182000 and 182000.0, count
// as different.
QString dumped(const Json& value) {
    return QString::fromStdString(json::dump(value));
}

// Keeps the order that items() walks, which messageKeyOrder relies on.
QStringList keysOf(const Json& object) {
    QStringList keys;
    for (const auto& item : object.items())
        keys.append(QString::fromStdString(item.key()));
    return keys;
}

} // namespace

// Each private slot is one test. A slot with a _data twin runs once per row that the twin adds.
class TestGameScreenState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void clockAfterFirstMove_data();
    void clockAfterFirstMove();
    void fractionsOfMillisecondsAreDropped();
    void clockPauses_data();
    void clockPauses();
    void flagFall_data();
    void flagFall();
    void tapsAndPremoves_data();
    void tapsAndPremoves();
    void inputIsBlocked_data();
    void inputIsBlocked();
    void premoveAfterOpponentMove_data();
    void premoveAfterOpponentMove();
    void premoveIsNotPlayedOnceTheSessionIsGone();
    void noMoveAfterTheEndOrLinkLossDuringAWait_data();
    void noMoveAfterTheEndOrLinkLossDuringAWait();
    void sessionGoneWhileTheScreenAsks_data();
    void sessionGoneWhileTheScreenAsks();
    void recordIsStoredWhenTheSessionGoesDuringTheSave();
    void promotion_data();
    void promotion();
    void messageKeyOrder_data();
    void messageKeyOrder();
    void moveMessageValues();
    void receivedMove_data();
    void receivedMove();
    void receivedSync_data();
    void receivedSync();
    void syncIntoFinalPositionEndsTheGame();
    void connectedAfterTheEndStillRepairs();
    void transportEvents_data();
    void transportEvents();
    void drawOffers_data();
    void drawOffers();
    void resignAndLeave_data();
    void resignAndLeave();
    void sendChat_data();
    void sendChat();
    void receivedChat_data();
    void receivedChat();
    void finishCountsOnce_data();
    void finishCountsOnce();
    void savedRecord_data();
    void savedRecord();
    void twoDevicesPlayToMate();
    void twoDevicesRepairADivergedPosition();
    void wallClockChangesAreNotCharged_data();
    void wallClockChangesAreNotCharged();
    void hostileMessages_data();
    void hostileMessages();
    void chatKeepsTheLatestLines();
    void finalPositions_data();
    void finalPositions();
    void twoDevicesConvergeAfterReconnecting_data();
    void twoDevicesConvergeAfterReconnecting();
    void failingRatingWriteKeepsTheRecord();
    void windowClose_data();
    void windowClose();
    void endOfTheGameClosesItsQuestions_data();
    void endOfTheGameClosesItsQuestions();
    void lowTimeWarning_data();
    void lowTimeWarning();
    void typedMoves_data();
    void typedMoves();
};

// 3+2 row: white's 5 s before the first move cost nothing, and the move adds 2 s: 180000 + 2000 =
// 182000. Black, now on move, loses the 1000 ms that follow: 179000. 1+0 row: white stays at
// 60000, and black ends at 60000 - 2500 = 57500. Untimed row: both clocks stay 0 and the increment
// is ignored.
void TestGameScreenState::clockAfterFirstMove_data() {
    QTest::addColumn<int>("initialSeconds");
    QTest::addColumn<int>("incrementSeconds");
    QTest::addColumn<int>("thinkMs");
    QTest::addColumn<int>("laterMs");
    QTest::addColumn<qint64>("white");
    QTest::addColumn<qint64>("black");
    QTest::newRow("untimed: no clocks, no increment")
        << 0 << 2 << 5000 << 30000 << qint64(0) << qint64(0);
    QTest::newRow("3+2: first move free, increment added")
        << 180 << 2 << 5000 << 1000 << qint64(182000) << qint64(179000);
    QTest::newRow("1+0") << 60 << 0 << 3000 << 2500 << qint64(60000) << qint64(57500);
}

void TestGameScreenState::clockAfterFirstMove() {
    QFETCH(int, initialSeconds);
    QFETCH(int, incrementSeconds);
    QFETCH(int, thinkMs);
    QFETCH(int, laterMs);
    QFETCH(qint64, white);
    QFETCH(qint64, black);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white, blitz(initialSeconds, incrementSeconds));
    // No clock runs before the first move, however long the wait.
    QCOMPARE(d.state->whiteMs(), qint64(initialSeconds) * 1000);
    passTime(clock, timers, thinkMs);
    QCOMPARE(d.state->whiteMs(), qint64(initialSeconds) * 1000);
    d.play(QStringLiteral("e2e4"));
    passTime(clock, timers, laterMs);
    QCOMPARE(d.state->whiteMs(), white);
    QCOMPARE(d.state->blackMs(), black);
    // In the untimed row, clocks at 0 do not end the game.
    QVERIFY(!d.state->finished());
}

// Ten ticks of 100.6 ms move the clock 1006 ms, yet black must end at 179000, exactly ten times
// 100 ms below 180000. Charging the full 1006 ms would give 178994, so the extra 0.6 ms of each
// tick is not carried over.
void TestGameScreenState::fractionsOfMillisecondsAreDropped() {
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white);
    d.play(QStringLiteral("e2e4"));
    for (int i = 0; i < 10; ++i) {
        clock.advanceMicros(100'600);
        timers.advance(std::chrono::milliseconds(100));
    }
    QCOMPARE(d.state->blackMs(), qint64(179000));
}

// Every row starts after white's e2e4, with white at 182000 and black on move at 180000. A charged
// pause costs 10000 + 100 = 10100 and leaves 169900. An uncharged pause costs only the last 100 ms
// tick and leaves 179900. A finished game stops the clocks, so even that tick costs nothing and
// black stays at 180000.
void TestGameScreenState::clockPauses_data() {
    QTest::addColumn<QString>("pause");
    QTest::addColumn<qint64>("black");
    // Black's clock after a 10 s pause and one more tick of 100 ms.
    QTest::newRow("link lost stops both clocks") << "link lost" << qint64(179900);
    QTest::newRow("background time is not charged on resume") << "resumed" << qint64(179900);
    QTest::newRow("other lifecycle change charges the time") << "lifecycle" << qint64(169900);
    QTest::newRow("finished game charges nothing") << "finished" << qint64(180000);
    QTest::newRow("lifecycle change while the link is lost charges nothing")
        << "link lost, lifecycle" << qint64(179900);
}

void TestGameScreenState::clockPauses() {
    QFETCH(QString, pause);
    QFETCH(qint64, black);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white);
    d.play(QStringLiteral("e2e4"));
    // passTime fires the timers during the lost link, and black's clock must still not move.
    if (pause == QStringLiteral("link lost")) {
        d.transport.deliver(eventOf(NearbyEventType::disconnected));
        passTime(clock, timers, 10000);
        QCOMPARE(d.state->blackMs(), qint64(180000));
        d.transport.deliver(eventOf(NearbyEventType::connected));
    } else if (pause == QStringLiteral("link lost, lifecycle")) {
        d.transport.deliver(eventOf(NearbyEventType::disconnected));
        // Only the wall clock moves here. The lifecycle change arrives while the link is down, and
        // reconnecting afterwards must not charge those 10 s.
        clock.advanceMillis(10000);
        d.state->appLifecycleChanged();
        d.transport.deliver(eventOf(NearbyEventType::connected));
    } else if (pause == QStringLiteral("resumed")) {
        // 10 s of clock time pass without any timer tick and then appResumed is called. That gap
        // is the uncharged case.
        clock.advanceMillis(10000);
        d.state->appResumed();
    } else if (pause == QStringLiteral("lifecycle")) {
        // The same gap reported through appLifecycleChanged is charged to black.
        clock.advanceMillis(10000);
        d.state->appLifecycleChanged();
    } else {
        // The opponent's resignation ends the game before the 10 s pass.
        d.receiveType("resign");
        QVERIFY(d.waitForResult());
        passTime(clock, timers, 10000);
    }
    passTime(clock, timers, 100);
    QCOMPARE(d.state->blackMs(), black);
    // White's clock, stopped since its move, stays at 182000 in every row.
    QCOMPARE(d.state->whiteMs(), qint64(182000));
}

// After e4 e5, white is on move. One 100 ms tick takes white's 50 ms below zero, so white loses on
// time. Black at 0 loses on time even though its clock is not running. When both clocks are out,
// white's loss is reported.
void TestGameScreenState::flagFall_data() {
    QTest::addColumn<qint64>("white");
    QTest::addColumn<qint64>("black");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("winner");
    QTest::newRow("white runs out") << qint64(50) << qint64(5000) << "Время белых закончилось"
                                    << "black";
    QTest::newRow("black at zero while white is to move")
        << qint64(5000) << qint64(0) << "Время чёрных закончилось"
        << "white";
    QTest::newRow("both at zero: white is tested first")
        << qint64(50) << qint64(0) << "Время белых закончилось"
        << "black";
}

void TestGameScreenState::flagFall() {
    QFETCH(qint64, white);
    QFETCH(qint64, black);
    QFETCH(QString, reason);
    QFETCH(QString, winner);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white);
    // The two-ply synced position replaces the device's empty history, and its clocks replace the
    // defaults.
    d.receiveSync(played("e2e4 e7e5"), white, black);
    passTime(clock, timers, 100);
    QVERIFY(d.state->finished());
    QCOMPARE(d.state->reason(), std::optional<QString>(reason));
    QCOMPARE(d.state->winner(), std::optional<Side>(sideNamed(winner)));
    QVERIFY(d.waitForResult());
    // The stored record carries the same reason as the session.
    QCOMPARE(d.controller().history().front().reason, reason);
}

// Columns: the side the device plays, the squares tapped in order, the square left selected (empty
// for none), the SAN moves made, the stored premove in coordinates, and the notices. On black's
// device white is on move, so a completed tap pair becomes a premove. It is stored without a
// legality check, which is why g8g4, not a knight move, is kept.
void TestGameScreenState::tapsAndPremoves_data() {
    QTest::addColumn<QString>("side");
    QTest::addColumn<QStringList>("taps");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("moves");
    QTest::addColumn<QString>("premove");
    QTest::addColumn<QStringList>("notices");
    const QStringList none;
    QTest::newRow("own piece is selected")
        << "white" << QStringList{"e2"} << "e2" << none << "" << none;
    QTest::newRow("empty square does nothing")
        << "white" << QStringList{"e4"} << "" << none << "" << none;
    QTest::newRow("opponent's piece does nothing")
        << "white" << QStringList{"e7"} << "" << none << "" << none;
    QTest::newRow("another own piece is selected instead")
        << "white" << QStringList{"e2", "d2"} << "d2" << none << "" << none;
    QTest::newRow("tapping the selected piece keeps it")
        << "white" << QStringList{"e2", "e2"} << "e2" << none << "" << none;
    QTest::newRow("illegal target clears the selection")
        << "white" << QStringList{"e2", "e5"} << "" << none << "" << none;
    QTest::newRow("legal target plays the move")
        << "white" << QStringList{"g1", "f3"} << "" << QStringList{"Nf3"} << "" << none;
    QTest::newRow("selection works on the opponent's turn")
        << "black" << QStringList{"e7"} << "e7" << none << "" << none;
    QTest::newRow("premove by taps is stored with a notice")
        << "black" << QStringList{"e7", "e5"} << "" << none << "e7e5"
        << QStringList{"Предход сохранён"};
    QTest::newRow("premove is not checked when stored")
        << "black" << QStringList{"g8", "g4"} << "" << none << "g8g4"
        << QStringList{"Предход сохранён"};
    QTest::newRow("a later premove replaces the earlier one")
        << "black" << QStringList{"e7", "e5", "d7", "d5"} << "" << none << "d7d5"
        << QStringList{"Предход сохранён", "Предход сохранён"};
}

void TestGameScreenState::tapsAndPremoves() {
    QFETCH(QString, side);
    QFETCH(QStringList, taps);
    QFETCH(QString, selected);
    QFETCH(QStringList, moves);
    QFETCH(QString, premove);
    QFETCH(QStringList, notices);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, sideNamed(side));
    // Each tap is awaited, so a tap that completes a move has finished before the next tap.
    for (const QString& tap : taps)
        await(d.state->tapSquare(sq(tap)));
    QCOMPARE(d.state->selected(),
             selected.isEmpty() ? std::nullopt : std::optional<int>(sq(selected)));
    QCOMPARE(d.moves(), moves);
    const std::optional<GameScreenState::Premove> expected =
        premove.isEmpty() ? std::nullopt
                          : std::optional<GameScreenState::Premove>(GameScreenState::Premove{
                                sq(premove.left(2)), sq(premove.mid(2, 2))});
    QCOMPARE(d.state->premove(), expected);
    QCOMPARE(d.host.notices, notices);
    // Only a played move sends anything. Selections and premoves stay on the device.
    QCOMPARE(d.transport.sentTypes(),
             moves.isEmpty() ? QStringList() : QStringList{QStringLiteral("move")});
}

// Both input paths, taps and drag-drops, are checked against a lost link and against a finished
// game.
void TestGameScreenState::inputIsBlocked_data() {
    QTest::addColumn<QString>("condition");
    QTest::addColumn<bool>("drop");
    QTest::newRow("link lost: tap") << "link lost" << false;
    QTest::newRow("link lost: drop") << "link lost" << true;
    QTest::newRow("finished: tap") << "finished" << false;
    QTest::newRow("finished: drop") << "finished" << true;
}

void TestGameScreenState::inputIsBlocked() {
    QFETCH(QString, condition);
    QFETCH(bool, drop);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white);
    if (condition == QStringLiteral("link lost"))
        d.transport.deliver(eventOf(NearbyEventType::disconnected));
    else
        d.receiveType("resign");
    // The drop path goes through dropPiece. The tap path taps e2 and then e4, which would play
    // e2e4 if input were taken.
    if (drop) {
        d.play(QStringLiteral("e2e4"));
    } else {
        await(d.state->tapSquare(sq(QStringLiteral("e2"))));
        await(d.state->tapSquare(sq(QStringLiteral("e4"))));
    }
    // In the tap rows the first tap must not even select.
    QCOMPARE(d.state->selected(), std::optional<int>());
    QCOMPARE(d.moves(), QStringList());
    QCOMPARE(d.transport.sentTypes(), QStringList());
}

// The premove is entered on the device whose side is not on move. Then the opponent's move
// arrives, and the premove is tried after its delay. e7e5 is legal after e4 and is played. e7e4 is
// not legal and is dropped with no notice beyond the one given on storing. b2b1 becomes a queen
// though autoQueen is off. a2a3 is kept unplayed because Qh4# ended the game.
void TestGameScreenState::premoveAfterOpponentMove_data() {
    QTest::addColumn<QString>("side");
    QTest::addColumn<QString>("start"); // FEN; empty for the usual start
    QTest::addColumn<QString>("premove");
    QTest::addColumn<QString>("opponentMove");
    QTest::addColumn<QStringList>("moves"); // after the premove's delay
    QTest::addColumn<bool>("premoveKept");
    QTest::newRow("legal premove is played") << "black"
                                             << ""
                                             << "e7e5"
                                             << "e2e4" << QStringList{"e4", "e5"} << false;
    QTest::newRow("illegal premove is dropped silently") << "black"
                                                         << ""
                                                         << "e7e4"
                                                         << "e2e4" << QStringList{"e4"} << false;
    QTest::newRow("premove onto the last rank becomes a queen")
        << "black"
        << "4k3/8/8/8/8/7K/1p6/8 w - - 0 1"
        << "b2b1"
        << "h3h4" << QStringList{"Kh3", "Kh4", "b1=Q"} << false;
    QTest::newRow("premove is kept when the opponent's move ended the game")
        << "white"
        << "rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq g3 0 2"
        << "a2a3"
        << "d8h4" << QStringList{"Qh4#"} << true;
}

void TestGameScreenState::premoveAfterOpponentMove() {
    QFETCH(QString, side);
    QFETCH(QString, start);
    QFETCH(QString, premove);
    QFETCH(QString, opponentMove);
    QFETCH(QStringList, moves);
    QFETCH(bool, premoveKept);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, sideNamed(side));
    // With autoQueen off, the queen in the promotion row must come from the premove path itself.
    // The promotion sheet is never opened.
    d.changeSettings([](AppSettings& s) { s.autoQueen = false; });
    // A black device keeps its own position against an equally long one.
    if (!start.isEmpty())
        d.receiveSync(side == QStringLiteral("black") ? fenWithHistory(start.toStdString(), {"Kh3"})
                                                      : stateFromFen(start.toStdString()),
                      180000, 180000);
    // On the side not to move, play stores a premove instead of moving.
    d.play(premove);
    QVERIFY(d.state->premove());
    d.receiveMove(opponentMove.toLatin1().constData());
    // At 89 ms nothing has gone out. The 1 ms that follows reaches the 90 ms delay, and the
    // premove is tried.
    timers.advance(std::chrono::milliseconds(89));
    const bool playedEarly = d.transport.sentTypes().contains(QStringLiteral("move"));
    QVERIFY(!playedEarly);
    timers.advance(std::chrono::milliseconds(1));
    QCOMPARE(d.moves(), moves);
    QCOMPARE(d.state->premove().has_value(), premoveKept);
    QCOMPARE(d.host.notices, QStringList{QStringLiteral("Предход сохранён")});
    QVERIFY(d.host.promotionAskedFor.isEmpty());
    // A move message goes out only when the premove was played. When it was kept or dropped, the
    // move list holds just the opponent's move.
    QCOMPARE(d.transport.sentTypes().contains(QStringLiteral("move")),
             !premoveKept && moves.size() > 1);
}

// The session is destroyed 50 ms into the 90 ms premove delay. The remaining timer time passes,
// and nothing may be sent.
void TestGameScreenState::premoveIsNotPlayedOnceTheSessionIsGone() {
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::black);
    d.play(QStringLiteral("e7e5"));
    d.receiveMove("e2e4");
    timers.advance(std::chrono::milliseconds(50));
    // Destroys the session while the host, the transport and the pending timer remain.
    d.state.reset();
    timers.advance(std::chrono::milliseconds(100));
    QCOMPARE(d.transport.sentTypes(), QStringList());
}

void TestGameScreenState::noMoveAfterTheEndOrLinkLossDuringAWait_data() {
    QTest::addColumn<QString>("wait");
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("premove delay, resignation arrives") << "premove"
                                                        << "resign";
    QTest::newRow("premove delay, link lost") << "premove"
                                              << "link lost";
    QTest::newRow("promotion sheet, resignation arrives") << "promotion"
                                                          << "resign";
    QTest::newRow("promotion sheet, link lost") << "promotion"
                                                << "link lost";
}

// A move waiting for its delay or for the promotion choice is not made once the board takes
// no input: the game has ended or the link is gone.
void TestGameScreenState::noMoveAfterTheEndOrLinkLossDuringAWait() {
    QFETCH(QString, wait);
    QFETCH(QString, meanwhile);
    ManualClock clock;
    ManualUiTimers timers;
    // A premove needs black's device, since white moves first. The promotion needs white's pawn on
    // a7.
    const bool premove = wait == QStringLiteral("premove");
    Device d(clock, timers, premove ? Side::black : Side::white);
    std::optional<QCoro::Task<>> pending;
    if (premove) {
        d.play(QStringLiteral("e7e5"));
        d.receiveMove("e2e4");
        timers.advance(std::chrono::milliseconds(50));
    } else {
        // White's pawn stands on a7 with white to move. holdAnswers keeps the sheet open, so the
        // resignation or link loss lands while the choice is pending.
        d.receiveSync(stateFromFen("8/P6k/8/8/8/8/8/4K3 w - - 0 1"), 100000, 90000);
        d.host.holdAnswers = true;
        d.host.promotionAnswers.push_back(PieceType::queen);
        pending.emplace(d.state->dropPiece(sq(QStringLiteral("a7")), sq(QStringLiteral("a8"))));
    }
    if (meanwhile == QStringLiteral("resign"))
        d.receiveType("resign");
    else
        d.transport.deliver(eventOf(NearbyEventType::disconnected));
    // Releasing the held sheet may still return the queued queen, unless the interrupting event
    // closed the question. Either way the session must not play it.
    Q_EMIT d.host.released();
    if (pending)
        await(std::move(*pending));
    // Covers the rest of the premove delay, so a premove still pending would fire here.
    timers.advance(std::chrono::milliseconds(100));
    // The opponent's e4 stays, and none of the device's own moves is made.
    QCOMPARE(d.moves(), premove ? QStringList{QStringLiteral("e4")} : QStringList());
    QCOMPARE(d.transport.sentTypes(), QStringList());
}

void TestGameScreenState::sessionGoneWhileTheScreenAsks_data() {
    QTest::addColumn<QString>("action");
    QTest::newRow("promotion sheet") << "promote";
    QTest::newRow("resign confirmation") << "resign";
    QTest::newRow("leave confirmation") << "leave";
}

// The answer arrives after the session has gone: nothing is played, sent or finished.
void TestGameScreenState::sessionGoneWhileTheScreenAsks() {
    QFETCH(QString, action);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white);
    d.receiveSync(stateFromFen("8/P6k/8/8/8/8/8/4K3 w - - 0 1"), 100000, 90000);
    d.host.holdAnswers = true;
    d.host.promotionAnswers.push_back(PieceType::queen);
    d.host.confirmAnswers.push_back(true);
    if (action == QStringLiteral("promote")) {
        // The task is kept so the coroutine stays suspended while the session is destroyed.
        // Awaiting it afterwards runs its remaining steps with the session gone.
        QCoro::Task<> pending =
            d.state->dropPiece(sq(QStringLiteral("a7")), sq(QStringLiteral("a8")));
        d.state.reset();
        Q_EMIT d.host.released();
        await(std::move(pending));
    } else if (action == QStringLiteral("resign")) {
        QCoro::Task<> pending = d.state->resign();
        d.state.reset();
        Q_EMIT d.host.released();
        await(std::move(pending));
    } else {
        QCoro::Task<bool> pending = d.state->confirmLeave();
        d.state.reset();
        Q_EMIT d.host.released();
        // The leave question, answered yes after the session went, still reports that the window
        // may not close.
        QVERIFY(!await(std::move(pending)));
    }
    QCOMPARE(d.transport.sentTypes(), QStringList());
    QCOMPARE(d.host.resultsShown, 0);
    // Nothing is stored either, because no ending was reached.
    QVERIFY(d.controller().history().isEmpty());
}

// The opponent resigns, and the session is destroyed before the record write has finished. The
// controller's changed signal shows that the record was still stored. No result sheet is
// requested.
void TestGameScreenState::recordIsStoredWhenTheSessionGoesDuringTheSave() {
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white);
    QSignalSpy stored(&d.controller(), &AppController::changed);
    d.receiveType("resign");
    d.state.reset();
    QVERIFY(stored.wait(10000));
    QCOMPARE(d.controller().history().size(), qsizetype(1));
    QCOMPARE(d.controller().history().front().reason, QStringLiteral("Соперник сдался"));
    QCOMPARE(d.host.resultsShown, 0);
}

// choice names the piece queued for the sheet. autoQueen on skips the sheet and promotes to a
// queen.
void TestGameScreenState::promotion_data() {
    QTest::addColumn<bool>("autoQueen");
    QTest::addColumn<QString>("choice"); // empty: the sheet is closed without a choice
    QTest::addColumn<QString>("move");   // empty: nothing is played
    QTest::addColumn<bool>("asked");
    QTest::newRow("auto queen does not ask") << true << ""
                                             << "a8=Q" << false;
    QTest::newRow("queen") << false << "queen"
                           << "a8=Q" << true;
    QTest::newRow("rook") << false << "rook"
                          << "a8=R" << true;
    QTest::newRow("bishop") << false << "bishop"
                            << "a8=B" << true;
    QTest::newRow("knight") << false << "knight"
                            << "a8=N" << true;
    QTest::newRow("closed sheet changes nothing") << false << ""
                                                  << "" << true;
}

void TestGameScreenState::promotion() {
    QFETCH(bool, autoQueen);
    QFETCH(QString, choice);
    QFETCH(QString, move);
    QFETCH(bool, asked);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white);
    d.changeSettings([autoQueen](AppSettings& s) { s.autoQueen = autoQueen; });
    // White's pawn is on a7 and white's king on e1, black's king on h7, with white at 100000 and
    // black at 90000.
    d.receiveSync(stateFromFen("8/P6k/8/8/8/8/8/4K3 w - - 0 1"), 100000, 90000);
    if (!choice.isEmpty())
        d.host.promotionAnswers.push_back(pieceTypeFromName(choice.toStdString()));
    await(d.state->tapSquare(sq(QStringLiteral("a7"))));
    await(d.state->tapSquare(sq(QStringLiteral("a8"))));
    QCOMPARE(d.host.promotionAskedFor, asked ? QList<Side>{Side::white} : QList<Side>());
    QCOMPARE(d.moves(), move.isEmpty() ? QStringList() : QStringList{move});
    QCOMPARE(d.transport.sentTypes(),
             move.isEmpty() ? QStringList() : QStringList{QStringLiteral("move")});
    // A dismissed sheet leaves the pawn selected on a7 for another try. No clock is charged or
    // incremented.
    if (move.isEmpty()) {
        QCOMPARE(d.state->selected(), std::optional<int>(sq(QStringLiteral("a7"))));
        QCOMPARE(d.state->whiteMs(), qint64(100000));
        QCOMPARE(d.state->blackMs(), qint64(90000));
    }
}

// Each row names the action that produces a message of that type, and the key order expected in
// it. The orders are not alphabetical: move messages put type first and stateKey last. So the rows
// pin the order in which the session inserts keys, and they rely on a Json type that keeps that
// order.
void TestGameScreenState::messageKeyOrder_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("keys");
    const QStringList typeOnly{"type"};
    QTest::newRow("move") << "move"
                          << QStringList{"type", "move", "whiteMs", "blackMs", "stateKey"};
    QTest::newRow("sync_request") << "sync_request" << typeOnly;
    QTest::newRow("sync") << "sync" << QStringList{"type", "game", "whiteMs", "blackMs"};
    QTest::newRow("resign") << "resign" << typeOnly;
    QTest::newRow("draw_offer") << "draw_offer" << typeOnly;
    QTest::newRow("draw_cancel") << "draw_cancel" << typeOnly;
    QTest::newRow("draw_accept") << "draw_accept" << typeOnly;
    QTest::newRow("draw_decline") << "draw_decline" << typeOnly;
    QTest::newRow("chat") << "chat" << QStringList{"type", "text"};
}

void TestGameScreenState::messageKeyOrder() {
    QFETCH(QString, action);
    QFETCH(QStringList, keys);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white);
    // With confirmResign off, resign sends at once without a dialog.
    d.changeSettings([](AppSettings& s) { s.confirmResign = false; });
    if (action == QStringLiteral("move")) {
        d.play(QStringLiteral("e2e4"));
    } else if (action == QStringLiteral("sync_request")) {
        // A connected event makes the session send a sync_request.
        d.transport.deliver(eventOf(NearbyEventType::connected));
    } else if (action == QStringLiteral("sync")) {
        // Receiving a sync_request makes the device answer with a sync.
        d.receiveType("sync_request");
    } else if (action == QStringLiteral("resign")) {
        await(d.state->resign());
    } else if (action == QStringLiteral("draw_offer")) {
        await(d.state->offerDraw());
    } else if (action == QStringLiteral("draw_cancel")) {
        await(d.state->offerDraw());
        await(d.state->cancelDraw());
    } else if (action == QStringLiteral("draw_accept") ||
               action == QStringLiteral("draw_decline")) {
        // A draw offer must have been received before an acceptance or a decline is sent.
        d.receiveType("draw_offer");
        await(d.state->respondDraw(action == QStringLiteral("draw_accept")));
    } else {
        d.state->setChatInput(QStringLiteral("Привет"));
        await(d.state->sendChat());
    }
    // Only the last sent message is checked. Earlier ones, such as the offer before a cancel, are
    // ignored.
    QVERIFY(!d.transport.sent.empty());
    const Json& last = d.transport.sent.back();
    QCOMPARE(keysOf(last), keys);
    QCOMPARE(QString::fromStdString(last.at("type").get<std::string>()), action);
}

// After white's e2e4, whiteMs is 182000 including the increment, and blackMs is untouched.
// stateKey equals the positionKey of the position after the move. lastFrom and lastTo mark e2 and
// e4.
void TestGameScreenState::moveMessageValues() {
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white);
    const ChessMove e4 = legalMove(ChessState::initial(), "e2e4");
    d.play(QStringLiteral("e2e4"));
    QCOMPARE(d.transport.sent.size(), std::size_t(1));
    const Json& message = d.transport.sent.front();
    QCOMPARE(dumped(message.at("move")), dumped(e4.toJson()));
    QCOMPARE(dumped(message.at("whiteMs")), QStringLiteral("182000"));
    QCOMPARE(dumped(message.at("blackMs")), QStringLiteral("180000"));
    QCOMPARE(dumped(message.at("stateKey")), dumped(Json(d.state->game().positionKey())));
    QCOMPARE(d.state->lastFrom(), std::optional<int>(sq(QStringLiteral("e2"))));
    QCOMPARE(d.state->lastTo(), std::optional<int>(sq(QStringLiteral("e4"))));
    // A sync answers a sync_request with the whole game and the current clocks.
    d.receiveType("sync_request");
    const Json& sync = d.transport.sent.back();
    QCOMPARE(dumped(sync.at("game")), dumped(d.state->game().toJson()));
    QCOMPARE(dumped(sync.at("whiteMs")), QStringLiteral("182000"));
    QCOMPARE(dumped(sync.at("blackMs")), QStringLiteral("180000"));
}

// Raw JSON received by black's device at the start position; from 52 to 36 is e2 to e4 under sq.
// Given clocks replace the own; missing or null ones keep 180000; out-of-range ones are clamped:
// -5 becomes 0, and a value above 2^31 becomes 2147483648, which is 2^31. A well-formed but
// inapplicable move (52 to 28 is e2 to e5, or wrong flags) asks for one sync_request; a malformed
// field drops the message without reply.
void TestGameScreenState::receivedMove_data() {
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QStringList>("moves");
    QTest::addColumn<qint64>("white");
    QTest::addColumn<qint64>("black");
    QTest::addColumn<QStringList>("sent");
    const QStringList none;
    const QStringList e4{"e4"};
    // Spells out every field of e2e4: from, to, no promotion, and both flags false.
    const QString move = R"("move":{"from":52,"to":36,"promotion":null,"isEnPassant":false,)"
                         R"("isCastle":false})";
    QTest::newRow("applied with the sender's clocks")
        << "{\"type\":\"move\"," + move + ",\"whiteMs\":181500,\"blackMs\":180000}" << e4
        << qint64(181500) << qint64(180000) << none;
    QTest::newRow("missing clocks keep the own values")
        << "{\"type\":\"move\"," + move + "}" << e4 << qint64(180000) << qint64(180000) << none;
    QTest::newRow("null clocks keep the own values")
        << "{\"type\":\"move\"," + move + ",\"whiteMs\":null,\"blackMs\":null}" << e4
        << qint64(180000) << qint64(180000) << none;
    QTest::newRow("one clock given") << "{\"type\":\"move\"," + move + ",\"blackMs\":150000}" << e4
                                     << qint64(180000) << qint64(150000) << none;
    QTest::newRow("clocks kept within 0 .. 2^31")
        << "{\"type\":\"move\"," + move + ",\"whiteMs\":-5,\"blackMs\":9007199254740993}" << e4
        << qint64(0) << qint64(2147483648) << none;
    QTest::newRow("short move object with the default flags")
        << R"({"type":"move","move":{"from":52,"to":36}})" << e4 << qint64(180000) << qint64(180000)
        << none;
    QTest::newRow("illegal move asks for one sync and changes nothing")
        << R"({"type":"move","move":{"from":52,"to":28},"whiteMs":1,"blackMs":2})" << none
        << qint64(180000) << qint64(180000) << QStringList{"sync_request"};
    QTest::newRow("move with wrong flags is not applicable")
        << R"({"type":"move","move":{"from":52,"to":36,"isCastle":true}})" << none << qint64(180000)
        << qint64(180000) << QStringList{"sync_request"};
    QTest::newRow("missing move object is dropped")
        << R"({"type":"move","whiteMs":1})" << none << qint64(180000) << qint64(180000) << none;
    QTest::newRow("move as text is dropped")
        << R"({"type":"move","move":"e2e4"})" << none << qint64(180000) << qint64(180000) << none;
    // A clock field of the wrong kind rejects the whole message, including its move, not just that
    // clock.
    QTest::newRow("clock as text drops the whole move")
        << "{\"type\":\"move\"," + move + ",\"whiteMs\":\"181500\"}" << none << qint64(180000)
        << qint64(180000) << none;
    QTest::newRow("fractional clock drops the whole move")
        << "{\"type\":\"move\"," + move + ",\"whiteMs\":181500.0}" << none << qint64(180000)
        << qint64(180000) << none;
    QTest::newRow("no type is ignored")
        << "{" + move + "}" << none << qint64(180000) << qint64(180000) << none;
    QTest::newRow("unknown type is ignored")
        << "{\"type\":\"moves\"," + move + "}" << none << qint64(180000) << qint64(180000) << none;
    QTest::newRow("type that is not a text is ignored")
        << "{\"type\":7," + move + "}" << none << qint64(180000) << qint64(180000) << none;
}

void TestGameScreenState::receivedMove() {
    QFETCH(QString, payload);
    QFETCH(QStringList, moves);
    QFETCH(qint64, white);
    QFETCH(qint64, black);
    QFETCH(QStringList, sent);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::black);
    d.transport.receive(parsed(payload));
    QCOMPARE(d.moves(), moves);
    QCOMPARE(d.state->whiteMs(), white);
    QCOMPARE(d.state->blackMs(), black);
    QCOMPARE(d.transport.sentTypes(), sent);
    // lastTo marks e4 only when the move was applied.
    QCOMPARE(d.state->lastTo(),
             moves.isEmpty() ? std::nullopt : std::optional<int>(sq(QStringLiteral("e4"))));
    // Exactly one move feedback is given per applied move, and none for a dropped message.
    QCOMPARE(qsizetype(d.host.moveFeedback), moves.size());
    QVERIFY(!d.state->finished());
}

// Each tail is received by white's device after several steps. White has played e4 (182000 for
// white, 180000 for black), stored g1f3 as a premove, selected d2 and lost the link. An adopted
// sync replaces the position with d4 d5 and takes its clocks when they are present. A malformed
// part leaves everything as it was.
void TestGameScreenState::receivedSync_data() {
    QTest::addColumn<QString>("payloadTail"); // after {"type":"sync",
    QTest::addColumn<bool>("adopted");
    QTest::addColumn<qint64>("white");
    QTest::addColumn<qint64>("black");
    const QString game = QString::fromStdString(json::dump(played("d2d4 d7d5").toJson()));
    QTest::newRow("position and clocks adopted")
        << "\"game\":" + game + ",\"whiteMs\":100000,\"blackMs\":90000}" << true << qint64(100000)
        << qint64(90000);
    QTest::newRow("missing clocks keep the own values")
        << "\"game\":" + game + "}" << true << qint64(182000) << qint64(180000);
    QTest::newRow("missing position is dropped")
        << QString("\"whiteMs\":1,\"blackMs\":2}") << false << qint64(182000) << qint64(180000);
    QTest::newRow("malformed position is dropped")
        << QString(R"("game":{"board":[]},"whiteMs":1,"blackMs":2})") << false << qint64(182000)
        << qint64(180000);
    QTest::newRow("clock as text drops the whole sync")
        << "\"game\":" + game + ",\"whiteMs\":\"1\"}" << false << qint64(182000) << qint64(180000);
}

void TestGameScreenState::receivedSync() {
    QFETCH(QString, payloadTail);
    QFETCH(bool, adopted);
    QFETCH(qint64, white);
    QFETCH(qint64, black);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white);
    d.play(QStringLiteral("e2e4"));
    d.play(QStringLiteral("g1f3")); // a premove: black is to move
    await(d.state->tapSquare(sq(QStringLiteral("d2"))));
    d.transport.deliver(eventOf(NearbyEventType::disconnected));
    const GameScreenState::Premove premove{sq(QStringLiteral("g1")), sq(QStringLiteral("f3"))};
    d.transport.receive(parsed("{\"type\":\"sync\"," + payloadTail));
    QCOMPARE(d.moves(), (adopted ? QStringList{"d4", "d5"} : QStringList{"e4"}));
    QCOMPARE(d.state->whiteMs(), white);
    QCOMPARE(d.state->blackMs(), black);
    // Adoption clears the selection. A dropped sync leaves d2 selected.
    QCOMPARE(d.state->selected().has_value(), !adopted);
    // An adopted sync also ends the lost-link state. A dropped one does not.
    QCOMPARE(d.state->connectionLost(), !adopted);
    // Kept in every case: the last move marks and the premove.
    QCOMPARE(d.state->lastTo(), std::optional<int>(sq(QStringLiteral("e4"))));
    QCOMPARE(d.state->premove(), std::optional<GameScreenState::Premove>(premove));
    QVERIFY(!d.state->finished());
    // Only the earlier e4 was sent. Receiving a sync sends nothing in answer.
    QCOMPARE(d.transport.sentTypes(), QStringList{QStringLiteral("move")});
}

void TestGameScreenState::syncIntoFinalPositionEndsTheGame() {
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white);
    // Fool's mate: black's Qh4# mates. White's device finishes as soon as it adopts the position,
    // with the mate reason, and records a loss.
    d.receiveSync(played("f2f3 e7e5 g2g4 d8h4"), 170000, 175000);
    QVERIFY(d.state->finished());
    QCOMPARE(d.state->reason(), std::optional<QString>(QStringLiteral("Мат")));
    QCOMPARE(d.state->winner(), std::optional<Side>(Side::black));
    QVERIFY(d.waitForResult());
    QCOMPARE(d.controller().history().front().result, QStringLiteral("loss"));
}

// After the opponent's resignation, moves and syncs are still applied, and a reconnect still
// requests a sync. A disconnect no longer shows the link as lost, and the resignation stays the
// end reason.
void TestGameScreenState::connectedAfterTheEndStillRepairs() {
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::black);
    d.receiveType("resign");
    QVERIFY(d.waitForResult());
    d.receiveMove("e2e4");
    QCOMPARE(d.moves(), QStringList{QStringLiteral("e4")});
    d.transport.deliver(eventOf(NearbyEventType::disconnected));
    // The lost-link state is not raised once the game has ended.
    QVERIFY(!d.state->connectionLost());
    d.transport.deliver(eventOf(NearbyEventType::connected));
    QCOMPARE(d.transport.sentTypes(), QStringList{QStringLiteral("sync_request")});
    d.receiveSync(played("e2e4 e7e5"), 182000, 180000);
    QCOMPARE(d.moves(), (QStringList{"e4", "e5"}));
    QCOMPARE(d.state->reason(), std::optional<QString>(QStringLiteral("Соперник сдался")));
}

// Each row gives an event type and its optional text, "-" for none. Only an error shows a notice:
// its own text, or a fallback when it has none. Only disconnected marks the link lost, and only
// connected sends a sync_request. Every other type, and a message event without payload, changes
// nothing.
void TestGameScreenState::transportEvents_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message"); // "-" for none
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<bool>("connectionLost");
    QTest::addColumn<QStringList>("sent");
    const QStringList none;
    QTest::newRow("error with its text") << int(NearbyEventType::error) << "Связь оборвалась"
                                         << QStringList{"Связь оборвалась"} << false << none;
    QTest::newRow("error without text")
        << int(NearbyEventType::error) << "-" << QStringList{"Не удалось выполнить действие"}
        << false << none;
    QTest::newRow("disconnected") << int(NearbyEventType::disconnected) << "Пока" << none << true
                                  << none;
    QTest::newRow("connected asks for a sync")
        << int(NearbyEventType::connected) << "-" << none << false << QStringList{"sync_request"};
    QTest::newRow("peer found ignored")
        << int(NearbyEventType::peerFound) << "-" << none << false << none;
    QTest::newRow("status ignored")
        << int(NearbyEventType::status) << "Поиск" << none << false << none;
    QTest::newRow("message without payload ignored")
        << int(NearbyEventType::message) << "-" << none << false << none;
}

void TestGameScreenState::transportEvents() {
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(QStringList, notices);
    QFETCH(bool, connectionLost);
    QFETCH(QStringList, sent);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white);
    // The type travels through the table as an int and is cast back here.
    d.transport.deliver(
        eventOf(static_cast<NearbyEventType>(type),
                message == QStringLiteral("-") ? std::nullopt : std::optional<QString>(message)));
    QCOMPARE(d.host.notices, notices);
    QCOMPARE(d.state->connectionLost(), connectionLost);
    QCOMPARE(d.transport.sentTypes(), sent);
}

// Steps of a scripted exchange: "offer", "cancel", "accept", "decline" (the local player's
// controls), "recv <type>" (a message of that type arrives), "fail" (the next send fails),
// "resign" (without confirmation) or a move in coordinates ("e2e4").
static void runStep(Device& d, const QString& step) {
    if (step == QStringLiteral("offer")) {
        await(d.state->offerDraw());
    } else if (step == QStringLiteral("cancel")) {
        await(d.state->cancelDraw());
    } else if (step == QStringLiteral("accept") || step == QStringLiteral("decline")) {
        await(d.state->respondDraw(step == QStringLiteral("accept")));
    } else if (step.startsWith(QStringLiteral("recv "))) {
        // mid(5) strips the "recv " prefix, leaving the message type.
        d.receiveType(step.mid(5).toLatin1().constData());
    } else if (step == QStringLiteral("fail")) {
        // Only the next send fails. The flag is consumed by the transport.
        d.transport.failNextSend = true;
    } else if (step == QStringLiteral("resign")) {
        // Settings are changed right before resigning, so no resign dialog is shown.
        d.changeSettings([](AppSettings& s) { s.confirmResign = false; });
        await(d.state->resign());
    } else {
        // Any other step is taken as coordinates and dropped as a piece.
        d.play(step);
    }
}

// Columns: the steps run on white's device, the types actually sent (a failed send does not
// appear), both offer flags afterwards, the notices, and the end reason. A second offer while one
// is pending sends nothing. The opponent's decline clears the sent offer with a notice. Acceptance
// on either side ends in a draw by agreement. A failed offer stays pending without a notice, while
// a failed acceptance leaves the game running. The end clears both flags and blocks new offers,
// though an offer received afterwards is still shown.
void TestGameScreenState::drawOffers_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<bool>("offerSent");
    QTest::addColumn<bool>("offerReceived");
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<QString>("reason"); // empty: still running
    const QStringList none;
    const QString offered = QStringLiteral("Предложение ничьей отправлено");
    const QString declined = QStringLiteral("Соперник отклонил ничью");
    const QString agreed = QStringLiteral("Ничья по соглашению");
    QTest::newRow("offer") << QStringList{"offer"} << QStringList{"draw_offer"} << true << false
                           << QStringList{offered} << "";
    QTest::newRow("a pending offer is not sent again")
        << QStringList{"offer", "offer"} << QStringList{"draw_offer"} << true << false
        << QStringList{offered} << "";
    QTest::newRow("offer withdrawn")
        << QStringList{"offer", "cancel"} << QStringList{"draw_offer", "draw_cancel"} << false
        << false << QStringList{offered} << "";
    QTest::newRow("offer declined by the opponent")
        << QStringList{"offer", "recv draw_decline"} << QStringList{"draw_offer"} << false << false
        << QStringList{offered, declined} << "";
    QTest::newRow("offer accepted by the opponent")
        << QStringList{"offer", "recv draw_accept"} << QStringList{"draw_offer"} << false << false
        << QStringList{offered} << agreed;
    QTest::newRow("received offer withdrawn") << QStringList{"recv draw_offer", "recv draw_cancel"}
                                              << none << false << false << none << "";
    QTest::newRow("received offer declined")
        << QStringList{"recv draw_offer", "decline"} << QStringList{"draw_decline"} << false
        << false << none << "";
    QTest::newRow("received offer accepted")
        << QStringList{"recv draw_offer", "accept"} << QStringList{"draw_accept"} << false << false
        << none << agreed;
    QTest::newRow("offers survive moves")
        << QStringList{"offer", "recv draw_offer", "e2e4"} << QStringList{"draw_offer", "move"}
        << true << true << QStringList{offered} << "";
    QTest::newRow("failed offer is pending without a notice")
        << QStringList{"fail", "offer"} << none << true << false << none << "";
    QTest::newRow("failed acceptance keeps the game running")
        << QStringList{"recv draw_offer", "fail", "accept"} << none << false << false << none << "";
    QTest::newRow("no offer after the end") << QStringList{"recv resign", "offer"} << none << false
                                            << false << none << "Соперник сдался";
    QTest::newRow("the end clears both offers")
        << QStringList{"offer", "recv draw_offer", "recv resign"} << QStringList{"draw_offer"}
        << false << false << QStringList{offered} << "Соперник сдался";
    QTest::newRow("an offer received after the end is still shown")
        << QStringList{"recv resign", "recv draw_offer"} << none << false << true << none
        << "Соперник сдался";
}

void TestGameScreenState::drawOffers() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, sent);
    QFETCH(bool, offerSent);
    QFETCH(bool, offerReceived);
    QFETCH(QStringList, notices);
    QFETCH(QString, reason);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white);
    for (const QString& step : steps)
        runStep(d, step);
    QCOMPARE(d.transport.sentTypes(), sent);
    QCOMPARE(d.state->drawOfferSent(), offerSent);
    QCOMPARE(d.state->drawOfferReceived(), offerReceived);
    QCOMPARE(d.host.notices, notices);
    QCOMPARE(d.state->reason(), reason.isEmpty() ? std::nullopt : std::optional<QString>(reason));
    // A draw by agreement has no winner and is stored as "draw".
    if (reason == QStringLiteral("Ничья по соглашению")) {
        QCOMPARE(d.state->winner(), std::optional<Side>());
        QVERIFY(d.waitForResult());
        QCOMPARE(d.controller().history().front().result, QStringLiteral("draw"));
    }
}

// The device plays black. confirmResign gates the resign dialog and confirmExit the leave dialog.
// Leave with confirmExit off falls back to the resign dialog when confirmResign is on. A confirmed
// resign and a confirmed leave both send "resign", but they end with different reasons. mayClose
// is what confirmLeave returns, true only in the row where the game had already ended. A failed
// send still ends the game.
void TestGameScreenState::resignAndLeave_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("confirmResign");
    QTest::addColumn<bool>("confirmExit");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<QStringList>("before"); // steps first (see runStep)
    QTest::addColumn<QStringList>("dialogs");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("mayClose");
    const QString resignTitle = QStringLiteral("Сдаться?");
    const QString leaveTitle = QStringLiteral("Выйти из партии?");
    const QString resigned = QStringLiteral("Вы сдались");
    const QString left = QStringLiteral("Вы покинули партию");
    const QStringList none;
    const QStringList resign{"resign"};
    QTest::newRow("resign confirmed") << "resign" << true << true << QList<bool>{true} << none
                                      << QStringList{resignTitle} << resign << resigned << false;
    QTest::newRow("resign cancelled") << "resign" << true << true << QList<bool>{false} << none
                                      << QStringList{resignTitle} << none << "" << false;
    QTest::newRow("resign without confirmation") << "resign" << false << true << QList<bool>{}
                                                 << none << none << resign << resigned << false;
    QTest::newRow("resign after the end does nothing")
        << "resign" << true << true << QList<bool>{true} << QStringList{"recv resign"} << none
        << none << "Соперник сдался" << false;
    QTest::newRow("resign with a failed send still ends the game")
        << "resign" << false << true << QList<bool>{} << QStringList{"fail"} << none << none
        << resigned << false;
    QTest::newRow("leave confirmed") << "leave" << true << true << QList<bool>{true} << none
                                     << QStringList{leaveTitle} << resign << left << false;
    QTest::newRow("leave: stay") << "leave" << true << true << QList<bool>{false} << none
                                 << QStringList{leaveTitle} << none << "" << false;
    QTest::newRow("leave without exit confirmation resigns")
        << "leave" << true << false << QList<bool>{true} << none << QStringList{resignTitle}
        << resign << resigned << false;
    QTest::newRow("leave without exit confirmation, resign cancelled")
        << "leave" << true << false << QList<bool>{false} << none << QStringList{resignTitle}
        << none << "" << false;
    QTest::newRow("leave without any confirmation") << "leave" << false << false << QList<bool>{}
                                                    << none << none << resign << resigned << false;
    QTest::newRow("leave a finished game closes at once")
        << "leave" << true << true << QList<bool>{} << QStringList{"recv draw_accept"} << none
        << none << "Ничья по соглашению" << true;
    QTest::newRow("leave with a dead link still ends the game")
        << "leave" << true << true << QList<bool>{true} << QStringList{"fail"}
        << QStringList{leaveTitle} << none << left << false;
}

void TestGameScreenState::resignAndLeave() {
    QFETCH(QString, action);
    QFETCH(bool, confirmResign);
    QFETCH(bool, confirmExit);
    QFETCH(QList<bool>, answers);
    QFETCH(QStringList, before);
    QFETCH(QStringList, dialogs);
    QFETCH(QStringList, sent);
    QFETCH(QString, reason);
    QFETCH(bool, mayClose);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::black);
    d.changeSettings([=](AppSettings& s) {
        s.confirmResign = confirmResign;
        s.confirmExit = confirmExit;
    });
    for (const QString& step : before)
        runStep(d, step);
    // Answers are consumed in order, one per dialog. An empty list makes any dialog cancel.
    d.host.confirmAnswers.assign(answers.begin(), answers.end());
    if (action == QStringLiteral("resign"))
        await(d.state->resign());
    else
        QCOMPARE(await(d.state->confirmLeave()), mayClose);
    QCOMPARE(d.host.dialogTitles(), dialogs);
    QCOMPARE(d.transport.sentTypes(), sent);
    QCOMPARE(d.state->reason(), reason.isEmpty() ? std::nullopt : std::optional<QString>(reason));
    // Both of the player's own endings give white the win and store a loss with that reason.
    if (reason == QStringLiteral("Вы сдались") || reason == QStringLiteral("Вы покинули партию")) {
        QCOMPARE(d.state->winner(), std::optional<Side>(Side::white));
        QVERIFY(d.waitForResult());
        QCOMPARE(d.controller().history().front().result, QStringLiteral("loss"));
        QCOMPARE(d.controller().history().front().reason, reason);
    }
}

// The limit is 160 UTF-16 code units after trimming. 160 'a' pass, while 161 are refused whole,
// not cut. An emoji outside the Basic Multilingual Plane takes two code units, so 80 pass and 81
// are refused. A refused or blank input stays in the field and adds no line. Chat still works
// after the game ended.
void TestGameScreenState::sendChat_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("afterTheEnd");
    QTest::addColumn<QString>("sentText"); // empty: nothing sent
    const QString emoji = QString::fromUtf8("😀");
    QTest::newRow("trimmed") << "  привет  " << false << "привет";
    QTest::newRow("only spaces") << "   " << false << "";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("160 code units")
        << QString(160, QLatin1Char('a')) << false << QString(160, QLatin1Char('a'));
    QTest::newRow("161 code units") << QString(161, QLatin1Char('a')) << false << "";
    QTest::newRow("80 emoji are 160 code units")
        << emoji.repeated(80) << false << emoji.repeated(80);
    QTest::newRow("81 emoji are too long") << emoji.repeated(81) << false << "";
    QTest::newRow("after the end") << "gg" << true << "gg";
}

void TestGameScreenState::sendChat() {
    QFETCH(QString, input);
    QFETCH(bool, afterTheEnd);
    QFETCH(QString, sentText);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white);
    if (afterTheEnd)
        d.receiveType("resign");
    d.state->setChatInput(input);
    await(d.state->sendChat());
    // Nothing sent: the input is kept as typed and the chat stays empty.
    if (sentText.isEmpty()) {
        QCOMPARE(d.transport.sentTypes(), QStringList());
        QCOMPARE(d.state->chatInput(), input);
        QVERIFY(d.state->chat().isEmpty());
    } else {
        QCOMPARE(d.transport.sent.size(), std::size_t(1));
        // The sent text is the trimmed one.
        QCOMPARE(dumped(d.transport.sent.front().at("text")), dumped(Json(sentText.toStdString())));
        QCOMPARE(d.state->chatInput(), QString());
        // The player's own line is marked true.
        QCOMPARE(d.state->chat(), (QList<GameScreenState::ChatLine>{{true, sentText}}));
    }
    // Sending a line leaves the panel on tab 0.
    QCOMPARE(d.state->panelTab(), 0);
}

// Received lines are trimmed and then cut to 160 code units rather than refused. "x" plus 80 emoji
// is 161 units, and the 160th unit would be the first half of an emoji. So the cut falls at 159
// units: "x" and 79 emoji. For 159 'x' followed by three spaces and 'y', the first 160 units end
// with a space, which trimming removes, leaving 159 'x'.
void TestGameScreenState::receivedChat_data() {
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("line"); // empty: ignored
    const QString x160(160, QLatin1Char('x'));
    const QString emoji = QString::fromUtf8("😀");
    QTest::newRow("trimmed line opens the chat") << R"({"type":"chat","text":"  привет "})"
                                                 << "привет";
    QTest::newRow("blank line ignored") << R"({"type":"chat","text":"   "})"
                                        << "";
    QTest::newRow("missing text ignored") << R"({"type":"chat"})"
                                          << "";
    QTest::newRow("text that is not a text dropped") << R"({"type":"chat","text":5})"
                                                     << "";
    QTest::newRow("a longer line is cut to 160 code units")
        << R"({"type":"chat","text":")" + QString(500, QLatin1Char('x')) + R"("})" << x160;
    QTest::newRow("a line of a million characters is cut too")
        << R"({"type":"chat","text":")" + QString(1'000'000, QLatin1Char('x')) + R"("})" << x160;
    // The two-unit emoji are offset by one unit, so the 160-unit boundary lands in the middle of
    // one.
    QTest::newRow("no character is split at the cut")
        << R"({"type":"chat","text":"x)" + emoji.repeated(80) + R"("})"
        << QStringLiteral("x") + emoji.repeated(79);
    QTest::newRow("spaces at the cut are trimmed")
        << R"({"type":"chat","text":")" + QString(159, QLatin1Char('x')) + R"(   y"})"
        << QString(159, QLatin1Char('x'));
}

void TestGameScreenState::receivedChat() {
    QFETCH(QString, payload);
    QFETCH(QString, line);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white);
    d.transport.receive(parsed(payload));
    const QList<GameScreenState::ChatLine> lines =
        line.isEmpty() ? QList<GameScreenState::ChatLine>()
                       : QList<GameScreenState::ChatLine>{{false, line}};
    // A received line is marked false, the opponent's.
    QCOMPARE(d.state->chat(), lines);
    // A received line switches the panel to tab 1. Blank or dropped lines leave it on tab 0.
    QCOMPARE(d.state->panelTab(), line.isEmpty() ? 0 : 1);
    // The panel can be switched back after a received line moved it.
    d.state->setPanelTab(0);
    QCOMPARE(d.state->panelTab(), 0);
}

// Each row ends the game and then tries to end it again. The first ending's reason and result must
// stand, with one end feedback, one result sheet and one stored record.
void TestGameScreenState::finishCountsOnce_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("result");
    QTest::newRow("resignation after a draw agreement")
        << QStringList{"recv draw_accept", "recv resign"} << "Ничья по соглашению"
        << "draw";
    QTest::newRow("resignation after mate")
        << QStringList{"f2f3", "recv e7e5", "g2g4", "recv d8h4", "recv resign"} << "Мат"
        << "loss";
    QTest::newRow("draw agreement after own resignation")
        << QStringList{"resign", "recv draw_accept"} << "Вы сдались"
        << "loss";
    QTest::newRow("own resignation after the opponent's")
        << QStringList{"recv resign", "resign"} << "Соперник сдался"
        << "win";
}

void TestGameScreenState::finishCountsOnce() {
    QFETCH(QStringList, steps);
    QFETCH(QString, reason);
    QFETCH(QString, result);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white);
    for (const QString& step : steps) {
        // "recv " plus four coordinates is nine characters and means a received move, such as
        // "recv e7e5". Longer steps such as "recv resign" are message types, handled by runStep.
        if (step.startsWith(QStringLiteral("recv ")) && step.size() == 9) {
            d.receiveMove(step.mid(5).toLatin1().constData());
        } else {
            runStep(d, step);
        }
        // Waiting after each finishing step lets the first record be stored before the next step
        // tries to finish again.
        if (d.state->finished())
            QVERIFY(d.waitForResult());
    }
    QCOMPARE(d.state->reason(), std::optional<QString>(reason));
    QCOMPARE(d.host.endFeedback, 1);
    QCOMPARE(d.host.resultsShown, 1);
    QCOMPARE(d.controller().history().size(), qsizetype(1));
    QCOMPARE(d.controller().history().front().result, result);
}

// Fool's mate (f3 e5 g4 Qh4#) is played with this device as white, which is mated, or as black,
// which mates. rated decides whether the rating changes. lastSendFails makes the send of black's
// own mating move fail.
void TestGameScreenState::savedRecord_data() {
    QTest::addColumn<QString>("side");
    QTest::addColumn<bool>("rated");
    QTest::addColumn<bool>("lastSendFails");
    QTest::addColumn<QString>("result");
    QTest::newRow("rated loss as white, mated by the opponent")
        << "white" << true << false << "loss";
    QTest::newRow("rated win as black, own mating move") << "black" << true << false << "win";
    QTest::newRow("unrated win") << "black" << false << false << "win";
    QTest::newRow("own mating move whose send fails still ends the game")
        << "black" << true << true << "win";
}

void TestGameScreenState::savedRecord() {
    QFETCH(QString, side);
    QFETCH(bool, rated);
    QFETCH(bool, lastSendFails);
    QFETCH(QString, result);
    ManualClock clock;
    ManualUiTimers timers;
    // Taken before the device exists. Construction does not move the manual clock, so the record's
    // start time equals this.
    const DateTime started = clock.now();
    const Side me = sideNamed(side);
    Device d(clock, timers, me, blitz(), rated, 1620);
    const QStringList fool{"f2f3", "e7e5", "g2g4", "d8h4"};
    for (int i = 0; i < fool.size(); ++i) {
        // 1 s passes before each ply, so the finish time is 4 s after the start.
        passTime(clock, timers, 1000);
        // White owns plies 0 and 2, black plies 1 and 3.
        const bool mine = (i % 2 == 0) == (me == Side::white);
        if (!mine) {
            d.receiveMove(fool[i].toLatin1().constData());
            continue;
        }
        // This is reached only when the last ply is the device's own, which happens only for
        // black.
        if (i == fool.size() - 1)
            d.transport.failNextSend = lastSendFails;
        d.play(fool[i]);
    }
    QVERIFY(d.state->finished());
    QVERIFY(d.waitForResult());
    const DateTime finished = clock.now();
    // The device sends its two own moves. A failed send is not listed, which leaves one.
    QCOMPARE(d.transport.sentTypes().size(), qsizetype(lastSendFails ? 1 : 2));

    QCOMPARE(d.controller().history().size(), qsizetype(1));
    const GameRecord record = d.controller().history().front();
    // The record id is 36 characters long.
    QCOMPARE(record.id.size(), qsizetype(36));
    QCOMPARE(record.opponentName, QStringLiteral("Ладомир"));
    QCOMPARE(record.result, result);
    QCOMPARE(record.reason, QStringLiteral("Мат"));
    QCOMPARE(record.mode, blitz());
    QCOMPARE(record.startedAt, started);
    QCOMPARE(record.finishedAt, finished);
    QCOMPARE(record.moves, (QStringList{"f3", "e5", "g4", "Qh4#"}));
    QVERIFY(record.positionsLoaded());
    // One position is stored per move plus the start, so four moves give five positions.
    QCOMPARE(record.positions->size(), std::size_t(record.moves.size() + 1));
    QCOMPARE(dumped(record.positions->front()), dumped(ChessState::initial().toJson()));
    QCOMPARE(dumped(record.positions->back()), dumped(d.state->game().toJson()));
    QCOMPARE(record.playerWasWhite, me == Side::white);
    QCOMPARE(record.opponentRating, 1620);
    QCOMPARE(record.rated, rated);
    QCOMPARE(record.ratingBefore, 1500);
    const int after = d.controller().profile()->rating();
    QCOMPARE(record.ratingAfter, after);
    // The rating moves away from 1500 only in a rated game.
    QCOMPARE(after != 1500, rated);
    QVERIFY(d.state->ratingChange());
    QCOMPARE(d.state->ratingChange()->before, 1500);
    QCOMPARE(d.state->ratingChange()->after, after);
}

void TestGameScreenState::twoDevicesPlayToMate() {
    ManualClock clock;
    ManualUiTimers timers;
    Device white(clock, timers, Side::white, blitz(), true, 1500);
    Device black(clock, timers, Side::black, blitz(), true, 1500);
    // Linking the transports makes each send arrive as the other device's receive, queued until
    // pump().
    white.transport.peer = &black.transport;
    black.transport.peer = &white.transport;
    white.transport.deliver(eventOf(NearbyEventType::connected));
    black.transport.deliver(eventOf(NearbyEventType::connected));
    pump();
    // Each device asks for a sync on connecting and answers the other's request, so both list
    // sync_request and then sync.
    QCOMPARE(white.transport.sentTypes(), (QStringList{"sync_request", "sync"}));
    QCOMPARE(black.transport.sentTypes(), (QStringList{"sync_request", "sync"}));

    const QStringList moves{"f2f3", "e7e5", "g2g4", "d8h4"};
    for (int i = 0; i < moves.size(); ++i) {
        // 1300 ms pass before every ply, including the first one, which costs nothing.
        passTime(clock, timers, 1300);
        Device& mover = i % 2 == 0 ? white : black;
        mover.play(moves[i]);
        pump();
        // After each delivery both devices agree on the position and on both clocks.
        QCOMPARE(white.state->game().positionKey(), black.state->game().positionKey());
        QCOMPARE(white.state->whiteMs(), black.state->whiteMs());
        QCOMPARE(white.state->blackMs(), black.state->blackMs());
    }
    QVERIFY(white.waitForResult());
    QVERIFY(black.waitForResult());
    // Each side thought 1300 ms for every move but its first, and got 2 s per move.
    QCOMPARE(white.state->whiteMs(), qint64(180000 + 2 * 2000 - 1300));
    QCOMPARE(black.state->blackMs(), qint64(180000 + 2 * 2000 - 2 * 1300));

    const GameRecord w = white.controller().history().front();
    const GameRecord b = black.controller().history().front();
    QCOMPARE(w.result, QStringLiteral("loss"));
    QCOMPARE(b.result, QStringLiteral("win"));
    QCOMPARE(w.reason, QStringLiteral("Мат"));
    QCOMPARE(b.reason, QStringLiteral("Мат"));
    QCOMPARE(w.moves, b.moves);
    QVERIFY(w.moves.back().endsWith(QLatin1Char('#')));
    QVERIFY(*w.positions == *b.positions);
    QCOMPARE(w.positions->size(), std::size_t(w.moves.size() + 1));
    QVERIFY(w.playerWasWhite);
    QVERIFY(!b.playerWasWhite);
    // The loser's rating falls and the winner's rises from the same 1500.
    QVERIFY(w.ratingAfter < 1500);
    QVERIFY(b.ratingAfter > 1500);
}

// White's device holds e4 e5 from a sync, while black's device is still at the start. Black cannot
// apply white's Bc4, so black asks for a sync, and white answers with its game. Black then adopts
// the position and white's clocks, including the increment: 170000 + 2000 = 172000.
void TestGameScreenState::twoDevicesRepairADivergedPosition() {
    ManualClock clock;
    ManualUiTimers timers;
    Device white(clock, timers, Side::white);
    Device black(clock, timers, Side::black);
    white.transport.peer = &black.transport;
    black.transport.peer = &white.transport;
    // White's device holds a position black's never saw.
    white.receiveSync(played("e2e4 e7e5"), 170000, 175000);
    white.play(QStringLiteral("f1c4"));
    pump();
    QCOMPARE(black.transport.sentTypes(), QStringList{QStringLiteral("sync_request")});
    QCOMPARE(white.transport.sentTypes(), (QStringList{"move", "sync"}));
    QCOMPARE(black.state->game().positionKey(), white.state->game().positionKey());
    QCOMPARE(black.moves(), (QStringList{"e4", "e5", "Bc4"}));
    QCOMPARE(black.state->whiteMs(), qint64(172000));
    QCOMPARE(black.state->blackMs(), qint64(175000));
    // Play goes on from the adopted position.
    black.play(QStringLiteral("g8f6"));
    pump();
    QCOMPARE(white.moves(), (QStringList{"e4", "e5", "Bc4", "Nf6"}));
    // Black's Nf6 applies directly on white's device, so white sends no new sync.
    QCOMPARE(white.transport.sentTypes(), (QStringList{"move", "sync"}));
}

// Each row jumps the wall clock by this much while black is thinking. The last row exceeds every
// clock.
void TestGameScreenState::wallClockChangesAreNotCharged_data() {
    QTest::addColumn<qint64>("jumpMs");
    QTest::newRow("an hour forward") << qint64(3'600'000);
    QTest::newRow("an hour back") << qint64(-3'600'000);
    QTest::newRow("beyond the whole clock") << qint64(1'000'000'000);
}

// The system time changes while black thinks: only the 1.5 s that really passed are charged,
// and the stored record keeps the wall-clock times.
void TestGameScreenState::wallClockChangesAreNotCharged() {
    QFETCH(qint64, jumpMs);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white);
    d.play(QStringLiteral("e2e4"));
    passTime(clock, timers, 500);
    // Jumps the wall clock alone, without firing timers, between two runs of real ticks.
    clock.set(DateTime::fromMillisSinceEpoch(clock.now().millisSinceEpoch() + jumpMs));
    passTime(clock, timers, 1000);
    // 180000 - 500 - 1000 = 178500 in every row, whatever the jump.
    QCOMPARE(d.state->blackMs(), qint64(178500));
    QVERIFY(!d.state->finished());
    const DateTime finishedAt = clock.now();
    d.receiveType("resign");
    QVERIFY(d.waitForResult());
    // The finish time stored in the record is read from the jumped wall clock.
    QCOMPARE(d.controller().history().front().finishedAt, finishedAt);
}

// Builds the hostile message of a row: a "sync" of the FEN position with a history of
// `plies` moves (one notation replaced when `notation` is given), or a move.
static Json hostilePayload(const QString& fen, int plies, const QString& notation) {
    // The "move e2e4" marker builds white's e2e4 from the start position. Any other fen string
    // becomes a sync of that position with a history of `plies` repeated "Nf3" entries. When a
    // notation is given, it replaces the last entry.
    if (fen == QStringLiteral("move e2e4")) {
        Json message = Json::object();
        message["type"] = "move";
        message["move"] = legalMove(ChessState::initial(), "e2e4").toJson();
        return message;
    }
    std::vector<std::string> moves(static_cast<std::size_t>(plies), "Nf3");
    if (!notation.isEmpty())
        moves.back() = notation.toStdString();
    Json message = Json::object();
    message["type"] = "sync";
    message["game"] = fenWithHistory(fen.toStdString(), std::move(moves)).toJson();
    // These clocks differ from every value the device holds, so an adopted sync shows in both
    // clocks.
    message["whiteMs"] = 100000;
    message["blackMs"] = 90000;
    return message;
}

// fine is a legal position with black to move and a white rook on h1 to back the K right. Every
// other sync row breaks one rule of the position, or sends an over-long history or an over-long
// notation. The last row sends a move for white while white's own device is on move.
void TestGameScreenState::hostileMessages_data() {
    QTest::addColumn<bool>("movedFirst"); // the local white player has played e2e4
    QTest::addColumn<QString>("fen");     // "move e2e4" for a move message
    QTest::addColumn<int>("plies");
    QTest::addColumn<QString>("notation");
    QTest::addColumn<bool>("adopted");
    const QString fine = QStringLiteral("4k3/8/8/8/8/8/8/4K2R b K - 0 10");
    QTest::newRow("a reachable position is adopted") << true << fine << 2 << "" << true;
    QTest::newRow("sync without the local player's king")
        << true << "4k3/8/8/8/8/8/8/7R b - - 0 10" << 2 << "" << false;
    QTest::newRow("sync without the opponent's king")
        << true << "8/8/8/8/8/8/8/4K2R b - - 0 10" << 2 << "" << false;
    QTest::newRow("sync with two white kings")
        << true << "4k3/8/8/8/8/8/8/K3K2R b - - 0 10" << 2 << "" << false;
    QTest::newRow("sync with a pawn on the last rank")
        << true << "P3k3/8/8/8/8/8/8/4K3 b - - 0 10" << 2 << "" << false;
    QTest::newRow("sync with a pawn on the first rank")
        << true << "4k3/8/8/8/8/8/8/p3K3 b - - 0 10" << 2 << "" << false;
    QTest::newRow("sync with the side not to move in check")
        << true << "4k3/8/8/8/8/8/8/r3K3 b - - 0 10" << 2 << "" << false;
    QTest::newRow("sync with a castling right without its rook")
        << true << "4k3/8/8/8/8/8/8/4K3 b K - 0 10" << 2 << "" << false;
    QTest::newRow("sync with an en passant square no pawn skipped")
        << true << "4k3/8/8/8/8/8/8/4K3 w - e6 0 10" << 2 << "" << false;
    QTest::newRow("sync with a half-move clock of 101")
        << true << "4k3/8/8/8/8/8/8/4K2R b K - 101 60" << 2 << "" << false;
    QTest::newRow("sync with full-move number 0")
        << true << "4k3/8/8/8/8/8/8/4K2R b K - 0 0" << 2 << "" << false;
    QTest::newRow("sync with 20,000 plies") << true << fine << 20000 << "" << false;
    QTest::newRow("sync with a notation longer than any move")
        << true << fine << 2 << "Nf3xxxxxx" << false;
    QTest::newRow("move for the local player's side") << false << "move e2e4" << 0 << "" << false;
}

// A hostile message changes nothing: the position, the clocks and the record stay as they
// were, nothing is sent in answer, and the game goes on.
void TestGameScreenState::hostileMessages() {
    QFETCH(bool, movedFirst);
    QFETCH(QString, fen);
    QFETCH(int, plies);
    QFETCH(QString, notation);
    QFETCH(bool, adopted);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white);
    if (movedFirst)
        d.play(QStringLiteral("e2e4"));
    // Position, clocks and sent list are snapshotted so that any change made by the message can be
    // seen.
    const std::string before = json::dump(d.state->game().toJson());
    const std::int64_t white = d.state->whiteMs();
    const std::int64_t black = d.state->blackMs();
    const QStringList sent = d.transport.sentTypes();
    d.transport.receive(hostilePayload(fen, plies, notation));
    QCOMPARE(json::dump(d.state->game().toJson()) != before, adopted);
    QCOMPARE(d.state->whiteMs(), adopted ? 100000 : white);
    QCOMPARE(d.state->blackMs(), adopted ? 90000 : black);
    QVERIFY(!d.state->finished());
    QCOMPARE(d.transport.sentTypes(), sent);
    // Anything the message queued gets to run before the history is checked.
    pump();
    QVERIFY(d.controller().history().isEmpty());
    // The game goes on with the next honest move.
    if (!adopted) {
        if (movedFirst)
            d.receiveMove("e7e5");
        else
            d.play(QStringLiteral("e2e4"));
        QCOMPARE(d.moves().size(), qsizetype(movedFirst ? 2 : 1));
    }
}

// Thousands of received lines: the latest ChatKept stay, every line is counted.
void TestGameScreenState::chatKeepsTheLatestLines() {
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white);
    for (int i = 1; i <= 3000; ++i) {
        Json message = Json::object();
        message["type"] = "chat";
        message["text"] = "строка " + std::to_string(i);
        d.transport.receive(message);
    }
    d.state->setChatInput(QStringLiteral("своя"));
    await(d.state->sendChat());
    QCOMPARE(d.state->chat().size(), GameScreenState::ChatKept);
    QCOMPARE(d.state->chatLinesAdded(), std::uint64_t(3001));
    QCOMPARE(d.state->chat().front().text, QStringLiteral("строка 2802"));
    QCOMPARE(d.state->chat().back(), (GameScreenState::ChatLine{true, QStringLiteral("своя")}));
}

// Five endings are each delivered two ways. Either the final move arrives as a move, or it is lost
// and the ending reaches the other device as a sync after reconnecting. In the fifty-moves row,
// b1b2 raises the half-move clock from 99 to 100. In the repetition row, the knights bring the
// start position back a third time.
void TestGameScreenState::finalPositions_data() {
    QTest::addColumn<QString>("before"); // FEN, or "moves ..." played from the start
    QTest::addColumn<QString>("finalMove");
    QTest::addColumn<QString>("delivery"); // "move" or "sync" after a reconnection
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("whiteResult");
    struct Final {
        const char* name;
        const char* before;
        const char* finalMove;
        const char* reason;
        const char* whiteResult;
    };
    const Final finals[] = {
        {"mate", "moves f2f3 e7e5 g2g4", "d8h4", "Мат", "loss"},
        {"stalemate", "k7/8/1K6/8/8/8/2Q5/8 w - - 0 40", "c2c7", "Пат", "draw"},
        {"insufficient material", "k7/8/8/8/8/8/1r6/1K6 w - - 0 40", "b1b2",
         "Недостаточно материала", "draw"},
        {"fifty moves", "k7/8/8/8/8/8/8/KR6 w - - 99 80", "b1b2", "Правило 50 ходов", "draw"},
        {"threefold repetition", "moves g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1", "f6g8",
         "Троекратное повторение", "draw"},
    };
    for (const Final& f : finals) {
        for (const char* delivery : {"move", "sync"}) {
            // The row names read like "mate by move" and "mate by sync".
            QTest::addRow("%s by %s", f.name, delivery)
                << f.before << f.finalMove << delivery << f.reason << f.whiteResult;
        }
    }
}

// Both devices end the game with the same reason and opposite results, whether the final move
// arrives as a move or, after a lost message, as the position of a "sync".
void TestGameScreenState::finalPositions() {
    QFETCH(QString, before);
    QFETCH(QString, finalMove);
    QFETCH(QString, delivery);
    QFETCH(QString, reason);
    QFETCH(QString, whiteResult);
    ManualClock clock;
    ManualUiTimers timers;
    Device white(clock, timers, Side::white);
    Device black(clock, timers, Side::black);
    const ChessState start = before.startsWith(QStringLiteral("moves "))
                                 ? played(before.mid(6).toLatin1().constData())
                                 : fenWithHistory(before.toStdString(), {"Kb1", "Ka8"});
    white.receiveSync(start, 100000, 100000);
    black.receiveSync(start, 100000, 100000);
    // The mover is whichever side is on move in the start position.
    Device& mover = start.turn() == Side::white ? white : black;
    Device& other = start.turn() == Side::white ? black : white;
    mover.transport.peer = &other.transport;
    other.transport.peer = &mover.transport;
    if (delivery == QStringLiteral("sync")) {
        // With no peer the final move is sent into nothing, and the other device is told its link
        // is lost.
        mover.transport.peer = nullptr; // the move is lost on the way
        other.transport.deliver(eventOf(NearbyEventType::disconnected));
    }
    mover.play(finalMove);
    pump();
    if (delivery == QStringLiteral("sync")) {
        // The other device has not heard of the ending yet.
        QVERIFY(!other.state->finished());
        mover.transport.peer = &other.transport;
        // Reconnecting both sides makes each request a sync, so the device without the final move
        // adopts the longer game, which ends it.
        white.transport.deliver(eventOf(NearbyEventType::connected));
        black.transport.deliver(eventOf(NearbyEventType::connected));
        pump();
    }
    // Black's result mirrors white's, and a draw stays a draw.
    const QString blackResult = whiteResult == QStringLiteral("draw")  ? whiteResult
                                : whiteResult == QStringLiteral("win") ? QStringLiteral("loss")
                                                                       : QStringLiteral("win");
    for (Device* device : {&white, &black}) {
        QVERIFY(device->state->finished());
        QVERIFY(device->waitForResult());
        QCOMPARE(device->state->reason(), std::optional<QString>(reason));
        QCOMPARE(device->controller().history().front().result,
                 device == &white ? whiteResult : blackResult);
    }
    QCOMPARE(white.moves(), black.moves());
}

// Before reconnecting, white's device holds one synced game with clocks 170000/175000, and black's
// device another with 160000/165000. Afterwards both keep the game with more moves, and black's
// when they are equally long. whiteMs shows whose clocks came along with the kept game.
void TestGameScreenState::twoDevicesConvergeAfterReconnecting_data() {
    QTest::addColumn<QString>("whiteHas");
    QTest::addColumn<QString>("blackHas");
    QTest::addColumn<QStringList>("moves");
    QTest::addColumn<qint64>("whiteMs"); // the kept position's clocks, on both devices
    QTest::newRow("white's device is further on")
        << "e2e4 e7e5"
        << "d2d4" << QStringList{"e4", "e5"} << qint64(170000);
    QTest::newRow("black's device is further on")
        << "e2e4"
        << "d2d4 d7d5" << QStringList{"d4", "d5"} << qint64(160000);
    QTest::newRow("as long: black's position is kept")
        << "e2e4"
        << "d2d4" << QStringList{"d4"} << qint64(160000);
}

void TestGameScreenState::twoDevicesConvergeAfterReconnecting() {
    QFETCH(QString, whiteHas);
    QFETCH(QString, blackHas);
    QFETCH(QStringList, moves);
    QFETCH(qint64, whiteMs);
    ManualClock clock;
    ManualUiTimers timers;
    Device white(clock, timers, Side::white);
    Device black(clock, timers, Side::black);
    white.receiveSync(played(whiteHas.toLatin1().constData()), 170000, 175000);
    black.receiveSync(played(blackHas.toLatin1().constData()), 160000, 165000);
    white.transport.peer = &black.transport;
    black.transport.peer = &white.transport;
    white.transport.deliver(eventOf(NearbyEventType::connected));
    black.transport.deliver(eventOf(NearbyEventType::connected));
    pump();
    QCOMPARE(white.moves(), moves);
    QCOMPARE(black.moves(), moves);
    QCOMPARE(json::dump(white.state->game().toJson()), json::dump(black.state->game().toJson()));
    QCOMPARE(white.state->whiteMs(), whiteMs);
    QCOMPARE(black.state->whiteMs(), whiteMs);
    // The exchange has ended: each device sent its request and at most two positions.
    QVERIFY(white.transport.sent.size() <= 3);
    QVERIFY(black.transport.sent.size() <= 3);
    const std::size_t sentBefore = white.transport.sent.size() + black.transport.sent.size();
    pump();
    // A further pump sends nothing more, so the exchange does not loop.
    QCOMPARE(white.transport.sent.size() + black.transport.sent.size(), sentBefore);
}

// The store refuses the profile's write: the record is stored all the same, with the rating
// the app now holds, and the notice says that the rating was not saved.
void TestGameScreenState::failingRatingWriteKeepsTheRecord() {
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white, blitz(), true, 1500);
    QString databaseFile;
    // Finds the database file by name anywhere under the device's folder.
    QDirIterator files(QFileInfo(d.dataPath()).absoluteFilePath(), {StorageService::DatabaseName},
                       QDir::Files, QDirIterator::Subdirectories);
    if (files.hasNext())
        databaseFile = files.next();
    QVERIFY(!databaseFile.isEmpty());
    // A second connection to the same file installs a trigger that aborts any INSERT into the
    // profile table with its own error text. It then closes, leaving the app's own connection to
    // hit the trigger on its next profile write.
    SqlDatabaseFactory otherConnection(QFileInfo(databaseFile).absolutePath());
    std::shared_ptr<SqlDatabase> db = await(otherConnection.open(StorageService::DatabaseName));
    await(db->execute(QStringLiteral("CREATE TRIGGER refuse_profile BEFORE INSERT ON profile "
                                     "BEGIN SELECT RAISE(ABORT, 'диск полон'); END")));
    await(db->close());

    d.receiveType("resign");
    QVERIFY(d.waitForResult());
    // The only notice is the one about the failed rating write, which starts with its fixed
    // prefix.
    QCOMPARE(d.host.notices.size(), qsizetype(1));
    QVERIFY2(d.host.notices.front().startsWith(QStringLiteral("Рейтинг не сохранён: ")),
             qPrintable(d.host.notices.front()));
    const int after = d.controller().profile()->rating();
    // The win still raised the rating the app holds in memory, and the stored record carries that
    // value.
    QVERIFY(after > 1500);
    QCOMPARE(d.state->ratingChange()->before, 1500);
    QCOMPARE(d.state->ratingChange()->after, after);
    QCOMPARE(d.state->ratingChange()->delta, after - 1500);
    // Reads straight from storage rather than from the controller's list, to prove the record
    // reached the database.
    const QList<GameRecord> stored = await(d.controller().storage().loadHistory());
    QCOMPARE(stored.size(), qsizetype(1));
    QCOMPARE(stored.front().reason, QStringLiteral("Соперник сдался"));
    QCOMPARE(stored.front().ratingBefore, 1500);
    QCOMPARE(stored.front().ratingAfter, after);
}

// confirmExit on asks the leave question. With it off and confirmResign on, the resign question is
// asked. With both off nothing is asked, and the player resigns at once. Yes to either question
// ends the game with the matching reason and lets the window close. No keeps both the window and
// the game.
void TestGameScreenState::windowClose_data() {
    QTest::addColumn<bool>("confirmExit");
    QTest::addColumn<bool>("confirmResign");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QString>("reason"); // empty: the window stays and the game runs
    const QStringList leave{"Выйти из партии?"};
    const QStringList resign{"Сдаться?"};
    QTest::newRow("leave confirmed") << true << true << true << leave << "Вы покинули партию";
    QTest::newRow("leave refused") << true << true << false << leave << "";
    QTest::newRow("resign confirmed") << false << true << true << resign << "Вы сдались";
    QTest::newRow("resign refused") << false << true << false << resign << "";
    QTest::newRow("no question") << false << false << false << QStringList() << "Вы сдались";
}

// Closing the window asks what leaving asks; on yes it answers only once the record of the
// lost game is stored, and the result sheet is not shown.
void TestGameScreenState::windowClose() {
    QFETCH(bool, confirmExit);
    QFETCH(bool, confirmResign);
    QFETCH(bool, answer);
    QFETCH(QStringList, asked);
    QFETCH(QString, reason);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white);
    d.changeSettings([confirmExit, confirmResign](AppSettings& s) {
        s.confirmExit = confirmExit;
        s.confirmResign = confirmResign;
    });
    // One move is played first, so the resign message follows a move in the sent list.
    d.play(QStringLiteral("e2e4"));
    d.host.confirmAnswers.push_back(answer);
    // Completes only after the record is stored, so the history is checked here without
    // waitForResult.
    const bool mayClose = await(d.state->confirmWindowClose());
    QCOMPARE(d.host.dialogTitles(), asked);
    QCOMPARE(mayClose, !reason.isEmpty());
    QCOMPARE(d.state->finished(), !reason.isEmpty());
    QCOMPARE(d.transport.sentTypes(),
             (reason.isEmpty() ? QStringList{"move"} : QStringList{"move", "resign"}));
    // No result sheet is requested, in any row.
    QCOMPARE(d.host.resultsShown, 0);
    if (!reason.isEmpty()) {
        QCOMPARE(d.controller().history().size(), qsizetype(1));
        QCOMPARE(d.controller().history().front().reason, reason);
        QCOMPARE(d.controller().history().front().result, QStringLiteral("loss"));
        // A finished game lets the window close at once.
        QVERIFY(await(d.state->confirmWindowClose()));
        // The second call asks no new question.
        QCOMPARE(d.host.dialogs.size(), asked.size());
        // The record is stored and no result sheet follows: the session may go.
        d.state.reset();
    }
}

void TestGameScreenState::endOfTheGameClosesItsQuestions_data() {
    QTest::addColumn<QString>("question");
    QTest::newRow("promotion sheet") << "promote";
    QTest::newRow("resign confirmation") << "resign";
    QTest::newRow("leave confirmation") << "leave";
}

// The opponent resigns while a question is open: the question is closed without an answer,
// so nothing is played or sent, and the game ends once.
void TestGameScreenState::endOfTheGameClosesItsQuestions() {
    QFETCH(QString, question);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white);
    d.changeSettings([](AppSettings& s) { s.autoQueen = false; });
    d.receiveSync(stateFromFen("8/P6k/8/8/8/8/8/4K3 w - - 0 1"), 100000, 90000);
    d.host.holdAnswers = true;
    d.host.promotionAnswers.push_back(PieceType::queen);
    d.host.confirmAnswers.push_back(true);
    std::optional<QCoro::Task<>> pending;
    std::optional<QCoro::Task<bool>> leaving;
    if (question == QStringLiteral("promote"))
        pending.emplace(d.state->dropPiece(sq(QStringLiteral("a7")), sq(QStringLiteral("a8"))));
    else if (question == QStringLiteral("resign"))
        pending.emplace(d.state->resign());
    else
        leaving.emplace(d.state->confirmLeave());
    QCOMPARE(d.host.questionsClosed, 0);
    d.receiveType("resign");
    // The resignation closes the open question exactly once.
    QCOMPARE(d.host.questionsClosed, 1);
    // The released question sees the changed count and answers none or false, even though a queen
    // and a yes are queued.
    Q_EMIT d.host.released();
    if (pending)
        await(std::move(*pending));
    if (leaving)
        QVERIFY(!await(std::move(*leaving)));
    QVERIFY(d.waitForResult());
    QCOMPARE(d.state->reason(), std::optional<QString>(QStringLiteral("Соперник сдался")));
    QCOMPARE(d.transport.sentTypes(), QStringList());
    QVERIFY(d.moves().isEmpty());
    QCOMPARE(d.controller().history().size(), qsizetype(1));
}

// Steps: "play e2e4" (this device), "receive e7e5" or "receive e7e5 9500" (the opponent's
// move, with white's clock as the opponent reports it), "pass 1900" (milliseconds of time).
// After each step: how often the warning was given and whether the own clock is shown low.
void TestGameScreenState::lowTimeWarning_data() {
    QTest::addColumn<QString>("side");
    QTest::addColumn<int>("initialSeconds");
    QTest::addColumn<int>("incrementSeconds");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("warnings");
    QTest::addColumn<QList<bool>>("low");
    // White at 12 s: e4 is free and e7e5 arrives at once, so after 1900 ms white shows 10100 and
    // is not low. 200 ms more give 9900, which is low and triggers the one warning. Black: 2000 ms
    // after e4 leave 10000, not low; 100 ms more give 9900, low. The opponent's falling clock
    // never warns.
    QTest::newRow("white: once, at the crossing")
        << "white" << 12 << 0
        << QStringList{"play e2e4", "receive e7e5", "pass 1900", "pass 200", "pass 3000"}
        << QList<int>{0, 0, 0, 1, 1} << QList<bool>{false, false, false, true, true};
    QTest::newRow("black: once, at the crossing")
        << "black" << 12 << 0 << QStringList{"receive e2e4", "pass 2000", "pass 100", "pass 500"}
        << QList<int>{0, 0, 1, 1} << QList<bool>{false, false, true, true};
    QTest::newRow("the opponent's clock: never")
        << "white" << 12 << 0 << QStringList{"play e2e4", "pass 2500", "pass 2500"}
        << QList<int>{0, 0, 0} << QList<bool>{false, false, false};
    QTest::newRow("untimed: never")
        << "white" << 0 << 0 << QStringList{"play e2e4", "receive e7e5", "pass 3000"}
        << QList<int>{0, 0, 0} << QList<bool>{false, false, false};
    // White starts at 12 s with a 5 s increment. e4 gives 17000, and 7200 ms later 9800 is low and
    // warned. g1f3 raises it to 14800, no longer low. 5000 ms more give 9800 again, shown low
    // without a second warning.
    QTest::newRow("above again with the increment, below again: no second warning")
        << "white" << 12 << 5 << QStringList{"play e2e4", "receive e7e5", "pass 7200",
                                             "play g1f3", "receive b8c6", "pass 5000"}
        << QList<int>{0, 0, 1, 1, 1, 1} << QList<bool>{false, false, true, false, false, true};
    // The reported 9500 is taken as white's clock but is not judged at once. The next 100 ms tick,
    // which reaches 9400, gives the warning.
    QTest::newRow("a reported clock value: warned by the next tick")
        << "white" << 180 << 0 << QStringList{"play e2e4", "receive e7e5 9500", "pass 100"}
        << QList<int>{0, 0, 1} << QList<bool>{false, false, true};
}

void TestGameScreenState::lowTimeWarning() {
    QFETCH(QString, side);
    QFETCH(int, initialSeconds);
    QFETCH(int, incrementSeconds);
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, warnings);
    QFETCH(QList<bool>, low);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, sideNamed(side), blitz(initialSeconds, incrementSeconds));
    // Counts lowTimeReached emissions across all steps of the row.
    QSignalSpy warned(d.state.get(), &GameScreenState::lowTimeReached);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QStringList words = steps.at(i).split(u' ');
        if (words.at(0) == u"play") {
            d.play(words.at(1));
        } else if (words.at(0) == u"receive") {
            const std::optional<qint64> whiteMs =
                words.size() > 2 ? std::optional<qint64>(words.at(2).toLongLong()) : std::nullopt;
            d.receiveMove(qPrintable(words.at(1)), whiteMs);
        } else {
            passTime(clock, timers, words.at(1).toInt());
        }
        // Checked after every step, so the step text names the step that failed.
        QVERIFY2(warned.size() == warnings.at(i), qPrintable(steps.at(i)));
        QVERIFY2(d.state->ownTimeLow() == low.at(i), qPrintable(steps.at(i)));
    }
    // The warning is not the end feedback, and running low does not end the game.
    QCOMPARE(d.host.endFeedback, 0);
    QVERIFY(!d.state->finished());
}

// answer is the refusal text that enterTypedMove returns; empty means the move was taken. e5 is
// unreachable for white at the start. After white's e4, e5 is refused rather than stored as a
// premove. The resigned and lost-link states each return their own text. With white's pawn on a7,
// a8=N names the piece and opens no sheet, while a7a8 leaves it open and takes the queued rook.
void TestGameScreenState::typedMoves_data() {
    QTest::addColumn<QString>("before"); // "", "played", "resigned", "link lost", "promotion"
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("answer"); // empty: played
    QTest::addColumn<QStringList>("moves");
    QTest::addColumn<bool>("asked"); // the promotion sheet
    QTest::newRow("played") << ""
                            << "Nf3"
                            << "" << QStringList{"Nf3"} << false;
    QTest::newRow("refused with the reader's reason")
        << ""
        << "e5"
        << "Ход e5 невозможен в этой позиции" << QStringList() << false;
    QTest::newRow("not the player's turn: refused, no premove")
        << "played"
        << "e5"
        << "Сейчас ход соперника" << QStringList{"e4"} << false;
    QTest::newRow("game over") << "resigned"
                               << "e4"
                               << "Партия завершена" << QStringList() << false;
    QTest::newRow("link lost") << "link lost"
                               << "e4"
                               << "Связь потеряна: ходить можно, когда она восстановится"
                               << QStringList() << false;
    QTest::newRow("named promotion: not asked") << "promotion"
                                                << "a8=N"
                                                << "" << QStringList{"a8=N"} << false;
    QTest::newRow("promotion left open: asked as for a drop") << "promotion"
                                                              << "a7a8"
                                                              << "" << QStringList{"a8=R"} << true;
}

void TestGameScreenState::typedMoves() {
    QFETCH(QString, before);
    QFETCH(QString, text);
    QFETCH(QString, answer);
    QFETCH(QStringList, moves);
    QFETCH(bool, asked);
    ManualClock clock;
    ManualUiTimers timers;
    Device d(clock, timers, Side::white);
    d.changeSettings([](AppSettings& s) { s.autoQueen = false; });
    // The rook is used only by a row that opens the sheet.
    d.host.promotionAnswers.push_back(PieceType::rook);
    if (before == u"played") {
        d.play(QStringLiteral("e2e4"));
    } else if (before == u"resigned") {
        d.receiveType("resign");
    } else if (before == u"link lost") {
        d.transport.deliver(eventOf(NearbyEventType::disconnected));
    } else if (before == u"promotion") {
        d.receiveSync(stateFromFen("8/P6k/8/8/8/8/8/4K3 w - - 0 1"), 100000, 90000);
    }
    const int sentBefore = static_cast<int>(d.transport.sentTypes().size());
    // Returns at once. The move itself may complete later, so pump runs before the check.
    const std::optional<QString> got = d.state->enterTypedMove(text);
    QCOMPARE(got.value_or(QString()), answer);
    QCOMPARE(got.has_value(), !answer.isEmpty());
    pump();
    QCOMPARE(d.moves(), moves);
    QCOMPARE(d.host.promotionAskedFor, asked ? QList<Side>{Side::white} : QList<Side>());
    // Exactly one move message goes out when the typed move is accepted, and none when it is
    // refused.
    QCOMPARE(d.transport.sentTypes().size() - sentBefore, answer.isEmpty() ? 1 : 0);
    QCOMPARE(d.state->premove().has_value(), false);
}

// Creates the application object and runs every slot of the test class.
QTEST_MAIN(TestGameScreenState)
#include "test_game_screen_state.moc"
