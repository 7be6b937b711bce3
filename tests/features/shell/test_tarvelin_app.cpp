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

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace tarvelin;
using namespace tarvelin::test;

namespace {

void setThemeMode(AppFixture& f, ThemeMode mode) {
    AppSettings settings = f.controller().settings();
    settings.themeMode = mode;
    await(f.controller().updateSettings(settings));
    deliverPosted();
}

} // namespace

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
    void failedStartShowsTheReasonAndKeepsTheFile();
};

void TestTarvelinApp::themeColours_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QColor>("expected");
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
    QCOMPARE(AppTheme::topBarForeground(p), dark ? QColor(Qt::white) : QColor(0x262421));
}

void TestTarvelinApp::themeTypeScale() {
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
    QVERIFY(dark.onSurface.lightness() > 200);
    QVERIFY(light.onSurface.lightness() < 60);
    QVERIFY(dark.surfaceContainerLowest.lightness() < dark.surfaceContainerHighest.lightness());
    QVERIFY(light.surfaceContainerLowest.lightness() > light.surfaceContainerHighest.lightness());
    const TonalPalette seed = TonalPalette::fromColor(AppTheme::seed());
    QVERIFY(qAbs(TonalPalette::fromColor(dark.primaryContainer).hue() - seed.hue()) < 8);
    QCOMPARE(TonalPalette(seed.hue(), 40).tone(0), QColor(Qt::black));
    QCOMPARE(TonalPalette(seed.hue(), 40).tone(100), QColor(Qt::white));
}

void TestTarvelinApp::appFrame() {
    AppFixture f;
    QCOMPARE(f.app->windowTitle(), u"Tarvelin"_qs);
    QCOMPARE(f.app->locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(&AppControllerScope::of(f.nav().topScreen()), &f.controller());
    QCOMPARE(TarvelinApp::ThemeChangeMs, 200);
}

void TestTarvelinApp::defaultThemeIsDark() {
    AppFixture f;
    QVERIFY(f.app->isDarkTheme());
    QCOMPARE(UiTheme::paletteFor(f.nav().topScreen()).background, QColor(0x121210));
}

void TestTarvelinApp::choosingATheme_data() {
    QTest::addColumn<int>("segment");
    QTest::addColumn<QColor>("background");
    QTest::newRow("light") << 1 << QColor(0xEFEDE9);
    QTest::newRow("dark") << 2 << QColor(0x121210);
}

void TestTarvelinApp::choosingATheme() {
    QFETCH(int, segment);
    QFETCH(QColor, background);
    AppFixture f;
    f.createProfile();
    setThemeMode(f, segment == 1 ? ThemeMode::dark : ThemeMode::light);
    RootScreen* root = f.root();
    click(root->sidePanelEntries().at(RootScreen::Settings));
    SegmentedChoice* choice = root->settingsScreen()->themeMode();
    click(choice, choice->segmentRect(segment).center());
    QVERIFY(QTest::qWaitFor([&] { return f.app->isDarkTheme() == (segment == 2); }));
    // Every screen has the new colours at once, also the plain Qt palette of the frame.
    QCOMPARE(UiTheme::paletteFor(root->homeScreen()).background, background);
    QCOMPARE(f.app->palette().color(QPalette::Window), background);
    QCOMPARE(f.root(), root);
    QCOMPARE(root->selectedIndex(), int(RootScreen::Settings));
}

void TestTarvelinApp::systemThemeFollowsTheSystem() {
    const QPalette original = QGuiApplication::palette();
    AppFixture f;
    f.createProfile();
    setThemeMode(f, ThemeMode::system);
    QPalette darkSystem = original;
    darkSystem.setColor(QPalette::Window, QColor(0x202020));
    QApplication::setPalette(darkSystem);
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
    QApplication::setPalette(lightSystem);
    deliverPosted();
    QVERIFY(f.app->isDarkTheme());
    QApplication::setPalette(original);
}

void TestTarvelinApp::profileCreationReplacesTheSetupScreen() {
    AppFixture f;
    QVERIFY(qobject_cast<ProfileSetupScreen*>(f.nav().topScreen()));
    QSignalSpy screens(&f.nav(), &Navigator::screensChanged);
    f.createProfile();
    QVERIFY(f.root());
    QCOMPARE(f.nav().depth(), 1);
    QCOMPARE(f.root()->selectedIndex(), int(RootScreen::Play));
    // Later changes keep the same root screen.
    RootScreen* root = f.root();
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
    view.registerPlugins(dir.path(), clock);
    QSignalSpy started(&view, &AppView::started);
    auto run = view.run();
    // Nothing is shown while the store loads.
    QVERIFY(!view.app());
    QVERIFY(!view.errorScreen());
    QVERIFY(started.wait());
    QVERIFY(view.app());
    QVERIFY(view.app()->isVisible());
    QVERIFY(qobject_cast<ProfileSetupScreen*>(view.app()->navigator()->topScreen()));
    QVERIFY(!view.errorScreen());
}

void TestTarvelinApp::failedStartShowsTheReasonAndKeepsTheFile() {
    QTemporaryDir dir;
    const QString path = writeDamagedDatabase(dir.path(), 8192, 'x');
    QVERIFY(!path.isEmpty());
    const QByteArray before = fileHash(path);
    ManualClock clock;
    {
        // The settings live outside the database: the error screen shows in their theme.
        AppEngine engine(dir.path(), clock);
        AppSettings settings;
        settings.themeMode = ThemeMode::light;
        await(engine.storage().saveSettings(settings));
    }
    AppView view;
    view.resize(900, 700);
    view.show();
    view.registerPlugins(dir.path(), clock);
    QCOMPARE(view.databasePath(), QFileInfo(path).absoluteFilePath());
    QSignalSpy failed(&view, &AppView::startFailed);
    auto run = view.run();
    QVERIFY(failed.wait());
    QVERIFY(!view.app());
    StartupErrorScreen* error = view.errorScreen();
    QVERIFY(error);
    QVERIFY(error->isVisible());
    QVERIFY(error->reason().startsWith(u"SQLITE_NOTADB"_qs));
    QVERIFY(!error->isDarkTheme());
    QCOMPARE(UiTheme::paletteFor(error).background, QColor(0xEFEDE9));
    const QStringList texts = visibleTexts(error);
    QVERIFY(texts.contains(u"Не удалось загрузить данные"_qs));
    QVERIFY(texts.contains(error->reason()));
    QVERIFY(texts.contains(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())));
    deliverPosted();
    QCOMPARE(fileHash(path), before);
}

QTEST_MAIN(TestTarvelinApp)
#include "test_tarvelin_app.moc"
