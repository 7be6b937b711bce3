/*
 * Builds a running app for history tests: TestApp starts an AppEngine over a folder, installs its
 * controller in the AppControllerScope for a navigator, and shows history or review screens in
 * that navigator, while runSql and queryText reach the same database file through a separate
 * connection. Two TestApp objects given the same folder share stored data, which is how tests
 * imitate reopening the app. The free functions build GameRecord values, either a fixed two-move
 * game or one replayed from a pseudo-random legal game, and read the texts a widget tree shows.
 */
#include "history_test_support.h"

#include "app/core/services/app_controller.h"
#include "app/core/services/app_controller_scope.h"
#include "platform/sql/sql.h"
#include "platform/ui/ui_test_support.h"
#include "support/await.h"

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <stdexcept>

namespace tarvelin::test {

// The default app owns a temporary directory, so its data goes away with the TestApp; start is
// awaited so the engine is ready before any screen is made.
TestApp::TestApp()
    : m_dir(std::make_unique<QTemporaryDir>()) {
    m_folder = m_dir->path();
    m_engine = std::make_unique<AppEngine>(m_folder, m_clock);
    await(m_engine->start());
    m_navigator = std::make_unique<Navigator>();
    // Animation is turned off so navigation does not run animated transitions during tests.
    m_navigator->setAnimated(false);
    AppControllerScope::install(m_navigator.get(), &m_engine->controller());
}

// Uses an existing folder and creates no directory, so this app reads what another TestApp stored
// there; that folder must outlive this object.
TestApp::TestApp(const QString& folder)
    : m_folder(folder) {
    m_engine = std::make_unique<AppEngine>(m_folder, m_clock);
    await(m_engine->start());
    m_navigator = std::make_unique<Navigator>();
    m_navigator->setAnimated(false);
    AppControllerScope::install(m_navigator.get(), &m_engine->controller());
}

// The navigator and its screens are destroyed first, while the engine still exists, and posted
// events are then delivered before the remaining members, engine and folder, are destroyed.
TestApp::~TestApp() {
    m_navigator.reset();
    deliverPosted();
}

AppController& TestApp::controller() const {
    return m_engine->controller();
}

// The HistoryScreen fills a zero-margin layout inside a fresh root Screen, which replaces the
// navigator's root.
HistoryScreen* TestApp::showHistory(QSize size) {
    auto* root = new Screen;
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    auto* history = new HistoryScreen;
    column->addWidget(history);
    m_navigator->setRoot(root);
    m_navigator->resize(size);
    m_navigator->show();
    // A window that never becomes exposed is reported by exception, since the rest of the test
    // would act on a screen that is not shown.
    if (!QTest::qWaitForWindowExposed(m_navigator.get())) {
        throw std::runtime_error("the navigator window was not shown");
    }
    return history;
}

GameReviewScreen* TestApp::showReview(const GameRecord& record, QSize size) {
    // The review is pushed above something; an empty navigator first gets a bare root screen.
    if (m_navigator->depth() == 0) {
        m_navigator->setRoot(new Screen);
    }
    auto* review = new GameReviewScreen(record);
    // The spy is connected before the push; the wait below happens only when the review still
    // reports loading, with a five-second limit, and posted events are then delivered so the
    // screen's updates are applied.
    QSignalSpy finished(review, &GameReviewScreen::loadingFinished);
    m_navigator->push(review);
    m_navigator->resize(size);
    m_navigator->show();
    if (!QTest::qWaitForWindowExposed(m_navigator.get())) {
        throw std::runtime_error("the navigator window was not shown");
    }
    if (review->isLoading()) {
        finished.wait(5000);
    }
    deliverPosted();
    return review;
}

void TestApp::runSql(const QString& sql) const {
    // A second factory over the databases subfolder opens the same file the engine uses; the
    // connection is closed before returning.
    SqlDatabaseFactory other(m_folder + QStringLiteral("/databases"));
    auto db = await(other.open(QStringLiteral("tarvelin.sqlite3")));
    await(db->execute(sql));
    await(db->close());
}

QString TestApp::queryText(const QString& sql) const {
    SqlDatabaseFactory other(m_folder + QStringLiteral("/databases"));
    auto db = await(other.open(QStringLiteral("tarvelin.sqlite3")));
    const SqlRows rows = await(db->query(sql));
    await(db->close());
    // Only the first column of the first row is read, as text; no rows gives an empty string.
    return rows.empty() ? QString() : rows.front().value(0).toText();
}

DateTime localTime(int year, int month, int day, int hour, int minute, int second) {
    // The fields are taken as the machine's local time, so the resulting epoch value depends on
    // the time zone the tests run in.
    const QDateTime t(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
    return DateTime::fromMillisSinceEpoch(t.toMSecsSinceEpoch());
}

GameRecord makeRecord(const QString& id, const QString& result, int ratingBefore, int ratingAfter) {
    GameRecord r;
    r.id = id;
    r.opponentName = QStringLiteral("Боря");
    r.result = result;
    r.reason = QStringLiteral("Мат");
    r.mode = {QStringLiteral("blitz_3_2"), QStringLiteral("Блиц 3+2"), 180, 2,
              QStringLiteral("3 минуты + 2 секунды")};
    r.finishedAt = localTime(2025, 3, 5, 9, 7);
    // The game starts 303,000,000 microseconds, that is 5 minutes 3 seconds, before it finishes.
    r.startedAt = DateTime::fromMicrosSinceEpoch(r.finishedAt.microsSinceEpoch() - 303'000'000);
    r.moves = {QStringLiteral("e4"), QStringLiteral("e5")};
    ChessState state = ChessState::initial();
    // The initial position plus one after each of the two moves: three positions for two moves,
    // start position first.
    std::vector<Json> positions{state.toJson()};
    for (const ChessMove& move : {ChessMove{52, 36}, ChessMove{12, 28}}) {
        state.makeMove(move);
        positions.push_back(state.toJson());
    }
    r.positions = std::make_shared<const std::vector<Json>>(std::move(positions));
    r.ratingBefore = ratingBefore;
    r.ratingAfter = ratingAfter;
    // Equal ratings, as the defaults of 1500 and 1500 give, make the record unrated.
    r.rated = ratingBefore != ratingAfter;
    return r;
}

std::vector<ChessState> playedGame(int halfMoves) {
    // Seeds are tried from 1 upward; a game that runs out of legal moves or stops playing before
    // halfMoves is dropped, and only one of exactly halfMoves half-moves is returned, so
    // playedGame(40) gives 41 states.
    for (std::uint32_t seed = 1;; ++seed) {
        std::vector<ChessState> states{ChessState::initial()};
        std::uint32_t random = seed;
        while (static_cast<int>(states.size()) <= halfMoves) {
            ChessState next = states.back();
            const std::vector<ChessMove> moves = next.legalMoves();
            if (moves.empty() || next.outcome() != GameOutcome::playing) {
                break;
            }
            // A linear congruential step on 32-bit unsigned numbers, which wrap on overflow; the
            // bits above the lowest 8 pick the move, so a seed always yields the same game.
            random = random * 1664525u + 1013904223u;
            next.makeMove(moves[(random >> 8) % moves.size()]);
            states.push_back(std::move(next));
        }
        if (static_cast<int>(states.size()) == halfMoves + 1) {
            return states;
        }
    }
}

GameRecord recordOf(const std::vector<ChessState>& states, const QString& id) {
    // Starts from makeRecord, so the record is a rated win from 1500 to 1512 with the other fixed
    // fields, then its moves and positions are replaced.
    GameRecord r = makeRecord(id, QStringLiteral("win"), 1500, 1512);
    r.moves.clear();
    // The moves come from the last state's own history, one fewer than the states: 40 moves for 41
    // positions.
    for (const std::string& move : states.back().moveHistory()) {
        r.moves << QString::fromStdString(move);
    }
    std::vector<Json> positions;
    for (const ChessState& state : states) {
        positions.push_back(state.toJson());
    }
    r.positions = std::make_shared<const std::vector<Json>>(std::move(positions));
    return r;
}

QStringList visibleTexts(const QWidget* w) {
    QStringList texts;
    // The lambda receives itself as self in order to recurse; for each widget its tooltip comes
    // first, then label or button text, then its child widgets depth first.
    const auto visit = [&texts, w](const QWidget* child, const auto& self) -> void {
        // A widget hidden relative to w is skipped with its whole subtree; w itself is always
        // visited.
        if (!child->isVisibleTo(w) && child != w) {
            return;
        }
        if (!child->toolTip().isEmpty()) {
            texts << child->toolTip();
        }
        if (auto* label = qobject_cast<const QLabel*>(child); label && !label->text().isEmpty()) {
            texts << label->text();
        }
        if (auto* button = qobject_cast<const QAbstractButton*>(child);
            button && !button->text().isEmpty()) {
            texts << button->text();
        }
        for (QObject* o : child->children()) {
            if (auto* next = qobject_cast<QWidget*>(o)) {
                self(next, self);
            }
        }
    };
    visit(w, visit);
    return texts;
}

QString textOf(const QWidget* w, const QString& objectName) {
    // findChildren searches all descendants; hidden labels of that name are passed over and the
    // first visible one wins.
    for (QLabel* label : w->findChildren<QLabel*>(objectName)) {
        if (label->isVisibleTo(w)) {
            return label->text();
        }
    }
    return {};
}

} // namespace tarvelin::test
