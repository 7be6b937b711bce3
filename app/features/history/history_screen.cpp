/*
 * Builds the history tab: a header with a title and a result summary, then a stacked layout
 * switching between an empty-state page and a scroll list with one card per game record. rebuild
 * reloads records and summary from the linked controller, discards the old card column and makes a
 * new one. appendCards and growIfNeeded add cards in batches as the scroll bar nears its end, and
 * restore the scroll position held before the rebuild. centred wraps the header and the card
 * column in rows whose side margins resizeEvent keeps in step with pageMargins. Clicking a card
 * pushes a GameReviewScreen.
 */
#include "app/features/history/history_screen.h"

#include "app/core/services/app_controller.h"
#include "app/core/services/app_controller_scope.h"
#include "app/core/theme/theme_widgets.h"
#include "app/features/history/history_parts.h"
#include "platform/ui/card.h"
#include "platform/ui/label.h"
#include "platform/ui/metrics.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tarvelin {

using history::TextLine;

namespace {

// Cards made at once when the list is built, and each time the reader nears its end (also while
// the cards made do not yet fill the window).
constexpr qsizetype kFirstCards = 16;
constexpr qsizetype kMoreCards = 24;

// Counts come from the controller, not from m_records; rebuild uses a zero line instead when there
// is no controller.
QString summaryText(const AppController& c) {
    return QStringLiteral("%1 партий • %2 побед • %3 ничьих • %4 поражений")
        .arg(c.totalGames())
        .arg(c.wins())
        .arg(c.draws())
        .arg(c.losses());
}

QString ratingChangeText(const GameRecord& r) {
    // E.g. 1500 → 1488 gives "-12" (QString::number supplies the minus), 1500 → 1508 gives "+8",
    // and equal ratings give "±0".
    const int delta = r.ratingAfter - r.ratingBefore;
    if (delta == 0) {
        return QStringLiteral("±0");
    }
    return delta < 0 ? QString::number(delta) : QStringLiteral("+") + QString::number(delta);
}

// Whole minutes, ":", the remaining seconds as two digits; minutes are not limited to 59.
QString durationText(const GameRecord& r) {
    // Truncates to whole seconds and clamps negatives to 0; e.g. 125,400,000 µs is 125 s, shown as
    // "2:05", and 3,725 s is "62:05".
    const std::int64_t seconds = std::max<std::int64_t>(0, r.durationMicros() / 1'000'000);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString dateText(const GameRecord& r) {
    // Converted to local time first; day.month and 24-hour time, without the year.
    return r.finishedAt.toLocal().toQDateTime().toString(QStringLiteral("dd.MM HH:mm"));
}

// One finished game: result tile, who and how, rating change and date. Tapping opens it.
class HistoryCard : public Card {
public:
    explicit HistoryCard(const GameRecord& record) {
        setObjectName(QStringLiteral("historyCard"));
        // objectName is the same on every card, so this dynamic property is the card's only
        // per-record mark.
        setProperty("recordId", record.id);
        setClickable(true);
        body()->setContentsMargins(metrics::spaceL, metrics::spaceM, metrics::spaceL + 4,
                                   metrics::spaceM);
        auto* row = new QHBoxLayout;
        row->setSpacing(metrics::spaceL);
        body()->addLayout(row);

        auto* tile = new history::IconTile(history::resultIcon(record.result),
                                           history::resultColor(record.result), 44);
        tile->setObjectName(QStringLiteral("cardIcon"));
        row->addWidget(tile, 0, Qt::AlignVCenter);

        auto* middle = new QVBoxLayout;
        middle->setSpacing(3);
        auto* title = new TextLine(history::resultWord(record.result) + QStringLiteral(" против ") +
                                       record.opponentName,
                                   &UiTypeScale::titleMedium, &UiPalette::onSurface);
        title->setObjectName(QStringLiteral("cardTitle"));
        // The card's accessible name is the full title, not the elided text that gets painted.
        setAccessibleName(title->text());
        title->setBold(true);
        // Title and subtitle may elide because the middle column takes stretch 1 while the rating
        // column keeps its full width.
        title->setElides(true);
        auto* subtitle = new TextLine(record.mode.title + QStringLiteral(" • ") + record.reason +
                                          QStringLiteral(" • ") + durationText(record),
                                      &UiTypeScale::bodySmall, history::kMutedGrey);
        subtitle->setObjectName(QStringLiteral("cardSubtitle"));
        subtitle->setElides(true);
        middle->addWidget(title);
        middle->addWidget(subtitle);
        row->addLayout(middle, 1);

        auto* right = new QVBoxLayout;
        right->setSpacing(3);
        // Zero counts as non-negative, so an unchanged rating is shown in green like a gain.
        const bool negative = record.ratingAfter - record.ratingBefore < 0;
        auto* change = new TextLine(ratingChangeText(record), &UiTypeScale::titleMedium,
                                    negative ? history::kAlertRed : history::kAccentGreen);
        change->setObjectName(QStringLiteral("cardRatingChange"));
        change->setBold(true);
        change->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* date = new TextLine(dateText(record), &UiTypeScale::bodySmall, history::kMutedGrey);
        date->setObjectName(QStringLiteral("cardDate"));
        date->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        right->addWidget(change);
        right->addWidget(date);
        row->addLayout(right);
    }
};

// Shown instead of the list while there is no finished game.
QWidget* emptyHistory() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("emptyHistory"));
    auto* column = new QVBoxLayout(page);
    column->setSpacing(metrics::spaceS);
    // Stretches of 2 above and 3 below place the group a little above the vertical centre.
    column->addStretch(2);
    auto* icon = new history::IconTile(history::iconPath(QStringLiteral("history")),
                                       history::kMutedGrey, 88);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(metrics::spaceM);
    auto* title = new TextLine(QStringLiteral("Пока нет партий"), &UiTypeScale::titleLarge,
                               &UiPalette::onSurface);
    title->setBold(true);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* hint = new TextLine(QStringLiteral("Завершённая игра появится здесь."),
                              &UiTypeScale::bodyMedium, history::kMutedGrey);
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint);
    column->addStretch(3);
    return page;
}

} // namespace

