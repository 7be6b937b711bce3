/*
 * Checks modal dialogs and bottom sheets that a Navigator shows over one screen holding a line
 * edit. Each test opens a modal through showDialog or showSheet, records the coroutine's answer in
 * a slot, then drives the overlay with clicks and keys and checks both the answer and the
 * navigator's list of modals. Answers are expected only after deliverPosted has run, so tests call
 * it before reading a slot. init builds a fresh 720×640 navigator for every test and cleanup
 * destroys it and then flushes posted events, so no overlay carries over to the next row.
 */
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "ui_test_support.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace tarvelin;
using test::buttonWithText;
using test::deliverPosted;
using test::makeSlot;
using test::record;

// Registers ModalKind with the meta-type system so it can be a QTest data column read back with
// QFETCH.
Q_DECLARE_METATYPE(tarvelin::ModalKind)

namespace {

// The screen under every modal. Its line edit is where the focus must return after a modal closes,
// and it is the spot the overlay must cover in the hit test.
class PlainScreen : public Screen {
public:
    PlainScreen() {
        auto* layout = new QVBoxLayout(this);
        field = new QLineEdit;
        layout->addWidget(field);
        // The stretch keeps the field at its natural height at the top of the screen.
        layout->addStretch(1);
    }
    // Public so tests can set and check the focus on it directly.
    QLineEdit* field;
};

// The connection sheet of the home screen, in small: two stacked actions.
DialogContent* makeChoice() {
    // The third argument of each action is the value the modal answers when that button is
    // clicked, here "nearby" or "online", as chosenAnswerIsReturned checks.
    auto* content = new DialogContent(QStringLiteral("Как играть Блиц 3+2?"));
    content->addAction(QStringLiteral("Bluetooth — без интернета"), ButtonKind::Filled,
                       QStringLiteral("nearby"));
    content->addAction(QStringLiteral("По точному нику через интернет"), ButtonKind::Outlined,
                       QStringLiteral("online"));
    // The dismiss button ends the modal with an invalid QVariant, the same answer as Escape, a
    // scrim click or closing the window.
    content->addDismissButton(QStringLiteral("Отмена"));
    content->setActionsStacked(true);
    return content;
}

} // namespace

// Each private slot is a QTest test function, and each slot ending in _data supplies the rows for
// the slot of the same name.
class TestModal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void chosenAnswerIsReturned_data();
    void chosenAnswerIsReturned();
    void dismissedModalAnswersNone_data();
    void dismissedModalAnswersNone();
    void nonDismissibleModalIgnoresEscapeAndScrim_data();
    void nonDismissibleModalIgnoresEscapeAndScrim();
    void clickInsidePanelDoesNotDismiss();
    void onlyTheFirstAnswerCounts();
    void escapeDismissesOnlyTheTopModal();
    void sheetSitsOnTheBottomEdge();
    void initialFocusAndTabStayInside();
    void firstControlTakesTheFocus_data();
    void firstControlTakesTheFocus();
    void modalBlocksTheScreenBelow();
    void animatedModalAnswersBeforeItHasGone();
    void typedAnswers_data();
    void typedAnswers();

private:
    // Picks showDialog or showSheet by kind, so each data-driven test runs once for every
    // ModalKind.
    QCoro::Task<QVariant> show(ModalKind kind, ModalContent* content, ModalOptions options = {});

    // Held here so cleanup can destroy the navigator, together with its overlays, before the next
    // test starts.
    std::unique_ptr<Navigator> m_nav;
    // Not deleted by this class: cleanup only resets m_nav.
    PlainScreen* m_screen = nullptr;
};

void TestModal::init() {
    m_screen = new PlainScreen;
    m_nav = test::shownNavigator(m_screen, {720, 640});
    // Focus checks read QApplication::focusWidget, which only follows the focus once the window is
    // active.
    QVERIFY(QTest::qWaitForWindowActive(m_nav.get()));
}

void TestModal::cleanup() {
    // The navigator goes first, then deliverPosted handles the events its teardown posted, before
    // the next init runs.
    m_nav.reset();
    deliverPosted();
}

QCoro::Task<QVariant> TestModal::show(ModalKind kind, ModalContent* content, ModalOptions options) {
    return kind == ModalKind::Dialog ? m_nav->showDialog(content, options)
                                     : m_nav->showSheet(content, options);
}

