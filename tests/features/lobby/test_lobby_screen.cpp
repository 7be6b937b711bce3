// The nearby lobby as a user meets it: a whole App whose radio host is a fake that the test
// answers, the lobby opened from the home screen, clicks and typing through the window.

#include "app/features/home/home_screen.h"
#include "app/features/lobby/lobby_parts.h"
#include "app/features/lobby/lobby_screen.h"
#include "features/shell/app_fixture.h"
#include "platform/ui/segmented_choice.h"
#include "platform/ui/switch_row.h"
#include "support/fake_nearby_host.h"

#include <QTest>

using namespace tarvelin;
using namespace tarvelin::test;

namespace {

// Builds the peer object that the fake host's peerFound and connected events carry: an id and a
// display name.
Json peer(const char* id, const char* name) {
    return Json{{"id", id}, {"name", name}};
}

// A whole App with a profile and its lobby opened from the home screen. host must be declared
// after f: it is built from f's engine messenger, and members are constructed in declaration
// order.
class Lobby {
public:
    Lobby() {
        f.createProfile();
        click(f.root()->homeScreen()->quickPlayButton());
        // settle lets the lobby's start calls to the host go through, so a test begins in the
        // searching lobby; backStopsTheRadio relies on all three calls being made.
        settle();
    }

    LobbyScreen* screen() const { return qobject_cast<LobbyScreen*>(f.nav().topScreen()); }
    // Finds a named child of the lobby screen, as a plain QWidget unless a type is given.
    template <typename T = QWidget> T* part(const char* name) const {
        return screen()->findChild<T*>(QString::fromLatin1(name));
    }
    bool shown(const char* name) const { return part(name)->isVisibleTo(screen()); }
    // The fake host emits the raw event, and settle delivers it to the screen before the test
    // looks.
    void event(const Json& raw) {
        host.emitEvent(raw);
        settle();
    }
    void found(const char* id, const char* name) {
        event({{"type", "peerFound"}, {"peer", peer(id, name)}});
    }
    void connected() { event({{"type", "connected"}, {"peer", peer("B", "Ладомир")}}); }
    // The message payload travels as JSON text, so the object is dumped into a string inside a
    // "message" event.
    void receive(const Json& payload) {
        event({{"type", "message"}, {"payload", json::dump(payload)}});
    }

    AppFixture f;
    FakeNearbyHost host{f.engine->messenger()};
};

// A minimal invitation: blitz 3+2 with the inviter playing white, and no rating or rated field.
Json invitation() {
    return {{"type", "invite"},
            {"mode", Json::parse(R"({"id":"blitz_3_2","title":"Блиц 3+2","initialSeconds":180,)"
                                 R"("incrementSeconds":2,"subtitle":"Самый удобный"})")},
            {"inviterSide", "white"}};
}

} // namespace

class TestLobbyScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void controlsFollowTheLobby_data();
    void controlsFollowTheLobby();
    void typingOffersTheFoundDevice();
    void diagnosticsSheetOpensTheSettings();
    void backStopsTheRadio();
};

// Each row gives the lobby situation, the section that should be shown, and whether the terms
// controls and the restart button are enabled. For example, while connecting the search section
// stays shown and the terms can still change, but restart is disabled.
void TestLobbyScreen::controlsFollowTheLobby_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("section");
    QTest::addColumn<bool>("termsEnabled");
    QTest::addColumn<bool>("restartEnabled");
    QTest::newRow("searching") << "searching"
                               << "search" << true << true;
    QTest::newRow("connecting") << "connecting"
                                << "search" << true << false;
    QTest::newRow("invited") << "invited"
                             << "incomingInvite" << false << true;
    QTest::newRow("inviting") << "inviting"
                              << "outgoingInvite" << false << true;
}

void TestLobbyScreen::controlsFollowTheLobby() {
    QFETCH(QString, situation);
    QFETCH(QString, section);
    QFETCH(bool, termsEnabled);
    QFETCH(bool, restartEnabled);
    Lobby l;
    l.found("B", "Ладомир");
    if (situation != u"searching") {
        // Holding connect leaves it unanswered, so the lobby stays connecting unless a connected
        // event arrives later.
        l.host.held = {QStringLiteral("connect")};
        retype(l.part<TextField>("nicknameField"), QStringLiteral("Ладомир"));
        deliverPosted();
        // The invited row never clicks the card: the peer connects and sends the invitation
        // itself.
        if (situation == u"invited") {
            l.connected();
            l.receive(invitation());
        } else {
            click(l.screen()->findChild<LobbyPersonCard*>());
            if (situation == u"inviting") {
                l.connected();
                // Only after InviteDelay does the invitation go out, which turns the connecting
                // lobby into the inviting one.
                l.f.timers.advance(LobbyScreenState::InviteDelay);
                settle();
            }
        }
    }
    QCOMPARE(l.shown("incomingInvite"), section == u"incomingInvite");
    QCOMPARE(l.shown("outgoingInvite"), section == u"outgoingInvite");
    QCOMPARE(l.part("nicknameField")->isVisibleTo(l.screen()), section == u"search");
    QCOMPARE(l.part("colorChoice")->isEnabled(), termsEnabled);
    QCOMPARE(l.part("ratedSwitch")->isEnabled(), termsEnabled);
    QCOMPARE(buttonWithText(l.screen(), QStringLiteral("Перезапустить связь"))->isEnabled(),
             restartEnabled);
    // Diagnostics stays enabled in every row.
    QVERIFY(buttonWithText(l.screen(), QStringLiteral("Диагностика"))->isEnabled());
}

