/*
 * Implements modal overlays. ModalContent is the widget a caller fills, and DialogContent is a
 * ready-made title, message, body and button row. ModalOverlay is a full-area child of the
 * Navigator that dims the screen, holds the content in a Panel and animates it in and out. Content
 * answers by walking up to its ModalOverlay and calling finish, guarded by m_closing so only the
 * first call counts. finish gives the value to the PendingAnswer, returns focus, and either closes
 * at once or runs m_motion back to 0; completeClose then hides the overlay, emits closed() and
 * deletes it later. m_progress, from 0 hidden to 1 shown, drives the dialog's opacity, the sheet's
 * slide, the scrim and the shadow.
 */
#include "platform/ui/modal.h"

#include "platform/ui/label.h"
#include "platform/ui/metrics.h"
#include "platform/ui/navigator.h"
#include "platform/ui/painting.h"
#include "platform/ui/pending_answer.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tarvelin {

namespace {

// The handle is the small bar drawn at the top of a sheet.
constexpr int kHandleWidth = 32;
constexpr int kHandleHeight = 4;
constexpr int kHandleTop = 16;
constexpr int kDialogSideGap = 48;
constexpr int kDialogVerticalGap = 24;

// The search starts at the parent and returns the nearest enclosing overlay. It returns null for
// content not placed in an overlay, and answer then does nothing.
ModalOverlay* overlayOf(const QWidget* w) {
    for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget()) {
        if (auto* overlay = qobject_cast<ModalOverlay*>(p)) {
            return overlay;
        }
    }
    return nullptr;
}

} // namespace

ModalContent::ModalContent(QWidget* parent)
    : QWidget(parent) {}

void ModalContent::answer(const QVariant& value) {
    if (ModalOverlay* overlay = overlayOf(this)) {
        overlay->finish(value);
    }
}

// Dismissal is an answer with an empty QVariant, the same value a scrim click and the destructor
// give.
void ModalContent::dismiss() {
    answer(QVariant());
}

// Only a hint: open() falls back to the first tab stop if this widget is not inside the overlay or
// not visible.
void ModalContent::setInitialFocus(QWidget* widget) {
    m_initialFocus = widget;
}

DialogContent::DialogContent(const QString& title, const QString& message, QWidget* parent)
    : ModalContent(parent)
    , m_title(new UiLabel(title, &UiTypeScale::headlineSmall, &UiPalette::onSurface, this))
    , m_message(new UiLabel(message, &UiTypeScale::bodyMedium, &UiPalette::onSurfaceVariant, this))
    , m_body(new QVBoxLayout)
    , m_actions(new QWidget(this)) {
    // Every child has its parent before it is shown or hidden: a parentless widget made
    // visible becomes a window of its own for a moment.
    m_title->setWordWrap(true);
    // Empty title or message widgets are hidden, so the column's layout skips them and leaves no
    // gap.
    m_title->setVisible(!title.isEmpty());
    m_message->setWordWrap(true);
    m_message->setVisible(!message.isEmpty());
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(metrics::spaceM);

    auto* actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, metrics::spaceS, 0, 0);
    actions->setSpacing(metrics::spaceS);
    // The leading stretch pushes the buttons to the right edge.
    actions->addStretch(1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(metrics::spaceL);
    column->addWidget(m_title);
    column->addWidget(m_message);
    column->addLayout(m_body);
    column->addWidget(m_actions);
}

Button* DialogContent::addButton(const QString& text, ButtonKind kind) {
    // The button is created without a parent; addWidget then reparents it to m_actions. When
    // stacked it expands to the column's width.
    auto* button = new Button(text, kind);
    if (m_stacked) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    m_actions->layout()->addWidget(button);
    return button;
}

Button* DialogContent::addAction(const QString& text, ButtonKind kind, const QVariant& value) {
    Button* button = addButton(text, kind);
    // The value is captured by copy, so every click of this button answers with the same value.
    connect(button, &QAbstractButton::clicked, this, [this, value] { answer(value); });
    return button;
}

Button* DialogContent::addDismissButton(const QString& text, ButtonKind kind) {
    Button* button = addButton(text, kind);
    connect(button, &QAbstractButton::clicked, this, &ModalContent::dismiss);
    return button;
}

