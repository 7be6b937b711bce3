#pragma once

#include "app/core/models/game_record.h"
#include "app/core/services/app_controller_scope.h"
#include "platform/ui/navigator.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QStackedLayout;
class QVBoxLayout;

namespace tarvelin {

class AppController;
class ScrollColumn;

// The "История" tab of the root screen: a summary of results and the finished games, newest
// first. Once it sits under the app's root it finds the controller through AppControllerScope,
// and it rebuilds at once whenever the controller announces a change (a finished game, a cleared
// history). Tapping a game pushes its GameReviewScreen through the Navigator.
class HistoryScreen : public QWidget {
    Q_OBJECT
public:
    explicit HistoryScreen(QWidget* parent = nullptr);

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void attachController();
    void rebuild();
    // Cards are made a batch at a time, as the reader scrolls toward the end of the list, so a
    // long history costs little until it is read.
    void appendCards(qsizetype count);
    void growIfNeeded();
    void openReview(const GameRecord& record);
    // column inside a holder that centres it at a readable width.
    QWidget* centred(QWidget* column, QPointer<QHBoxLayout>& row);

    ControllerLink m_controller;
    QLabel* m_summary;
    QStackedLayout* m_content;
    QWidget* m_empty;
    ScrollColumn* m_scroll;
    QPointer<QHBoxLayout> m_headerRow;
    QPointer<QHBoxLayout> m_listRow;
    QPointer<QVBoxLayout> m_cards;
    QList<GameRecord> m_records;
    qsizetype m_made = 0;
    // Where the reader was before the list was rebuilt, until the new list is that long.
    int m_restoreScroll = 0;
};

// Replays one finished game on a read-only board beside (or, on a narrow window, above) a panel
// with the result, the move list, the position caption and four step buttons; the top bar
// flips the board, copies the shown position as FEN and copies or saves the game as PGN. The
// positions of a record loaded from the store are read when the screen first finds the controller;
// until then, and for a record without positions, only the starting position is shown. Stored
// positions that cannot be read leave the record as it is and show why instead of the board.
class GameReviewScreen : public Screen {
    Q_OBJECT
public:
    explicit GameReviewScreen(GameRecord record, QWidget* parent = nullptr);
    ~GameReviewScreen() override;

    const GameRecord& record() const { return m_record; }
    // True while the stored positions are being read.
    bool isLoading() const;
    // The index of the position shown (the requested one, clamped) and the last index.
    int shownIndex() const;
    int lastIndex() const;

Q_SIGNALS:
    // The positions have been read, or could not be.
    void loadingFinished();

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    class State;
    class ReviewPanel;

    void attachController();
    QCoro::Task<> loadPositions();
    void takePositions(const std::vector<Json>& positions);
    void showFailure(const QString& reason);
    void request(int index);
    void rebuild();
    void relayout();
    void flipBoard();
    void copyFen();
    void copyPgn();
    void savePgn();
    void writePgnFile(const QString& path);
    // The game's PGN, or none after telling the user why it cannot be made.
    std::optional<QString> gamePgnText();
    void notify(const QString& text);

    GameRecord m_record;
    std::unique_ptr<State> m_state;
};

} // namespace tarvelin
