/*
 * Shows a finished game position by position: a board, a panel with the result, the move list, a
 * position counter and step buttons, plus top-bar actions to flip the board, copy the position as
 * FEN, and copy or save the game as PGN. Positions arrive either with the record or from an
 * asynchronous load through the app controller, and become a vector of game states; a failure in
 * loading or reading them swaps the body to an error page. Every change of the requested index,
 * the flip, the settings or the loaded data goes through rebuild(), which feeds the board new
 * inputs and refreshes the panel and the bar buttons. relayout() places board and panel side by
 * side or stacked, depending on the scroll area's width.
 */
#include "app/core/chess/notation.h"
#include "app/core/models/game_pgn.h"
#include "app/core/services/app_controller.h"
#include "app/core/services/app_controller_scope.h"
#include "app/core/theme/theme_widgets.h"
#include "app/features/game/widgets/chess_board_widget.h"
#include "app/features/history/history_parts.h"
#include "app/features/history/history_screen.h"
#include "platform/ui/button.h"
#include "platform/ui/card.h"
#include "platform/ui/label.h"
#include "platform/ui/metrics.h"
#include "platform/ui/painting.h"

#include <QClipboard>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QSaveFile>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <exception>
#include <functional>

namespace tarvelin {

using history::TextLine;

namespace {

// Layout of the space below the top bar.
constexpr int kWideFrom = 850;
// Gap in pixels around the board and the panel, and between them.
constexpr int kMargin = 14;
constexpr int kPanelWidth = 330;
// Height of the panel when it sits below the board in the narrow layout.
constexpr int kNarrowPanelHeight = 430;
// How long copy and save notices stay on screen.
constexpr auto kNoticeDuration = std::chrono::seconds(2);

// Index 0 is the start; index n names the move that led to position n, so index 3 gives moves[2].
// An index beyond the move list falls back to "Ход n".
QString caption(const GameRecord& record, int index) {
    if (index == 0) {
        return QStringLiteral("Начальная позиция");
    }
    if (index <= record.moves.size()) {
        return record.moves.at(index - 1);
    }
    return QStringLiteral("Ход ") + QString::number(index);
}

// One entry of the move list: its number with "." and the move. Tapping it shows the
// position after that move.
class MoveRow : public QWidget {
public:
    MoveRow(int number, const QString& move, std::function<void()> onTap)
        : m_onTap(std::move(onTap)) {
        setObjectName(QStringLiteral("moveRow"));
        setProperty("number", number);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(30);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(metrics::spaceM, 0, metrics::spaceM, 0);
        row->setSpacing(metrics::spaceS);
        // A fixed, right-aligned number column keeps the dots lined up down the list.
        m_number = new TextLine(QString::number(number) + QLatin1Char('.'),
                                &UiTypeScale::bodyMedium, history::kMutedGrey);
        m_number->setObjectName(QStringLiteral("moveNumber"));
        m_number->setFixedWidth(34);
        m_number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_move = new TextLine(move, &UiTypeScale::bodyMedium, &UiPalette::onSurface);
        m_move->setObjectName(QStringLiteral("moveText"));
        // Long move text is cut short instead of widening the row.
        m_move->setElides(true);
        row->addWidget(m_number);
        row->addWidget(m_move, 1);
    }

    bool isSelected() const { return m_selected; }
    // Returns early on an unchanged state, so show() can set every row on each step without
    // repainting them all.
    void setSelected(bool selected) {
        if (selected == m_selected) {
            return;
        }
        m_selected = selected;
        m_move->setBold(selected);
        m_move->setColour(selected ? TextLine::Colour(&UiPalette::primary)
                                   : TextLine::Colour(&UiPalette::onSurface));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const UiPalette& c = UiTheme::paletteFor(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // A selected row gets a fixed primary tint; any other row shows the state layer for hover
        // and press.
        QColor fill = m_selected ? painting::withOpacity(c.primary, 0.16)
                                 : painting::stateLayer(c.onSurface, underMouse(), m_pressed);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), metrics::radiusSmall, metrics::radiusSmall);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) {
            m_pressed = true;
            update();
        }
    }
    // A tap fires only for a left-button release that follows a press on this row and lands inside
    // it, so dragging off the row cancels the tap.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton || !m_pressed) {
            return;
        }
        m_pressed = false;
        update();
        if (rect().contains(e->position().toPoint())) {
            m_onTap();
        }
    }

