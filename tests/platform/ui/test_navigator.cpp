/*
 * Checks the Navigator's stack of screens. push returns a coroutine that yields the value the
 * screen closes with. Back navigation asks the top screen's mayClose before it removes the screen.
 * Results are posted rather than delivered inside the call that closes. Each test starts from a
 * 480×640 navigator with one ProbeScreen as root, and reads pushed screens' results from slots
 * after deliverPosted. ProbeScreen answers mayClose with a fixed value and counts the calls, while
 * ConfirmingScreen awaits a dialog on the same navigator, so screen flows and modal flows meet in
 * one test.
 */
#include "platform/ui/navigator.h"
#include "ui_test_support.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace tarvelin;
using test::buttonWithText;
using test::deliverPosted;
using test::makeSlot;
using test::record;

namespace {

// A screen whose back navigation answer the test sets.
class ProbeScreen : public Screen {
public:
    // allowClose is what mayClose will answer. The default, true, lets back navigation pop the
    // screen.
    explicit ProbeScreen(bool allowClose = true)
        : m_allow(allowClose) {
        auto* layout = new QVBoxLayout(this);
        m_back = new BackButton;
        m_field = new QLineEdit;
        layout->addWidget(m_back);
        layout->addWidget(m_field);
    }
    // Counts each call and answers without suspending. Tests read the count to see that a trigger
    // asks exactly once and that the root is never asked.
    QCoro::Task<bool> mayClose() override {
        ++m_asked;
        co_return m_allow;
    }
    BackButton* backButton() const { return m_back; }
    QLineEdit* field() const { return m_field; }
    int asked() const { return m_asked; }

private:
    bool m_allow;
    int m_asked = 0;
    BackButton* m_back;
    QLineEdit* m_field;
};

// A screen that asks the user in a dialog before it lets back navigation close it.
class ConfirmingScreen : public Screen {
public:
    QCoro::Task<bool> mayClose() override {
        // The screen may be deleted while the dialog is awaited, so after co_await it is reached
        // only through this QPointer.
        QPointer<ConfirmingScreen> self(this);
        auto* dialog = new DialogContent(QStringLiteral("Выйти из партии?"),
                                         QStringLiteral("Незавершённая партия будет засчитана "
                                                        "как поражение."));
        dialog->addAction(QStringLiteral("Остаться"), ButtonKind::Text, false);
        dialog->addAction(QStringLiteral("Выйти"), ButtonKind::Filled, true);
        // Suspends until the dialog answers. A dismissed dialog answers an invalid QVariant.
        const QVariant answer = co_await navigator()->showDialog(dialog);
        if (!self) {
            co_return false;
        }
        // Only a bool true allows the close. The first action answers false, and a dismissed
        // dialog has no bool, so value_or gives false.
        co_return answerAs<bool>(answer).value_or(false);
    }
};

} // namespace

class TestNavigator : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void pushReturnsResultAfterCloseReturns();
    void closedScreenIsDeletedLater();
    void backNavigation_data();
    void backNavigation();
    void backNavigationCanAskTheUser_data();
    void backNavigationCanAskTheUser();
    void secondBackWhileAskingIsIgnored();
    void rootScreenIsNotClosedByBack();
    void setRootReplacesBottomScreen();
    void closingLowerScreenKeepsTop();
    void screenBelowKeepsStateAndFocus();
    void deletedScreenAnswersNone();
    void destroyedNavigatorAnswersNone();

private:
    std::unique_ptr<Navigator> m_nav;
    // Updated by setRootReplacesBottomScreen so that it always names the current root.
    ProbeScreen* m_root = nullptr;
};

void TestNavigator::init() {
    m_root = new ProbeScreen;
    m_nav = test::shownNavigator(m_root, {480, 640});
    QVERIFY(QTest::qWaitForWindowActive(m_nav.get()));
}

void TestNavigator::cleanup() {
    // The navigator is destroyed first, and then the events its teardown posted are delivered.
    m_nav.reset();
    deliverPosted();
}

void TestNavigator::pushReturnsResultAfterCloseReturns() {
    auto* screen = new ProbeScreen;
    auto slot = makeSlot<QVariant>();
    record(m_nav->push(screen), slot);
    QCOMPARE(m_nav->topScreen(), screen);
    // A depth of 2 counts the root and the pushed screen.
    QCOMPARE(m_nav->depth(), 2);
    QVERIFY(screen->isVisible());
    // Only the top screen of the stack is visible.
    QVERIFY(!m_root->isVisible());

    // The stack changes at once: the root is on top and visible again, but the result 42 is only
    // posted.
    screen->closeScreen(42);
    QVERIFY2(!slot->has_value(), "the result must not arrive inside closeScreen()");
    QCOMPARE(m_nav->topScreen(), m_root);
    QVERIFY(m_root->isVisible());

    deliverPosted();
    QVERIFY(slot->has_value());
    // The first dereference reaches the optional held by the slot, the second its QVariant.
    QCOMPARE(**slot, QVariant(42));
}

