/*
 * Implements the navigator's screen stack, its modal overlays, its notices and its keyboard-focus
 * tracking. Each screen lives in m_screens as an entry that holds a guarded pointer, a raw
 * identity still comparable after deletion, the answer awaited by push() and the focus to restore.
 * Closing or deleting a screen goes through removeEntry, which gives that answer and reveals the
 * new top. restack() keeps the top screen below every open overlay and the notice above them all.
 * An application-wide event filter passes focus and mouse events below the navigator to
 * followKeyboard, and a filter on the enclosing window dismisses modals when it closes.
 */
#include "platform/ui/navigator.h"

#include "platform/base/errors.h"
#include "platform/ui/metrics.h"
#include "platform/ui/notice.h"
#include "platform/ui/pending_answer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>

namespace tarvelin {

Screen::Screen(QWidget* parent)
    : QWidget(parent) {}

Navigator* Screen::navigator() const {
    // Only the direct parent counts; adopt() reparents screens to the navigator, so a Screen
    // nested deeper inside another widget gets nullptr here.
    return qobject_cast<Navigator*>(parentWidget());
}

void Screen::closeScreen(const QVariant& result) {
    if (Navigator* nav = navigator()) {
        nav->closeScreen(this, result);
    }
}

void Screen::goBack() {
    if (Navigator* nav = navigator()) {
        nav->maybeClose(this);
    }
}

QCoro::Task<bool> Screen::mayClose() {
    co_return true;
}

BackButton::BackButton(QWidget* parent)
    : IconButton(QStringLiteral(":/tarvelin/ui/icons/arrow_back.svg"), QStringLiteral("Назад"),
                 parent) {
    // Walks up to the nearest enclosing Screen, so a button deep inside a screen's layouts still
    // reaches it; with no Screen above it the click does nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
            if (auto* screen = qobject_cast<Screen*>(w)) {
                screen->goBack();
                return;
            }
        }
    });
}

Navigator::Navigator(QWidget* parent)
    : QWidget(parent)
    , m_ownTimers(std::make_unique<QtUiTimers>())
    , m_back(new QShortcut(QKeySequence(Qt::Key_Escape), this)) {
    connect(m_back, &QShortcut::activated, this, &Navigator::onBackKey);
    // Installed on the application because FocusIn and mouse presses go to the target widget and
    // are not passed up to ancestors, yet followKeyboard needs them for every descendant.
    qApp->installEventFilter(this);
}

Navigator::~Navigator() {
    // Children outlive this body; their signals must not reach a half-destroyed navigator.
    for (QObject* child : children()) {
        disconnect(child, nullptr, this, nullptr);
    }
    qApp->removeEventFilter(this);
    if (m_watchedWindow) {
        m_watchedWindow->removeEventFilter(this);
    }
    // Cancels the pending expiry, whose callback captures this, before members go away.
    m_noticeExpiry.reset();
    // Wakes every awaiting push() with a null result; an entry made by setRoot has no answer to
    // give.
    for (Entry& entry : m_screens) {
        if (entry.answer) {
            entry.answer->give(QVariant());
        }
    }
}

Navigator* Navigator::of(const QWidget* w) {
    for (; w; w = w->parentWidget()) {
        if (auto* nav = qobject_cast<Navigator*>(const_cast<QWidget*>(w))) {
            return nav;
        }
    }
    return nullptr;
}

qsizetype Navigator::indexOf(const Screen* screen) const {
    for (qsizetype i = 0; i < static_cast<qsizetype>(m_screens.size()); ++i) {
        // Compares the raw identity, not the QPointer, so the destroyed handler still finds the
        // entry after the guard has been cleared.
        if (m_screens[i].identity == screen) {
            return i;
        }
    }
    return -1;
}

Screen* Navigator::topScreen() const {
    return m_screens.empty() ? nullptr : m_screens.back().screen;
}

QList<Screen*> Navigator::screens() const {
    QList<Screen*> list;
    for (const Entry& e : m_screens) {
        if (e.screen) {
            list.append(e.screen);
        }
    }
    return list;
}

