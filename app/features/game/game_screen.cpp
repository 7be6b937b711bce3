/*
 * Builds the game screen: a top bar over a body that shows either a wide canvas, with the board
 * and a side panel next to each other, or a narrow scrolling column with player bars above and
 * below the board and the panel under it. GameScreenState holds the game. The screen creates it in
 * attach() once an AppController is reachable, and each changed signal runs rebuild(), which
 * pushes clocks, board inputs, notices, moves and chat into the widgets. Resizes of the body and
 * of the narrow canvas reach relayout() through the event filter, and relayout() moves the single
 * board and panel between the two canvases. Questions the state asks, such as promotion,
 * confirmations and the result, are shown as modals through the screen's navigator and tracked so
 * they can be dismissed when the screen goes.
 */
#include "app/features/game/game_screen.h"

#include "app/core/services/app_controller.h"
#include "app/core/services/app_controller_scope.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_widgets.h"
#include "app/features/game/typed_move_field.h"
#include "app/features/game/widgets/chess_board_widget.h"
#include "app/features/history/history_parts.h"
#include "platform/ui/button.h"
#include "platform/ui/card.h"
#include "platform/ui/label.h"
#include "platform/ui/metrics.h"
#include "platform/ui/modal.h"
#include "platform/ui/painting.h"
#include "platform/ui/segmented_choice.h"
#include "platform/ui/text_field.h"
#include "platform/ui/ui_timers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <chrono>

namespace tarvelin {

namespace {

// Layout of the space below the top bar.
constexpr int kWideFrom = 900;
// Bodies at least kWideFrom wide get the side-by-side layout, with kWideMargin at the edges,
// kBoardGap between board and panel and a panel kPanelWidth wide. Narrower bodies stack everything
// in a column, with kNarrowGap around the board and a panel kNarrowPanelHeight tall.
constexpr int kWideMargin = 9;
constexpr int kBoardGap = 18;
constexpr int kPanelWidth = 360;
constexpr int kNarrowPanelHeight = 420;
constexpr int kNarrowGap = 8;

constexpr int kLogoSide = 34;
constexpr int kAvatarSide = 36;
constexpr int kBarRadius = 12;
constexpr int kBarFadeMs = 160;
constexpr int kClockPixels = 27;
constexpr int kClockFramePadding = 7;
constexpr int kClockFrameWidth = 2;
// The same threshold drives the red clock text and the tenths digit added by formatClock.
constexpr std::int64_t kLowTimeMs = GameScreenState::LowTimeMs;
// Upper clamp for formatClock: 2^31 ms is at most 35791 minutes, so the minute count stays bounded
// however large a time is passed.
constexpr std::int64_t kClockLimit = std::int64_t{1} << 31;
constexpr int kBubbleMaxWidth = 260;
constexpr int kPromotionTileHeight = 68;
constexpr int kPromotionSymbolPixels = 42;
constexpr auto kNoticeDuration = std::chrono::seconds(2);

// A text at a fixed pixel size and weight outside the type scale (the clocks, the promotion
// symbols), in a picked colour; follows theme changes.
class SizedText : public QLabel {
public:
    SizedText(const QString& text, int pixelSize, int weight, ColorPick color)
        : QLabel(text)
        , m_pixelSize(pixelSize)
        , m_weight(weight)
        , m_color(std::move(color)) {
        // Plain text, so a name or symbol is never read as rich text. apply() runs at once, so the
        // first size hint already uses the fixed pixel size.
        setTextFormat(Qt::PlainText);
        apply();
    }

    void setColor(ColorPick color) {
        m_color = std::move(color);
        apply();
    }

protected:
    bool event(QEvent* e) override {
        // A restyle re-reads both the theme font that serves as the base and the picked colour.
        if (UiTheme::isRestyleEvent(e)) {
            apply();
        }
        return QLabel::event(e);
    }
    void paintEvent(QPaintEvent* e) override {
        // Styled before it joined its themed window: catch up before drawing.
        if (palette().color(QPalette::WindowText) != m_color(UiTheme::paletteFor(this))) {
            apply();
        }
        QLabel::paintEvent(e);
    }

private:
    void apply() {
        // Starts from the theme's bodyLarge font so the family follows the theme, then fixes pixel
        // size and weight and clears any letter spacing the scale carries.
        QFont f = UiTheme::fontFor(this, &UiTypeScale::bodyLarge);
        f.setPixelSize(m_pixelSize);
        f.setWeight(static_cast<QFont::Weight>(m_weight));
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0);
        setFont(f);
        const QColor color = m_color(UiTheme::paletteFor(this));
        QPalette p = palette();
        // Active and inactive windows share the colour. Disabled text gets the same colour at
        // metrics::disabledOpacity.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            p.setColor(group, QPalette::WindowText, color);
        }
        p.setColor(QPalette::Disabled, QPalette::WindowText,
                   painting::withOpacity(color, metrics::disabledOpacity));
        setPalette(p);
        // Size hints depend on the font just set, so the layouts holding the label must be told.
        updateGeometry();
    }

    int m_pixelSize;
    int m_weight;
    ColorPick m_color;
};