private:
    std::function<void()> m_onTap;
    TextLine* m_number;
    TextLine* m_move;
    bool m_selected = false;
    bool m_pressed = false;
};

// Top-bar actions use the tooltip text as their accessible name too.
IconButton* barButton(const QString& icon, const QString& name, const QString& toolTip) {
    auto* button = new IconButton(history::iconPath(icon), toolTip);
    button->setObjectName(name);
    button->setAccessibleName(toolTip);
    button->setIconColorRole(&UiPalette::onSurface);
    button->setFixedSize(44, 44);
    return button;
}

// Step buttons carry no tooltip, only an accessible name, and a 22-pixel icon.
IconButton* stepButton(const QString& icon, const QString& name, const QString& accessibleName) {
    auto* button = new IconButton(history::iconPath(icon), QString());
    button->setObjectName(name);
    button->setAccessibleName(accessibleName);
    button->setIconColorRole(&UiPalette::onSurface);
    button->setIconSide(22);
    button->setFixedSize(44, 44);
    return button;
}

} // namespace

// The result, the move list, the caption with the position counter and the step buttons.
class GameReviewScreen::ReviewPanel : public Card {
public:
    // Callbacks the panel calls; show receives a move number from 1, which equals the index of the
    // position after that move.
    struct Actions {
        std::function<void()> toStart;
        std::function<void()> back;
        std::function<void()> forward;
        std::function<void()> toEnd;
        std::function<void(int)> show;
    };

    ReviewPanel(const GameRecord& record, Actions actions) {
        setObjectName(QStringLiteral("reviewPanel"));
        setRadius(metrics::radiusCard);
        QVBoxLayout* column = body();
        column->setContentsMargins(metrics::spaceL, 18, metrics::spaceL, metrics::spaceM);
        column->setSpacing(0);

        auto* result = new TextLine(history::resultWord(record.result), &UiTypeScale::titleLarge,
                                    &UiPalette::onSurface);
        result->setObjectName(QStringLiteral("reviewResult"));
        result->setBold(true);
        result->setContentsMargins(metrics::spaceXs, 0, 0, 0);
        column->addWidget(result);
        column->addSpacing(2);
        // Second line: the reason the game ended, then the rating before and after it.
        auto* detail = new TextLine(record.reason + QStringLiteral(" • ") +
                                        QString::number(record.ratingBefore) +
                                        QStringLiteral(" → ") + QString::number(record.ratingAfter),
                                    &UiTypeScale::bodyMedium, history::kMutedGrey);
        detail->setObjectName(QStringLiteral("reviewDetail"));
        detail->setElides(true);
        detail->setContentsMargins(metrics::spaceXs, 0, 0, 0);
        column->addWidget(detail);
        column->addSpacing(metrics::spaceM);
        column->addWidget(new Divider);

        m_scroll = new ScrollColumn;
        m_scroll->setObjectName(QStringLiteral("reviewMoves"));
        // The list follows the shown move; the keys and buttons that step are the stops.
        m_scroll->setFocusPolicy(Qt::NoFocus);
        // Watching the viewport lets eventFilter scroll to the marked row again whenever the list
        // is resized or shown, since its geometry may not be settled when show() first runs.
        m_scroll->viewport()->installEventFilter(this);
        auto* list = new QWidget;
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, metrics::spaceS, metrics::spaceXs, metrics::spaceS);
        rows->setSpacing(1);
        // Row n captures n by value, so tapping it requests position n.
        for (int n = 1; n <= record.moves.size(); ++n) {
            auto* row =
                new MoveRow(n, record.moves.at(n - 1), [show = actions.show, n] { show(n); });
            rows->addWidget(row);
            m_rows.push_back(row);
        }
        rows->addStretch(1);
        m_scroll->setContent(list);
        column->addWidget(m_scroll, 1);
        column->addWidget(new Divider);
        column->addSpacing(metrics::spaceM);

