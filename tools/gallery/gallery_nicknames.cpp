// Gallery scenes of every screen that shows the player's nickname, for a table of nicknames
// (short, 20 wide letters, 20 emoji, right to left), at the narrowest window (360) and wide:
// home, the side panel, settings, both lobbies, the game with its result sheet.

#include "app/app.h"
#include "app/app_engine.h"
#include "app/core/services/app_controller.h"
#include "app/features/game/game_screen.h"
#include "app/features/home/home_screen.h"
#include "app/features/home/root_screen.h"
#include "features/game/fake_transport.h"
#include "gallery.h"
#include "platform/ui/card.h"
#include "platform/ui/navigator.h"
#include "support/await.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <deque>

namespace tarvelin::gallery {

namespace {

// The game transports of the pictured games: they stay for the rest of the program, after
// the screens that hold them are gone.
std::deque<test::FakeTransport>& transports() {
    static std::deque<test::FakeTransport> all;
    return all;
}

// Runs the event loop until the navigator shows a modal (the store answers from its worker
// thread), for at most five seconds.
void waitForModal(Navigator* nav) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (nav->modals().isEmpty() && elapsed.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

void deliver() {
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void renderNickname(Shot& shot, const QString& nickname) {
    AppController& controller = shot.engine().controller();
    test::await(controller.createOrRenameProfile(nickname));
    AppSettings settings = controller.settings();
    settings.themeMode = shot.dark() ? ThemeMode::dark : ThemeMode::light;
    settings.serverUrl.clear(); // the online lobby asks nothing of any server
    test::await(controller.updateSettings(settings));
    auto* app = new TarvelinApp(controller);
    Navigator* nav = app->navigator();
    nav->setAnimated(false);
    auto* root = qobject_cast<RootScreen*>(nav->screens().value(0));

    shot.save(app, u"home"_qs);
    root->select(RootScreen::Settings);
    shot.save(app, u"settings"_qs);
    root->select(RootScreen::Play);
    root->homeScreen()->quickPlayButton()->click();
    deliver();
    shot.save(app, u"nearby-lobby"_qs);
    nav->maybePop();
    deliver();
    Q_EMIT root->homeScreen()->onlineCard()->clicked();
    deliver();
    shot.save(app, u"online-lobby"_qs);
    nav->maybePop();
    deliver();

    test::FakeTransport& transport = transports().emplace_back();
    nav->push(new GameScreen({{u"blitz_3_2"_qs, u"Блиц 3+2"_qs, 180, 2, u"Самый удобный"_qs},
                              nickname,
                              Side::white,
                              transport,
                              1540,
                              true}));
    deliver();
    shot.save(app, u"game"_qs);
    Json resign = Json::object();
    resign["type"] = "resign";
    transport.receive(resign);
    waitForModal(nav);
    shot.save(app, u"result"_qs);
}

const std::vector<QSize> kSizes{QSize(360, 780), QSize(1280, 860)};

const Register shortName(
    u"nickname-short"_qs, [](Shot& shot) { renderNickname(shot, u"Ян"_qs); }, kSizes);
const Register wideLetters(
    u"nickname-wide"_qs, [](Shot& shot) { renderNickname(shot, u"WWWWWWWWWWWWWWWWWWWW"_qs); },
    kSizes);
const Register emoji(
    u"nickname-emoji"_qs, [](Shot& shot) { renderNickname(shot, u"😀🐴♞🎉🚀🌍🔥💡🎯🏆😀🐴♞🎉🚀🌍🔥💡🎯🏆"_qs); },
    kSizes);
const Register rightToLeft(
    u"nickname-rtl"_qs, [](Shot& shot) { renderNickname(shot, u"אלכסנדרהגדולמהצפון"_qs); }, kSizes);

} // namespace

} // namespace tarvelin::gallery