// The app icon as the leave control at the start of the top bar.
class LogoButton : public QAbstractButton {
public:
    LogoButton() {
        setObjectName(QStringLiteral("appIconButton"));
        setToolTip(QStringLiteral("Tarvelin"));
        setAccessibleName(QStringLiteral("Tarvelin"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        // The button is six pixels larger than the logo, which sits at (3, 3). This leaves a
        // three-pixel rim for the hover and press layer and for the focus ring.
        setFixedSize(kLogoSide + 6, kLogoSide + 6);
        auto* logo = new AppLogo(kLogoSide, this);
        logo->move(3, 3);
    }

protected:
    // Return activates it as Space does.
    void keyPressEvent(QKeyEvent* e) override {
        // Auto-repeat is skipped, so holding Return clicks only once.
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !e->isAutoRepeat()) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(e);
    }

    void paintEvent(QPaintEvent*) override {
        const UiPalette& c = UiTheme::paletteFor(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Only the state layer is painted here; the AppLogo child paints the icon over it.
        p.setBrush(painting::stateLayer(c.onSurface, underMouse(), isDown()));
        p.drawRoundedRect(QRectF(rect()), metrics::radiusSmall + 2, metrics::radiusSmall + 2);
        // The focus ring's radius is one pixel larger than the fill's, so it follows the fill's
        // corners from just outside.
        if (painting::showsFocusRing(this)) {
            painting::paintFocusRing(p, rect(), metrics::radiusSmall + 3, c);
        }
    }
};

// Shows the end of a list that has just grown.
void scrollToEnd(QScrollArea* scroll) {
    // Activating the layout first sizes the content for the new rows. Without it, maximum() would
    // still be the value from before the list grew, and the view would stop short of the end.
    scroll->widget()->layout()->activate();
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
}

AppLabel* mutedText(const QString& text, UiTextRole role = &UiTypeScale::bodyMedium) {
    return new AppLabel(text, role, fixedColor(AppTheme::mutedGrey()));
}

AppLabel* centredMuted(const QString& text, const QString& name) {
    AppLabel* label = mutedText(text);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// The opponent's rating: a mark follows exactly the start rating, which is what an unknown
// opponent is reported with.
QString opponentRatingText(int rating) {
    // A rating equal to StartRating is shown with "?" after its digits; any other rating is shown
    // bare.
    return QString::number(rating) + (rating == PlayerProfile::StartRating ? u"?"_qs : QString());
}

QString promotionSymbol(Side side, PieceType piece) {
    // Only the four pieces a pawn can become have symbols, and king and pawn fall through to an
    // empty string. The side chooses the outline glyph for white and the filled glyph for black.
    const bool white = side == Side::white;
    switch (piece) {
    case PieceType::queen:
        return white ? u"♕"_qs : u"♛"_qs;
    case PieceType::rook:
        return white ? u"♖"_qs : u"♜"_qs;
    case PieceType::bishop:
        return white ? u"♗"_qs : u"♝"_qs;
    case PieceType::knight:
        return white ? u"♘"_qs : u"♞"_qs;
    case PieceType::king:
    case PieceType::pawn:
        break;
    }
    return {};
}

} // namespace

// Resolves every call through the navigator the screen is on, so a test that sets the
// navigator's timers moves the clock tick, the premove delay and the notices together.
// One clock: the formatted time, or "∞" without clocks; red below 10 seconds (so an untimed
// game, which carries 0 ms, shows a red "∞"). The player's own clock, once warned of, also
// stands in a frame of the theme's error colour while it is low.
class GameScreen::Clock : public SizedText {
public:
    Clock()
        : SizedText(QString(), kClockPixels, QFont::Black, themeColor(&UiPalette::onSurface)) {
        setObjectName(QStringLiteral("clock"));
        setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        setContentsMargins(kClockFramePadding, 2, kClockFramePadding, 2);
        setProperty("lowTime", false);
    }

    void setValue(std::int64_t ms, bool timed, bool lowTime) {
        // The red colour depends on ms alone, while the frame depends on lowTime. The property is
        // compared so that a repaint is requested only when the frame appears or goes.
        setText(timed ? formatClock(ms) : u"∞"_qs);
        setColor(ms < kLowTimeMs ? fixedColor(AppTheme::alertRed())
                                 : themeColor(&UiPalette::onSurface));
        if (lowTime != property("lowTime").toBool()) {
            setProperty("lowTime", lowTime);
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        if (property("lowTime").toBool()) {
            const QColor error = UiTheme::paletteFor(this).error;
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(error, kClockFrameWidth));
            p.setBrush(painting::withOpacity(error, 0.14));
            // Insetting by half the pen width keeps the two-pixel stroke inside the widget instead
            // of clipping it at the edges.
            const qreal inset = kClockFrameWidth / 2.0;
            p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                              metrics::radiusSmall, metrics::radiusSmall);
        }
        // Painted after the frame, so the digits sit on top of its tinted fill.
        SizedText::paintEvent(e);
    }
};

// A player's bar: avatar, name over rating, and the clock. Its background turns to the
// primary container colour while it is this player's move; the change fades over 160 ms.
class GameScreen::CompactPlayerBar : public QWidget {
public:
    explicit CompactPlayerBar(const QString& name)
        : m_avatar(new InitialAvatar(kAvatarSide))
        , m_name(
              new AppLabel(QString(), &UiTypeScale::titleSmall, themeColor(&UiPalette::onSurface)))
        , m_rating(mutedText(QString(), &UiTypeScale::bodySmall))
        , m_clock(new Clock) {
        // The constructor's argument is the bar's object name, not the player's name; the name and
        // rating texts stay empty until setInputs.
        setObjectName(name);
        setProperty("active", false);
        m_name->setObjectName(QStringLiteral("barName"));
        m_name->setWeight(QFont::Bold);
        m_name->setMaxLines(1);
        m_rating->setObjectName(QStringLiteral("barRating"));
        m_rating->setMaxLines(1);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        // The stretches above and below keep the name and rating centred vertically as one block.
        texts->addStretch(1);
        texts->addWidget(m_name);
        texts->addWidget(m_rating);
        texts->addStretch(1);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(metrics::spaceS + 2, metrics::spaceS, metrics::spaceM + 2,
                                metrics::spaceS);
        row->setSpacing(metrics::spaceM);
        row->addWidget(m_avatar, 0, Qt::AlignVCenter);
        row->addLayout(texts, 1);
        row->addWidget(m_clock, 0, Qt::AlignVCenter);
        // The fade drives m_highlight toward 0 or 1, and each step repaints the bar.
        m_fade.setDuration(kBarFadeMs);
        m_fade.setEasingCurve(QEasingCurve::InOutQuad);
        connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_highlight = v.toDouble();
            update();
        });
    }

    void setInputs(const QString& name, const QString& rating, std::int64_t ms, bool active,
                   bool timed, bool lowTime) {
        // Texts and clock are refreshed on every call; only a change of the active flag reaches
        // the fade below.
        m_avatar->setName(name);
        m_name->setText(name);
        m_rating->setText(rating);
        m_clock->setValue(ms, timed, lowTime);
        if (active == property("active").toBool()) {
            return;
        }
        setProperty("active", active);
        const qreal target = active ? 1.0 : 0.0;
        const Navigator* nav = Navigator::of(this);
        // The bar animates only when it is shown and the navigator, if there is one, allows
        // animation. Otherwise it jumps straight to the target, so a later show needs no catch-up.
        if (isVisible() && (!nav || nav->isAnimated())) {
            m_fade.stop();
            // Starting from m_highlight lets a reversal in mid-fade continue from the colour on
            // screen, for example from 0.4 back to 0 rather than from 1.
            m_fade.setStartValue(m_highlight);
            m_fade.setEndValue(target);
            m_fade.start();
        } else {
            m_fade.stop();
            m_highlight = target;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const UiPalette& c = UiTheme::paletteFor(this);
        const QColor from = c.card;
        const QColor to = c.primaryContainer;
        // Each channel moves linearly. At m_highlight 0.25, red is a quarter of the way from the
        // card's value to the container's. Alpha is not mixed, so the fill is opaque.
        const auto mix = [this](float a, float b) { return a + (b - a) * m_highlight; };
        const QColor fill =
            QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                             mix(from.blueF(), to.blueF()));
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), kBarRadius, kBarRadius);
    }

private:
    InitialAvatar* m_avatar;
    AppLabel* m_name;
    AppLabel* m_rating;
    Clock* m_clock;
    QVariantAnimation m_fade;
    qreal m_highlight = 0;
};

