// Every screen that shows a nickname keeps within the window, narrow and wide, whatever the
// nickname: long words, wide letters, emoji and right-to-left text are cut or broken, never
// allowed to widen a page.

#include "app/core/theme/theme_widgets.h"
#include "app/features/game/game_screen.h"
#include "app/features/home/home_screen.h"
#include "app_fixture.h"
#include "features/game/fake_transport.h"
#include "platform/ui/card.h"

using namespace tarvelin;
using namespace tarvelin::test;

namespace {

// The visible labels and buttons of window that reach past its sides; empty when everything
// fits.
QStringList overflows(QWidget* window) {
    // found collects one line per offending widget, so a single failure message lists every spill
    // on the page at once.
    QStringList found;
    const int width = window->width();
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Hidden widgets are skipped because they cannot spill on screen. Of the visible ones,
        // only labels and buttons are measured, since they carry the nickname and captions; every
        // other widget kind is passed over.
        if (!w->isVisibleTo(window) ||
            (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w))) {
            continue;
        }
        // The widget's top-left corner is mapped into window coordinates and given the widget's
        // own size. QRect::right() is left + width − 1, so a label filling a 360-wide window
        // exactly has right 359 and passes; a right edge of 360 is one pixel too far.
        const QRect box(w->mapTo(window, QPoint(0, 0)), w->size());
        if (box.left() < 0 || box.right() >= width) {
            // Each entry names the class, the shown text and the horizontal span, e.g. QLabel
            // "WWW…" at 12..371, so the failing caption can be found directly.
            found.append(QStringLiteral("%1 \"%2\" at %3..%4")
                             .arg(QString::fromLatin1(w->metaObject()->className()),
                                  w->property("text").toString())
                             .arg(box.left())
                             .arg(box.right()));
        }
    }
    return found;
}

// The same mode the home screen lists as "Блиц 3+2" / "Самый удобный", built by hand so the game
// screen can be opened without going through the lobby.
GameMode blitz() {
    return {QStringLiteral("blitz_3_2"), QStringLiteral("Блиц 3+2"), 180, 2,
            QStringLiteral("Самый удобный")};
}

} // namespace

class TestNicknameLayout : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void screensKeepWithinTheWindow_data();
    void screensKeepWithinTheWindow();
};

void TestNicknameLayout::screensKeepWithinTheWindow_data() {
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<int>("width");
    // Each nickname is paired with both widths, giving eight rows tagged like "right to left,
    // 360".
    const QList<QPair<const char*, QString>> names{
        {"short", QStringLiteral("Ян")},
        {"20 wide letters", QStringLiteral("WWWWWWWWWWWWWWWWWWWW")},
        {"20 emoji", QString(u"😀🐴♞🎉🚀🌍🔥💡🎯🏆😀🐴♞🎉🚀🌍🔥💡🎯🏆"_qs)},
        {"right to left", QStringLiteral("אלכסנדרהגדולמהצפון")},
    };
    for (const auto& [tag, name] : names) {
        for (int width : {360, 1280}) {
            QTest::addRow("%s, %d", tag, width) << name << width;
        }
    }
}

void TestNicknameLayout::screensKeepWithinTheWindow() {
    QFETCH(QString, nickname);
    QFETCH(int, width);
    // Locals are destroyed in reverse order, so declaring it first makes it the last to go.
    FakeTransport transport; // outlives the App and its game screen
    AppFixture f(QSize(width, 800));
    f.createProfile(nickname);
    f.forgetServer();
    // The window must really have the requested width before anything is measured, or the check
    // would run at some other width.
    QCOMPARE(f.app->width(), width);
    // Posted events are delivered first so layouts settle. The width is compared again because a
    // page that widened the window would make its own widgets fit and hide the overflow.
    const auto check = [&](const char* screen) {
        deliverPosted();
        QCOMPARE(f.app->width(), width);
        const QStringList found = overflows(f.app.get());
        QVERIFY2(found.isEmpty(), qPrintable(QString::fromLatin1(screen) + u": "_qs +
                                             found.join(QStringLiteral("; "))));
    };

    for (int destination : {RootScreen::Play, RootScreen::History, RootScreen::Settings}) {
        f.root()->select(destination);
        check("root");
        // A failing QCOMPARE or QVERIFY2 only returns from the lambda, so the test checks for a
        // failure itself and stops at the first screen that spills.
        if (QTest::currentTestFailed()) {
            return;
        }
    }
    f.root()->select(RootScreen::Play);
    click(f.root()->homeScreen()->quickPlayButton());
    check("nearby lobby");
    // Returns from the lobby to the home screen; the posted events are delivered so the pop
    // finishes before the next card is clicked.
    f.nav().maybePop();
    deliverPosted();
    click(f.root()->homeScreen()->onlineCard());
    check("online lobby");
    f.nav().maybePop();
    deliverPosted();

    // The game screen gets the user's nickname and the fake transport, so the board's player name
    // is measured with the same long or right-to-left text.
    f.nav().push(new GameScreen({blitz(), nickname, Side::white, transport, 1540, true}));
    deliverPosted();
    check("game");
    // A resign message fed through the fake transport ends the game, and the test waits up to ten
    // seconds, processing events, for the result sheet to appear as a modal.
    Json resign = Json::object();
    resign["type"] = "resign";
    transport.receive(resign);
    QVERIFY(QTest::qWaitFor([&f] { return f.modal() != nullptr; }, 10000));
    check("result sheet");
}

QTEST_MAIN(TestNicknameLayout)
#include "test_nickname_layout.moc"