        m_status = new TextLine(QString(), &UiTypeScale::titleSmall, &UiPalette::onSurface);
        m_status->setObjectName(QStringLiteral("reviewStatus"));
        m_status->setBold(true);
        m_status->setElides(true);
        m_status->setAlignment(Qt::AlignCenter);
        column->addWidget(m_status);
        column->addSpacing(metrics::spaceS);

        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(metrics::spaceS);
        buttons->addStretch(1);
        m_first = stepButton(QStringLiteral("first"), QStringLiteral("reviewFirst"),
                             QStringLiteral("К началу партии"));
        m_previous = stepButton(QStringLiteral("previous"), QStringLiteral("reviewPrevious"),
                                QStringLiteral("Предыдущий ход"));
        m_next = stepButton(QStringLiteral("next"), QStringLiteral("reviewNext"),
                            QStringLiteral("Следующий ход"));
        m_last = stepButton(QStringLiteral("last"), QStringLiteral("reviewLast"),
                            QStringLiteral("К концу партии"));
        for (IconButton* button : {m_first, m_previous, m_next, m_last}) {
            buttons->addWidget(button);
        }
        buttons->addStretch(1);
        column->addLayout(buttons);
        // The buttons call the owner's actions directly; the panel keeps no index of its own and
        // learns the position only through show().
        connect(m_first, &QAbstractButton::clicked, this, actions.toStart);
        connect(m_previous, &QAbstractButton::clicked, this, actions.back);
        connect(m_next, &QAbstractButton::clicked, this, actions.forward);
        connect(m_last, &QAbstractButton::clicked, this, actions.toEnd);
    }

    // Sets the counter to "caption • shown/last", enables the step buttons by position, marks the
    // row of the shown move and scrolls to it. With 40 moves, shown 0 turns off first and
    // previous, and shown 40 turns off next and last.
    void show(int shown, int last, const QString& caption) {
        m_status->setText(caption + QStringLiteral(" • ") + QString::number(shown) +
                          QLatin1Char('/') + QString::number(last));
        const std::array<IconButton*, 4> steps{m_first, m_previous, m_next, m_last};
        const std::array<bool, 4> enabled{shown > 0, shown > 0, shown < last, shown < last};
        // The focus is moved before any button is turned off, so it is never pushed out of the
        // group.
        keepFocusAmong(steps, enabled);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            steps[i]->setEnabled(enabled[i]);
        }
        // At index 0 no row matches, so m_selected stays null and the list does not scroll.
        m_selected = nullptr;
        for (std::size_t i = 0; i < m_rows.size(); ++i) {
            const bool selected = static_cast<int>(i) + 1 == shown;
            m_rows[i]->setSelected(selected);
            if (selected) {
                m_selected = m_rows[i];
            }
        }
        revealSelected();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == m_scroll->viewport() &&
            (e->type() == QEvent::Resize || e->type() == QEvent::Show)) {
            revealSelected();
        }
        // The filter only reacts and never swallows the event.
        return Card::eventFilter(watched, e);
    }

private:
    // A focused step button about to be turned off hands the focus to the nearest one that
    // stays on, so that the focus stays where the user is stepping (Qt would move it on to the
    // next control in the window).
    static void keepFocusAmong(const std::array<IconButton*, 4>& steps,
                               const std::array<bool, 4>& enabled) {
        const auto focused = std::find_if(steps.begin(), steps.end(),
                                          [](const IconButton* b) { return b->hasFocus(); });
        // from equals steps.size() when no button has focus; the end check returns before it is
        // used as an index.
        const auto from = static_cast<int>(focused - steps.begin());
        if (focused == steps.end() || enabled[from]) {
            return;
        }
        // Searches outward, the left neighbour before the right at each distance; with focus on
        // next (index 2) at the last position, distance 1 tries previous (index 1) first.
        for (int distance = 1; distance < static_cast<int>(steps.size()); ++distance) {
            for (const int i : {from - distance, from + distance}) {
                if (i >= 0 && i < static_cast<int>(steps.size()) && enabled[i]) {
                    // Enabled here, ahead of the loop in show(), because a disabled button cannot
                    // take the focus.
                    steps[i]->setEnabled(true);
                    steps[i]->setFocus(Qt::OtherFocusReason);
                    return;
                }
            }
        }
    }

    // Keeps the marked move in view, with a row of context around it.
    void revealSelected() {
        if (m_selected) {
            // Activating the layout first gives the rows their final geometry, so the scroll
            // target is current; the 40-pixel vertical margin supplies the context.
            m_scroll->widget()->layout()->activate();
            m_scroll->ensureWidgetVisible(m_selected, 0, 40);
        }
    }

    ScrollColumn* m_scroll;
    MoveRow* m_selected = nullptr;
    std::vector<MoveRow*> m_rows;
    TextLine* m_status;
    IconButton* m_first;
    IconButton* m_previous;
    IconButton* m_next;
    IconButton* m_last;
};