void DialogContent::setActionsStacked(bool stacked) {
    if (stacked == m_stacked) {
        return;
    }
    // A widget holds only one layout, so the old one is emptied and deleted before the new one is
    // created on m_actions. The buttons stay children of m_actions throughout.
    m_stacked = stacked;
    QList<QWidget*> buttons;
    QLayout* old = m_actions->layout();
    // takeAt(0) returns null once the layout is empty. The stretch item has no widget and is
    // simply deleted.
    while (QLayoutItem* item = old->takeAt(0)) {
        if (item->widget()) {
            buttons.append(item->widget());
        }
        delete item;
    }
    delete old;
    QBoxLayout* layout = stacked ? static_cast<QBoxLayout*>(new QVBoxLayout(m_actions))
                                 : static_cast<QBoxLayout*>(new QHBoxLayout(m_actions));
    layout->setContentsMargins(0, metrics::spaceS, 0, 0);
    layout->setSpacing(metrics::spaceS);
    // Side by side the stretch is put back to right-align the row; stacked buttons fill the width
    // instead.
    if (!stacked) {
        layout->addStretch(1);
    }
    for (QWidget* button : buttons) {
        button->setSizePolicy(stacked ? QSizePolicy::Expanding : QSizePolicy::Minimum,
                              QSizePolicy::Fixed);
        layout->addWidget(button);
    }
}

// The surface that holds the content: a rounded card, or a sheet with rounded top corners and a
// handle. It swallows mouse presses so that only presses on the scrim reach the overlay.
class ModalOverlay::Panel : public QWidget {
public:
    Panel(ModalKind kind, QWidget* parent)
        : QWidget(parent)
        , m_kind(kind) {
        // Click focus lets a click on the panel's background take focus, keeping it inside the
        // modal; the panel is also open()'s last fallback for focus.
        setFocusPolicy(Qt::ClickFocus);
        auto* layout = new QVBoxLayout(this);
        const int pad = metrics::modalPadding;
        if (kind == ModalKind::Sheet) {
            // A sheet's top margin of 16+4+16 = 36 leaves room for the handle above the content.
            layout->setContentsMargins(pad, kHandleTop + kHandleHeight + metrics::spaceL, pad, pad);
        } else {
            layout->setContentsMargins(pad, pad, pad, pad);
        }
    }

    QPainterPath shape() const {
        const qreal r = metrics::radiusModal;
        QPainterPath path;
        if (m_kind == ModalKind::Dialog) {
            path.addRoundedRect(rect(), r, r);
            return path;
        }
        // Rounded top corners only: the sheet runs into the bottom edge.
        const QRectF box = rect();
        // The rounded rectangle is extended r below the panel and then clipped to it, so the
        // bottom corners' rounding falls outside. Example: height 300 and r 28 give a shape
        // 0..328, cut at 300.
        path.addRoundedRect(box.adjusted(0, 0, 0, r), r, r);
        QPainterPath clip;
        clip.addRect(box);
        return path.intersected(clip);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const UiPalette& c = UiTheme::paletteFor(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(shape(),
                   m_kind == ModalKind::Dialog ? c.surfaceContainerHigh : c.surfaceContainerLow);
        if (m_kind == ModalKind::Sheet) {
            p.setPen(Qt::NoPen);
            p.setBrush(painting::withOpacity(c.onSurfaceVariant, 0.4));
            p.drawRoundedRect(
                QRectF((width() - kHandleWidth) / 2.0, kHandleTop, kHandleWidth, kHandleHeight),
                kHandleHeight / 2.0, kHandleHeight / 2.0);
        }
    }
    // Accepting here keeps presses on the panel from reaching the overlay, where they would count
    // as scrim presses.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }

private:
    ModalKind m_kind;
};

ModalOverlay::ModalOverlay(Navigator* navigator, ModalContent* content, ModalKind kind,
                           ModalOptions options, bool animated)
    : QWidget(navigator)
    , m_content(content)
    , m_kind(kind)
    , m_options(options)
    , m_animated(animated)
    , m_panel(new Panel(kind, this))
    , m_answer(PendingAnswer::create()) {
    setFocusPolicy(Qt::NoFocus);
    // The content is moved into the panel's layout. The event filter lets the overlay re-lay out
    // the panel when the content's size changes.
    m_panel->layout()->addWidget(content);
    m_panel->installEventFilter(this);
    m_motion.setDuration(metrics::durationMedium);
    m_motion.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_motion, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setProgress(v.toDouble()); });
    // After a close the overlay is removed. After an open the opacity effect is dropped;
    // setGraphicsEffect deletes it, so the fully shown panel is painted without it.
    connect(&m_motion, &QVariantAnimation::finished, this, [this] {
        if (m_closing) {
            completeClose();
        } else {
            m_panel->setGraphicsEffect(nullptr);
        }
    });
    hide();
}