// An icon and a text in a rounded box of the highest surface container colour.
class GameScreen::InlineNotice : public Card {
public:
    InlineNotice(const QString& name, const QString& icon, const QString& text) {
        setObjectName(name);
        setSurfaceRole(&UiPalette::surfaceContainerHighest);
        setRadius(9);
        body()->setContentsMargins(metrics::spaceM - 2, metrics::spaceS + 1, metrics::spaceM - 2,
                                   metrics::spaceS + 1);
        auto* row = new QHBoxLayout;
        row->setSpacing(metrics::spaceS + 2);
        // The 18-pixel icon stays centred vertically while the text takes the rest of the row and
        // wraps.
        auto* iconBox = new IconBox(iconPath(icon), 18, themeColor(&UiPalette::onSurface));
        iconBox->setObjectName(QStringLiteral("noticeIcon"));
        auto* label =
            new AppLabel(text, &UiTypeScale::bodyMedium, themeColor(&UiPalette::onSurface));
        label->setObjectName(QStringLiteral("noticeText"));
        label->setWordWrap(true);
        row->addWidget(iconBox, 0, Qt::AlignVCenter);
        row->addWidget(label, 1);
        body()->addLayout(row);
    }
};

// The moves in pairs: the number in a narrow grey column, then white's and black's move.
class GameScreen::MoveList : public QWidget {
public:
    MoveList()
        : m_stack(new QStackedLayout(this))
        , m_empty(centredMuted(QStringLiteral("Белые начинают"), QStringLiteral("movesEmpty")))
        , m_scroll(new ScrollColumn)
        , m_rows(new QVBoxLayout) {
        // Two pages: the muted empty text while there are no moves, and the scrolling rows.
        // setMoves picks between them.
        setObjectName(QStringLiteral("moveList"));
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(metrics::spaceXs, metrics::spaceS, metrics::spaceS,
                                   metrics::spaceS);
        column->setSpacing(0);
        m_rows->setSpacing(2);
        column->addLayout(m_rows);
        // The trailing stretch keeps the rows at the top when they don't fill the view.
        column->addStretch(1);
        m_scroll->setContent(content);
        m_stack->addWidget(m_empty);
        m_stack->addWidget(m_scroll);
    }

    // Only the rows from the first changed move on are rebuilt: a move adds or completes one
    // row. The moves shown are compared with `moves` only when the position was replaced as a
    // whole since the last call (`replacements` changed).
    void setMoves(const std::vector<std::string>& moves, std::uint64_t replacements) {
        // Without a replacement, the shown moves are taken as a prefix of `moves`, so the common
        // length is kept as it is.
        std::size_t kept = std::min(m_moves.size(), moves.size());
        if (replacements != m_replacements) {
            m_replacements = replacements;
            // With a replacement, kept shrinks to the first index where the moves differ. For
            // example, shown [e4, e5] and new [d4, d5] give 0, so every row is rebuilt.
            kept = static_cast<std::size_t>(
                std::mismatch(m_moves.begin(), m_moves.begin() + static_cast<std::ptrdiff_t>(kept),
                              moves.begin())
                    .first -
                m_moves.begin());
        }
        // Nothing changed: both lists have the kept length.
        if (kept == m_moves.size() && kept == moves.size()) {
            return;
        }
        // Each row holds two moves, so the row of move index kept is kept/2, and that row is
        // rebuilt whole. Example: shown [e4, e5, Nf3] and new [e4, e5, Nf3, Nc6] keep 3, drop row
        // 1 and rebuild it with Nf3 and Nc6.
        const int firstRow = static_cast<int>(kept / 2);
        while (m_rows->count() > firstRow) {
            QLayoutItem* item = m_rows->takeAt(m_rows->count() - 1);
            // The row widget is deleted along with the layout item; takeAt alone only unhooks it.
            delete item->widget();
            delete item;
        }
        m_moves.resize(kept);
        m_moves.insert(m_moves.end(), moves.begin() + static_cast<std::ptrdiff_t>(kept),
                       moves.end());
        // Rounds up so that a lone white move still gets its row: 3 moves make 2 rows.
        const int rows = static_cast<int>((m_moves.size() + 1) / 2);
        for (int i = firstRow; i < rows; ++i) {
            m_rows->addWidget(row(i));
        }
        m_stack->setCurrentWidget(m_moves.empty() ? static_cast<QWidget*>(m_empty) : m_scroll);
        scrollToEnd(m_scroll);
    }

private:
    // Row i shows moves 2i and 2i+1 under the number i + 1. A missing black move leaves an empty
    // label, so the columns stay aligned.
    QWidget* row(int i) const {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("moveRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 3, 0, 3);
        line->setSpacing(metrics::spaceS);
        AppLabel* number = mutedText(QString::number(i + 1) + u'.');
        number->setObjectName(QStringLiteral("moveNumber"));
        number->setFixedWidth(34);
        number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(number);
        for (std::size_t index : {2 * std::size_t(i), 2 * std::size_t(i) + 1}) {
            auto* move = new AppLabel(
                index < m_moves.size() ? QString::fromStdString(m_moves[index]) : QString(),
                &UiTypeScale::bodyMedium, themeColor(&UiPalette::onSurface));
            move->setObjectName(QStringLiteral("moveText"));
            move->setWeight(QFont::Bold);
            move->setMaxLines(1);
            line->addWidget(move, 1);
        }
        return row;
    }

    QStackedLayout* m_stack;
    AppLabel* m_empty;
    ScrollColumn* m_scroll;
    QVBoxLayout* m_rows;
    std::vector<std::string> m_moves;
    std::uint64_t m_replacements = 0;
};

// The chat lines in bubbles (own lines on the right), the input field and the send button.
class GameScreen::ChatPanel : public QWidget {
public:
    ChatPanel()
        : m_stack(new QStackedLayout)
        , m_empty(centredMuted(QStringLiteral("Сообщений пока нет"), QStringLiteral("chatEmpty")))
        , m_scroll(new ScrollColumn)
        , m_lines(new QVBoxLayout)
        , m_field(new TextField)
        , m_send(new IconButton(iconPath(QStringLiteral("send")), QString())) {
        // m_stack has no parent of its own; the outer layout adopts it when it is added further
        // down.
        setObjectName(QStringLiteral("chatPanel"));
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(metrics::spaceXs, metrics::spaceS, metrics::spaceS,
                                   metrics::spaceS);
        column->setSpacing(0);
        m_lines->setSpacing(metrics::spaceS - 2);
        column->addLayout(m_lines);
        column->addStretch(1);
        m_scroll->setContent(content);
        m_stack->addWidget(m_empty);
        m_stack->addWidget(m_scroll);

        m_field->setObjectName(QStringLiteral("chatField"));
        m_field->setHint(QStringLiteral("Сообщение другу…"));
        m_send->setObjectName(QStringLiteral("chatSend"));
        m_send->setFilled(true);
        auto* input = new QHBoxLayout;
        input->setContentsMargins(0, metrics::spaceS, 0, 0);
        input->setSpacing(metrics::spaceS);
        input->addWidget(m_field, 1);
        input->addWidget(m_send, 0, Qt::AlignVCenter);

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addLayout(m_stack, 1);
        layout->addLayout(input);
    }

    TextField* field() const { return m_field; }
    IconButton* sendButton() const { return m_send; }