// The screen's requested position and what it is built from.
class GameReviewScreen::State {
public:
    // Kept as asked and possibly out of range; shown() clamps it when it is used.
    int requested = 0;
    // Position 0 is the initial position and position i follows move i; every path that replaces
    // the vector leaves at least one state, which shown() and last() rely on.
    std::vector<ChessState> states{ChessState::initial()};
    // Set while the positions wait for a controller load; cleared when that load ends, whether it
    // succeeds or fails.
    bool loading = false;
    // Set by showFailure and never cleared; it keeps flip, copy and export off.
    bool unreadable = false;
    bool flipped = false;
    // Makes the load start only once, however often the controller is reattached.
    bool loadStarted = false;
    ControllerLink controller;

    QStackedLayout* body = nullptr;
    ScrollColumn* scroll = nullptr;
    QWidget* canvas = nullptr;
    ChessBoardWidget* board = nullptr;
    ReviewPanel* panel = nullptr;
    IconButton* flip = nullptr;
    IconButton* copyFen = nullptr;
    IconButton* copyPgn = nullptr;
    IconButton* savePgn = nullptr;
    QWidget* failure = nullptr;
    TextLine* failureReason = nullptr;

    // With 41 states, a request of 45 shows 40 and a request of -1 shows 0.
    int shown() const { return std::clamp(requested, 0, static_cast<int>(states.size()) - 1); }
    int last() const { return static_cast<int>(states.size()) - 1; }
    // A record kept without its positions cannot be replayed into PGN, unless it has no moves.
    bool canExport(const GameRecord& record) const {
        // A record with moves but only the initial state (last() == 0) cannot be exported, while a
        // game without moves can.
        return !loading && !unreadable && (last() > 0 || record.moves.isEmpty());
    }
};

