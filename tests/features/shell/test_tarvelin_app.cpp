/*
 * Drives the app shell end to end. The theme tests check the dark and light palettes and type
 * scale against fixed values. The AppFixture tests create a profile, switch the theme mode through
 * the settings screen or the system palette, and check that the same root screen survives. The
 * AppView tests run the real entry point over a temporary directory and a ManualClock, and wait on
 * its started, startFailed and databaseSetAside signals. They cover the startup error screen,
 * setting a damaged database aside, and the notice that reports the new file name once.
 */
#include "app/core/services/app_controller_scope.h"
#include "app/core/services/storage_service.h"
#include "app/core/theme/app_theme.h"
#include "app/features/home/home_screen.h"
#include "app/features/profile/profile_setup_screen.h"
#include "app/features/settings/settings_screen.h"
#include "app/main.h"
#include "features/shell/app_fixture.h"
#include "platform/sql/sql.h"
#include "platform/ui/segmented_choice.h"
#include "support/data_files.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSignalSpy>
#include <QTest>

using namespace tarvelin;
using namespace tarvelin::test;

namespace {

// Changes only the theme mode on a copy of the current settings and awaits the update.
// deliverPosted then runs before any caller asserts on the result.
void setThemeMode(AppFixture& f, ThemeMode mode) {
    AppSettings settings = f.controller().settings();
    settings.themeMode = mode;
    await(f.controller().updateSettings(settings));
    deliverPosted();
}

} // namespace

// Each private slot is one Qt Test function. A slot ending in _data supplies the rows for the slot
// of the same name without that suffix.
class TestTarvelinApp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void themeColours_data();
    void themeColours();
    void themeTypeScale();
    void generatedRolesFollowTheBrightness();
    void appFrame();
    void defaultThemeIsDark();
    void choosingATheme_data();
    void choosingATheme();
    void systemThemeFollowsTheSystem();
    void profileCreationReplacesTheSetupScreen();
    void entryPointShowsTheAppOnlyAfterStart();
    void failedStartSaysWhatFailed_data();
    void failedStartSaysWhatFailed();
    void damagedDatabaseSetAside_data();
    void damagedDatabaseSetAside();
    void setAsideIsToldOnceEvenInALaterRun();
};

void TestTarvelinApp::themeColours_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QColor>("expected");
    // Each call adds two rows, one per brightness, so the nine roles below give eighteen rows.
    const auto both = [](const char* role, QColor dark, QColor light) {
        QTest::addRow("dark %s", role) << true << QString::fromLatin1(role) << dark;
        QTest::addRow("light %s", role) << false << QString::fromLatin1(role) << light;
    };
    both("primary", QColor(0x7FA650), QColor(0x7FA650));
    both("secondary", QColor(0xE7C66B), QColor(0xE7C66B));
    both("error", QColor(0xD95B5B), QColor(0xD95B5B));
    both("surface", QColor(0x262522), QColor(0xFFFFFF));
    both("background", QColor(0x121210), QColor(0xEFEDE9));
    both("card", QColor(0x262522), QColor(0xFFFFFF));
    both("divider", QColor(0x403D39), QColor(0xD8D5D0));
    both("fieldFill", QColor(0x312E2B), QColor(0xF3F2EF));
    both("fieldBorder", QColor(0x45423E), QColor(0xD7D4CF));
}

void TestTarvelinApp::themeColours() {
    QFETCH(bool, dark);
    QFETCH(QString, role);
    QFETCH(QColor, expected);
    const UiPalette p = dark ? AppTheme::dark().palette : AppTheme::light().palette;
    // Maps each row's role name to its palette field, so a single test body covers every role.
    const QHash<QString, QColor> roles{{u"primary"_qs, p.primary},
                                       {u"secondary"_qs, p.secondary},
                                       {u"error"_qs, p.error},
                                       {u"surface"_qs, p.surface},
                                       {u"background"_qs, p.background},
                                       {u"card"_qs, p.card},
                                       {u"divider"_qs, p.divider},
                                       {u"fieldFill"_qs, p.fieldFill},
                                       {u"fieldBorder"_qs, p.fieldBorder}};
    QCOMPARE(roles.value(role), expected);
    QCOMPARE(p.dark, dark);
    // Each row also pins the palette's dark flag and the top bar's foreground colour for that
    // brightness.
    QCOMPARE(AppTheme::topBarForeground(p), dark ? QColor(Qt::white) : QColor(0x262421));
}