void TestNavigator::closedScreenIsDeletedLater() {
    QPointer<ProbeScreen> screen = new ProbeScreen;
    record(m_nav->push(screen), makeSlot<QVariant>());
    screen->closeScreen();
    // The screen outlives closeScreen and is deleted only once posted events are delivered.
    QVERIFY2(screen, "the screen must survive the call that closes it");
    deliverPosted();
    QVERIFY(!screen);
}

void TestNavigator::backNavigation_data() {
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<bool>("allow");
    // Four triggers, each allowed and refused, gives eight rows.
    for (const char* trigger : {"escape", "back button", "maybePop", "goBack"}) {
        QTest::addRow("%s, allowed", trigger) << QString::fromLatin1(trigger) << true;
        QTest::addRow("%s, refused", trigger) << QString::fromLatin1(trigger) << false;
    }
}

void TestNavigator::backNavigation() {
    QFETCH(QString, trigger);
    QFETCH(bool, allow);
    auto* screen = new ProbeScreen(allow);
    auto slot = makeSlot<QVariant>();
    record(m_nav->push(screen), slot);
    auto popped = makeSlot<bool>();

    if (trigger == "escape") {
        QTest::keyClick(screen->field(), Qt::Key_Escape);
    } else if (trigger == "back button") {
        QTest::mouseClick(screen->backButton(), Qt::LeftButton);
    } else if (trigger == "maybePop") {
        // maybePop yields true only when it removed a screen.
        record(m_nav->maybePop(), popped);
    } else {
        screen->goBack();
    }
    // Every trigger asks mayClose exactly once, before any posted event is delivered.
    QCOMPARE(screen->asked(), 1);
    // Watched so that deleting the screen during deliverPosted shows up as a null pointer.
    QPointer<ProbeScreen> watched = screen;
    deliverPosted();

    if (allow) {
        QVERIFY(!watched);
        QCOMPARE(m_nav->topScreen(), m_root);
        QVERIFY(slot->has_value());
        QVERIFY2(!(*slot)->isValid(), "back navigation closes with no result");
    } else {
        QCOMPARE(m_nav->topScreen(), screen);
        QVERIFY(screen->isVisible());
        QVERIFY(!slot->has_value());
    }
    if (trigger == "maybePop") {
        // value_or(!allow) makes an empty slot fail the comparison instead of passing by chance.
        QCOMPARE(popped->value_or(!allow), allow);
    }
}

void TestNavigator::backNavigationCanAskTheUser_data() {
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("closed");
    QTest::newRow("stay") << QStringLiteral("Остаться") << false;
    QTest::newRow("leave") << QStringLiteral("Выйти") << true;
    // An empty choice means the dialog is dismissed with Escape rather than answered.
    QTest::newRow("dialog dismissed") << QString() << false;
}

void TestNavigator::backNavigationCanAskTheUser() {
    QFETCH(QString, choice);
    QFETCH(bool, closed);
    auto* screen = new ConfirmingScreen;
    auto slot = makeSlot<QVariant>();
    record(m_nav->push(screen), slot);
    auto popped = makeSlot<bool>();
    // maybePop opens the ConfirmingScreen's dialog and waits for its answer before it pops.
    record(m_nav->maybePop(), popped);

    QCOMPARE(m_nav->modals().size(), 1);
    QCOMPARE(m_nav->topScreen(), screen);
    if (choice.isEmpty()) {
        // Escape is sent to the navigator window, and the open dialog, not the screen, handles it.
        QTest::keyClick(m_nav.get(), Qt::Key_Escape);
    } else {
        QTest::mouseClick(buttonWithText(m_nav->modals().first(), choice), Qt::LeftButton);
    }
    deliverPosted();

    QVERIFY(m_nav->modals().isEmpty());
    QCOMPARE(popped->value_or(!closed), closed);
    QCOMPARE(m_nav->topScreen() == screen, !closed);
    // Only a screen that actually closed has delivered a result to its push slot.
    QCOMPARE(slot->has_value(), closed);
}