void Navigator::adopt(Screen* screen) {
    screen->setParent(this);
    UiTheme::restyleTree(screen);
    // A screen deleted by other code still leaves the stack, and its awaiting push() gets a null
    // result. removeEntry and setRoot disconnect this before their own deleteLater.
    connect(screen, &QObject::destroyed, this, [this, screen] {
        if (const qsizetype index = indexOf(screen); index >= 0) {
            // QWidget announces its destruction before its guards are cleared.
            m_screens[index].screen.clear();
            removeEntry(index, QVariant());
        }
    });
}

// Called before a push covers the top screen, so showTop can restore this focus when that screen
// is on top again.
void Navigator::rememberFocus() {
    if (m_screens.empty() || !m_screens.back().screen) {
        return;
    }
    QWidget* focus = QApplication::focusWidget();
    if (focus && m_screens.back().screen->isAncestorOf(focus)) {
        m_screens.back().focus = focus;
    }
}

void Navigator::setRoot(Screen* screen) {
    // Rejecting a screen that is already present keeps indexOf unambiguous: each screen has at
    // most one entry.
    if (!screen || indexOf(screen) >= 0) {
        throw InvalidArgumentError("Экран уже показан или не задан");
    }
    adopt(screen);
    if (m_screens.empty()) {
        m_screens.push_back({screen, screen, nullptr, {}});
    } else {
        // Replaces only the bottom entry and leaves pushed screens above it. When push() ran
        // before any root was set, the replaced entry still has an awaiter, and it gets null.
        Entry old = std::exchange(m_screens.front(), Entry{screen, screen, nullptr, {}});
        if (old.screen) {
            disconnect(old.screen, &QObject::destroyed, this, nullptr);
            old.screen->hide();
            old.screen->deleteLater();
        }
        if (old.answer) {
            old.answer->give(QVariant());
        }
    }
    // With screens above the root, showTop keeps the new root hidden and only re-raises and
    // refocuses the current top.
    showTop();
    Q_EMIT screensChanged();
}

QCoro::Task<QVariant> Navigator::push(Screen* screen) {
    if (!screen || indexOf(screen) >= 0) {
        throw InvalidArgumentError("Экран уже показан или не задан");
    }
    // Recorded before the new entry is appended, so the focus stored belongs to the screen being
    // covered.
    rememberFocus();
    std::shared_ptr<PendingAnswer> answer = PendingAnswer::create();
    adopt(screen);
    m_screens.push_back({screen, screen, answer, {}});
    showTop();
    Q_EMIT screensChanged();
    // Suspends until removeEntry or the destructor gives this answer.
    co_return co_await answer->wait();
}

QCoro::Task<bool> Navigator::maybePop() {
    // A stack of one holds only the root, which back navigation never closes.
    if (m_screens.size() < 2) {
        co_return false;
    }
    co_return co_await maybeClose(m_screens.back().screen);
}

QCoro::Task<bool> Navigator::maybeClose(Screen* screen) {
    // An index of -1 (not shown) or 0 (the root) refuses. The flag stops a second Escape from
    // starting another mayClose while the first still awaits a dialog.
    if (!screen || indexOf(screen) <= 0 || screen->m_askingToClose) {
        co_return false;
    }
    // mayClose may await a dialog, and the screen or the navigator can be deleted meanwhile, so
    // both are guarded.
    QPointer<Navigator> self(this);
    QPointer<Screen> target(screen);
    screen->m_askingToClose = true;
    bool allowed = false;
    try {
        allowed = co_await screen->mayClose();
    } catch (const std::exception&) {
        allowed = false;
    }
    if (!target) {
        co_return false;
    }
    target->m_askingToClose = false;
    // Checks the stack again because the screen may have been closed or the stack changed during
    // the await.
    if (!self || !allowed || indexOf(target) <= 0) {
        co_return false;
    }
    closeScreen(target, QVariant());
    co_return true;
}

void Navigator::closeScreen(Screen* screen, const QVariant& result) {
    if (const qsizetype index = indexOf(screen); index >= 0) {
        removeEntry(index, result);
    }
}