void TestTarvelinApp::themeTypeScale() {
    // Both themes must share one type scale. The letter spacings are doubles, so QCOMPARE compares
    // them fuzzily.
    for (const AppThemeData& theme : {AppTheme::dark(), AppTheme::light()}) {
        const UiTypeScale& t = theme.typeScale;
        QCOMPARE(t.displayLarge.weight, 800);
        QCOMPARE(t.displayLarge.letterSpacing, -1.1);
        QCOMPARE(t.headlineMedium.weight, 800);
        QCOMPARE(t.headlineMedium.letterSpacing, -0.6);
        QCOMPARE(t.titleLarge.weight, 800);
        QCOMPARE(t.titleMedium.weight, 700);
    }
}

void TestTarvelinApp::generatedRolesFollowTheBrightness() {
    // The generated scheme: text is dark on the light theme and light on the dark one, and the
    // tones of the seed's hue keep their order.
    const UiPalette dark = AppTheme::dark().palette;
    const UiPalette light = AppTheme::light().palette;
    // QColor lightness runs from 0 to 255. These bounds pin only the direction of the text
    // contrast, not exact tones.
    QVERIFY(dark.onSurface.lightness() > 200);
    QVERIFY(light.onSurface.lightness() < 60);
    // The order of the surface containers reverses between themes: darker to lighter on dark,
    // lighter to darker on light.
    QVERIFY(dark.surfaceContainerLowest.lightness() < dark.surfaceContainerHighest.lightness());
    QVERIFY(light.surfaceContainerLowest.lightness() > light.surfaceContainerHighest.lightness());
    const TonalPalette seed = TonalPalette::fromColor(AppTheme::seed());
    // The dark primary container must stay within 8 units of the seed's hue.
    QVERIFY(qAbs(TonalPalette::fromColor(dark.primaryContainer).hue() - seed.hue()) < 8);
    // Tones 0 and 100 are the ends of the tonal range and must come out as pure black and white
    // for this hue.
    QCOMPARE(TonalPalette(seed.hue(), 40).tone(0), QColor(Qt::black));
    QCOMPARE(TonalPalette(seed.hue(), 40).tone(100), QColor(Qt::white));
}