void TestNavigator::secondBackWhileAskingIsIgnored() {
    auto* screen = new ConfirmingScreen;
    record(m_nav->push(screen), makeSlot<QVariant>());
    auto first = makeSlot<bool>();
    auto second = makeSlot<bool>();
    record(m_nav->maybePop(), first);
    // A second maybePop while the first is still asking answers false at once and opens no second
    // dialog.
    record(m_nav->maybePop(), second);
    QCOMPARE(m_nav->modals().size(), 1);
    QCOMPARE(second->value_or(true), false);

    QTest::mouseClick(buttonWithText(m_nav->modals().first(), QStringLiteral("Выйти")),
                      Qt::LeftButton);
    deliverPosted();
    // The first request completes once the user leaves, and the root is on top again.
    QCOMPARE(first->value_or(false), true);
    QCOMPARE(m_nav->topScreen(), m_root);
}

void TestNavigator::rootScreenIsNotClosedByBack() {
    auto popped = makeSlot<bool>();
    // On the root, maybePop, Escape and goBack all do nothing, and mayClose is never asked.
    record(m_nav->maybePop(), popped);
    QTest::keyClick(m_root->field(), Qt::Key_Escape);
    m_root->goBack();
    deliverPosted();
    QCOMPARE(popped->value_or(true), false);
    QCOMPARE(m_root->asked(), 0);
    QCOMPARE(m_nav->topScreen(), m_root);
    QCOMPARE(m_nav->depth(), 1);
}

void TestNavigator::setRootReplacesBottomScreen() {
    auto* top = new ProbeScreen;
    record(m_nav->push(top), makeSlot<QVariant>());
    QPointer<ProbeScreen> oldRoot = m_root;
    auto* newRoot = new ProbeScreen;
    // The old root is deleted after posted events. The pushed screen stays on top and visible,
    // with the new root hidden beneath it.
    m_nav->setRoot(newRoot);
    deliverPosted();
    QVERIFY(!oldRoot);
    QCOMPARE(m_nav->screens(), (QList<Screen*>{newRoot, top}));
    QVERIFY(top->isVisible());
    QVERIFY(!newRoot->isVisible());
    // Keeps m_root pointing at the live root for the rest of this test.
    m_root = newRoot;
}

void TestNavigator::closingLowerScreenKeepsTop() {
    auto* lower = new ProbeScreen;
    auto* upper = new ProbeScreen;
    auto lowerSlot = makeSlot<QVariant>();
    record(m_nav->push(lower), lowerSlot);
    record(m_nav->push(upper), makeSlot<QVariant>());
    // Closing a screen that is not on top removes it from the middle of the stack and delivers its
    // result, while the upper screen stays shown.
    lower->closeScreen(QStringLiteral("done"));
    deliverPosted();
    QCOMPARE(**lowerSlot, QVariant(QStringLiteral("done")));
    QCOMPARE(m_nav->screens(), (QList<Screen*>{m_root, upper}));
    QVERIFY(upper->isVisible());
}

void TestNavigator::screenBelowKeepsStateAndFocus() {
    auto* lower = new ProbeScreen;
    record(m_nav->push(lower), makeSlot<QVariant>());
    lower->field()->setFocus();
    test::typeText(lower->field(), QStringLiteral("Привет"));
    auto* upper = new ProbeScreen;
    record(m_nav->push(upper), makeSlot<QVariant>());
    // A covered screen is hidden, not destroyed, so its text and focus survive.
    QVERIFY(!lower->isVisible());

    upper->closeScreen();
    deliverPosted();
    QVERIFY(lower->isVisible());
    QCOMPARE(lower->field()->text(), QStringLiteral("Привет"));
    // Closing the upper screen gives the focus back to the field that last held it.
    QCOMPARE(QApplication::focusWidget(), lower->field());
}

void TestNavigator::deletedScreenAnswersNone() {
    auto* screen = new ProbeScreen;
    auto slot = makeSlot<QVariant>();
    record(m_nav->push(screen), slot);
    // Deleting a pushed screen directly pops it at once, and its push answers none after posted
    // events.
    delete screen;
    QCOMPARE(m_nav->topScreen(), m_root);
    QVERIFY(m_root->isVisible());
    deliverPosted();
    QVERIFY(slot->has_value());
    QVERIFY(!(*slot)->isValid());
}

void TestNavigator::destroyedNavigatorAnswersNone() {
    auto screenSlot = makeSlot<QVariant>();
    auto dialogSlot = makeSlot<QVariant>();
    record(m_nav->push(new ProbeScreen), screenSlot);
    record(m_nav->showDialog(new DialogContent(QStringLiteral("Вопрос"))), dialogSlot);
    // Destroying the navigator answers every pending push and modal with an invalid QVariant, and
    // the screen's answer arrives only after deliverPosted.
    m_nav.reset();
    QVERIFY(!screenSlot->has_value());
    deliverPosted();
    QVERIFY(screenSlot->has_value() && !(*screenSlot)->isValid());
    QVERIFY(dialogSlot->has_value() && !(*dialogSlot)->isValid());
}

QTEST_MAIN(TestNavigator)
#include "test_navigator.moc"