HistoryScreen::HistoryScreen(QWidget* parent)
    : QWidget(parent) {
    auto* page = new QVBoxLayout(this);
    // width() is not final in the constructor; resizeEvent recomputes these margins once the real
    // size is known.
    page->setContentsMargins(0, pageMargins(width()).top(), 0, 0);
    page->setSpacing(0);

    auto* header = new QWidget;
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(metrics::spaceXs);
    auto* title = new UiLabel(QStringLiteral("История партий"), &UiTypeScale::headlineMedium);
    title->setObjectName(QStringLiteral("historyTitle"));
    title->setBold(true);
    headerColumn->addWidget(title);
    // Starts empty; rebuild fills it.
    auto* summary = new TextLine(QString(), &UiTypeScale::bodyMedium, history::kMutedGrey);
    summary->setObjectName(QStringLiteral("historySummary"));
    summary->setElides(true);
    m_summary = summary;
    headerColumn->addWidget(m_summary);
    page->addWidget(centred(header, m_headerRow));
    page->addSpacing(metrics::spaceXl);

    auto* content = new QWidget;
    m_content = new QStackedLayout(content);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_empty = emptyHistory();
    m_content->addWidget(m_empty);
    m_scroll = new ScrollColumn;
    m_scroll->setObjectName(QStringLiteral("historyList"));
    // Tab goes from card to card, each scrolled into view; the list itself is no stop.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_content->addWidget(m_scroll);
    // valueChanged fires as the reader scrolls and rangeChanged when new cards or a resize change
    // the maximum, so batches keep coming until the list outgrows the view or every record has a
    // card.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &HistoryScreen::growIfNeeded);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &HistoryScreen::growIfNeeded);
    page->addWidget(content, 1);

    // rebuild runs here whether or not a controller was found, so the screen starts with either
    // real data or the zero summary and the empty page.
    attachController();
    rebuild();
}

// row receives the new layout so resizeEvent can update its side margins later; building the list
// again replaces the layout held in m_listRow.
QWidget* HistoryScreen::centred(QWidget* column, QPointer<QHBoxLayout>& row) {
    auto* holder = new QWidget;
    row = new QHBoxLayout(holder);
    const QMargins margins = pageMargins(width());
    row->setContentsMargins(margins.left(), 0, margins.right(), 0);
    // The spacers take what the column cannot, half on each side.
    row->addStretch(0);
    column->setMaximumWidth(pageColumnWidth);
    // Expanding horizontally with its own vertical policy kept, so the column fills the row up to
    // pageColumnWidth.
    column->setSizePolicy(QSizePolicy::Expanding, column->sizePolicy().verticalPolicy());
    row->addWidget(column, 1);
    row->addStretch(0);
    return holder;
}