// Two rows per kind. For example, "sheet, second" clicks the outlined action and expects
// QVariant("online").
void TestModal::chosenAnswerIsReturned_data() {
    QTest::addColumn<ModalKind>("kind");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QVariant>("expected");
    for (ModalKind kind : {ModalKind::Dialog, ModalKind::Sheet}) {
        const char* name = kind == ModalKind::Dialog ? "dialog" : "sheet";
        QTest::addRow("%s, first", name)
            << kind << QStringLiteral("Bluetooth — без интернета") << QVariant(u"nearby"_qs);
        QTest::addRow("%s, second", name)
            << kind << QStringLiteral("По точному нику через интернет") << QVariant(u"online"_qs);
    }
}

void TestModal::chosenAnswerIsReturned() {
    QFETCH(ModalKind, kind);
    QFETCH(QString, button);
    QFETCH(QVariant, expected);
    // The slot starts empty. record fills it when the task completes, so an empty slot means no
    // answer yet.
    auto slot = makeSlot<QVariant>();
    record(show(kind, makeChoice()), slot);
    // The overlay is listed at once, before any event is delivered.
    QCOMPARE(m_nav->modals().size(), 1);
    // QPointer so the last check can see that the overlay was deleted.
    QPointer<ModalOverlay> overlay = m_nav->modals().first();
    QVERIFY(overlay->isVisible());

    QTest::mouseClick(buttonWithText(overlay, button), Qt::LeftButton);
    // The modal has already left modals(), but its answer is posted, so it must not have been
    // delivered inside the click.
    QVERIFY2(!slot->has_value(), "the answer must arrive after the click has been handled");
    QVERIFY(m_nav->modals().isEmpty());
    deliverPosted();
    QCOMPARE(slot->value_or(QVariant()), expected);
    // By the time the posted events are delivered, the overlay has been deleted.
    QVERIFY(!overlay);
}

void TestModal::dismissedModalAnswersNone_data() {
    QTest::addColumn<ModalKind>("kind");
    QTest::addColumn<QString>("way");
    for (ModalKind kind : {ModalKind::Dialog, ModalKind::Sheet}) {
        const char* name = kind == ModalKind::Dialog ? "dialog" : "sheet";
        // Four ways times two kinds gives eight rows.
        for (const char* way : {"escape", "scrim click", "window closed", "cancel button"}) {
            QTest::addRow("%s, %s", name, way) << kind << QString::fromLatin1(way);
        }
    }
}

void TestModal::dismissedModalAnswersNone() {
    QFETCH(ModalKind, kind);
    QFETCH(QString, way);
    auto slot = makeSlot<QVariant>();
    record(show(kind, makeChoice()), slot);
    ModalOverlay* overlay = m_nav->modals().first();

    if (way == "escape") {
        // Escape goes to whichever widget holds the focus, which the modal is expected to own.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    } else if (way == "scrim click") {
        // A point near the top-left corner of the overlay, meant to land on the scrim outside the
        // panel.
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(10, 10));
    } else if (way == "window closed") {
        // close() must return true: an open modal does not block closing the window, it answers
        // none instead.
        QVERIFY(m_nav->close());
    } else {
        QTest::mouseClick(buttonWithText(overlay, QStringLiteral("Отмена")), Qt::LeftButton);
    }
    deliverPosted();
    QVERIFY(slot->has_value());
    // A dismissal fills the slot with an invalid QVariant, which is different from leaving the
    // slot empty.
    QVERIFY(!(*slot)->isValid());
    QVERIFY(m_nav->modals().isEmpty());
    // Dismissing a modal leaves the screen beneath it on top.
    QCOMPARE(m_nav->topScreen(), m_screen);
}

void TestModal::nonDismissibleModalIgnoresEscapeAndScrim_data() {
    QTest::addColumn<ModalKind>("kind");
    QTest::newRow("dialog") << ModalKind::Dialog;
    QTest::newRow("sheet") << ModalKind::Sheet;
}

void TestModal::nonDismissibleModalIgnoresEscapeAndScrim() {
    QFETCH(ModalKind, kind);
    auto slot = makeSlot<QVariant>();
    // With dismissible false, Escape and scrim clicks are ignored, but the action buttons still
    // answer.
    record(show(kind, makeChoice(), {.dismissible = false}), slot);
    ModalOverlay* overlay = m_nav->modals().first();

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(10, 10));
    deliverPosted();
    QVERIFY(!slot->has_value());
    QCOMPARE(m_nav->modals().size(), 1);
    // Nor did the Escape reach back navigation: the navigator's depth is still 1.
    QCOMPARE(m_nav->depth(), 1);

    QTest::mouseClick(buttonWithText(overlay, QStringLiteral("По точному нику через интернет")),
                      Qt::LeftButton);
    deliverPosted();
    QCOMPARE(slot->value_or(QVariant()), QVariant(u"online"_qs));
}

