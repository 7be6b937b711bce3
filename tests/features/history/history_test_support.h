#pragma once

// A running App with its controller scope above a navigator, records to put in its history,
// and ways to read what the history and review screens show.

#include "app/app_engine.h"
#include "app/core/chess/chess_engine.h"
#include "app/core/models/game_record.h"
#include "app/features/history/history_screen.h"
#include "platform/base/clock.h"
#include "platform/ui/navigator.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QLabel>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace tarvelin::test {

// An App engine over its own folder, started, its controller installed on a navigator window.
class TestApp {
public:
    TestApp();
    explicit TestApp(const QString& folder);
    ~TestApp();

    AppController& controller() const;
    AppEngine& engine() { return *m_engine; }
    Navigator& navigator() { return *m_navigator; }
    QString folder() const { return m_folder; }

    // A root screen holding one HistoryScreen, shown in the navigator.
    HistoryScreen* showHistory(QSize size = {1000, 720});
    // The review pushed on the navigator, shown at size; waits until its positions are read.
    GameReviewScreen* showReview(const GameRecord& record, QSize size = {1200, 800});

    // Runs SQL on the App's database file over a second connection.
    void runSql(const QString& sql) const;
    QString queryText(const QString& sql) const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    ManualClock m_clock;
    std::unique_ptr<AppEngine> m_engine;
    std::unique_ptr<Navigator> m_navigator;
};

// A finished game against "Боря" in blitz 3+2 ending by mate; the fields tests change are
// parameters.
GameRecord makeRecord(const QString& id, const QString& result, int ratingBefore = 1500,
                      int ratingAfter = 1500);
// A local date-time.
DateTime localTime(int year, int month, int day, int hour, int minute, int second = 0);

// The positions of a game of `halfMoves` legal half-moves chosen by a fixed sequence, and the
// record of it (moves and positions, start position first).
std::vector<ChessState> playedGame(int halfMoves);
GameRecord recordOf(const std::vector<ChessState>& states, const QString& id);

// Every text the user can see under w: visible labels, button texts and tooltips, in the order
// of the widget tree.
QStringList visibleTexts(const QWidget* w);
// The text of the visible label with that object name; empty when there is none.
QString textOf(const QWidget* w, const QString& objectName);

} // namespace tarvelin::test