ModalOverlay::~ModalOverlay() {
    // An overlay destroyed without finish still gives an empty QVariant, as a dismissal would.
    m_answer->give(QVariant());
}

QRect ModalOverlay::panelGeometry() const {
    return m_panel->geometry();
}

void ModalOverlay::open() {
    // Saved so finish can hand focus back to the widget below.
    m_previousFocus = QApplication::focusWidget();
    // Styled before being shown, so the first paint already uses the theme.
    UiTheme::restyleTree(this);
    setGeometry(parentWidget()->rect());
    raise();
    show();
    // The progress is set before focusing, so the panel is laid out at its start position.
    setProgress(m_animated ? 0.0 : 1.0);
    QWidget* focus = m_content->initialFocus();
    if (!focus || !isAncestorOf(focus) || !focus->isVisibleTo(this)) {
        focus = tabStopAfter(m_panel, true);
    }
    (focus ? focus : m_panel)->setFocus(Qt::PopupFocusReason);
    if (m_animated) {
        // Only dialogs fade through an opacity effect; sheets slide by progress alone.
        if (m_kind == ModalKind::Dialog) {
            auto* effect = new QGraphicsOpacityEffect(m_panel);
            effect->setOpacity(0.0);
            m_panel->setGraphicsEffect(effect);
        }
        m_motion.setStartValue(0.0);
        m_motion.setEndValue(1.0);
        m_motion.start();
    }
}

void ModalOverlay::finish(const QVariant& value) {
    if (m_closing) {
        return;
    }
    m_closing = true;
    m_answer->give(value);
    // The closing overlay lets clicks through to the screen below for the rest of its animation.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Focus returns only to a visible widget outside the overlay; otherwise focus is cleared so it
    // does not stay on a widget about to be deleted.
    if (m_previousFocus && !isAncestorOf(m_previousFocus) && m_previousFocus->isVisible()) {
        m_previousFocus->setFocus(Qt::PopupFocusReason);
    } else if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus)) {
        focus->clearFocus();
    }
    // Without animation, or when hidden, the overlay closes at once.
    if (!m_animated || !isVisible()) {
        m_motion.stop();
        completeClose();
        return;
    }
    // Closing starts from the current progress, so a close during opening reverses from there; at
    // 0.4 it animates from 0.4 to 0. A dialog's effect is re-created because the end of opening
    // removed it.
    const qreal from = m_progress;
    m_motion.stop();
    if (m_kind == ModalKind::Dialog && !m_panel->graphicsEffect()) {
        m_panel->setGraphicsEffect(new QGraphicsOpacityEffect(m_panel));
    }
    m_motion.setStartValue(from);
    m_motion.setEndValue(0.0);
    m_motion.setEasingCurve(QEasingCurve::InCubic);
    m_motion.start();
}

void ModalOverlay::completeClose() {
    hide();
    Q_EMIT closed();
    // Deletion waits for the event loop, because finish may be running inside a content button's
    // clicked signal.
    deleteLater();
}

void ModalOverlay::setProgress(qreal progress) {
    m_progress = progress;
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_panel->graphicsEffect())) {
        effect->setOpacity(progress);
    }
    layoutPanel();
    update();
}

