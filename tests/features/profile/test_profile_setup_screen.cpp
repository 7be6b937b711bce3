/*
 * Tests the first-run profile setup screen through the App's navigator, each case building its own
 * fixture. A name shorter than two characters after trimming leaves the screen on top with an
 * error under the field and no profile. A valid name is trimmed, stored, and replaces the screen
 * with the root screen on its Play tab. The cases also cover submitting with Return, the busy
 * button during the save, the twenty-character cap, and skipping the screen when a profile already
 * exists in the data folder.
 */
#include "app/features/profile/profile_setup_screen.h"
#include "features/shell/app_fixture.h"
#include "platform/ui/button.h"

#include <QTest>

using namespace tarvelin;
using namespace tarvelin::test;

class TestProfileSetupScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstStartShowsProfileScreen();
    void refusedNameShowsErrorUnderField_data();
    void refusedNameShowsErrorUnderField();
    void validNameOpensRootScreenOnPlay_data();
    void validNameOpensRootScreenOnPlay();
    void submittingTheFieldSaves();
    void buttonIsBusyWhileSaving();
    void nameIsLimitedToTwentyCharacters();
    void profileOnDiskSkipsTheScreen();
};

namespace {

ProfileSetupScreen* setupScreen(const AppFixture& f) {
    return qobject_cast<ProfileSetupScreen*>(f.nav().topScreen());
}

// Waits until the running save has ended.
void waitForSave(ProfileSetupScreen* screen) {
    // The null check lets the wait pass at once when no screen was found; after the save ends,
    // posted events are delivered so its outcome reaches the widgets before the caller checks
    // them.
    QVERIFY(QTest::qWaitFor([&] { return !screen || !screen->isSaving(); }));
    deliverPosted();
}

} // namespace

void TestProfileSetupScreen::firstStartShowsProfileScreen() {
    AppFixture f;
    QCOMPARE(f.nav().depth(), 1);
    ProfileSetupScreen* screen = setupScreen(f);
    QVERIFY(screen);
    QVERIFY(screen->nameField()->lineEdit()->hasFocus());
    QVERIFY(screen->nameField()->errorText().isEmpty());
    QVERIFY(screen->createButton()->isEnabled());
}

void TestProfileSetupScreen::refusedNameShowsErrorUnderField_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("one letter") << u"a"_qs;
    // Trimming happens before the length rule: "  Ж  " becomes "Ж", one letter, and is refused
    // just like "a".
    QTest::newRow("one letter with spaces") << u"  Ж  "_qs;
    QTest::newRow("spaces only") << u"     "_qs;
    QTest::newRow("empty") << QString();
}

void TestProfileSetupScreen::refusedNameShowsErrorUnderField() {
    QFETCH(QString, name);
    AppFixture f;
    ProfileSetupScreen* screen = setupScreen(f);
    typeText(screen->nameField()->lineEdit(), name);
    click(screen->createButton());
    waitForSave(screen);
    // A refused name must not navigate away, so the same screen instance is still on top.
    QCOMPARE(setupScreen(f), screen);
    QCOMPARE(screen->nameField()->errorText(), u"Имя должно быть длиннее одного символа"_qs);
    QVERIFY(visibleTexts(screen).contains(u"Имя должно быть длиннее одного символа"_qs));
    QVERIFY(!f.controller().profile());
    QVERIFY(screen->createButton()->isEnabled());

    // The next attempt clears the error as it starts.
    retype(screen->nameField(), u"Ок"_qs);
    // The error is checked right after the click, before the save's worker answers, so it must be
    // cleared when the attempt starts rather than when it ends.
    QTest::mouseClick(screen->createButton(), Qt::LeftButton);
    QVERIFY(screen->nameField()->errorText().isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return f.root() != nullptr; }));
}

void TestProfileSetupScreen::validNameOpensRootScreenOnPlay_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("two letters") << u"Ян"_qs << u"Ян"_qs;
    // The spaces around the name are dropped before it is stored.
    QTest::newRow("spaces around") << u"  Морвика  "_qs << u"Морвика"_qs;
    QTest::newRow("latin") << u"morvika"_qs << u"morvika"_qs;
}

void TestProfileSetupScreen::validNameOpensRootScreenOnPlay() {
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    AppFixture f;
    ProfileSetupScreen* screen = setupScreen(f);
    typeText(screen->nameField()->lineEdit(), typed);
    click(screen->createButton());
    QVERIFY(QTest::qWaitFor([&] { return f.root() != nullptr; }));
    deliverPosted();
    QVERIFY(f.controller().profile());
    QCOMPARE(f.controller().profile()->name(), stored);
    QCOMPARE(f.nav().depth(), 1);
    // After the profile is saved, the root screen replaces the setup screen at depth 1 instead of
    // being pushed above it, and it opens on the Play tab.
    QCOMPARE(f.root()->selectedIndex(), int(RootScreen::Play));
    QVERIFY(f.root()->isVisible());
}

void TestProfileSetupScreen::submittingTheFieldSaves() {
    AppFixture f;
    ProfileSetupScreen* screen = setupScreen(f);
    typeText(screen->nameField()->lineEdit(), u"Морвика"_qs);
    QTest::keyClick(screen->nameField()->lineEdit(), Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return f.root() != nullptr; }));
    QCOMPARE(f.controller().profile()->name(), u"Морвика"_qs);
}

void TestProfileSetupScreen::buttonIsBusyWhileSaving() {
    AppFixture f;
    ProfileSetupScreen* screen = setupScreen(f);
    typeText(screen->nameField()->lineEdit(), u"Морвика"_qs);
    // The store answers from its worker thread, so the save is still running right after the
    // click.
    QTest::mouseClick(screen->createButton(), Qt::LeftButton);
    QVERIFY(screen->isSaving());
    QVERIFY(screen->createButton()->isBusy());
    QVERIFY(!screen->createButton()->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return f.root() != nullptr; }));
}

void TestProfileSetupScreen::nameIsLimitedToTwentyCharacters() {
    AppFixture f;
    ProfileSetupScreen* screen = setupScreen(f);
    // Twenty-two letters are typed; the field keeps the first twenty (ending at "т") and the
    // counter reads 20/20.
    typeText(screen->nameField()->lineEdit(), u"абвгдеёжзийклмнопрстуф"_qs);
    QCOMPARE(screen->nameField()->text(), u"абвгдеёжзийклмнопрст"_qs);
    QCOMPARE(screen->nameField()->counterText(), u"20/20"_qs);
}

void TestProfileSetupScreen::profileOnDiskSkipsTheScreen() {
    QTemporaryDir dir;
    {
        ManualClock clock;
        AppEngine engine(dir.path(), clock);
        await(engine.start());
        await(engine.controller().createOrRenameProfile(u"Морвика"_qs));
    }
    ManualClock clock;
    AppEngine engine(dir.path(), clock);
    await(engine.start());
    // The App is built directly over the restarted engine, so its first top screen comes only from
    // what the engine loaded from disk.
    TarvelinApp app(engine.controller());
    QVERIFY(qobject_cast<RootScreen*>(app.navigator()->topScreen()));
}

QTEST_MAIN(TestProfileSetupScreen)
#include "test_profile_setup_screen.moc"