void TestTarvelinApp::appFrame() {
    AppFixture f;
    QCOMPARE(f.app->windowTitle(), u"Tarvelin"_qs);
    QCOMPARE(f.app->locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    // Compares addresses, so the scope must reach the fixture's own controller object rather than
    // an equal one.
    QCOMPARE(&AppControllerScope::of(f.nav().topScreen()), &f.controller());
    QCOMPARE(TarvelinApp::ThemeChangeMs, 200);
}

void TestTarvelinApp::defaultThemeIsDark() {
    AppFixture f;
    QVERIFY(f.app->isDarkTheme());
    // With no settings changed, the top screen already uses the dark background from
    // themeColours_data.
    QCOMPARE(UiTheme::paletteFor(f.nav().topScreen()).background, QColor(0x121210));
}

void TestTarvelinApp::choosingATheme_data() {
    QTest::addColumn<int>("segment");
    QTest::addColumn<QColor>("background");
    // Segment 1 picks light and segment 2 picks dark. The background column is what that choice
    // must produce.
    QTest::newRow("light") << 1 << QColor(0xEFEDE9);
    QTest::newRow("dark") << 2 << QColor(0x121210);
}

void TestTarvelinApp::choosingATheme() {
    QFETCH(int, segment);
    QFETCH(QColor, background);
    AppFixture f;
    f.createProfile();
    // Starts from the opposite mode, so the click must really change the theme: segment 1 starts
    // dark, segment 2 starts light.
    setThemeMode(f, segment == 1 ? ThemeMode::dark : ThemeMode::light);
    RootScreen* root = f.root();
    click(root->sidePanelEntries().at(RootScreen::Settings));
    SegmentedChoice* choice = root->settingsScreen()->themeMode();
    click(choice, choice->segmentRect(segment).center());
    // The click goes through the asynchronous settings update, so the test polls until the
    // brightness matches the clicked segment.
    QVERIFY(QTest::qWaitFor([&] { return f.app->isDarkTheme() == (segment == 2); }));
    // Every screen has the new colours at once, also the plain Qt palette of the frame.
    QCOMPARE(UiTheme::paletteFor(root->homeScreen()).background, background);
    QCOMPARE(f.app->palette().color(QPalette::Window), background);
    // The theme change must neither rebuild the root screen nor move the selection off Settings.
    QCOMPARE(f.root(), root);
    QCOMPARE(root->selectedIndex(), int(RootScreen::Settings));
}

void TestTarvelinApp::systemThemeFollowsTheSystem() {
    // QApplication::setPalette is process wide, so the original palette is kept to restore it at
    // the end.
    const QPalette original = QGuiApplication::palette();
    AppFixture f;
    f.createProfile();
    setThemeMode(f, ThemeMode::system);
    QPalette darkSystem = original;
    // The two system palettes differ only in the Window colour, so in system mode the app's
    // brightness follows that colour.
    darkSystem.setColor(QPalette::Window, QColor(0x202020));
    QApplication::setPalette(darkSystem);
    // Lets the palette change reach the app before its brightness is checked.
    deliverPosted();
    QVERIFY(f.app->isDarkTheme());
    QPalette lightSystem = original;
    lightSystem.setColor(QPalette::Window, QColor(0xF0F0F0));
    QApplication::setPalette(lightSystem);
    deliverPosted();
    QVERIFY(!f.app->isDarkTheme());
    QCOMPARE(UiTheme::paletteFor(f.root()).background, QColor(0xEFEDE9));
    // A chosen theme no longer follows the system.
    setThemeMode(f, ThemeMode::dark);
    // Only the chosen dark mode differs from the earlier light result, so any change here would
    // mean the system still drives the theme.
    QApplication::setPalette(lightSystem);
    deliverPosted();
    QVERIFY(f.app->isDarkTheme());
    QApplication::setPalette(original);
}

void TestTarvelinApp::profileCreationReplacesTheSetupScreen() {
    AppFixture f;
    // A fresh store has no profile, so the setup screen comes first.
    QVERIFY(qobject_cast<ProfileSetupScreen*>(f.nav().topScreen()));
    QSignalSpy screens(&f.nav(), &Navigator::screensChanged);
    f.createProfile();
    QVERIFY(f.root());
    // Depth 1 means the root screen replaced the setup screen rather than being pushed on top of
    // it.
    QCOMPARE(f.nav().depth(), 1);
    QCOMPARE(f.root()->selectedIndex(), int(RootScreen::Play));
    // Later changes keep the same root screen.
    RootScreen* root = f.root();
    // A second createProfile with another name acts as a rename. Together with the theme change it
    // must not emit screensChanged again, so the count stays at the single replacement.
    f.createProfile(u"Ян"_qs);
    setThemeMode(f, ThemeMode::light);
    QCOMPARE(f.root(), root);
    QCOMPARE(screens.count(), 1);
}

void TestTarvelinApp::entryPointShowsTheAppOnlyAfterStart() {
    QTemporaryDir dir;
    ManualClock clock;
    AppView view;
    view.resize(900, 700);
    view.show();
    // registerPlugins points the view at the temporary directory and the manual clock before run
    // starts loading.
    view.registerPlugins(dir.path(), clock);
    QSignalSpy started(&view, &AppView::started);
    // The object run returns is held in `run` for the rest of the test.
    auto run = view.run();
    // Nothing is shown while the store loads.
    QVERIFY(!view.app());
    QVERIFY(!view.errorScreen());
    // QSignalSpy::wait gives up after its default of five seconds, so a start that never finishes
    // fails the test instead of hanging.
    QVERIFY(started.wait());
    QVERIFY(view.app());
    QVERIFY(view.app()->isVisible());
    QVERIFY(qobject_cast<ProfileSetupScreen*>(view.app()->navigator()->topScreen()));
    QVERIFY(!view.errorScreen());
}

void TestTarvelinApp::failedStartSaysWhatFailed_data() {
    // settingsFail picks which step fails: reading the database or writing the settings.
    QTest::addColumn<bool>("settingsFail");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("reason");
    QTest::newRow("database is no database")
        << false << u"Не удалось загрузить данные"_qs
        << u"Не удалось прочитать профиль и историю партий. Подробности: SQLITE_NOTADB"_qs;
    // With an old local server address stored, start-up replaces it and saves the settings.
    QTest::newRow("settings cannot be saved")
        << true << u"Не удалось сохранить настройки"_qs
        << u"Не удалось записать новый адрес сервера в настройки. Подробности: Не удалось "
           u"сохранить настройки"_qs;
}

void TestTarvelinApp::failedStartSaysWhatFailed() {
    QFETCH(bool, settingsFail);
    QFETCH(QString, title);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    ManualClock clock;
    const QString settingsPath = dir.filePath(u"preferences.ini"_qs);
    {
        // The settings live outside the database: the error screen shows in their theme.
        AppEngine engine(dir.path(), clock);
        AppSettings settings;
        settings.themeMode = ThemeMode::light;
        // In the other row defaultServerUrl() leaves start-up nothing to rewrite, so only the
        // damaged database can fail.
        settings.serverUrl = settingsFail ? u"http://192.168.1.10:8080"_qs : defaultServerUrl();
        await(engine.storage().saveSettings(settings));
    }
    // When the settings fail, the database path is just where a fresh database will be created.
    const QString databasePath = settingsFail ? dir.filePath(u"databases/tarvelin.sqlite3"_qs)
                                              : writeDamagedDatabase(dir.path(), 8192, 'x');
    QVERIFY(!databasePath.isEmpty());
    // The hash is taken before the start, to prove later that a failed start leaves the database
    // file as it was.
    const QByteArray before = fileHash(databasePath);
    AppView view;
    view.resize(900, 700);
    view.show();
    view.registerPlugins(dir.path(), clock);
    // The view knows its database path before run, so the test can check it against the file it
    // prepared.
    QCOMPARE(view.databasePath(), QFileInfo(databasePath).absoluteFilePath());
    if (settingsFail) {
        // The store has read the file; from now on a folder in its place makes writing it fail.
        QVERIFY(QFile::remove(settingsPath));
        QVERIFY(QDir(dir.path()).mkpath(u"preferences.ini/in-the-way"_qs));
    }
    QSignalSpy failed(&view, &AppView::startFailed);
    auto run = view.run();
    QVERIFY(failed.wait());
    QVERIFY(!view.app());
    StartupErrorScreen* error = view.errorScreen();
    QVERIFY(error);
    QVERIFY(error->isVisible());
    // Only the start of the reason is fixed, because the detail text may go on. QVERIFY2 prints
    // the actual reason on failure.
    QVERIFY2(error->reason().startsWith(reason), qPrintable(error->reason()));
    // The reason on the screen is exactly the startFailed signal's first argument.
    QCOMPARE(failed.front().front().toString(), error->reason());
    // The error screen is light because the theme came from the settings saved earlier, which are
    // read even when the database fails.
    QVERIFY(!error->isDarkTheme());
    QCOMPARE(UiTheme::paletteFor(error).background, QColor(0xEFEDE9));
    // The screen must name whichever file failed, shown as an absolute path with native
    // separators.
    const QString file = settingsFail ? settingsPath : databasePath;
    const QStringList texts = visibleTexts(error);
    // The first visible text is the title.
    QCOMPARE(texts.front(), title);
    QVERIFY(texts.contains(error->reason()));
    QVERIFY(texts.contains(QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath())));
    // Setting the database aside is offered only when it is the database that failed.
    QCOMPARE(error->setAsideButton() != nullptr, !settingsFail);
    deliverPosted();
    // In the database row the damaged file must be byte-identical after posted events run; nothing
    // changes it until the user chooses.
    if (!settingsFail) {
        QCOMPARE(fileHash(databasePath), before);
    }
}

