// Gallery scenes of the history tab (empty, and with wins, losses and draws) and of the game
// review at the start, in the middle and at the end of a game, from both sides, and stepped
// through by keyboard.

#include "app/app_engine.h"
#include "app/core/chess/chess_engine.h"
#include "app/core/services/app_controller.h"
#include "app/core/services/app_controller_scope.h"
#include "app/features/history/history_screen.h"
#include "gallery.h"
#include "platform/base/clock.h"
#include "platform/ui/button.h"
#include "platform/ui/navigator.h"
#include "support/await.h"

#include <QVBoxLayout>

namespace tarvelin::gallery {

namespace {

// A game of 24 half-moves: an open game that turns into a king hunt.
const char* const kMoves[] = {"e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "f8c5", "c2c3", "g8f6",
                              "d2d4", "e5d4", "c3d4", "c5b4", "b1c3", "f6e4", "e1g1", "e4c3",
                              "b2c3", "b4c3", "d1b3", "d7d5", "c4d5", "e8g8", "d5f7", "g8h8"};

ChessMove moveFrom(const ChessState& state, const QString& text) {
    const auto square = [&text](int at) {
        return (7 - (text.at(at + 1).unicode() - '1')) * 8 + (text.at(at).unicode() - 'a');
    };
    for (const ChessMove& move : state.legalMoves()) {
        if (move.from == square(0) && move.to == square(2)) {
            return move;
        }
    }
    return {};
}

GameRecord record(const QString& id, const QString& opponent, const QString& result,
                  const QString& reason, int before, int after, const DateTime& finished,
                  int seconds, bool white, int halfMoves) {
    GameRecord r;
    r.id = id;
    r.opponentName = opponent;
    r.result = result;
    r.reason = reason;
    r.mode = {QStringLiteral("blitz_3_2"), QStringLiteral("Блиц 3+2"), 180, 2,
              QStringLiteral("3 минуты + 2 секунды")};
    r.finishedAt = finished;
    r.startedAt =
        DateTime::fromMicrosSinceEpoch(finished.microsSinceEpoch() - seconds * 1'000'000LL);
    ChessState state = ChessState::initial();
    std::vector<Json> positions{state.toJson()};
    for (int i = 0; i < halfMoves; ++i) {
        state.makeMove(moveFrom(state, QString::fromLatin1(kMoves[i])));
        positions.push_back(state.toJson());
    }
    for (const std::string& move : state.moveHistory()) {
        r.moves << QString::fromStdString(move);
    }
    r.positions = std::make_shared<const std::vector<Json>>(std::move(positions));
    r.playerWasWhite = white;
    r.ratingBefore = before;
    r.ratingAfter = after;
    r.opponentRating = 1540;
    r.rated = before != after;
    return r;
}

DateTime at(int day, int hour, int minute) {
    const QDateTime t(QDate(2025, 3, day), QTime(hour, minute), Qt::LocalTime);
    return DateTime::fromMillisSinceEpoch(t.toMSecsSinceEpoch());
}

// A navigator under the App's controller scope with one screen at the bottom.
Navigator* frame(Shot& shot, QWidget* bottom) {
    auto* nav = new Navigator;
    nav->setAnimated(false);
    AppControllerScope::install(nav, &shot.engine().controller());
    auto* root = new Screen;
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    if (bottom) {
        column->addWidget(bottom);
    }
    nav->setRoot(root);
    return nav;
}

void renderHistory(Shot& shot) {
    AppController& controller = shot.engine().controller();
    test::await(controller.clearHistory());
    shot.save(frame(shot, new HistoryScreen), QStringLiteral("empty"));

    const std::vector<GameRecord> games{
        record("g1", "Анна", "win", "Мат", 1500, 1516, at(1, 18, 40), 412, true, 24),
        record("g2", "Дмитрий Соколов", "loss", "Время вышло", 1516, 1499, at(2, 9, 5), 365, false,
               20),
        record("g3", "ГроссмейстерИзСоседнегоДома", "draw", "Троекратное повторение", 1499, 1499,
               at(3, 21, 17), 4503, true, 16),
        record("g4", "Ira", "win", "Соперник сдался", 1499, 1511, at(5, 9, 7), 59, false, 12),
        record("g5", "Борис", "loss", "Мат", 1511, 1497, at(5, 13, 30), 780, true, 24),
    };
    for (const GameRecord& game : games) {
        test::await(controller.addRecord(game));
    }
    shot.save(frame(shot, new HistoryScreen), QStringLiteral("results"));
}

void renderReview(Shot& shot) {
    for (bool white : {true, false}) {
        const GameRecord game = record(QStringLiteral("r"), QStringLiteral("Дмитрий Соколов"),
                                       white ? QStringLiteral("win") : QStringLiteral("loss"),
                                       QStringLiteral("Соперник сдался"), 1500, white ? 1514 : 1486,
                                       at(4, 20, 12), 803, white, 24);
        for (const auto& [state, steps] :
             std::vector<std::pair<QString, int>>{{"start", 0}, {"middle", 13}, {"end", 24}}) {
            Navigator* nav = frame(shot, nullptr);
            auto* review = new GameReviewScreen(game);
            nav->push(review);
            for (int i = 0; i < steps; ++i) {
                review->findChild<IconButton*>(QStringLiteral("reviewNext"))->click();
            }
            shot.save(nav, state + (white ? QStringLiteral("-white") : QStringLiteral("-black")));
        }
    }
}

// A record whose stored positions cannot be read: the review explains instead of replaying.
void renderUnreadableReview(Shot& shot) {
    GameRecord game = record(QStringLiteral("u"), QStringLiteral("Анна"), QStringLiteral("draw"),
                             QStringLiteral("Пат"), 1500, 1500, at(2, 11, 45), 1220, true, 4);
    game.positions = std::make_shared<const std::vector<Json>>(std::vector<Json>{Json::object()});
    Navigator* nav = frame(shot, nullptr);
    nav->push(new GameReviewScreen(game));
    shot.save(nav, QStringLiteral("unreadable"));
}

// The review's top bar after its controls are used: the board flipped and the position copied
// as FEN, with its notice at the bottom.
void renderReviewExport(Shot& shot) {
    const GameRecord game =
        record(QStringLiteral("x"), QStringLiteral("Дмитрий Соколов"), QStringLiteral("win"),
               QStringLiteral("Мат"), 1500, 1514, at(4, 20, 12), 803, true, 24);
    Navigator* nav = frame(shot, nullptr);
    nav->setAnimated(false);
    auto* review = new GameReviewScreen(game);
    nav->push(review);
    for (int i = 0; i < 13; ++i) {
        review->findChild<IconButton*>(QStringLiteral("reviewNext"))->click();
    }
    review->findChild<IconButton*>(QStringLiteral("reviewFlip"))->click();
    review->findChild<IconButton*>(QStringLiteral("reviewCopyFen"))->click();
    shot.save(nav, QStringLiteral("flipped"));
}

// The review by keyboard: the step to the end taken with the focus on its button, which then
// hands the focus to the step back.
void renderReviewKeyboard(Shot& shot) {
    const GameRecord game =
        record(QStringLiteral("k"), QStringLiteral("Дмитрий Соколов"), QStringLiteral("win"),
               QStringLiteral("Мат"), 1500, 1514, at(4, 20, 12), 803, true, 24);
    // The pictures show where the steps land, not the pieces on their way.
    AppController& controller = shot.engine().controller();
    AppSettings still = controller.settings();
    still.animatePieces = false;
    test::await(controller.updateSettings(still));
    Navigator* nav = frame(shot, nullptr);
    auto* review = new GameReviewScreen(game);
    nav->push(review);
    shot.save(nav, QStringLiteral("start"));
    auto* last = review->findChild<IconButton*>(QStringLiteral("reviewLast"));
    focusByKeyboard(last);
    shot.save(nav, QStringLiteral("focus-last"));
    last->click();
    shot.save(nav, QStringLiteral("end-focus-previous"));
}

const Register historyRegistration(QStringLiteral("history"), renderHistory);
const Register reviewRegistration(QStringLiteral("review"), renderReview);
const Register unreadableRegistration(QStringLiteral("review-unreadable"), renderUnreadableReview);
const Register exportRegistration(QStringLiteral("review-export"), renderReviewExport);
const Register keyboardRegistration(QStringLiteral("review-keyboard"), renderReviewKeyboard);

} // namespace

} // namespace tarvelin::gallery
