// Gallery scenes of the nearby lobby: starting, searching with no device and with two, the
// privacy hint, a matching device, no match, connecting, an invitation sent, an invitation
// received, an error, and the diagnostics sheet.

#include "app/app_engine.h"
#include "app/core/services/app_controller.h"
#include "app/core/services/app_controller_scope.h"
#include "app/core/services/nearby_transport.h"
#include "app/features/lobby/lobby_screen.h"
#include "gallery.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/ui_timers.h"
#include "support/await.h"
#include "support/fake_nearby_host.h"

#include <QCoreApplication>
#include <deque>
#include <memory>

namespace tarvelin::gallery {

namespace {

// What the pictured lobbies run on; kept for the rest of the program, as the screens are
// deleted only after their shot.
struct Rig {
    // Every Room hands these timers to its navigator, so nothing timed in a lobby fires until a
    // scene calls advance; the no-peer hint and the invite delay appear only at the advance calls
    // in renderLobby.
    ManualUiTimers timers;
    // Hosts sit behind unique_ptr, so a Room's reference to its host stays valid when later hosts
    // are pushed onto the deque.
    std::deque<std::unique_ptr<test::FakeNearbyHost>> hosts;
};

// The function-local static is built on the first call and lives until the program ends, outliving
// every shot and the screens deleted after them.
Rig& rig() {
    static Rig instance;
    return instance;
}

// The fake radio host of this messenger: one per engine, as the App opens its event channel
// only once.
test::FakeNearbyHost& hostFor(Messenger& messenger) {
    std::deque<std::unique_ptr<test::FakeNearbyHost>>& hosts = rig().hosts;
    // Only the last host is compared; this is enough because the Rooms of one shot run one after
    // another over that shot's single engine, and the next shot brings a new engine with a new
    // messenger.
    if (hosts.empty() || hosts.back()->messenger() != &messenger) {
        hosts.push_back(std::make_unique<test::FakeNearbyHost>(messenger));
    }
    test::FakeNearbyHost& host = *hosts.back();
    // A reused host keeps what the previous Room set on it, such as the held "connect" or the
    // diagnostics answer, so both are cleared here and every Room starts from a plain host.
    host.held.clear();
    host.answer = nullptr;
    return host;
}

Json peer(const char* id, const char* name) {
    return Json{{"id", id}, {"name", name}};
}

// A lobby pushed on a navigator under the shot's controller, over a fake radio host.
class Room {
public:
    // The held names are set on the host before the lobby is built, so they already apply to the
    // calls the screen makes as it opens; the scene that holds "initialize" is saved as
    // "starting".
    explicit Room(Shot& shot, const QStringList& held = {})
        : nav(new Navigator)
        , host(hostFor(shot.engine().messenger())) {
        AppController& controller = shot.engine().controller();
        // The profile is created only once per engine; later Rooms of the same shot find it and
        // skip this.
        if (!controller.profile()) {
            test::await(controller.createOrRenameProfile(QStringLiteral("Морвика")));
        }
        host.held = held;
        nav->setAnimated(false);
        nav->setTimers(&rig().timers);
        // Unlike the history and online scenes, the scope also carries the engine's nearby
        // transport, which the lobby screen talks to.
        AppControllerScope::install(nav, &controller, &shot.engine().nearbyTransport());
        nav->setRoot(new Screen);
        screen = new LobbyScreen({QStringLiteral("blitz_3_2"), QStringLiteral("Блиц 3+2"), 180, 2,
                                  QStringLiteral("Самый удобный")});
        nav->push(screen);
        // Lets the screen's opening calls to the fake host finish before the first picture is
        // taken.
        test::settle();
    }

    // Each event is followed by settle so that the screen has reacted before the next step or
    // shot.
    void event(const Json& raw) {
        host.emitEvent(raw);
        test::settle();
    }
    void found(const char* id, const char* name) {
        event({{"type", "peerFound"}, {"peer", peer(id, name)}});
    }
    void type(const QString& nickname) {
        // The text goes through the screen's own nickname field, so its matching against the found
        // devices runs just as it does for typing.
        screen->findChild<TextField*>(QStringLiteral("nicknameField"))->setText(nickname);
        test::settle();
    }
    void connected() { event({{"type", "connected"}, {"peer", peer("B", "Ладомир")}}); }
    void receive(const Json& payload) {
        // The payload travels as a JSON string inside the message event, not as a nested object.
        event({{"type", "message"}, {"payload", json::dump(payload)}});
    }

