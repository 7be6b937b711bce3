#pragma once

// A complete App for screen tests: an engine over a temporary folder with a manual clock,
// started, and TarvelinApp shown in a window, without animations and with notice timers that
// move only when the test says so. Helpers act the way a user does: clicks arrive through the
// window at the widget's place, text is typed key by key.

#include "app/app.h"
#include "app/app_engine.h"
#include "app/core/services/app_controller.h"
#include "app/features/game/widgets/chess_board_widget.h"
#include "app/features/home/root_screen.h"
#include "platform/base/clock.h"
#include "platform/ui/modal.h"
#include "platform/ui/navigator.h"
#include "platform/ui/segmented_choice.h"
#include "platform/ui/text_field.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/ui_timers.h"
#include "support/await.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <memory>
#include <optional>

namespace tarvelin::test {

// A finished game for the history.
inline GameRecord sampleRecord(const QString& id, const QString& result, qint64 finishedMs) {
    GameRecord r;
    r.id = id;
    r.opponentName = QStringLiteral("Соперник");
    r.result = result;
    r.reason = QStringLiteral("Мат");
    r.mode = {QStringLiteral("blitz_3_2"), QStringLiteral("Блиц 3+2"), 180, 2,
              QStringLiteral("Самый удобный")};
    r.startedAt = DateTime::fromMillisSinceEpoch(finishedMs - 300'000);
    r.finishedAt = DateTime::fromMillisSinceEpoch(finishedMs);
    r.moves = {QStringLiteral("e4"), QStringLiteral("e5")};
    r.positions = std::make_shared<const std::vector<Json>>(3, Json::object());
    return r;
}

class AppFixture {
public:
    explicit AppFixture(QSize size = {1280, 860}) {
        engine = std::make_unique<AppEngine>(dir.path(), clock);
        await(engine->start());
        app = std::make_unique<TarvelinApp>(engine->controller(), &engine->nearbyTransport());
        app->navigator()->setAnimated(false);
        app->navigator()->setTimers(&timers);
        app->resize(size);
        app->show();
        // Activation goes through the window system's queue, where the deactivation of an
        // earlier test's window may still wait: wait for this window's turn.
        app->activateWindow();
        if (!QTest::qWaitForWindowActive(app->windowHandle())) {
            qWarning("the app window did not become active");
        }
        deliverPosted();
    }

    // Screens still open answer when the window goes; their awaiting code runs before the
    // engine goes.
    ~AppFixture() {
        app.reset();
        deliverPosted();
    }

    AppController& controller() const { return engine->controller(); }
    Navigator& nav() const { return *app->navigator(); }

    void createProfile(const QString& name = QStringLiteral("Морвика")) {
        await(controller().createOrRenameProfile(name));
        deliverPosted();
    }

    // No server address: an online lobby the test opens sends nothing anywhere.
    void forgetServer() {
        AppSettings settings = controller().settings();
        settings.serverUrl.clear();
        await(controller().updateSettings(settings));
        deliverPosted();
    }

    void addRecord(const GameRecord& record) {
        await(controller().addRecord(record));
        deliverPosted();
    }

    RootScreen* root() const {
        const QList<Screen*> screens = nav().screens();
        return screens.isEmpty() ? nullptr : qobject_cast<RootScreen*>(screens.front());
    }

    void resize(QSize size) {
        app->resize(size);
        deliverPosted();
    }

    // The content of the topmost open modal, or null.
    template <typename T = ModalContent> T* modal() const {
        const QList<ModalOverlay*> open = nav().modals();
        return open.isEmpty() ? nullptr : qobject_cast<T*>(open.last()->content());
    }

    QTemporaryDir dir;
    ManualClock clock;
    ManualUiTimers timers;
    std::unique_ptr<AppEngine> engine;
    std::unique_ptr<TarvelinApp> app;
};

// Makes window the active window again. Building some platform widgets briefly shows a part
// of them as a window of its own (before it joins its parent), which takes the activation away.
inline void ensureActive(QWidget* window) {
    if (QGuiApplication::focusWindow() != window->windowHandle()) {
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window->windowHandle())) {
            qWarning("the window did not become active again");
        }
    }
}

// Sends a key press to whatever has keyboard focus in the app's window.
inline void pressKey(const AppFixture& f, Qt::Key key) {
    ensureActive(f.app.get());
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : f.app.get(), key);
    deliverPosted();
}

// Scrolls w into view when it lies in a scroll area, then clicks it at a point (its centre by
// default) through the window, and lets the answers that follow arrive.
inline void click(QWidget* w, std::optional<QPoint> at = std::nullopt) {
    const QPoint local = at.value_or(w->rect().center());
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(p)) {
            const QPoint inArea = w->mapTo(area->widget(), local);
            area->ensureVisible(inArea.x(), inArea.y(), 8, 8);
        }
    }
    QWidget* window = w->window();
    ensureActive(window);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, w->mapTo(window, local));
    deliverPosted();
    ensureActive(window);
}

// Replaces a field's text the way a user does: select all, delete, type.
// Picks the segment labelled `label` of the segmented choice `name` in `within` by a click.
inline void chooseSegment(QWidget* within, const char* name, const QString& label) {
    auto* choice = within->findChild<SegmentedChoice*>(QString::fromLatin1(name));
    QVERIFY(choice);
    for (int i = 0; i < choice->count(); ++i) {
        if (choice->labelAt(i) == label)
            click(choice, choice->segmentRect(i).center());
    }
    QCOMPARE(choice->labelAt(choice->selectedIndex()), label);
}

inline void retype(TextField* field, const QString& text) {
    QLineEdit* edit = field->lineEdit();
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    typeText(edit, text);
}

// The texts of the labels under root that are visible, in widget order.
inline QStringList visibleTexts(const QWidget* root) {
    QStringList texts;
    const QList<QLabel*> labels = root->findChildren<QLabel*>();
    for (const QLabel* label : labels) {
        if (label->isVisibleTo(root->window()) && !label->text().isEmpty()) {
            texts.append(label->text());
        }
    }
    return texts;
}

// The board square of a name: "a8" is 0, "h1" is 63.
inline int squareNamed(const char* name) {
    return (7 - (name[1] - '1')) * 8 + (name[0] - 'a');
}

// Drags the piece on `from` to `to` the way a user does: a press, a few moves and a release,
// through the board's window.
inline void dragPiece(ChessBoardWidget* board, const char* from, const char* to) {
    QWidget* window = board->window();
    ensureActive(window);
    const auto at = [board](const char* name) {
        return board->mapTo(board->window(),
                            board->squareRect(squareNamed(name)).center().toPoint());
    };
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, at(from));
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(window->windowHandle(), at(from) + (at(to) - at(from)) * step / 4);
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, at(to));
    deliverPosted();
}

// The result sheet of a finished game, or null while none is open.
inline DialogContent* resultSheet(const AppFixture& f) {
    auto* sheet = f.modal<DialogContent>();
    return sheet && sheet->objectName() == QStringLiteral("resultSheet") ? sheet : nullptr;
}

} // namespace tarvelin::test