void Navigator::removeEntry(qsizetype index, const QVariant& result) {
    // Erases before hiding or answering. wasTop: removing index 2 of 3 leaves size 2, so 2 == 2
    // and the new top is shown; removing index 1 of 3 leaves the top unchanged.
    Entry entry = std::move(m_screens[index]);
    m_screens.erase(m_screens.begin() + index);
    const bool wasTop = index == static_cast<qsizetype>(m_screens.size());
    if (entry.screen) {
        disconnect(entry.screen, &QObject::destroyed, this, nullptr);
        entry.screen->hide();
        entry.screen->deleteLater();
    }
    if (entry.answer) {
        entry.answer->give(result);
    }
    if (wasTop) {
        showTop();
    }
    Q_EMIT screensChanged();
}

void Navigator::showTop() {
    // Hides every entry but the last; the i + 1 < size form also stays correct on an empty stack.
    for (std::size_t i = 0; i + 1 < m_screens.size(); ++i) {
        if (m_screens[i].screen) {
            m_screens[i].screen->hide();
        }
    }
    if (m_screens.empty() || !m_screens.back().screen) {
        return;
    }
    Entry& top = m_screens.back();
    top.screen->setGeometry(rect());
    top.screen->show();
    restack();
    // While a modal is open, focus stays inside it, so the screen's focus is not restored.
    if (!modals().isEmpty()) {
        return;
    }
    QWidget* focus = top.focus;
    // The remembered widget may be deleted (its guard is null) or hidden. Falls back to the
    // screen's own last focus widget, then to the screen itself.
    if (!focus || !focus->isVisible()) {
        focus = top.screen->focusWidget();
    }
    if (focus && top.screen->isAncestorOf(focus) && focus->isVisible()) {
        focus->setFocus(Qt::OtherFocusReason);
    } else {
        top.screen->setFocus(Qt::OtherFocusReason);
    }
}

// The order of raise() calls sets the stacking: top screen, then modals in opening order (the last
// one topmost), then the notice over all.
void Navigator::restack() {
    if (!m_screens.empty() && m_screens.back().screen) {
        m_screens.back().screen->raise();
    }
    for (const QPointer<ModalOverlay>& overlay : std::as_const(m_modals)) {
        if (overlay) {
            overlay->raise();
        }
    }
    if (m_notice) {
        m_notice->raise();
    }
}

QCoro::Task<QVariant> Navigator::showDialog(ModalContent* content, ModalOptions options) {
    return showModal(content, ModalKind::Dialog, options);
}

QCoro::Task<QVariant> Navigator::showSheet(ModalContent* content, ModalOptions options) {
    return showModal(content, ModalKind::Sheet, options);
}

QCoro::Task<QVariant> Navigator::showModal(ModalContent* content, ModalKind kind,
                                           ModalOptions options) {
    if (!content) {
        throw InvalidArgumentError("Нет содержимого для окна");
    }
    auto* overlay = new ModalOverlay(this, content, kind, options, m_animated);
    // Keeps the shared answer before opening, because the overlay deletes itself after it closes
    // while the coroutine still awaits.
    std::shared_ptr<PendingAnswer> answer = overlay->pendingAnswer();
    m_modals.append(overlay);
    connect(overlay, &ModalOverlay::closed, this,
            [this, overlay] { m_modals.removeAll(QPointer<ModalOverlay>(overlay)); });
    overlay->open();
    restack();
    co_return co_await answer->wait();
}

QList<ModalOverlay*> Navigator::modals() const {
    QList<ModalOverlay*> open;
    for (const QPointer<ModalOverlay>& overlay : m_modals) {
        // Overlays that are closing are left out, so Escape and dismissModals never finish one
        // twice.
        if (overlay && !overlay->isClosing()) {
            open.append(overlay);
        }
    }
    return open;
}

void Navigator::dismissModals() {
    const QList<ModalOverlay*> open = modals();
    // Topmost first, in reverse of opening order.
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        (*it)->finish(QVariant());
    }
}

void Navigator::onBackKey() {
    const QList<ModalOverlay*> open = modals();
    if (!open.isEmpty()) {
        // Escape reaches only the topmost open modal; a modal that is not dismissible swallows the
        // key, so no screen is popped behind it.
        if (open.last()->isDismissible()) {
            open.last()->finish(QVariant());
        }
        return;
    }
    // Started and not awaited; the returned task is dropped.
    maybePop();
}