GameReviewScreen::GameReviewScreen(GameRecord record, QWidget* parent)
    : Screen(parent)
    , m_record(std::move(record))
    , m_state(std::make_unique<State>()) {
    State& s = *m_state;
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto* bar = new TopBar(m_record.opponentName + QStringLiteral(" • ") + m_record.mode.title);
    bar->title()->setObjectName(QStringLiteral("reviewTitle"));
    s.flip = barButton(QStringLiteral("flip"), QStringLiteral("reviewFlip"),
                       QStringLiteral("Перевернуть доску"));
    s.copyFen = barButton(QStringLiteral("copy_position"), QStringLiteral("reviewCopyFen"),
                          QStringLiteral("Скопировать позицию (FEN)"));
    s.copyPgn = barButton(QStringLiteral("copy"), QStringLiteral("reviewCopyPgn"),
                          QStringLiteral("Скопировать партию (PGN)"));
    s.savePgn = barButton(QStringLiteral("save"), QStringLiteral("reviewSavePgn"),
                          QStringLiteral("Сохранить партию в файл (PGN)"));
    for (IconButton* button : {s.flip, s.copyFen, s.copyPgn, s.savePgn}) {
        bar->addAction(button);
    }
    connect(s.flip, &QAbstractButton::clicked, this, &GameReviewScreen::flipBoard);
    connect(s.copyFen, &QAbstractButton::clicked, this, &GameReviewScreen::copyFen);
    connect(s.copyPgn, &QAbstractButton::clicked, this, &GameReviewScreen::copyPgn);
    connect(s.savePgn, &QAbstractButton::clicked, this, &GameReviewScreen::savePgn);
    page->addWidget(bar);

    auto* body = new QWidget;
    s.body = new QStackedLayout(body);
    s.body->setContentsMargins(0, 0, 0, 0);
    page->addWidget(body, 1);

    s.scroll = new ScrollColumn;
    s.scroll->setFocusPolicy(Qt::NoFocus);
    // Resizes of the scroll area and of its viewport both drive relayout().
    s.scroll->installEventFilter(this);
    s.scroll->viewport()->installEventFilter(this);
    s.canvas = new QWidget;
    // Board and panel are children of the canvas with no layout; relayout() sets their geometry by
    // hand.
    s.board = new ChessBoardWidget({}, s.canvas);
    s.board->setObjectName(QStringLiteral("reviewBoard"));
    // Back and forward step from the shown, clamped index rather than the raw request, so one
    // press always moves one position.
    s.panel = new ReviewPanel(m_record, {
                                            [this] { request(0); },
                                            [this] { request(m_state->shown() - 1); },
                                            [this] { request(m_state->shown() + 1); },
                                            [this] { request(m_state->last()); },
                                            [this](int n) { request(n); },
                                        });
    s.panel->setParent(s.canvas);
    s.scroll->setContent(s.canvas);
    s.body->addWidget(s.scroll);

    s.failure = new QWidget;
    s.failure->setObjectName(QStringLiteral("reviewFailure"));
    auto* failure = new QVBoxLayout(s.failure);
    failure->setContentsMargins(metrics::spaceXxl, 0, metrics::spaceXxl, 0);
    failure->setSpacing(metrics::spaceS);
    // Stretches of 2 above and 3 below place the message a little above the centre.
    failure->addStretch(2);
    failure->addWidget(
        new history::IconTile(history::iconPath(QStringLiteral("warning")), history::kAlertRed, 72),
        0, Qt::AlignHCenter);
    failure->addSpacing(metrics::spaceM);
    // The message wraps within a readable width, centred.
    auto* message = new QWidget;
    message->setMaximumWidth(560);
    message->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* lines = new QVBoxLayout(message);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(metrics::spaceS);
    auto* headline = new TextLine(QStringLiteral("Не удалось прочитать позиции этой партии"),
                                  &UiTypeScale::titleLarge, &UiPalette::onSurface);
    headline->setObjectName(QStringLiteral("reviewFailureTitle"));
    headline->setBold(true);
    headline->setAlignment(Qt::AlignCenter);
    headline->setWordWrap(true);
    lines->addWidget(headline);
    s.failureReason = new TextLine(QString(), &UiTypeScale::bodyMedium, history::kMutedGrey);
    s.failureReason->setObjectName(QStringLiteral("reviewFailureReason"));
    s.failureReason->setAlignment(Qt::AlignCenter);
    s.failureReason->setWordWrap(true);
    lines->addWidget(s.failureReason);
    auto* centre = new QHBoxLayout;
    centre->addStretch(0);
    centre->addWidget(message, 1);
    centre->addStretch(0);
    failure->addLayout(centre);
    failure->addStretch(3);
    s.body->addWidget(s.failure);

    // Arrow keys, Home and End step through the game like the buttons.
    const auto shortcut = [this](QKeySequence key, std::function<void()> step) {
        auto* sc = new QShortcut(key, this);
        // The keys work only while the focus is on this screen or one of its children.
        sc->setContext(Qt::WidgetWithChildrenShortcut);
        connect(sc, &QShortcut::activated, this, std::move(step));
    };
    shortcut(QKeySequence(Qt::Key_Home), [this] { request(0); });
    shortcut(QKeySequence(Qt::Key_Left), [this] { request(m_state->shown() - 1); });
    shortcut(QKeySequence(Qt::Key_Right), [this] { request(m_state->shown() + 1); });
    shortcut(QKeySequence(Qt::Key_End), [this] { request(m_state->last()); });

    // Positions stored in the record are read now; otherwise the load waits in attachController()
    // until a controller is available.
    if (m_record.positionsLoaded()) {
        takePositions(*m_record.positions);
    } else {
        s.loading = true;
    }
    // attachController may start the load, and the final rebuild makes sure the board shows a
    // position even without a controller.
    attachController();
    rebuild();
}

GameReviewScreen::~GameReviewScreen() {
    // The scroll area outlives this body; its resizes must not reach a half-destroyed screen.
    m_state->scroll->removeEventFilter(this);
    m_state->scroll->viewport()->removeEventFilter(this);
}

bool GameReviewScreen::isLoading() const {
    return m_state->loading;
}

int GameReviewScreen::shownIndex() const {
    return m_state->shown();
}

int GameReviewScreen::lastIndex() const {
    return m_state->last();
}

bool GameReviewScreen::event(QEvent* e) {
    if (AppControllerScope::mayHaveMoved(e)) {
        // Rebinds whenever the controller scope may have changed, as judged by mayHaveMoved.
        attachController();
    }
    return Screen::event(e);
}

bool GameReviewScreen::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Resize &&
        (watched == m_state->scroll || watched == m_state->scroll->viewport())) {
        // Forwards the event unchanged after laying out, so the scroll area still handles its own
        // resize.
        relayout();
    }
    return Screen::eventFilter(watched, e);
}