    // Appends the lines added since the last call (`added` counts every line of the game;
    // `lines` holds the latest ones) and lets the oldest bubbles go beyond ChatKept.
    void setLines(const QList<GameScreenState::ChatLine>& lines, std::uint64_t added) {
        // An unchanged count means there is nothing new, so the existing bubbles are left alone.
        if (added == m_added) {
            return;
        }
        // Only the newest lines are appended. With 5 added before and 8 now, the last 3 of `lines`
        // become bubbles. If more were added than `lines` holds, only the lines it still has are
        // shown.
        const auto fresh =
            static_cast<qsizetype>(std::min<std::uint64_t>(added - m_added, lines.size()));
        for (qsizetype i = lines.size() - fresh; i < lines.size(); ++i) {
            m_lines->addWidget(bubble(lines.at(i)));
        }
        // The oldest bubbles go first, keeping at most ChatKept in the layout.
        while (m_lines->count() > GameScreenState::ChatKept) {
            QLayoutItem* item = m_lines->takeAt(0);
            delete item->widget();
            delete item;
        }
        m_added = added;
        // The empty text shows only when `lines` is empty.
        m_stack->setCurrentWidget(lines.isEmpty() ? static_cast<QWidget*>(m_empty) : m_scroll);
        scrollToEnd(m_scroll);
    }

private:
    // A holder row pushes the bubble right with a leading stretch for the player's own lines, and
    // left with a trailing stretch for the friend's. The bubble is capped at kBubbleMaxWidth.
    static QWidget* bubble(const GameScreenState::ChatLine& line) {
        auto* holder = new QWidget;
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        auto* bubble = new Card;
        bubble->setObjectName(QStringLiteral("chatBubble"));
        bubble->setProperty("mine", line.mine);
        bubble->setRadius(10);
        bubble->setSurfaceRole(line.mine ? &UiPalette::primaryContainer
                                         : &UiPalette::surfaceContainerHighest);
        bubble->setMaximumWidth(kBubbleMaxWidth);
        bubble->body()->setContentsMargins(metrics::spaceM, metrics::spaceS, metrics::spaceM,
                                           metrics::spaceS);
        auto* text = new AppLabel(
            line.text, &UiTypeScale::bodyMedium,
            themeColor(line.mine ? &UiPalette::onPrimaryContainer : &UiPalette::onSurface));
        text->setObjectName(QStringLiteral("chatText"));
        // Laid out by the label itself: a short line keeps its width, a long one wraps at the
        // bubble's limit.
        text->setLineHeight(AppTheme::bodyLineHeight);
        bubble->body()->addWidget(text);
        if (line.mine) {
            row->addStretch(1);
        }
        row->addWidget(bubble);
        if (!line.mine) {
            row->addStretch(1);
        }
        return holder;
    }

    QStackedLayout* m_stack;
    AppLabel* m_empty;
    ScrollColumn* m_scroll;
    QVBoxLayout* m_lines;
    TextField* m_field;
    IconButton* m_send;
    std::uint64_t m_added = 0;
};

// The side panel: the bars (on a wide window), the notices and the draw offer, the typed move
// while its field is open, the tab switch and the move list or the chat.
class GameScreen::GamePanel : public Card {
public:
    GamePanel()
        : opponentBar(new CompactPlayerBar(QStringLiteral("panelOpponentBar")))
        , playerBar(new CompactPlayerBar(QStringLiteral("panelPlayerBar")))
        , topDivider(new Divider)
        , bottomDivider(new Divider)
        , connectionNotice(
              new InlineNotice(QStringLiteral("connectionNotice"), QStringLiteral("bluetooth_off"),
                               QStringLiteral("Связь потеряна. Пытаемся восстановить партию…")))
        , drawOffer(new Card)
        , decline(new Button(QStringLiteral("Отклонить"), ButtonKind::Text))
        , accept(new Button(QStringLiteral("Принять"), ButtonKind::Filled))
        , premoveNotice(
              new InlineNotice(QStringLiteral("premoveNotice"), QStringLiteral("lightning"),
                               QStringLiteral("Предход сохранён и выполнится автоматически")))
        , typedMove(new TypedMoveField)
        , tabs(new SegmentedChoice({{QStringLiteral("Ходы"), 0}, {QStringLiteral("Чат"), 1}}))
        , moves(new MoveList)
        , chat(new ChatPanel)
        , content(new QStackedLayout) {
        // The panel has its own pair of bars for the wide layout; setBarsShown hides them together
        // with their dividers.
        setObjectName(QStringLiteral("gamePanel"));
        setRadius(metrics::radiusCard);
        QVBoxLayout* column = body();
        column->setContentsMargins(metrics::spaceM, metrics::spaceM, metrics::spaceM,
                                   metrics::spaceM);
        column->setSpacing(metrics::spaceS + 2);

        drawOffer->setObjectName(QStringLiteral("drawOfferBox"));
        drawOffer->setSurfaceRole(&UiPalette::primaryContainer);
        // The decline button sits on the offer's container colour, so its text uses the matching
        // foreground.
        decline->setContentRole(&UiPalette::onPrimaryContainer);
        drawOffer->setRadius(metrics::radiusMedium);
        drawOffer->body()->setContentsMargins(metrics::spaceM, metrics::spaceM, metrics::spaceM,
                                              metrics::spaceS);
        drawOffer->body()->setSpacing(metrics::spaceS);
        auto* offerText =
            new AppLabel(QStringLiteral("Соперник предлагает ничью"), &UiTypeScale::bodyLarge,
                         themeColor(&UiPalette::onPrimaryContainer));
        offerText->setObjectName(QStringLiteral("drawOfferText"));
        offerText->setWeight(QFont::Bold);
        offerText->setWordWrap(true);
        auto* answers = new QHBoxLayout;
        answers->setSpacing(metrics::spaceS);
        answers->addStretch(1);
        answers->addWidget(decline);
        answers->addWidget(accept);
        drawOffer->body()->addWidget(offerText);
        drawOffer->body()->addLayout(answers);

        tabs->setObjectName(QStringLiteral("panelTabs"));
        tabs->setShowsCheckMark(false);
        // Starts on the moves tab; rebuild later follows the state's panelTab.
        tabs->setSelectedIndex(0);
        content->addWidget(moves);
        content->addWidget(chat);

        // From top to bottom: opponent bar, the notices and draw offer, the typed move, the tabs,
        // then the moves or chat page taking the spare height, and the player's bar last.
        column->addWidget(opponentBar);
        column->addWidget(topDivider);
        column->addWidget(connectionNotice);
        column->addWidget(drawOffer);
        column->addWidget(premoveNotice);
        column->addWidget(typedMove);
        column->addWidget(tabs);
        column->addWidget(new Divider);
        column->addLayout(content, 1);
        column->addWidget(bottomDivider);
        column->addWidget(playerBar);
    }

    void setBarsShown(bool shown) {
        // Hides or shows the two bars and the dividers that separate them from the rest of the
        // panel.
        for (QWidget* w :
             {static_cast<QWidget*>(opponentBar), static_cast<QWidget*>(topDivider),
              static_cast<QWidget*>(bottomDivider), static_cast<QWidget*>(playerBar)}) {
            w->setVisible(shown);
        }
    }