void TestTarvelinApp::damagedDatabaseSetAside_data() {
    // beside lists files placed next to the database beforehand. When the plain new name is taken,
    // the expected name gains a -2 suffix.
    QTest::addColumn<QStringList>("beside");
    QTest::addColumn<QString>("newName");
    QTest::newRow("alone") << QStringList{} << u"tarvelin.damaged-2026-03-05.sqlite3"_qs;
    QTest::newRow("that name is taken") << QStringList{u"tarvelin.damaged-2026-03-05.sqlite3"_qs}
                                        << u"tarvelin.damaged-2026-03-05-2.sqlite3"_qs;
}

// A damaged database, the user's choice, the file kept byte for byte under its new name, the
// App running on a new database and a notice that says where the file went.
void TestTarvelinApp::damagedDatabaseSetAside() {
    QFETCH(QStringList, beside);
    QFETCH(QString, newName);
    QTemporaryDir dir;
    const QString path = writeDamagedDatabase(dir.path(), 8192, 'x');
    QVERIFY(!path.isEmpty());
    const QDir databases = QFileInfo(path).dir();
    QHash<QString, QByteArray> besideHashes;
    // Each pre-existing file gets distinct contents and a recorded hash, so the test can prove
    // that setting the database aside overwrites none of them.
    for (const QString& name : beside) {
        QFile file(databases.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier " + name.toUtf8());
        file.close();
        besideHashes.insert(name, fileHash(file.fileName()));
    }
    const QByteArray before = fileHash(path);
    // 12:00 UTC on 5 March 2026.
    ManualClock clock(DateTime::fromMillisSinceEpoch(1'772'712'000'000));
    AppView view;
    view.resize(900, 700);
    view.show();
    view.registerPlugins(dir.path(), clock);
    QSignalSpy failed(&view, &AppView::startFailed);
    QSignalSpy started(&view, &AppView::started);
    QSignalSpy setAside(&view, &AppView::databaseSetAside);
    auto run = view.run();
    QVERIFY(failed.wait());
    // The failed start must leave the damaged file untouched before the user clicks.
    QCOMPARE(fileHash(path), before);

    click(view.errorScreen()->setAsideButton());
    // started may already have fired during the click, so the count is checked before waiting.
    QVERIFY(started.count() == 1 || started.wait());
    const QString newPath = databases.filePath(newName);
    // Exactly one databaseSetAside signal, carrying the new path. The file under that name must
    // hash the same as the damaged original.
    QCOMPARE(setAside.size(), 1);
    QCOMPARE(setAside.front().front().toString(), newPath);
    QCOMPARE(fileHash(newPath), before);
    for (const QString& name : beside) {
        QCOMPARE(fileHash(databases.filePath(name)), besideHashes.value(name));
    }

    // The App runs on a new database: the first-run screen, and what it saves stays.
    QVERIFY(!view.errorScreen());
    QVERIFY(view.app());
    QVERIFY(qobject_cast<ProfileSetupScreen*>(view.app()->navigator()->topScreen()));
    QCOMPARE(view.app()->navigator()->currentNotice(),
             u"Повреждённый файл данных сохранён под новым именем: "_qs +
                 QDir::toNativeSeparators(newPath));
    // Saves a profile through the running engine. A second AppEngine over the same directory must
    // read it back, which shows the app now writes to a new database.
    await(view.engine()->controller().createOrRenameProfile(u"Морвика"_qs));
    AppEngine next(dir.path(), clock);
    await(next.start());
    QCOMPARE(next.controller().profile()->name(), u"Морвика"_qs);
    // The fresh start must not touch the set-aside file either.
    QCOMPARE(fileHash(newPath), before);
}

// The path is kept in the preferences until a start has told it: a start in a later run (the
// App closed right after the move) still says it, and only once.
void TestTarvelinApp::setAsideIsToldOnceEvenInALaterRun() {
    QTemporaryDir dir;
    const QString path = writeDamagedDatabase(dir.path(), 4096, 'y');
    QVERIFY(!path.isEmpty());
    ManualClock clock(DateTime::fromMillisSinceEpoch(1'772'712'000'000));
    QString newPath;
    {
        AppEngine engine(dir.path(), clock);
        // The first start must throw InitializeError on the damaged file. The file is then moved
        // aside and the engine is destroyed, like an app closed right after the move.
        QVERIFY_THROWS_EXCEPTION(InitializeError, await(engine.start()));
        newPath = await(engine.setDatabaseAside());
    }
    QCOMPARE(QFileInfo(newPath).fileName(), u"tarvelin.damaged-2026-03-05.sqlite3"_qs);
    // Two separate runs: the first must show the notice, and the second must show none.
    for (int run = 0; run < 2; ++run) {
        AppView view;
        view.resize(900, 700);
        view.show();
        view.registerPlugins(dir.path(), clock);
        QSignalSpy started(&view, &AppView::started);
        auto task = view.run();
        // As above, started may have fired before the spy is checked, so the count comes first.
        QVERIFY(started.count() == 1 || started.wait());
        QCOMPARE(view.app()->navigator()->currentNotice(),
                 run == 0 ? u"Повреждённый файл данных сохранён под новым именем: "_qs +
                                QDir::toNativeSeparators(newPath)
                          : QString());
    }
}

QTEST_MAIN(TestTarvelinApp)
#include "test_tarvelin_app.moc"