void Navigator::followKeyboard(QWidget* w, QEvent* e) {
    if (e->type() == QEvent::MouseButtonPress) {
        // The mouse has taken over: focus rings show again after the next Tab.
        if (QWidget* window = w->window(); window->testAttribute(Qt::WA_KeyboardFocusChange)) {
            window->setAttribute(Qt::WA_KeyboardFocusChange, false);
            if (QWidget* focus = window->focusWidget()) {
                focus->update();
            }
        }
        return;
    }
    // Apart from mouse presses, only FocusIn events are sent here, so the cast is valid.
    const auto reason = static_cast<QFocusEvent*>(e)->reason();
    if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason) {
        return;
    }
    // Tab keeps a scroll area's own children in view; focus that enters one from outside it
    // (from a side panel, a bottom bar, or around the end of the window) is revealed here.
    for (QWidget* p = w->parentWidget(); p && p != this; p = p->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(p)) {
            area->ensureWidgetVisible(w, metrics::spaceL, metrics::spaceL);
        }
    }
}

void Navigator::showNotice(const QString& text, std::chrono::milliseconds duration) {
    hideNotice();
    auto* bar = new NoticeBar(text, m_animated, this);
    m_notice = bar;
    placeNotice();
    bar->appear();
    // Hides only if this bar is still the one shown.
    m_noticeExpiry = timers().schedule(duration, [this, bar] {
        if (m_notice == bar) {
            hideNotice();
        }
    });
}

void Navigator::hideNotice() {
    m_noticeExpiry.reset();
    // Clears m_notice before leave(), so currentNotice() is already empty while the old bar
    // animates out.
    if (NoticeBar* bar = std::exchange(m_notice, nullptr)) {
        bar->leave();
    }
}

QString Navigator::currentNotice() const {
    return m_notice ? m_notice->text() : QString();
}

NoticeBar* Navigator::noticeBar() const {
    return m_notice;
}

void Navigator::placeNotice() {
    if (m_notice) {
        m_notice->setGeometry(m_notice->placeIn(size()));
    }
}

void Navigator::setTimers(UiTimers* timers) {
    m_timers = timers;
}

void Navigator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), UiTheme::paletteFor(this).background);
}

// Only the top screen is resized; a hidden screen gets its geometry from showTop when it is
// revealed.
void Navigator::resizeEvent(QResizeEvent* e) {
    if (!m_screens.empty() && m_screens.back().screen) {
        m_screens.back().screen->setGeometry(rect());
    }
    for (const QPointer<ModalOverlay>& overlay : std::as_const(m_modals)) {
        if (overlay) {
            overlay->setGeometry(rect());
        }
    }
    placeNotice();
    QWidget::resizeEvent(e);
}

void Navigator::showEvent(QShowEvent* e) {
    // A top-level navigator gets closeEvent itself. Otherwise it watches its window, checked again
    // on each show because it may have been reparented.
    QWidget* window = isWindow() ? nullptr : this->window();
    if (window != m_watchedWindow) {
        if (m_watchedWindow) {
            m_watchedWindow->removeEventFilter(this);
        }
        m_watchedWindow = window;
        if (window) {
            window->installEventFilter(this);
        }
    }
    QWidget::showEvent(e);
}

void Navigator::closeEvent(QCloseEvent* e) {
    dismissModals();
    QWidget::closeEvent(e);
}

bool Navigator::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_watchedWindow && e->type() == QEvent::Close) {
        dismissModals();
    }
    if (e->type() == QEvent::FocusIn || e->type() == QEvent::MouseButtonPress) {
        // Limited to widgets below this navigator; the base result is returned, so no event is
        // consumed.
        if (auto* w = qobject_cast<QWidget*>(watched); w && isAncestorOf(w)) {
            followKeyboard(w, e);
        }
    }
    return QWidget::eventFilter(watched, e);
}

std::unique_ptr<ScheduledCall> ScreenTimers::schedule(std::chrono::milliseconds delay,
                                                      std::function<void()> call) {
    // Resolved at each call, so a screen pushed later uses the navigator's timers (those set by
    // setTimers, such as test timers) and not the real ones.
    if (Navigator* nav = Navigator::of(m_screen)) {
        return nav->timers().schedule(delay, std::move(call));
    }
    return m_own.schedule(delay, std::move(call));
}

} // namespace tarvelin