    CompactPlayerBar* opponentBar;
    CompactPlayerBar* playerBar;
    Divider* topDivider;
    Divider* bottomDivider;
    InlineNotice* connectionNotice;
    Card* drawOffer;
    Button* decline;
    Button* accept;
    InlineNotice* premoveNotice;
    TypedMoveField* typedMove;
    SegmentedChoice* tabs;
    MoveList* moves;
    ChatPanel* chat;
    QStackedLayout* content;
};

// The widgets of the screen.
struct GameScreen::Parts {
    // The board and panel each exist once and are reparented by relayout(); the screen-level bars
    // live only on the narrow canvas.
    TopBar* topBar = nullptr;
    IconButton* drawButton = nullptr;
    IconButton* resignButton = nullptr;
    QWidget* body = nullptr;
    QStackedLayout* bodyStack = nullptr;
    QWidget* wideCanvas = nullptr;
    ScrollPage* page = nullptr;
    QWidget* narrowCanvas = nullptr;
    CompactPlayerBar* opponentBar = nullptr;
    CompactPlayerBar* playerBar = nullptr;
    ChessBoardWidget* board = nullptr;
    GamePanel* panel = nullptr;
};

QString GameScreen::formatClock(std::int64_t ms) {
    // Minutes are not capped at 60, so 125400 ms reads 2:05 and 3725000 ms reads 62:05. Negative
    // input is clamped to 0. Below kLowTimeMs a tenths digit follows, so 5300 ms would read 0:05.3
    // if it were under that threshold.
    const std::int64_t value = std::clamp(ms, std::int64_t{0}, kClockLimit);
    const std::int64_t minutes = value / 60000;
    const std::int64_t seconds = (value / 1000) % 60;
    QString text = QString::number(minutes) + u':' +
                   QStringLiteral("%1").arg(seconds, 2, 10, QLatin1Char('0'));
    if (value < kLowTimeMs) {
        text += u'.' + QString::number((value % 1000) / 100);
    }
    return text;
}

GameScreen::GameScreen(GameInputs inputs, QWidget* parent)
    : Screen(parent)
    , m_inputs(std::move(inputs))
    , m_timers(std::make_unique<ScreenTimers>(this))
    , m_parts(std::make_unique<Parts>()) {
    Parts& w = *m_parts;
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    // Top bar: the app icon in place of the back arrow, the title, draw and resign.
    w.topBar = new TopBar(m_inputs.mode.title + u" • "_qs +
                          (m_inputs.rated ? u"рейтинговая"_qs : u"дружеская"_qs));
    w.topBar->title()->setObjectName(QStringLiteral("gameTitle"));
    auto* logo = new LogoButton;
    w.drawButton =
        new IconButton(iconPath(QStringLiteral("handshake_outlined")), u"Предложить ничью"_qs);
    w.drawButton->setObjectName(QStringLiteral("drawButton"));
    w.resignButton = new IconButton(iconPath(QStringLiteral("flag")), u"Сдаться"_qs);
    w.resignButton->setObjectName(QStringLiteral("resignButton"));
    for (IconButton* button : {w.drawButton, w.resignButton}) {
        button->setIconColorRole(&UiPalette::onSurface);
    }
    w.topBar->replaceBackButton(logo);
    w.topBar->addAction(w.drawButton);
    w.topBar->addAction(w.resignButton);
    page->addWidget(w.topBar);

    // The body's resizes reach relayout() through this screen's event filter. Its stack shows
    // either the wide canvas or the scroll page.
    w.body = new QWidget;
    w.body->installEventFilter(this);
    w.bodyStack = new QStackedLayout(w.body);
    w.bodyStack->setContentsMargins(0, 0, 0, 0);
    page->addWidget(w.body, 1);

    w.wideCanvas = new QWidget;
    w.bodyStack->addWidget(w.wideCanvas);
    w.page = new ScrollPage;
    w.narrowCanvas = new QWidget;
    w.narrowCanvas->setObjectName(QStringLiteral("narrowColumn"));
    // The narrow canvas is watched too, because its width sets the board side in the narrow
    // layout.
    w.narrowCanvas->installEventFilter(this);
    w.page->column()->addWidget(w.narrowCanvas);
    w.bodyStack->addWidget(w.page);

    // These bars live only on the narrow canvas; the wide layout shows the panel's copies instead.
    w.opponentBar = new CompactPlayerBar(QStringLiteral("opponentBar"));
    w.opponentBar->setParent(w.narrowCanvas);
    w.playerBar = new CompactPlayerBar(QStringLiteral("playerBar"));
    w.playerBar->setParent(w.narrowCanvas);
    // Board and panel start on the wide canvas; relayout() moves them to whichever canvas the
    // current width needs.
    w.board = new ChessBoardWidget({}, w.wideCanvas);
    w.board->setObjectName(QStringLiteral("gameBoard"));
    w.panel = new GamePanel;
    w.panel->setParent(w.wideCanvas);

    connect(logo, &QAbstractButton::clicked, this, &Screen::goBack);
    connect(w.drawButton, &QAbstractButton::clicked, this, [this] {
        if (m_state) {
            // The single button toggles: with an offer out it withdraws it, otherwise it makes
            // one.
            m_state->drawOfferSent() ? m_state->cancelDraw() : m_state->offerDraw();
        }
    });
    connect(w.resignButton, &QAbstractButton::clicked, this, [this] {
        if (m_state) {
            m_state->resign();
        }
    });
    GamePanel* panel = w.panel;
    connect(panel->decline, &QAbstractButton::clicked, this, [this] {
        if (m_state) {
            m_state->respondDraw(false);
        }
    });
    connect(panel->accept, &QAbstractButton::clicked, this, [this] {
        if (m_state) {
            m_state->respondDraw(true);
        }
    });
    connect(panel->tabs, &SegmentedChoice::chosen, this, [this](int, const QVariant& key) {
        if (m_state) {
            m_state->setPanelTab(key.toInt());
        }
    });
    const auto sendChat = [this] {
        if (m_state) {
            m_state->sendChat();
        }
    };
    // The field keeps to what can be sent: whole characters within the UTF-16 limit. Cutting
    // sets the text again, which brings the kept text back here.
    TextField* chatField = panel->chat->field();
    connect(chatField, &TextField::textChanged, this, [this, chatField](const QString& text) {
        // Cutting calls setText, which fires textChanged again with the kept text. That second
        // pass reaches setChatInput, so the state never holds the over-long text.
        const QString kept = GameScreenState::withinChatLimit(text);
        if (kept.size() != text.size()) {
            chatField->setText(kept);
            return;
        }
        if (m_state) {
            m_state->setChatInput(text);
        }
    });
    connect(panel->chat->field(), &TextField::submitted, this, sendChat);
    connect(panel->typedMove, &TypedMoveField::moveEntered, this, &GameScreen::enterTypedMove);
    connect(panel->typedMove, &TypedMoveField::closed, this, [this] {
        // Closing the typed-move field returns focus to the board, unless the board takes no
        // focus.
        if (m_parts->board->focusPolicy() != Qt::NoFocus) {
            m_parts->board->setFocus(Qt::OtherFocusReason);
        }
    });
    connect(panel->chat->sendButton(), &QAbstractButton::clicked, this, sendChat);

    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &GameScreen::onApplicationStateChanged);
    // rebuild() does nothing until attach() has made the state; relayout() places the widgets at
    // the initial size.
    rebuild();
    relayout();
}