// heightFor prefers heightForWidth, so word-wrapped content gets its height for the chosen width.
// It never goes below the minimum size hint.
void ModalOverlay::layoutPanel() {
    const QRect area = rect();
    const auto heightFor = [this](int w) {
        const int h = m_panel->hasHeightForWidth() ? m_panel->heightForWidth(w)
                                                   : m_panel->sizeHint().height();
        return std::max(h, m_panel->minimumSizeHint().height());
    };
    if (m_kind == ModalKind::Dialog) {
        // Example: area width 1000 gives 904 clamped to 560, then min(560, 968) = 560. Area width
        // 300 gives 204 clamped up to 280, then min(280, 268) = 268. The height is capped at the
        // area height minus 48.
        const int w = std::min(std::clamp(area.width() - 2 * kDialogSideGap,
                                          metrics::dialogMinWidth, metrics::dialogMaxWidth),
                               area.width() - 2 * metrics::spaceL);
        const int h = std::min(heightFor(w), area.height() - 2 * kDialogVerticalGap);
        m_panel->setGeometry((area.width() - w) / 2, (area.height() - h) / 2, w, h);
        return;
    }
    const int w = std::min(area.width(), metrics::sheetMaxWidth);
    const int h = std::min(heightFor(w), area.height() - metrics::sheetTopGap);
    // A sheet slides down by the hidden share of its height. For a 400-pixel sheet at progress 0.5
    // it sits 200 pixels lower than fully open.
    const int hiddenBy = static_cast<int>((1.0 - m_progress) * h);
    m_panel->setGeometry((area.width() - w) / 2, area.height() - h + hiddenBy, w, h);
}

void ModalOverlay::paintEvent(QPaintEvent*) {
    const UiPalette& c = UiTheme::paletteFor(this);
    QPainter p(this);
    // The scrim's alpha follows progress: at 0.5 it is 0.32 × 0.5 = 0.16.
    p.fillRect(rect(), painting::withOpacity(c.scrim, metrics::scrimOpacity * m_progress));
    if (m_kind == ModalKind::Dialog) {
        p.setOpacity(m_progress);
        // The shadow follows the panel's current geometry and fades with the dialog.
        painting::paintShadow(p, m_panel->geometry(), metrics::radiusModal, c);
    }
}

void ModalOverlay::resizeEvent(QResizeEvent* e) {
    layoutPanel();
    QWidget::resizeEvent(e);
}

void ModalOverlay::mousePressEvent(QMouseEvent* e) {
    // Presses on the panel are accepted there, so this handler sees only presses on the scrim.
    m_pressOnScrim = e->button() == Qt::LeftButton;
    e->accept();
}

void ModalOverlay::mouseReleaseEvent(QMouseEvent* e) {
    // A dismissing click needs a left press on the scrim and a left release outside the panel.
    // exchange clears the flag whatever the outcome.
    const bool click = std::exchange(m_pressOnScrim, false) && e->button() == Qt::LeftButton &&
                       !m_panel->geometry().contains(e->position().toPoint());
    e->accept();
    if (click && m_options.dismissible) {
        finish(QVariant());
    }
}

// Walks the focus chain in the given direction and wraps around until it is back at the start;
// returns null if no widget qualifies. A candidate must be inside the overlay, accept Tab focus,
// be enabled and visible, and have no focus proxy.
QWidget* ModalOverlay::tabStopAfter(QWidget* from, bool next) const {
    QWidget* w = from;
    do {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        const bool candidate = isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) &&
                               w->isEnabled() && w->isVisibleTo(this) && !w->focusProxy();
        if (candidate) {
            return w;
        }
    } while (w != from);
    return nullptr;
}

bool ModalOverlay::focusNextPrevChild(bool next) {
    // Tab and Shift+Tab cycle inside the modal and never reach the screen below it.
    QWidget* start = QApplication::focusWidget();
    if (!start || !isAncestorOf(start)) {
        start = m_panel;
    }
    if (QWidget* w = tabStopAfter(start, next)) {
        w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    }
    // Always true, so Qt never moves focus itself to a widget outside the modal.
    return true;
}

bool ModalOverlay::eventFilter(QObject* watched, QEvent* e) {
    // A layout request from the panel means its content changed size, so the panel is placed
    // again.
    if (watched == m_panel && e->type() == QEvent::LayoutRequest) {
        layoutPanel();
    }
    return QWidget::eventFilter(watched, e);
}

} // namespace tarvelin