void GameReviewScreen::attachController() {
    State& s = *m_state;
    // A true result means the link changed, so the screen is rebuilt with that controller's
    // settings.
    if (s.controller.follow(this, &GameReviewScreen::rebuild)) {
        rebuild();
    }
    // The load starts once, on the first attach that brings a controller while positions are still
    // missing.
    if (s.controller && s.loading && !s.loadStarted) {
        s.loadStarted = true;
        loadPositions();
    }
}

QCoro::Task<> GameReviewScreen::loadPositions() {
    // The screen may be destroyed during the await; the QPointer is checked before any member is
    // touched afterwards.
    QPointer self(this);
    AppController* controller = m_state->controller.get();
    std::vector<Json> positions;
    QString failure;
    try {
        positions = co_await controller->loadPositions(m_record);
    } catch (const std::exception& e) {
        // The exception's message becomes the failure text shown on the error page.
        failure = QString::fromUtf8(e.what());
    }
    if (!self) {
        co_return;
    }
    m_state->loading = false;
    if (failure.isEmpty()) {
        takePositions(positions);
    } else {
        showFailure(failure);
    }
    rebuild();
    // Emitted after the rebuild, so listeners see the final board and buttons.
    Q_EMIT loadingFinished();
}

// Converts each stored position in order; the first one that fails aborts the whole set, leaving
// showFailure's single initial state. Its 1-based number is states.size() + 1, so a failure on the
// third position reports № 3. An empty list yields just the initial position.
void GameReviewScreen::takePositions(const std::vector<Json>& positions) {
    std::vector<ChessState> states;
    states.reserve(positions.size());
    for (const Json& position : positions) {
        try {
            states.push_back(ChessState::fromJson(position));
        } catch (const std::exception& e) {
            // The rules engine speaks English: say what happened first, its words second.
            showFailure(QStringLiteral("Сохранённая позиция № %1 не прошла проверку по правилам "
                                       "игры. Подробности: %2")
                            .arg(states.size() + 1)
                            .arg(QString::fromUtf8(e.what())));
            return;
        }
    }
    if (states.empty()) {
        states.push_back(ChessState::initial());
    }
    // Reached only when every position was read.
    m_state->states = std::move(states);
}

// Switches the body to the error page; nothing switches it back.
void GameReviewScreen::showFailure(const QString& reason) {
    m_state->unreadable = true;
    m_state->states = {ChessState::initial()};
    m_state->failureReason->setText(
        QStringLiteral("Запись партии осталась без изменений. Причина: ") + reason);
    m_state->body->setCurrentWidget(m_state->failure);
}

void GameReviewScreen::request(int index) {
    // Stored unclamped; rebuild() clamps it only for display.
    m_state->requested = index;
    rebuild();
}

void GameReviewScreen::rebuild() {
    State& s = *m_state;
    // The request is kept as asked; only what is shown is clamped.
    const int shown = s.shown();
    // Without a controller the default settings are used.
    const AppSettings settings = s.controller ? s.controller->settings() : AppSettings();
    ChessBoardInputs inputs;
    inputs.game = s.states.at(shown);
    // The player's colour goes at the bottom, swapped when flipped: a player who was black,
    // flipped, gets whiteAtBottom = (false != true) = true.
    inputs.whiteAtBottom = m_record.playerWasWhite != s.flipped;
    // The review board is read-only and shows no move marks.
    inputs.interactive = false;
    inputs.showLegalMoves = false;
    inputs.showLastMove = false;
    inputs.coordinates = settings.coordinates;
    inputs.boardTheme = settings.boardTheme;
    inputs.animatePieces = settings.animatePieces;
    inputs.animationSpeedMs = settings.animationSpeedMs;
    inputs.pieceSet = settings.pieceSet;
    s.board->setInputs(std::move(inputs));
    s.panel->show(shown, s.last(), caption(m_record, shown));
    s.flip->setEnabled(!s.unreadable);
    // Copying FEN is off while loading and after a failure, both times when only the initial state
    // is held.
    s.copyFen->setEnabled(!s.loading && !s.unreadable);
    s.copyPgn->setEnabled(s.canExport(m_record));
    s.savePgn->setEnabled(s.canExport(m_record));
}

void GameReviewScreen::flipBoard() {
    m_state->flipped = !m_state->flipped;
    rebuild();
}

void GameReviewScreen::copyFen() {
    // Copies the shown, clamped position, not the raw request.
    const ChessState& shown = m_state->states.at(m_state->shown());
    QGuiApplication::clipboard()->setText(QString::fromStdString(toFen(shown)));
    notify(QStringLiteral("Позиция скопирована в FEN"));
}