    Navigator* nav;
    test::FakeNearbyHost& host;
    LobbyScreen* screen;
};

void renderLobby(Shot& shot) {
    {
        Room r(shot, {QStringLiteral("initialize")});
        shot.save(r.nav, QStringLiteral("starting"));
    }
    {
        Room r(shot);
        shot.save(r.nav, QStringLiteral("searching-none"));
        // Advancing the shared timers by exactly NoPeerHintDelay brings up the hint that no device
        // was found.
        rig().timers.advance(LobbyScreenState::NoPeerHintDelay);
        test::settle();
        shot.save(r.nav, QStringLiteral("nobody-found"));
    }
    {
        Room r(shot);
        r.found("B", "Ладомир");
        r.found("C", "Веста");
        shot.save(r.nav, QStringLiteral("searching-two"));
        // A lower-case name typed against the found "Ладомир" is pictured as a match; the extra
        // "2" below gives the no-match picture.
        r.type(QStringLiteral("ладомир"));
        shot.save(r.nav, QStringLiteral("match"));
        r.type(QStringLiteral("Ладомир2"));
        shot.save(r.nav, QStringLiteral("no-match"));
    }
    {
        Room r(shot);
        r.type(QStringLiteral("Ладомир"));
        shot.save(r.nav, QStringLiteral("no-devices"));
    }
    {
        Room r(shot);
        r.found("B", "Ладомир");
        r.type(QStringLiteral("Ладомир"));
        // Holding "connect" before the invite keeps the lobby in its connecting state for the next
        // picture.
        r.host.held = {QStringLiteral("connect")};
        r.screen->state()->invite({QStringLiteral("B"), QStringLiteral("Ладомир")});
        test::settle();
        shot.save(r.nav, QStringLiteral("connecting"));
        // The connected event ends the held connect; the invitation is sent only once InviteDelay
        // has passed on the manual timers.
        r.connected();
        rig().timers.advance(LobbyScreenState::InviteDelay);
        test::settle();
        shot.save(r.nav, QStringLiteral("invitation-sent"));
    }
    {
        Room r(shot);
        r.found("B", "Ладомир");
        // Connected without inviting, so the invitation arrives as a message from the peer rather
        // than from this side.
        r.connected();
        r.receive({{"type", "invite"},
                   {"mode",
                    {{"id", "rapid_10_5"},
                     {"title", "Рапид 10+5"},
                     {"initialSeconds", 600},
                     {"incrementSeconds", 5},
                     {"subtitle", "С добавлением времени"}}},
                   {"inviterSide", "white"},
                   {"inviterRating", 1612},
                   {"rated", true}});
        shot.save(r.nav, QStringLiteral("invitation-received"));
    }
    {
        Room r(shot);
        r.event({{"type", "error"},
                 {"message", "Bluetooth выключен. В авиарежиме включите Bluetooth вручную в Пункте "
                             "управления."}});
        shot.save(r.nav, QStringLiteral("error"));
    }
    {
        Room r(shot);
        // The answer is set before showDiagnostics, so the sheet shows this report from the fake
        // host.
        r.host.answer = Json{{"transport", "CoreBluetooth BLE"},
                             {"bluetoothCentral", "poweredOn"},
                             {"bluetoothPeripheral", "poweredOn"},
                             {"isScanning", true},
                             {"isAdvertising", true},
                             {"links", 1},
                             {"instanceId", "5f0c2a8e-1d7b-4f1e-9a63-2c4b8d0e7f11"}};
        r.screen->state()->showDiagnostics();
        test::settle();
        shot.save(r.nav, QStringLiteral("diagnostics"));
    }
}

const Register lobbyRegistration(QStringLiteral("lobby"), renderLobby);

} // namespace

} // namespace tarvelin::gallery