GameScreen::~GameScreen() {
    // The body and the canvas outlive this destructor; their resizes must not reach it.
    m_parts->body->removeEventFilter(this);
    m_parts->narrowCanvas->removeEventFilter(this);
    if (m_window) {
        m_window->removeEventFilter(this);
    }
    // While the navigator itself goes it closes its modals on its own.
    if (navigator()) {
        closeQuestions();
    }
    // The state is released here, while the widgets in m_parts still exist.
    m_state.reset();
}

bool GameScreen::event(QEvent* e) {
    // attach() creates the state only once, so repeated calls only refresh the window watch and
    // the widgets.
    if (AppControllerScope::mayHaveMoved(e)) {
        attach();
    }
    return Screen::event(e);
}

// A key that starts a move's text opens the typed-move field with it. Keys reach the screen
// when the focus is on the board, on a button or nowhere in particular; text fields keep them.
void GameScreen::keyPressEvent(QKeyEvent* e) {
    // Control, Alt and Meta combinations are left to other handlers. Shift is not excluded, so
    // shifted characters can still start a move.
    const bool plain =
        !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (plain && TypedMoveField::startsMove(e->text())) {
        TypedMoveField* field = m_parts->panel->typedMove;
        field->open(e->text());
        // In the narrow layout the panel may be scrolled out of view, so the page scrolls to the
        // field.
        m_parts->page->ensureWidgetVisible(field);
        return;
    }
    Screen::keyPressEvent(e);
}

void GameScreen::enterTypedMove(const QString& text) {
    if (!m_state) {
        return;
    }
    TypedMoveField* field = m_parts->panel->typedMove;
    // A problem from the state keeps the field open and shows the message; with no problem
    // reported, the field closes.
    if (const std::optional<QString> problem = m_state->enterTypedMove(text)) {
        field->showProblem(*problem);
    } else {
        field->close();
    }
}

bool GameScreen::eventFilter(QObject* watched, QEvent* e) {
    // A close of the watched window is refused while an unfinished game runs, and the screen asks
    // instead. m_windowMayClose lets through the close that the screen issues itself.
    if (watched == m_window && e->type() == QEvent::Close && !m_windowMayClose && m_state &&
        !m_state->finished()) {
        e->ignore();
        closeWindowAfterTheGame();
        return true;
    }
    if (e->type() == QEvent::Resize &&
        (watched == m_parts->body || watched == m_parts->narrowCanvas)) {
        // relayout() fixes the canvas height, which raises one more resize. That pass computes the
        // same height, so the cycle settles.
        relayout();
    }
    return Screen::eventFilter(watched, e);
}

void GameScreen::attach() {
    // follow() reruns rebuild() when the controller changes. The state is built at most once, on
    // the first call that finds a controller.
    m_controller.follow(this, &GameScreen::rebuild);
    if (!m_state && m_controller) {
        m_state = std::make_unique<GameScreenState>(m_inputs, *m_controller, m_controller->clock(),
                                                    *m_timers, *this);
        connect(m_state.get(), &GameScreenState::changed, this, &GameScreen::rebuild);
        // The low-time warning is the alert of the game's end, as the settings allow.
        connect(m_state.get(), &GameScreenState::lowTimeReached, this,
                &GameScreen::playEndFeedback);
        // start() comes after the connections, so its first changes already reach rebuild().
        m_state->start();
    }
    watchWindow();
    rebuild();
}

// Installed after the navigator's own watch of the window, so a close reaches this screen
// first and the navigator's modals stay open for the question.
void GameScreen::watchWindow() {
    QWidget* current = window();
    // window() is the screen itself while it has no parent, so there is nothing to watch yet.
    if (current == m_window || current == this) {
        return;
    }
    if (m_window) {
        m_window->removeEventFilter(this);
    }
    m_window = current;
    m_window->installEventFilter(this);
}

QCoro::Task<> GameScreen::closeWindowAfterTheGame() {
    // One question at a time: further close attempts while it is open are dropped.
    if (m_askingToCloseWindow || !m_state) {
        co_return;
    }
    // The screen may go while the question is open, and the guard keeps the code below from
    // touching it then.
    QPointer self(this);
    m_askingToCloseWindow = true;
    bool close = false;
    try {
        close = co_await m_state->confirmWindowClose();
    } catch (const std::exception&) {
        close = false;
    }
    if (!self) {
        co_return;
    }
    m_askingToCloseWindow = false;
    if (close && m_window) {
        // Set before close(), so the event filter lets this close through.
        m_windowMayClose = true;
        m_window->close();
    }
}

QCoro::Task<QVariant> GameScreen::ask(Navigator& nav, ModalContent* content, ModalKind kind,
                                      ModalOptions options) {
    // Entries whose modals are gone are dropped before the new one is recorded, so the list holds
    // only questions that may still be open.
    m_questions.removeAll(QPointer<ModalContent>());
    m_questions.append(content);
    return kind == ModalKind::Sheet ? nav.showSheet(content, options)
                                    : nav.showDialog(content, options);
}

void GameScreen::closeQuestions() {
    // The list is emptied before anything is dismissed, so the loop walks a copy that nothing done
    // by dismiss() can change.
    const QList<QPointer<ModalContent>> open = std::exchange(m_questions, {});
    for (const QPointer<ModalContent>& content : open) {
        if (content) {
            content->dismiss();
        }
    }
}

void GameScreen::onApplicationStateChanged(Qt::ApplicationState state) {
    if (!m_state) {
        return;
    }
    // Any state other than active, such as inactive, hidden or suspended, is reported as a
    // lifecycle change.
    if (state == Qt::ApplicationActive) {
        m_state->appResumed();
    } else {
        m_state->appLifecycleChanged();
    }
}

