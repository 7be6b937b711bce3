// Gallery scenes of the app frame and its screens: the first-run profile screen, the root
// screen with each destination (new profile, and a profile with history), the custom time
// control dialog and the connection sheet, the lobby destinations, the settings with their
// dialogs, the start-up error screen, filled buttons with keyboard focus, and controls of every
// kind reached by the keyboard.

#include "app/app.h"
#include "app/app_engine.h"
#include "app/core/services/app_controller.h"
#include "app/core/services/storage_service.h"
#include "app/features/home/home_screen.h"
#include "app/features/home/root_screen.h"
#include "app/features/lobby/lobby_screen.h"
#include "app/features/online/online_lobby_screen.h"
#include "app/features/profile/profile_setup_screen.h"
#include "app/features/settings/settings_screen.h"
#include "app/main.h"
#include "gallery.h"
#include "platform/base/clock.h"
#include "platform/ui/button.h"
#include "platform/ui/card.h"
#include "platform/ui/modal.h"
#include "platform/ui/navigator.h"
#include "platform/ui/segmented_choice.h"
#include "platform/ui/switch_row.h"
#include "platform/ui/text_field.h"
#include "support/await.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

namespace tarvelin::gallery {

namespace {

// Waits for a QCoro task until it completes.
void settle(QCoro::Task<> task) {
    test::await(std::move(task));
}

// Lets answers and screen changes that follow a click arrive.
void deliver() {
    // Sends only already posted events and deferred deletions, without waiting for new input, so
    // the replies and screen changes a click posted arrive before the next shot.
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The whole app frame over the shot's engine, in the shot's theme.
TarvelinApp* appFor(Shot& shot) {
    // The shot's theme is written into the settings before the app is built, so the frame opens in
    // it; animations are turned off so each picture shows screens at rest.
    AppController& controller = shot.engine().controller();
    AppSettings settings = controller.settings();
    settings.themeMode = shot.dark() ? ThemeMode::dark : ThemeMode::light;
    settle(controller.updateSettings(settings));
    auto* app = new TarvelinApp(controller);
    app->navigator()->setAnimated(false);
    return app;
}

RootScreen* rootOf(TarvelinApp* app) {
    // Screen 0 of the navigator is taken as the root; qobject_cast yields null if it is something
    // else.
    return qobject_cast<RootScreen*>(app->navigator()->screens().value(0));
}

// Every record has the same four moves and five positions, one before the first move and one after
// each; a record is rated only when the ratings differ, so h3 (1499 to 1499) is unrated.
GameRecord game(const QString& id, const QString& opponent, const QString& result,
                const QString& reason, int before, int after, qint64 finishedMs, int seconds) {
    GameRecord r;
    r.id = id;
    r.opponentName = opponent;
    r.result = result;
    r.reason = reason;
    r.mode = {u"blitz_5_3"_qs, u"Блиц 5+3"_qs, 300, 3, u"Удобно для игры с другом"_qs};
    r.finishedAt = DateTime::fromMillisSinceEpoch(finishedMs);
    r.startedAt = DateTime::fromMillisSinceEpoch(finishedMs - seconds * 1000LL);
    r.moves = {u"e4"_qs, u"e5"_qs, u"Nf3"_qs, u"Nc6"_qs};
    r.positions = std::make_shared<const std::vector<Json>>(5, Json::object());
    r.ratingBefore = before;
    r.ratingAfter = after;
    r.opponentRating = 1540;
    r.rated = before != after;
    return r;
}

void fillHistory(AppController& controller) {
    // The offsets are 1 and 2 hours, then 24 and 25 hours, so three games fall on the day of base
    // and two on the next day.
    const qint64 base = 1'741'190'820'000; // 5 March 2025
    const std::vector<GameRecord> games{
        game(u"h1"_qs, u"Анна"_qs, u"win"_qs, u"Мат"_qs, 1500, 1516, base, 412),
        game(u"h2"_qs, u"Дмитрий"_qs, u"loss"_qs, u"Время вышло"_qs, 1516, 1499, base + 3'600'000,
             365),
        game(u"h3"_qs, u"Ira"_qs, u"draw"_qs, u"Пат"_qs, 1499, 1499, base + 7'200'000, 903),
        game(u"h4"_qs, u"Борис"_qs, u"win"_qs, u"Соперник сдался"_qs, 1499, 1512, base + 86'400'000,
             59),
        game(u"h5"_qs, u"Лев"_qs, u"win"_qs, u"Мат"_qs, 1512, 1527, base + 90'000'000, 1210),
    };
    for (const GameRecord& record : games) {
        settle(controller.addRecord(record));
    }
}

// The first scroll area under the screen is moved to a fraction of its range; for example, a
// maximum of 1200 and 0.35 give 420.
void scrollTo(QWidget* screen, qreal fraction) {
    QScrollBar* bar = screen->findChild<QScrollArea*>()->verticalScrollBar();
    bar->setValue(static_cast<int>(bar->maximum() * fraction));
}

void renderProfile(Shot& shot) {
    TarvelinApp* app = appFor(shot);
    shot.save(app, u"empty"_qs);
    // A new engine has no profile yet, so the top screen is the first-run profile screen.
    auto* screen = qobject_cast<ProfileSetupScreen*>(app->navigator()->topScreen());
    screen->nameField()->lineEdit()->setText(u"Морвика"_qs);
    shot.save(app, u"filled"_qs);
    // A name of one letter between spaces, submitted through the create button, gives the error
    // picture.
    screen->nameField()->lineEdit()->setText(u" м "_qs);
    screen->createButton()->click();
    deliver();
    shot.save(app, u"error"_qs);
}

void renderRoot(Shot& shot, const QString& prefix) {
    TarvelinApp* app = appFor(shot);
    RootScreen* root = rootOf(app);
    const QStringList names{u"play"_qs, u"history"_qs, u"settings"_qs};
    for (int i = 0; i < names.size(); ++i) {
        // Destinations are selected by index in the order of names, so index 0 is play, 1 history
        // and 2 settings.
        root->select(i);
        shot.save(app, prefix + names.at(i));
    }
}

// The profile is created before appFor builds the app, so the app opens on the root screen instead
// of the profile screen.
void renderRootNew(Shot& shot) {
    settle(shot.engine().controller().createOrRenameProfile(u"Морвика"_qs));
    renderRoot(shot, u"new-"_qs);
}

void renderRootWithHistory(Shot& shot) {
    AppController& controller = shot.engine().controller();
    settle(controller.createOrRenameProfile(u"Константин Константинопольский"_qs));
    fillHistory(controller);
    renderRoot(shot, u"history-"_qs);
}

void renderHome(Shot& shot) {
    settle(shot.engine().controller().createOrRenameProfile(u"Морвика"_qs));
    TarvelinApp* app = appFor(shot);
    HomeScreen* home = rootOf(app)->homeScreen();
    Navigator* nav = app->navigator();
    shot.save(app, u"top"_qs);
    scrollTo(home, 1.0);
    shot.save(app, u"bottom"_qs);

    Q_EMIT home->customTile()->clicked();
    deliver();
    shot.save(app, u"custom-dialog"_qs);
    // The dialog just opened is the last modal.
    auto* dialog = qobject_cast<DialogContent*>(nav->modals().last()->content());
    // The minutes value 240, confirmed with the continue button, is pictured as the notice that
    // follows.
    dialog->findChild<TextField*>(u"minutesField"_qs)->lineEdit()->setText(u"240"_qs);
    Button* proceed = nullptr;
    for (Button* button : dialog->findChildren<Button*>()) {
        if (button->text() == u"Продолжить"_qs) {
            proceed = button;
        }
    }
    proceed->click();
    deliver();
    shot.save(app, u"custom-notice"_qs);
    // The notice and the modals are closed before the next tile is clicked, so later pictures show
    // only what that click opens.
    nav->hideNotice();
    nav->dismissModals();
    deliver();

    // The tile at index 5 opens the connection sheet.
    Q_EMIT home->modeTiles().at(5)->clicked();
    deliver();
    shot.save(app, u"connection-sheet"_qs);
    nav->dismissModals();
    deliver();

    home->quickPlayButton()->click();
    deliver();
    shot.save(app, u"nearby-lobby"_qs);
    // The nearby lobby is popped first, so the online card is clicked on the home screen again.
    nav->maybePop();
    deliver();
    Q_EMIT home->onlineCard()->clicked();
    deliver();
    shot.save(app, u"online-lobby"_qs);
}

// The app frame of a profile "Морвика" with the five games of fillHistory.
TarvelinApp* appWithHistory(Shot& shot) {
    AppController& controller = shot.engine().controller();
    settle(controller.createOrRenameProfile(u"Морвика"_qs));
    fillHistory(controller);
    return appFor(shot);
}

void renderSettings(Shot& shot) {
    TarvelinApp* app = appWithHistory(shot);
    AppController& controller = shot.engine().controller();
    RootScreen* root = rootOf(app);
    root->select(RootScreen::Settings);
    SettingsScreen* settings = root->settingsScreen();
    Navigator* nav = app->navigator();

    shot.save(app, u"animation-on"_qs);
    scrollTo(settings, 0.35);
    shot.save(app, u"animation-on-board"_qs);
    // The setting changes while the settings screen is shown; the next picture shows the screen
    // after the update, at the same scroll position.
    AppSettings off = controller.settings();
    off.animatePieces = false;
    settle(controller.updateSettings(off));
    shot.save(app, u"animation-off-board"_qs);
    scrollTo(settings, 1.0);
    shot.save(app, u"bottom"_qs);
    // Scrolled back to the top so the dialogs open over the top of the settings.
    scrollTo(settings, 0);

    settings->renameButton()->click();
    deliver();
    shot.save(app, u"rename-dialog"_qs);
    nav->dismissModals();
    deliver();

    Q_EMIT settings->serverRow()->clicked();
    deliver();
    shot.save(app, u"server-dialog"_qs);
    auto* dialog = qobject_cast<DialogContent*>(nav->modals().last()->content());
    // An address without a scheme, saved with the save button, gives the server notice picture.
    dialog->findChild<TextField*>(u"serverField"_qs)->lineEdit()->setText(u"192.168.1.10:8787"_qs);
    for (Button* button : dialog->findChildren<Button*>()) {
        if (button->text() == u"Сохранить"_qs) {
            button->click();
        }
    }
    deliver();
    shot.save(app, u"server-notice"_qs);
    nav->hideNotice();

    Q_EMIT settings->clearHistoryRow()->clicked();
    deliver();
    shot.save(app, u"clear-dialog"_qs);
}

// Returns the first button with this text in findChildren order; with none, the throw makes main
// count the rendering as a failure.
Button* buttonWithText(QWidget* root, const QString& text) {
    for (Button* button : root->findChildren<Button*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    throw std::runtime_error("no button " + text.toStdString());
}

void renderFocus(Shot& shot) {
    TarvelinApp* app = appFor(shot);
    auto* profile = qobject_cast<ProfileSetupScreen*>(app->navigator()->topScreen());
    profile->nameField()->lineEdit()->setText(u"Морвика"_qs);
    shot.save(app, u"profile"_qs);
    // The create button is only focused, not clicked; the profile is created through the
    // controller below, and deliver lets the app switch to the root screen.
    focusByKeyboard(profile->createButton());
    shot.save(app, u"profile-create"_qs);
    settle(shot.engine().controller().createOrRenameProfile(u"Морвика"_qs));
    deliver();

    HomeScreen* home = rootOf(app)->homeScreen();
    focusByKeyboard(home->quickPlayButton());
    shot.save(app, u"home-quick-play"_qs);

    Navigator* nav = app->navigator();
    rootOf(app)->select(RootScreen::Settings);
    Q_EMIT rootOf(app)->settingsScreen()->clearHistoryRow()->clicked();
    deliver();
    auto* dialog = nav->modals().last()->content();
    focusByKeyboard(buttonWithText(dialog, u"Удалить"_qs));
    shot.save(app, u"clear-dialog-delete"_qs);
}

// Controls reached by the keyboard, each with its ring and scrolled into view: a time control
// tile, the sheet it opens (on its first choice), a game of the history, a switch row and a
// segmented choice down the settings.
void renderKeyboard(Shot& shot) {
    TarvelinApp* app = appWithHistory(shot);
    RootScreen* root = rootOf(app);
    Navigator* nav = app->navigator();

    // Before the first Tab nothing shows a ring.
    shot.save(app, u"home"_qs);
    // The tile at index 8 opens the connection sheet from the keyboard.
    Card* tile = root->homeScreen()->modeTiles().at(8);
    focusByKeyboard(tile);
    shot.save(app, u"home-tile"_qs);
    Q_EMIT tile->clicked();
    deliver();
    shot.save(app, u"connection-sheet"_qs);
    nav->dismissModals();
    deliver();

    root->select(RootScreen::History);
    // The third card of the history destination; fillHistory stored five games.
    focusByKeyboard(root->destination(RootScreen::History)->findChildren<Card*>().at(2));
    shot.save(app, u"history-card"_qs);

    root->select(RootScreen::Settings);
    SettingsScreen* settings = root->settingsScreen();
    focusByKeyboard(settings->switchRow(u"Звуки партии"_qs));
    shot.save(app, u"settings-switch"_qs);
    focusByKeyboard(settings->boardTheme());
    shot.save(app, u"settings-choice"_qs);
}

void renderStartupError(Shot& shot) {
    // A database file that is no database: the start fails and the file stays as it is.
    QTemporaryDir data;
    QDir(data.path()).mkpath(u"databases"_qs);
    QFile file(data.filePath(u"databases/tarvelin.sqlite3"_qs));
    if (!file.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot write the damaged database");
    }
    // 4096 bytes of 'x' in place of the database make the start fail.
    file.write(QByteArray(4096, 'x'));
    file.close();
    {
        // The settings live outside the database: the error screen shows in their theme.
        ManualClock clock;
        // This engine lives only in the braces, so it is destroyed before AppView opens the same
        // folder.
        AppEngine engine(data.path(), clock);
        AppSettings settings;
        settings.themeMode = shot.dark() ? ThemeMode::dark : ThemeMode::light;
        settle(engine.storage().saveSettings(settings));
    }
    auto* view = new AppView;
    // The view runs over the damaged folder with the shot's clock, not over the shot's own engine.
    view->registerPlugins(data.path(), shot.engine().clock());
    test::await(view->run());
    shot.save(view, u"damaged-file"_qs);

    // The user sets the file aside: the App starts on a new database and says where it went.
    QEventLoop loop;
    // Connected before the click so that a start finishing inside the click is not missed; the
    // loop runs only if the app does not exist yet.
    QObject::connect(view, &AppView::started, &loop, &QEventLoop::quit);
    view->errorScreen()->setAsideButton()->click();
    if (!view->app()) {
        loop.exec();
    }
    // The notice again, without its fade-in, so that the picture shows it.
    Navigator* nav = view->app()->navigator();
    // The notice is shown again with animation off and a ten-second duration, so it is fully
    // visible when grabbed.
    const QString notice = nav->currentNotice();
    nav->setAnimated(false);
    nav->showNotice(notice, std::chrono::seconds(10));
    shot.save(view, u"set-aside"_qs);
}

void renderStartupSettingsError(Shot& shot) {
    // An old local server address is stored and the settings file cannot be written.
    QTemporaryDir data;
    {
        ManualClock clock;
        AppEngine engine(data.path(), clock);
        AppSettings settings;
        settings.themeMode = shot.dark() ? ThemeMode::dark : ThemeMode::light;
        // The stored address is a local-network address with an explicit port.
        settings.serverUrl = u"http://192.168.1.10:8080"_qs;
        settle(engine.storage().saveSettings(settings));
    }
    auto* view = new AppView;
    view->registerPlugins(data.path(), shot.engine().clock());
    // The store has read the file; a folder in its place makes writing it fail.
    QFile::remove(data.filePath(u"preferences.ini"_qs));
    QDir(data.path()).mkpath(u"preferences.ini/in-the-way"_qs);
    test::await(view->run());
    shot.save(view, u"settings-unwritable"_qs);
}

// main sorts scenes by these names, and the optional prefix argument filters on them.
const Register profileScene(u"profile"_qs, renderProfile);
const Register rootNewScene(u"root"_qs, renderRootNew);
const Register rootHistoryScene(u"root-games"_qs, renderRootWithHistory);
const Register homeScene(u"home"_qs, renderHome);
const Register settingsScene(u"settings"_qs, renderSettings);
const Register startupScene(u"startup"_qs, renderStartupError);
const Register startupSettingsScene(u"startup-settings"_qs, renderStartupSettingsError);
const Register focusScene(u"focus"_qs, renderFocus);
const Register keyboardScene(u"keyboard"_qs, renderKeyboard);

} // namespace

} // namespace tarvelin::gallery