void GameReviewScreen::copyPgn() {
    if (const std::optional<QString> pgn = gamePgnText()) {
        QGuiApplication::clipboard()->setText(*pgn);
        notify(QStringLiteral("Партия скопирована в PGN"));
    }
}

// The suggested file name uses the game's local start time in the documents folder; open() shows
// the dialog without blocking, WA_DeleteOnClose frees it, and the chosen path goes to
// writePgnFile.
void GameReviewScreen::savePgn() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString name =
        QStringLiteral("tarvelin-") +
        m_record.startedAt.toLocal().toQDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmm")) +
        QStringLiteral(".pgn");
    auto* dialog =
        new QFileDialog(this, QStringLiteral("Сохранить партию"), QDir(folder).filePath(name),
                        QStringLiteral("Партии PGN (*.pgn)"));
    dialog->setObjectName(QStringLiteral("reviewSaveDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("pgn"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, &GameReviewScreen::writePgnFile);
    dialog->open();
}

void GameReviewScreen::writePgnFile(const QString& path) {
    // The PGN is built when the file is written, from the states held at that moment.
    const std::optional<QString> pgn = gamePgnText();
    if (!pgn) {
        return;
    }
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an existing file untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(pgn->toUtf8()) < 0 || !file.commit()) {
        notify(QStringLiteral("Не удалось сохранить партию: ") + file.errorString());
        return;
    }
    notify(QStringLiteral("Партия сохранена в ") + QDir::toNativeSeparators(path));
}

// The player name falls back to "?" without a controller or profile; an exception from gamePgn
// becomes a notice and nullopt, so callers only check the result.
std::optional<QString> GameReviewScreen::gamePgnText() {
    State& s = *m_state;
    const std::optional<PlayerProfile>& profile =
        s.controller ? s.controller->profile() : std::nullopt;
    try {
        return gamePgn(m_record, s.states, profile ? profile->name() : QStringLiteral("?"));
    } catch (const std::exception& e) {
        notify(QStringLiteral("Не удалось составить PGN: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

void GameReviewScreen::notify(const QString& text) {
    // Without a navigator the notice is dropped silently.
    if (Navigator* nav = navigator()) {
        nav->showNotice(text, kNoticeDuration);
    }
}

void GameReviewScreen::relayout() {
    State& s = *m_state;
    const QSize space = s.scroll->size();
    const int width = s.scroll->viewport()->width();
    if (space.width() >= kWideFrom) {
        // Wide layout: side is the smaller of the height less two margins and the width less 372
        // (the panel plus three margins), clamped to 300..900. At 1200 x 800, min(772, 828) = 772.
        const int side =
            std::clamp(std::min(space.height() - 2 * kMargin, space.width() - 372), 300, 900);
        const int columnWidth = width - 372;
        // Centres the board and the panel vertically when the area is taller than side plus
        // margins.
        const int top = kMargin + std::max(0, (space.height() - 2 * kMargin - side) / 2);
        s.canvas->setMinimumHeight(side + 2 * kMargin);
        // The board is centred in the column left of the panel; with a viewport 1200 wide, the
        // column is 828 and x = 14 + (828 - 772) / 2 = 42, while the panel starts at 1200 - 14 -
        // 330 = 856.
        s.board->setGeometry(kMargin + std::max(0, (columnWidth - side) / 2), top, side, side);
        s.panel->setGeometry(width - kMargin - kPanelWidth, top, kPanelWidth, side);
    } else {
        // Narrow layout: the board fills the width less margins, clamped to 280..760, with the
        // panel below it at the same width; a 600-wide viewport gives side 572, left 14 and the
        // panel's top at 600.
        const int side = std::clamp(width - 2 * kMargin, 280, 760);
        const int left = std::max(kMargin, (width - side) / 2);
        // The canvas must be tall enough for the margins, the board and the panel, or the scroll
        // area would not scroll to the panel; 600 wide needs 42 + 572 + 430 + 14 = 1058.
        s.canvas->setMinimumHeight(3 * kMargin + side + kNarrowPanelHeight + kMargin);
        s.board->setGeometry(left, kMargin, side, side);
        s.panel->setGeometry(left, 2 * kMargin + side, side, kNarrowPanelHeight);
    }
}

} // namespace tarvelin