void TestModal::clickInsidePanelDoesNotDismiss() {
    auto slot = makeSlot<QVariant>();
    record(m_nav->showDialog(makeChoice()), slot);
    ModalOverlay* overlay = m_nav->modals().first();
    const QRect panel = overlay->panelGeometry();
    // Two clicks at one point just inside the panel's top-left corner. The first goes to the child
    // widget found there, the second to the overlay itself at that position. Neither may dismiss
    // the modal.
    QTest::mouseClick(overlay->childAt(panel.topLeft() + QPoint(30, 4)), Qt::LeftButton);
    QTest::mouseClick(overlay, Qt::LeftButton, {}, panel.topLeft() + QPoint(30, 4));
    deliverPosted();
    QVERIFY(!slot->has_value());
    QCOMPARE(m_nav->modals().size(), 1);
}

void TestModal::onlyTheFirstAnswerCounts() {
    auto* content = new DialogContent(QStringLiteral("Вопрос"));
    auto slot = makeSlot<QVariant>();
    record(m_nav->showDialog(content), slot);
    // Only the first answer counts. The later answer(2) and dismiss() are ignored, so the slot
    // holds QVariant(1).
    content->answer(1);
    content->answer(2);
    content->dismiss();
    deliverPosted();
    QCOMPARE(slot->value_or(QVariant()), QVariant(1));
}

void TestModal::escapeDismissesOnlyTheTopModal() {
    auto lower = makeSlot<QVariant>();
    auto upper = makeSlot<QVariant>();
    // The sheet opens first and the dialog is stacked above it.
    record(m_nav->showSheet(makeChoice()), lower);
    record(m_nav->showDialog(makeChoice()), upper);
    QCOMPARE(m_nav->modals().size(), 2);
    // Escape goes to the focused widget, which must be inside the upper dialog, so only the dialog
    // closes.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    deliverPosted();
    QVERIFY(upper->has_value());
    QVERIFY(!lower->has_value());
    QCOMPARE(m_nav->modals().size(), 1);
    QCOMPARE(m_nav->modals().first()->kind(), ModalKind::Sheet);
}

void TestModal::sheetSitsOnTheBottomEdge() {
    record(m_nav->showSheet(makeChoice()), makeSlot<QVariant>());
    ModalOverlay* overlay = m_nav->modals().first();
    const QRect panel = overlay->panelGeometry();
    // The overlay covers the whole navigator. Only the panel inside it is placed at the bottom.
    QCOMPARE(overlay->geometry(), m_nav->rect());
    // The panel's bottom edge is the navigator's, it is centred horizontally, and it is less than
    // half the window's height.
    QCOMPARE(panel.bottom(), m_nav->rect().bottom());
    QCOMPARE(panel.center().x(), m_nav->rect().center().x());
    QVERIFY(panel.height() < m_nav->height() / 2);

    // After a resize to 400×500 the panel follows. Its bottom row is 499, because QRect::bottom is
    // height − 1, and it spans the full 400 px width.
    m_nav->resize(400, 500);
    const QRect resized = m_nav->modals().first()->panelGeometry();
    QCOMPARE(resized.bottom(), 499);
    QCOMPARE(resized.width(), 400);
}

void TestModal::initialFocusAndTabStayInside() {
    auto* content = new DialogContent(QStringLiteral("Изменить ник"));
    auto* field = new TextField(QStringLiteral("Ник"));
    content->body()->addWidget(field);
    content->addDismissButton(QStringLiteral("Отмена"));
    content->addAction(QStringLiteral("Сохранить"), ButtonKind::Text, 1);
    // The initial focus is the TextField, so its inner line edit gets the focus when the dialog is
    // shown.
    content->setInitialFocus(field);
    // The focus is put on the screen below first, so the final check proves it is given back
    // there.
    m_screen->field->setFocus();
    record(m_nav->showDialog(content), makeSlot<QVariant>());
    ModalOverlay* overlay = m_nav->modals().first();

    QCOMPARE(QApplication::focusWidget(), field->lineEdit());
    QList<QWidget*> visited;
    // Six Tab presses cycle through the dialog's controls. Every stop must lie inside the overlay,
    // and exactly three distinct widgets are expected: the field's editor and the two buttons.
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        QVERIFY2(focus && overlay->isAncestorOf(focus), "Tab left the dialog");
        if (!visited.contains(focus)) {
            visited.append(focus);
        }
    }
    QCOMPARE(visited.size(), 3);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    deliverPosted();
    // Escape dismisses the dialog, and the focus returns to the widget that held it before the
    // dialog opened.
    QCOMPARE(QApplication::focusWidget(), m_screen->field);
}