void GameScreen::rebuild() {
    if (!m_state) {
        return;
    }
    const GameScreenState& s = *m_state;
    Parts& w = *m_parts;
    // Without a controller, default settings and no profile are used.
    const AppSettings settings = m_controller ? m_controller->settings() : AppSettings();
    const std::optional<PlayerProfile> profile =
        m_controller ? m_controller->profile() : std::nullopt;

    const Side opponentSide = opposite(m_inputs.playerSide);
    const auto clockOf = [&s](Side side) {
        return side == Side::white ? s.whiteMs() : s.blackMs();
    };
    const bool myTurn = s.myTurn();
    const QString opponentRating = opponentRatingText(m_inputs.opponentRating);
    const QString myName = (profile ? profile->name() : QString()) + u" • вы"_qs;
    const QString myRating = profile ? profile->displayRating() : QString();
    // The narrow-layout bar and the panel's copy get the same inputs, so whichever layout is shown
    // is current. The opponent's low-time frame is never shown.
    for (CompactPlayerBar* bar : {w.opponentBar, w.panel->opponentBar}) {
        bar->setInputs(m_inputs.opponentName, opponentRating, clockOf(opponentSide),
                       !s.finished() && !myTurn, s.timed(), false);
    }
    for (CompactPlayerBar* bar : {w.playerBar, w.panel->playerBar}) {
        bar->setInputs(myName, myRating, clockOf(m_inputs.playerSide), !s.finished() && myTurn,
                       s.timed(), s.ownTimeLow());
    }

    ChessBoardInputs inputs;
    inputs.game = s.game();
    inputs.whiteAtBottom = m_inputs.playerSide == Side::white;
    inputs.selected = s.selected();
    inputs.lastFrom = s.lastFrom();
    inputs.lastTo = s.lastTo();
    // Input is off once the game has ended and while the connection is lost.
    inputs.interactive = !s.finished() && !s.connectionLost();
    inputs.playerSide = m_inputs.playerSide;
    // Legal-move hints show only on the player's turn, and only if the setting allows them.
    inputs.showLegalMoves = settings.showLegalMoves && myTurn;
    inputs.showLastMove = settings.showLastMove;
    inputs.coordinates = settings.coordinates;
    inputs.boardTheme = settings.boardTheme;
    inputs.animatePieces = settings.animatePieces;
    inputs.animationSpeedMs = settings.animationSpeedMs;
    inputs.pieceSet = settings.pieceSet;
    // The board's callbacks hold a guarded pointer, so a tap or drop that arrives after the state
    // is gone does nothing.
    QPointer<GameScreenState> state = m_state.get();
    inputs.onTapSquare = [state](int square) {
        if (state) {
            state->tapSquare(square);
        }
    };
    inputs.onDropPiece = [state](int from, int to) {
        if (state) {
            state->dropPiece(from, to);
        }
    };
    w.board->setInputs(std::move(inputs));

    w.drawButton->setIconPath(iconPath(s.drawOfferSent() ? QStringLiteral("handshake_filled")
                                                         : QStringLiteral("handshake_outlined")));
    w.drawButton->setEnabled(!s.finished());
    w.resignButton->setEnabled(!s.finished());

    GamePanel& panel = *w.panel;
    panel.connectionNotice->setVisible(s.connectionLost());
    panel.drawOffer->setVisible(s.drawOfferReceived());
    panel.premoveNotice->setVisible(s.premove().has_value());
    panel.tabs->setSelectedKey(s.panelTab());
    // Tab key 1 is the chat; any other key shows the moves.
    panel.content->setCurrentWidget(s.panelTab() == 1 ? static_cast<QWidget*>(panel.chat)
                                                      : panel.moves);
    panel.moves->setMoves(s.game().moveHistory(), s.gameReplacements());
    panel.chat->setLines(s.chat(), s.chatLinesAdded());
    // Set only when it differs, because setText fires textChanged, and that handler writes the
    // text back into the state.
    if (panel.chat->field()->text() != s.chatInput()) {
        panel.chat->field()->setText(s.chatInput());
    }
}

void GameScreen::relayout() {
    Parts& w = *m_parts;
    // Wide example: a 1200×800 body gives side = min(782, 804) = 782 within the 300 to 900 range.
    // The panel goes at x 831, and the board at x 9 + (804 − 782)/2 = 20, both 9 pixels from the
    // top.
    const int width = w.body->width();
    const int height = w.body->height();
    // The panel's own bars show only when the window is at least kWideFrom wide.
    w.panel->setBarsShown(window()->width() >= kWideFrom);
    if (width >= kWideFrom) {
        // A reparented widget is hidden, so each move is followed by show(). The check limits this
        // to an actual switch of layout.
        if (w.board->parentWidget() != w.wideCanvas) {
            w.board->setParent(w.wideCanvas);
            w.panel->setParent(w.wideCanvas);
            w.board->show();
            w.panel->show();
        }
        w.bodyStack->setCurrentWidget(w.wideCanvas);
        const int side = std::clamp(
            std::min(height - 2 * kWideMargin, width - 2 * kWideMargin - kBoardGap - kPanelWidth),
            300, 900);
        const int panelLeft = width - kWideMargin - kPanelWidth;
        const int space = panelLeft - kBoardGap - kWideMargin;
        // The board is centred vertically but kept at least kWideMargin from the top, and the
        // panel takes the board's top and height.
        const int top = std::max(kWideMargin, (height - side) / 2);
        w.board->setGeometry(kWideMargin + std::max(0, (space - side) / 2), top, side, side);
        w.panel->setGeometry(panelLeft, top, kPanelWidth, side);
        return;
    }
    if (w.board->parentWidget() != w.narrowCanvas) {
        w.board->setParent(w.narrowCanvas);
        w.panel->setParent(w.narrowCanvas);
        w.board->show();
        w.panel->show();
    }
    w.bodyStack->setCurrentWidget(w.page);
    const int column = w.narrowCanvas->width();
    // The board fills the column within 280 to 760 pixels: a 400-pixel column gives a 400-pixel
    // board at left 0.
    const int side = std::clamp(column, 280, 760);
    const int left = std::max(0, (column - side) / 2);
    int y = 0;
    // Each placed widget takes the board's width and moves y down by its height plus the gap after
    // it.
    const auto place = [&y, left, side](QWidget* widget, int height, int gapAfter) {
        widget->setGeometry(left, y, side, height);
        y += height + gapAfter;
    };
    const int barHeight = w.opponentBar->sizeHint().height();
    place(w.opponentBar, barHeight, kNarrowGap);
    place(w.board, side, kNarrowGap);
    place(w.playerBar, barHeight, metrics::spaceL);
    place(w.panel, kNarrowPanelHeight, 0);
    // The summed height becomes the canvas's fixed height, which the scroll page then scrolls
    // through.
    w.narrowCanvas->setFixedHeight(y);
}

QCoro::Task<bool> GameScreen::mayClose() {
    // With no state there is nothing at stake; otherwise the state decides.
    if (!m_state) {
        co_return true;
    }
    co_return co_await m_state->confirmLeave();
}