// With two devices found and nothing typed, the hint gives only their count, never their names.
void TestLobbyScreen::typingOffersTheFoundDevice() {
    Lobby l;
    l.found("B", "Ладомир");
    l.found("C", "Веста");
    const auto hint = [&l] {
        const QList<LobbyHintCard*> cards = l.screen()->findChildren<LobbyHintCard*>();
        return cards.isEmpty() ? QString() : cards.last()->text();
    };
    QCOMPARE(hint(), QStringLiteral("Имена посторонних не показываются. Сейчас рядом обнаружено "
                                    "устройств Tarvelin: 2."));
    TextField* field = l.part<TextField>("nicknameField");
    // A partial nickname brings the mismatch hint and no person card.
    retype(field, QStringLiteral("ладо"));
    deliverPosted();
    QCOMPARE(hint(), QStringLiteral("Устройство рядом найдено, но точный ник не совпадает. "
                                    "Проверьте регистр и пробелы."));
    QVERIFY(l.screen()->findChildren<LobbyPersonCard*>().isEmpty());
    // typeText appends "мир" to the "ладо" already typed; the full lowercase name then matches
    // "Ладомир" as one card.
    typeText(field->lineEdit(), QStringLiteral("мир"));
    deliverPosted();
    const QList<LobbyPersonCard*> cards = l.screen()->findChildren<LobbyPersonCard*>();
    QCOMPARE(cards.size(), 1);
    QCOMPARE(cards.front()->name(), QStringLiteral("Ладомир"));
    QCOMPARE(cards.front()->subtitle(), QStringLiteral("Точный профиль найден рядом"));
    click(cards.front());
    // Clicking the card connects to the peer's id, recorded as the method followed by its JSON
    // arguments.
    QVERIFY(l.host.calls.contains(QStringLiteral("connect {\"peerId\":\"B\"}")));
    QCOMPARE(l.part<LobbyStatusCard>("statusCard")->text(),
             QStringLiteral("Подключаемся к Ладомир…"));
}

void TestLobbyScreen::diagnosticsSheetOpensTheSettings() {
    Lobby l;
    // The fake host returns answer for the next call, so this object becomes the diagnostics shown
    // in the sheet.
    l.host.answer = Json{{"bluetoothCentral", "poweredOn"}, {"isScanning", true}, {"links", 0}};
    click(buttonWithText(l.screen(), QStringLiteral("Диагностика")));
    settle();
    auto* sheet = l.f.modal<DialogContent>();
    QVERIFY(sheet);
    // The sheet shows its title and then each key and its value as text, in the answer's order.
    QCOMPARE(visibleTexts(sheet), QStringList({"Диагностика Bluetooth", "bluetoothCentral",
                                               "poweredOn", "isScanning", "true", "links", "0"}));
    // The answer is cleared so that openSettings gets a null result.
    l.host.answer = nullptr;
    click(buttonWithText(sheet, QStringLiteral("Открыть настройки Tarvelin")));
    settle();
    QCOMPARE(l.host.methods().last(), QStringLiteral("openSettings"));
    // Opening the settings also closes the sheet.
    QVERIFY(l.f.nav().modals().isEmpty());
}

void TestLobbyScreen::backStopsTheRadio() {
    Lobby l;
    // Opening the lobby made the three start calls in this order.
    QCOMPARE(l.host.methods(), QStringList({"initialize", "requestPermissions", "startNearby"}));
    pressKey(l.f, Qt::Key_Escape);
    settle();
    QCOMPARE(l.f.nav().depth(), 1);
    // Escape leaves the lobby for the home screen, and the last host call is stop.
    QCOMPARE(l.host.methods().last(), QStringLiteral("stop"));
}

QTEST_MAIN(TestLobbyScreen)
#include "test_lobby_screen.moc"