void TestModal::firstControlTakesTheFocus_data() {
    QTest::addColumn<ModalKind>("kind");
    QTest::addColumn<bool>("firstEnabled");
    QTest::addColumn<QString>("focused");
    QTest::newRow("dialog") << ModalKind::Dialog << true << u"Bluetooth — без интернета"_qs;
    QTest::newRow("sheet") << ModalKind::Sheet << true << u"Bluetooth — без интернета"_qs;
    // Disabling the first action makes the focus skip to the second, outlined one.
    QTest::newRow("first control off")
        << ModalKind::Sheet << false << u"По точному нику через интернет"_qs;
}

// Without an initial focus the first control Tab would reach has the focus, so that Return acts
// at once; nothing below the modal keeps it.
void TestModal::firstControlTakesTheFocus() {
    QFETCH(ModalKind, kind);
    QFETCH(bool, firstEnabled);
    QFETCH(QString, focused);
    DialogContent* content = makeChoice();
    // The button is found inside the content before it is shown, so its enabled state is set ahead
    // of the focus choice.
    buttonWithText(content, QStringLiteral("Bluetooth — без интернета"))->setEnabled(firstEnabled);
    m_screen->field->setFocus();
    record(show(kind, content), makeSlot<QVariant>());
    // qobject_cast yields null if the focus is not on a button, which the QVERIFY below catches.
    auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    QVERIFY(button);
    QCOMPARE(button->text(), focused);
}

void TestModal::modalBlocksTheScreenBelow() {
    record(m_nav->showDialog(makeChoice()), makeSlot<QVariant>());
    // The field's centre, mapped into navigator coordinates for childAt.
    const QPoint fieldCenter =
        m_screen->field->mapTo(m_nav.get(), m_screen->field->rect().center());
    QWidget* hit = m_nav->childAt(fieldCenter);
    QVERIFY(hit);
    QVERIFY(hit != m_screen->field);
    // The topmost widget at the field's centre is the overlay or one of its descendants, so clicks
    // there cannot reach the screen.
    QVERIFY(m_nav->modals().first() == hit || m_nav->modals().first()->isAncestorOf(hit));
}

void TestModal::animatedModalAnswersBeforeItHasGone() {
    m_nav->setAnimated(true);
    auto slot = makeSlot<QVariant>();
    record(m_nav->showSheet(makeChoice()), slot);
    QPointer<ModalOverlay> overlay = m_nav->modals().first();
    QTest::mouseClick(buttonWithText(overlay, QStringLiteral("Bluetooth — без интернета")),
                      Qt::LeftButton);
    deliverPosted();
    // The answer arrives after the posted events even though the sheet is still sliding away.
    QCOMPARE(slot->value_or(QVariant()), QVariant(u"nearby"_qs));
    // The modal leaves the modal list at once, before its animation ends.
    QVERIFY(m_nav->modals().isEmpty());
    QVERIFY2(overlay, "the sheet slides away after answering");
    // While it leaves, the overlay lets mouse events pass through to what lies beneath it.
    QVERIFY(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    // qWaitFor spins the event loop, up to its default five seconds, until the overlay is deleted
    // at the end of its animation.
    QVERIFY(QTest::qWaitFor([&] { return overlay.isNull(); }));
}

void TestModal::typedAnswers_data() {
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<bool>("hasBool");
    QTest::newRow("bool true") << QVariant(true) << true;
    QTest::newRow("bool false") << QVariant(false) << true;
    // answerAs<bool> gives a value only for a QVariant that holds a bool. The int 1 and the text
    // "true" give nullopt, even though toBool would convert them.
    QTest::newRow("none") << QVariant() << false;
    QTest::newRow("int is not bool") << QVariant(1) << false;
    QTest::newRow("text is not bool") << QVariant(u"true"_qs) << false;
}

void TestModal::typedAnswers() {
    QFETCH(QVariant, answer);
    QFETCH(bool, hasBool);
    const std::optional<bool> typed = answerAs<bool>(answer);
    QCOMPARE(typed.has_value(), hasBool);
    if (hasBool) {
        QCOMPARE(*typed, answer.toBool());
    }
}

// QTEST_MAIN creates the application object and runs every private slot in order.
QTEST_MAIN(TestModal)
#include "test_modal.moc"
