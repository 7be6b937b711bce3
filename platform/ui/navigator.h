#pragma once

#include "platform/ui/button.h"
#include "platform/ui/modal.h"
#include "platform/ui/ui_timers.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <chrono>
#include <memory>

class QShortcut;

namespace tarvelin {

class Navigator;
class NoticeBar;
class PendingAnswer;

// A page shown by a Navigator. A screen closes itself with closeScreen(result); back navigation
// (Escape, a BackButton, Navigator::maybePop) first asks mayClose() and closes it with no result
// when the answer is yes.
class Screen : public QWidget {
    Q_OBJECT
public:
    explicit Screen(QWidget* parent = nullptr);

    // The navigator showing this screen; nullptr before it is pushed.
    Navigator* navigator() const;

    // Closes this screen: whoever awaits its push gets result (null: no result) after this call
    // has returned. The navigator deletes the screen later. Does nothing when not shown.
    void closeScreen(const QVariant& result = {});

    // Back navigation for this screen, started and not awaited (for a slot or a button).
    void goBack();

    // Asked before back navigation closes this screen. The default allows it; a screen that
    // must ask the user awaits a dialog here. A failure counts as no.
    virtual QCoro::Task<bool> mayClose();

private:
    friend class Navigator;
    bool m_askingToClose = false;
};

// An icon button with a back arrow and the tooltip "Назад" that starts back navigation of the
// screen it is on.
class BackButton : public IconButton {
    Q_OBJECT
public:
    explicit BackButton(QWidget* parent = nullptr);
};

// Hosts a window's stack of screens, its modal dialogs and sheets, and its short notices.
//
// - Screens: the top screen fills the navigator; the others stay alive (with their state) but
//   hidden. push() takes ownership of a screen and returns its result when it closes; the
//   navigator deletes closed screens (deleteLater). The bottom screen (setRoot) is not closed by
//   back navigation.
// - Modals: showDialog()/showSheet() put a scrim over everything and show the content in a
//   centred card or a bottom sheet, and return the answer, or a null QVariant when dismissed by
//   Escape, a click on the scrim or the window closing. They never run a nested event loop.
// - Notices: showNotice() shows a text at the bottom for a duration; a new notice replaces the
//   one shown. Durations run on timers() so tests can move time.
// - Keyboard focus: a widget below the navigator that Tab or Shift+Tab focuses is scrolled into
//   view in every scroll area around it; a mouse press hides the focus rings until the next Tab.
//
// Every answer (screen result, modal answer) arrives asynchronously, after the code that gave
// it has returned. When the navigator is destroyed, everything still awaited gets a null QVariant.
class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    // The navigator w is shown in (w itself or its nearest ancestor); nullptr when none.
    static Navigator* of(const QWidget* w);

    // Makes screen the bottom of the stack, replacing (and deleting) the previous bottom screen.
    void setRoot(Screen* screen);
    // Shows screen on top and returns its result when it closes.
    QCoro::Task<QVariant> push(Screen* screen);
    // Back navigation of the top screen; false when it is the bottom screen or refuses.
    QCoro::Task<bool> maybePop();
    // Back navigation of screen; false when it is the bottom screen, not shown or refuses.
    QCoro::Task<bool> maybeClose(Screen* screen);

    Screen* topScreen() const;
    int depth() const { return static_cast<int>(m_screens.size()); }
    QList<Screen*> screens() const;

    // Shows content (the navigator takes ownership) and returns its answer.
    QCoro::Task<QVariant> showDialog(ModalContent* content, ModalOptions options = {});
    QCoro::Task<QVariant> showSheet(ModalContent* content, ModalOptions options = {});
    // Open modals, the topmost last (modals that are closing are not counted).
    QList<ModalOverlay*> modals() const;
    // Dismisses every open modal (each answers none), as closing the window does.
    void dismissModals();

    void showNotice(const QString& text, std::chrono::milliseconds duration);
    void hideNotice();
    // The text of the notice shown, empty when none.
    QString currentNotice() const;
    NoticeBar* noticeBar() const;

    // The time source of notice durations; nullptr restores real timers. Not owned.
    void setTimers(UiTimers* timers);
    UiTimers& timers() const { return m_timers ? *m_timers : *m_ownTimers; }

    // Modals and notices fade and slide when animated (the default); tests and screenshots turn
    // this off so that everything appears and goes at once.
    void setAnimated(bool animated) { m_animated = animated; }
    bool isAnimated() const { return m_animated; }

Q_SIGNALS:
    void screensChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QPointer<Screen> screen;
        Screen* identity; // compared after the screen is gone
        std::shared_ptr<PendingAnswer> answer;
        QPointer<QWidget> focus; // focus to restore when the screen is on top again
    };

    friend class Screen;
    void closeScreen(Screen* screen, const QVariant& result);
    void removeEntry(qsizetype index, const QVariant& result);
    qsizetype indexOf(const Screen* screen) const;
    void adopt(Screen* screen);
    void rememberFocus();
    void showTop();
    void restack();
    QCoro::Task<QVariant> showModal(ModalContent* content, ModalKind kind, ModalOptions options);
    void onBackKey();
    void placeNotice();
    // Focus arriving by Tab (FocusIn) or a mouse press (MouseButtonPress) at w, below this.
    void followKeyboard(QWidget* w, QEvent* e);

    std::vector<Entry> m_screens;
    QList<QPointer<ModalOverlay>> m_modals;
    QPointer<NoticeBar> m_notice;
    std::unique_ptr<ScheduledCall> m_noticeExpiry;
    std::unique_ptr<UiTimers> m_ownTimers;
    UiTimers* m_timers = nullptr;
    QPointer<QWidget> m_watchedWindow;
    QShortcut* m_back;
    bool m_animated = true;
};

// The timers of the navigator a screen is shown in, found at each call; real timers while the
// screen is not shown in one. Screens hand these to their widget-free state.
class ScreenTimers final : public UiTimers {
public:
    explicit ScreenTimers(const QWidget* screen)
        : m_screen(screen) {}

    std::unique_ptr<ScheduledCall> schedule(std::chrono::milliseconds delay,
                                            std::function<void()> call) override;

private:
    QPointer<const QWidget> m_screen;
    QtUiTimers m_own;
};

} // namespace tarvelin