void HistoryScreen::resizeEvent(QResizeEvent* e) {
    const QMargins margins = pageMargins(width());
    layout()->setContentsMargins(0, margins.top(), 0, 0);
    // Either pointer may be null: there is no list row before the first non-empty rebuild, and a
    // row goes away with its deleted holder.
    for (QHBoxLayout* row : {m_headerRow.data(), m_listRow.data()}) {
        if (row) {
            row->setContentsMargins(margins.left(), 0, margins.right(), 0);
        }
    }
    if (m_cards) {
        // The bottom page margin sits inside the card column, so it scrolls with the list.
        m_cards->setContentsMargins(0, 0, 0, margins.bottom());
    }
    QWidget::resizeEvent(e);
}

bool HistoryScreen::event(QEvent* e) {
    // Looks up the controller again whenever this widget may now sit under a different scope.
    if (AppControllerScope::mayHaveMoved(e)) {
        attachController();
    }
    return QWidget::event(e);
}

void HistoryScreen::attachController() {
    // rebuild runs at once only when follow returns true.
    if (m_controller.follow(this, &HistoryScreen::rebuild)) {
        rebuild();
    }
}

void HistoryScreen::rebuild() {
    m_records = m_controller ? m_controller->history() : QList<GameRecord>();
    m_summary->setText(m_controller
                           ? summaryText(*m_controller)
                           : QStringLiteral("0 партий • 0 побед • 0 ничьих • 0 поражений"));
    // A fresh list replaces the old one, with as many cards as the reader had loaded, and the
    // reader keeps the place they scrolled to.
    const qsizetype made = m_made;
    m_restoreScroll = m_scroll->verticalScrollBar()->value();
    // Count and layout are cleared before the old column is taken, so a growIfNeeded triggered
    // during the swap finds no list and adds nothing.
    m_made = 0;
    m_cards = nullptr;
    if (QWidget* old = m_scroll->takeWidget()) {
        // The old column and its cards are deleted once control returns to the event loop.
        old->deleteLater();
    }
    // With no records m_cards stays null, so growIfNeeded and resizeEvent leave the list alone and
    // m_restoreScroll waits for a later non-empty list.
    if (m_records.isEmpty()) {
        m_content->setCurrentWidget(m_empty);
        return;
    }
    auto* column = new QWidget;
    m_cards = new QVBoxLayout(column);
    m_cards->setContentsMargins(0, 0, 0, pageMargins(width()).bottom());
    m_cards->setSpacing(metrics::spaceS);
    // The trailing stretch keeps a short list at the top; cards are inserted before it.
    m_cards->addStretch(1);
    // At least kFirstCards, otherwise as many as were loaded before: 40 made earlier gives 40
    // again, 5 gives 16.
    appendCards(std::max(made, kFirstCards));
    m_scroll->setContent(centred(column, m_listRow));
    m_content->setCurrentWidget(m_scroll);
}

void HistoryScreen::appendCards(qsizetype count) {
    // Clamped to the record count: with 30 records, 16 made and count 24, end is 30.
    const qsizetype end = std::min(m_records.size(), m_made + count);
    for (; m_made < end; ++m_made) {
        const GameRecord& record = m_records.at(m_made);
        auto* card = new HistoryCard(record);
        // The lambda holds its own copy of the record, so the slot does not depend on m_records
        // after a later rebuild.
        connect(card, &Card::clicked, this, [this, record] { openReview(record); });
        // Before the closing stretch.
        m_cards->insertWidget(m_cards->count() - 1, card);
    }
}

void HistoryScreen::growIfNeeded() {
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // While a restore is pending the bar is pushed toward the old value; its maximum grows as
    // batches arrive, so this repeats on each range change.
    if (m_restoreScroll > 0 && m_cards) {
        bar->setValue(std::min(m_restoreScroll, bar->maximum()));
        // Restoring stops once the range reaches the old value or every record has a card. E.g.
        // old value 3000 and maximum 1800: the bar goes to 1800, 3000 stays pending, and the check
        // below adds a batch.
        if (bar->maximum() >= m_restoreScroll || m_made == m_records.size()) {
            m_restoreScroll = 0;
        }
    }
    // Within one page of the bottom another batch is added; a list shorter than the view has
    // maximum 0, so it keeps growing until it fills the view or runs out.
    if (m_cards && m_made < m_records.size() && bar->value() >= bar->maximum() - bar->pageStep()) {
        appendCards(kMoreCards);
    }
}

void HistoryScreen::openReview(const GameRecord& record) {
    // Without a Navigator above this widget, clicking a card does nothing.
    if (Navigator* nav = Navigator::of(this)) {
        nav->push(new GameReviewScreen(record));
    }
}

} // namespace tarvelin
