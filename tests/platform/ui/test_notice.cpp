/*
 * Checks the transient notice bar a Navigator shows over its screen. The navigator is given a
 * ManualUiTimers object, so a notice expires only when a test calls advance, which makes expiry
 * exact to the millisecond, and pendingCount shows whether an expiry is still scheduled. Tests
 * read the shown text through currentNotice and the widget through noticeBar. They wait for a bar
 * to be deleted with deliverPosted or, when animation is on, with qWaitFor.
 */
#include "platform/ui/navigator.h"
#include "platform/ui/notice.h"
#include "ui_test_support.h"

#include <QTest>

using namespace tarvelin;
using namespace std::chrono_literals;
using test::deliverPosted;
using test::makeSlot;
using test::record;

class TestNotice : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void disappearsAfterItsDuration_data();
    void disappearsAfterItsDuration();
    void newerNoticeReplacesShownOne();
    void hideNoticeCancelsExpiry();
    void sitsAtTheBottomAboveModals();
    void shortTextStaysOnOneLine_data();
    void shortTextStaysOnOneLine();
    void animatedNoticeFadesOutAfterExpiry();

private:
    // Declared before m_nav, so it is destroyed after it and outlives the navigator that uses it.
    ManualUiTimers m_timers;
    std::unique_ptr<Navigator> m_nav;
};

void TestNotice::init() {
    m_nav = test::shownNavigator(new Screen, {600, 500});
    // From here on, notice expiry runs only on m_timers.advance.
    m_nav->setTimers(&m_timers);
}

void TestNotice::cleanup() {
    m_nav.reset();
    deliverPosted();
}

void TestNotice::disappearsAfterItsDuration_data() {
    QTest::addColumn<int>("durationMs");
    QTest::newRow("2 s") << 2000;
    QTest::newRow("4 s") << 4000;
}

void TestNotice::disappearsAfterItsDuration() {
    QFETCH(int, durationMs);
    const QString text = QStringLiteral("Предложение ничьей отправлено");
    m_nav->showNotice(text, std::chrono::milliseconds(durationMs));
    QPointer<NoticeBar> bar = m_nav->noticeBar();
    QVERIFY(bar && bar->isVisible());
    QCOMPARE(m_nav->currentNotice(), text);

    // One millisecond before the duration, the notice is still shown. The last millisecond ends
    // it.
    m_timers.advance(std::chrono::milliseconds(durationMs - 1));
    QCOMPARE(m_nav->currentNotice(), text);
    QVERIFY(bar->isVisible());

    m_timers.advance(1ms);
    // The text clears at once, but the bar is deleted only once posted events are delivered.
    QCOMPARE(m_nav->currentNotice(), QString());
    deliverPosted();
    QVERIFY(!bar);
    // No expiry is left scheduled after the notice ends.
    QCOMPARE(m_timers.pendingCount(), 0);
}

void TestNotice::newerNoticeReplacesShownOne() {
    m_nav->showNotice(QStringLiteral("Предход сохранён"), 4000ms);
    QPointer<NoticeBar> first = m_nav->noticeBar();
    // At 3 s the second notice is shown for 2 s, so it is due at 5 s, while the first one's expiry
    // would still have fired at 4 s.
    m_timers.advance(3000ms);
    m_nav->showNotice(QStringLiteral("Соперник отклонил ничью"), 2000ms);
    deliverPosted();
    QVERIFY2(!first, "the replaced notice must go at once");
    QCOMPARE(m_nav->currentNotice(), QStringLiteral("Соперник отклонил ничью"));
    // Only the new bar remains. The old one is deleted rather than reused.
    QCOMPARE(m_nav->findChildren<NoticeBar*>().size(), 1);

    // The first notice's expiry (at 4 s) must not end the second one (due at 5 s).
    m_timers.advance(1999ms);
    QCOMPARE(m_nav->currentNotice(), QStringLiteral("Соперник отклонил ничью"));
    m_timers.advance(1ms);
    QCOMPARE(m_nav->currentNotice(), QString());
}

void TestNotice::hideNoticeCancelsExpiry() {
    m_nav->showNotice(QStringLiteral("Не удалось выполнить действие"), 2000ms);
    // hideNotice clears the text and cancels the pending expiry, so no timer is left.
    m_nav->hideNotice();
    QCOMPARE(m_nav->currentNotice(), QString());
    QCOMPARE(m_timers.pendingCount(), 0);
}

void TestNotice::sitsAtTheBottomAboveModals() {
    record(m_nav->showDialog(new DialogContent(QStringLiteral("Своё время"))),
           makeSlot<QVariant>());
    m_nav->showNotice(QStringLiteral("Минуты: 1–180, добавление: 0–60 секунд"), 4000ms);
    NoticeBar* bar = m_nav->noticeBar();
    const QRect box = bar->geometry();
    // With a dialog open, the bar sits in the bottom 40 pixels, is centred, and is the topmost
    // child at its own centre, so it is drawn over the modal overlay.
    QVERIFY(box.bottom() < m_nav->height());
    QVERIFY(box.bottom() > m_nav->height() - 40);
    QCOMPARE(box.center().x(), m_nav->rect().center().x());
    QCOMPARE(m_nav->childAt(box.center()), bar);
    QCOMPARE(m_nav->modals().size(), 1);
}

void TestNotice::shortTextStaysOnOneLine_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("range") << QStringLiteral("Минуты: 1–180, добавление: 0–60 секунд");
    QTest::newRow("short") << QStringLiteral("Предход сохранён");
    QTest::newRow("latin") << QStringLiteral("Bluetooth is off");
}

// A text narrower than the widest bar is laid out on one line: the bar is one line high and the
// text drawn in it does not wrap.
void TestNotice::shortTextStaysOnOneLine() {
    QFETCH(QString, text);
    // A wide window gives the bar room enough that these texts need not wrap.
    m_nav->resize(1280, 800);
    m_nav->showNotice(text, 4000ms);
    NoticeBar* bar = m_nav->noticeBar();
    const QFontMetricsF fm(bar->textFont());
    QVERIFY(bar->textRect().height() < 2 * fm.lineSpacing());
    // Laid out with word wrap inside the bar's text rectangle, the text must measure exactly one
    // line high.
    QCOMPARE(fm.boundingRect(bar->textRect(), Qt::TextWordWrap, text).height(), fm.height());
}

void TestNotice::animatedNoticeFadesOutAfterExpiry() {
    m_nav->setAnimated(true);
    m_nav->showNotice(QStringLiteral("Предход сохранён"), 2000ms);
    QPointer<NoticeBar> bar = m_nav->noticeBar();
    m_timers.advance(2000ms);
    QCOMPARE(m_nav->currentNotice(), QString());
    // When animated, expiry clears the text at once, while the bar stays and reports isLeaving
    // until its fade ends and it is deleted.
    QVERIFY2(bar && bar->isLeaving(), "an expired notice fades out");
    QVERIFY(QTest::qWaitFor([&] { return bar.isNull(); }));
}

QTEST_MAIN(TestNotice)
#include "test_notice.moc"
