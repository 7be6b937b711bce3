// Gallery scenes of the online lobby against the local test server: connecting, no address,
// an unreachable server, connected, a friend found (settled and provisional rating), the own
// profile, nobody found, an invitation sent, and invitations received (rated and friendly).

#include "app/app_engine.h"
#include "app/core/models/app_settings.h"
#include "app/core/services/app_controller.h"
#include "app/core/services/app_controller_scope.h"
#include "app/features/online/online_lobby_screen.h"
#include "gallery.h"
#include "platform/base/date_time.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/ui_timers.h"
#include "support/await.h"
#include "support/local_game_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <memory>

namespace tarvelin::gallery {

namespace {

// renderOnline scripts this path so that the next poll delivers a chosen event.
const QString EventsPath = QStringLiteral("/api/events");

// What the pictured lobbies run on, kept for the rest of the program: the screens are deleted
// only after their shot.
struct Rig {
    // The server starts once per program, on the first rig() call, and gets two players: p-2 with
    // 12 games and p-3 with none; the scenes picture p-3 as the provisional rating.
    Rig() {
        server.start();
        for (const auto& [id, name, rating, games] :
             {std::tuple(u"p-2"_qs, u"Ладомир"_qs, 1623, 12),
              std::tuple(u"p-3"_qs, u"Велена"_qs, 1500, 0)}) {
            // The players are registered through the app's own online service against the same
            // server the lobbies use.
            OnlineService service(server.address());
            test::await(service.registerPlayer(PlayerProfile(
                id, name, DateTime::fromMillisSinceEpoch(0), rating, games ? 80 : 350, games)));
        }
    }

    test::LocalGameServer server;
    ManualUiTimers timers;
};

Rig& rig() {
    static Rig instance;
    return instance;
}

// Runs the event loop until the condition holds (the server answers at once), at most 3 s.
void waitUntil(const std::function<bool()>& condition) {
    // Polls every 10 ms. On timeout the loop just stops and the shot is taken in whatever state
    // the screen reached.
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition() && elapsed.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    test::settle();
}

// An online lobby pushed on a navigator under the shot's controller, its server address set.
class Room {
public:
    // The default argument is evaluated at each call, so the first Room is what starts the shared
    // server.
    explicit Room(Shot& shot, const QString& serverUrl = rig().server.address())
        : nav(new Navigator) {
        AppController& controller = shot.engine().controller();
        if (!controller.profile())
            test::await(controller.createOrRenameProfile(QStringLiteral("Морвика")));
        AppSettings settings = controller.settings();
        // The address is stored before the lobby is built, so the screen starts with it.
        settings.serverUrl = serverUrl;
        test::await(controller.updateSettings(settings));
        nav->setAnimated(false);
        // With manual timers, polls after the first happen only when a scene advances them by
        // PollPeriod.
        nav->setTimers(&rig().timers);
        AppControllerScope::install(nav, &controller);
        nav->setRoot(new Screen);
        screen = new OnlineLobbyScreen({QStringLiteral("blitz_3_2"), QStringLiteral("Блиц 3+2"),
                                        180, 2, QStringLiteral("Самый удобный")});
        nav->push(screen);
        test::settle();
    }

    OnlineLobbyScreenState& state() const { return *screen->state(); }

    // Waits for the first connection and its first poll.
    void connect() {
        // After this wait the screen has finished its connection attempt and its first poll,
        // whether or not they succeeded.
        waitUntil([this] { return !state().busy() && !state().polling(); });
    }
    void search(const QString& nickname) {
        screen->findChild<TextField*>(QStringLiteral("nicknameField"))->setText(nickname);
        // The search runs on the state after the field text is set, then waits until the state is
        // no longer busy.
        state().searchExact();
        waitUntil([this] { return !state().busy(); });
    }
    // The next poll brings this one entry.
    void receive(const char* type, const Json& data) {
        // Every Room is new, so a single entry numbered 1 is enough for its first scripted event.
        Json entry{{"seq", 1}, {"type", type}, {"data", data}};
        rig().server.script(EventsPath, {200, QByteArray::fromStdString(json::dump(Json{
                                                  {"events", Json::array({std::move(entry)})}}))});
        // Advancing by PollPeriod sets off the next poll, which receives the scripted events
        // answer.
        rig().timers.advance(OnlineLobbyScreenState::PollPeriod);
        waitUntil([this] { return state().incomingInvite().has_value(); });
        // Scripts are cleared so that later polls, and later Rooms, get the server's own answers.
        rig().server.clearScripts();
    }

    Navigator* nav;
    OnlineLobbyScreen* screen;
};

// The invitation comes from p-2, one of the players registered in Rig.
Json invitation(bool rated) {
    return Json{{"inviteId", "invite-7"},
                {"from", {{"id", "p-2"}, {"name", "Ладомир"}, {"rating", 1623}}},
                {"mode",
                 {{"id", "rapid_10_5"},
                  {"title", "Рапид 10+5"},
                  {"initialSeconds", 600},
                  {"incrementSeconds", 5},
                  {"subtitle", "С добавлением времени"}}},
                {"rated", rated}};
}

void renderOnline(Shot& shot) {
    {
        // Holding the register reply keeps the lobby in its checking state; the wait below lasts
        // until the status text shows it.
        rig().server.script(QStringLiteral("/api/register"),
                            {200, "{}", test::LocalGameServer::Delivery::hold});
        Room r(shot);
        waitUntil([&r] { return r.state().status().startsWith(u"Проверяем"_qs); });
        shot.save(r.nav, QStringLiteral("connecting"));
        rig().server.clearScripts();
    }
    {
        // An upper-case scheme with a local-network address is pictured as not configured.
        Room r(shot, QStringLiteral("HTTP://192.168.1.10:8787"));
        r.connect();
        shot.save(r.nav, QStringLiteral("not-configured"));
    }
    {
        // An address where no test server listens, pictured as unreachable.
        Room r(shot, QStringLiteral("http://127.0.0.1:9"));
        r.connect();
        shot.save(r.nav, QStringLiteral("unreachable"));
    }
    {
        Room r(shot);
        r.connect();
        shot.save(r.nav, QStringLiteral("connected"));
        r.search(QStringLiteral("Ладомир"));
        shot.save(r.nav, QStringLiteral("found-settled"));
        // The invite goes to the player just found; the picture waits until the state holds an
        // outgoing invite id.
        r.state().sendInvite();
        waitUntil([&r] { return r.state().outgoingInviteId().has_value(); });
        shot.save(r.nav, QStringLiteral("invitation-sent"));
    }
    {
        Room r(shot);
        r.connect();
        r.search(QStringLiteral("Велена"));
        shot.save(r.nav, QStringLiteral("found-provisional"));
        // Searching for the own nickname, created in Room's constructor, gives the own-profile
        // picture.
        r.search(QStringLiteral("Морвика"));
        shot.save(r.nav, QStringLiteral("own-profile"));
        r.search(QStringLiteral("Ладомир2"));
        shot.save(r.nav, QStringLiteral("not-found"));
    }
    // A fresh Room for each flag, so the second invitation does not arrive on top of the first.
    for (const bool rated : {true, false}) {
        Room r(shot);
        r.connect();
        r.receive("invite", invitation(rated));
        shot.save(r.nav, rated ? QStringLiteral("invitation-rated")
                               : QStringLiteral("invitation-friendly"));
    }
}

const Register onlineRegistration(QStringLiteral("online"), renderOnline);

} // namespace

} // namespace tarvelin::gallery