QCoro::Task<std::optional<PieceType>> GameScreen::choosePromotion(Side side) {
    // Gives the chosen piece, or nullopt when there is no navigator, when the sheet ends without a
    // choice, or when the screen went meanwhile.
    QPointer self(this);
    Navigator* nav = navigator();
    if (!nav) {
        co_return std::nullopt;
    }
    auto* sheet = new DialogContent(QStringLiteral("Превращение пешки"));
    sheet->setObjectName(QStringLiteral("promotionSheet"));
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(metrics::spaceS);
    for (PieceType piece :
         {PieceType::queen, PieceType::rook, PieceType::bishop, PieceType::knight}) {
        auto* tile = new Card;
        tile->setObjectName(QStringLiteral("promotionTile"));
        tile->setProperty("piece", static_cast<int>(piece));
        tile->setClickable(true);
        tile->setSurfaceRole(&UiPalette::surfaceContainerHighest);
        tile->setRadius(metrics::radiusMedium);
        tile->setFixedHeight(kPromotionTileHeight);
        tile->body()->setContentsMargins(0, 0, 0, 0);
        auto* symbol = new SizedText(promotionSymbol(side, piece), kPromotionSymbolPixels,
                                     QFont::Normal, themeColor(&UiPalette::onSurface));
        symbol->setObjectName(QStringLiteral("promotionSymbol"));
        symbol->setAlignment(Qt::AlignCenter);
        tile->body()->addWidget(symbol);
        // The piece symbol doubles as the tile's accessible name.
        tile->setAccessibleName(symbol->text());
        // A tile click answers the sheet with the piece as an int, which answerAs<int> below turns
        // back into a PieceType.
        connect(tile, &Card::clicked, sheet,
                [sheet, piece] { sheet->answer(static_cast<int>(piece)); });
        tiles->addWidget(tile, 1);
    }
    sheet->body()->addLayout(tiles);
    const QVariant answer = co_await ask(*nav, sheet, ModalKind::Sheet);
    if (!self) {
        co_return std::nullopt;
    }
    if (const std::optional<int> piece = answerAs<int>(answer)) {
        co_return static_cast<PieceType>(*piece);
    }
    co_return std::nullopt;
}

QCoro::Task<bool> GameScreen::confirm(QString title, QString text, QString cancelLabel,
                                      QString confirmLabel) {
    QPointer self(this);
    Navigator* nav = navigator();
    if (!nav) {
        co_return false;
    }
    auto* dialog = new DialogContent(title, text);
    dialog->setObjectName(QStringLiteral("confirmDialog"));
    dialog->addDismissButton(cancelLabel);
    dialog->addAction(confirmLabel, ButtonKind::Filled, true);
    const QVariant answer = co_await ask(*nav, dialog, ModalKind::Dialog);
    // False when the screen went, or when the answer is anything but the action's true, as with
    // the dismiss button.
    co_return self&& answerAs<bool>(answer).value_or(false);
}

void GameScreen::showCompactMessage(QString text) {
    if (Navigator* nav = navigator()) {
        // A notice already showing is hidden first, so the new text replaces it at once.
        nav->hideNotice();
        nav->showNotice(text, kNoticeDuration);
    }
}

QCoro::Task<> GameScreen::showResult() {
    QPointer self(this);
    Navigator* nav = navigator();
    if (!nav || !m_state) {
        co_return;
    }
    const GameScreenState& s = *m_state;
    const std::optional<Side> winner = s.winner();
    // No winner means a draw; otherwise the player's side decides between victory and defeat.
    const QString title = !winner                          ? QStringLiteral("Ничья")
                          : *winner == m_inputs.playerSide ? QStringLiteral("Победа")
                                                           : QStringLiteral("Поражение");
    const std::optional<RatingChange> change = s.ratingChange();
    // Without a rating change, both ratings read StartRating and the delta reads 0.
    const int before = change ? change->before : PlayerProfile::StartRating;
    const int after = change ? change->after : PlayerProfile::StartRating;
    const int delta = change ? change->delta : 0;
    const std::optional<PlayerProfile> profile =
        m_controller ? m_controller->profile() : std::nullopt;
    // The provisional mark follows the player's own profile and is added after both numbers.
    const QString mark = profile && profile->isProvisional() ? u"?"_qs : QString();

    auto* sheet = new DialogContent(QString());
    sheet->setObjectName(QStringLiteral("resultSheet"));
    auto* headline =
        new AppLabel(title, &UiTypeScale::headlineMedium, themeColor(&UiPalette::onSurface));
    headline->setObjectName(QStringLiteral("resultTitle"));
    auto* reason = mutedText(s.reason().value_or(QString()));
    reason->setObjectName(QStringLiteral("resultReason"));
    reason->setWordWrap(true);
    auto* ratings =
        new AppLabel(QString::number(before) + mark + u" → "_qs + QString::number(after) + mark,
                     &UiTypeScale::titleMedium, themeColor(&UiPalette::onSurface));
    ratings->setObjectName(QStringLiteral("resultRatings"));
    auto* deltaLabel =
        new AppLabel(delta >= 0 ? u"+"_qs + QString::number(delta) : QString::number(delta),
                     &UiTypeScale::titleMedium,
                     fixedColor(delta >= 0 ? AppTheme::accentGreen() : AppTheme::alertRed()));
    deltaLabel->setObjectName(QStringLiteral("resultDelta"));
    deltaLabel->setWeight(QFont::ExtraBold);
    auto* ratingRow = new QHBoxLayout;
    ratingRow->setSpacing(metrics::spaceM);
    ratingRow->addWidget(ratings);
    ratingRow->addWidget(deltaLabel);
    ratingRow->addStretch(1);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(metrics::spaceXs);
    texts->addWidget(headline);
    texts->addWidget(reason);
    sheet->body()->addLayout(texts);
    sheet->body()->addLayout(ratingRow);

    // The two ways out share the row equally.
    Button* review = sheet->addAction(QStringLiteral("Посмотреть партию"), ButtonKind::Outlined,
                                      QStringLiteral("review"));
    Button* menu = sheet->addAction(QStringLiteral("В главное меню"), ButtonKind::Filled,
                                    QStringLiteral("menu"));
    // The action buttons share one box layout. Its spacer items are taken out walking backwards,
    // so each removal leaves the indices still to visit unchanged.
    auto* actions = static_cast<QBoxLayout*>(review->parentWidget()->layout());
    for (int i = actions->count() - 1; i >= 0; --i) {
        if (actions->itemAt(i)->spacerItem()) {
            delete actions->takeAt(i);
        }
    }
    for (Button* button : {review, menu}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setMinimumHeight(44);
        actions->setStretchFactor(button, 1);
    }

    // Not dismissible: only the two buttons end the sheet.
    const ModalOptions fixed{.dismissible = false};
    const QVariant answer = co_await ask(*nav, sheet, ModalKind::Sheet, fixed);
    if (!self) {
        co_return;
    }
    // Any answer other than "menu" keeps the screen on the final position.
    if (answerAs<QString>(answer) == QStringLiteral("menu")) {
        closeScreen();
    } else if (!isAncestorOf(QApplication::focusWidget())) {
        // Staying on the final position: the keyboard comes back to this screen.
        setFocus(Qt::OtherFocusReason);
    }
}

void GameScreen::playMoveFeedback() {
    // Settings are read on each call, so a change applies from the next move on.
    const AppSettings settings = m_controller ? m_controller->settings() : AppSettings();
    if (settings.soundEnabled) {
        m_feedback.playClick();
    }
    if (settings.vibrationEnabled) {
        m_feedback.selectionHaptic();
    }
}

void GameScreen::playEndFeedback() {
    // Sound and vibration are each gated by their own setting, independently of each other.
    const AppSettings settings = m_controller ? m_controller->settings() : AppSettings();
    if (settings.soundEnabled) {
        m_feedback.playAlert();
    }
    if (settings.vibrationEnabled) {
        m_feedback.mediumImpactHaptic();
    }
}

} // namespace tarvelin
