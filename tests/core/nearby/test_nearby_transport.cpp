/*
 * Tests the nearby transport, which talks to a platform host over a Messenger. Operations go out
 * as named calls with JSON arguments. Events come back as raw JSON text, which the transport
 * decodes into NearbyEvent values on one shared stream. A fake host on the same messenger records
 * each call, counts subscriptions and cancellations, can answer or fail a call, and injects raw
 * event text. Each test builds a messenger, a host and a transport, attaches a Listener, and calls
 * settle() around each emission so queued deliveries finish before the checks read what was seen.
 */
#include "app/app_engine.h"
#include "app/core/services/nearby_transport.h"
#include "platform/base/clock.h"
#include "platform/channels/channels.h"
#include "support/await.h"
#include "support/fake_nearby_host.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tarvelin;
using tarvelin::test::await;
using tarvelin::test::settle;

namespace {

using FakeHost = tarvelin::test::FakeNearbyHost;

// What one listener saw, in order: events as text, errors as "error: ...".
struct Listener {
    // Both signals append to seen in order of arrival, so one list shows how events and errors
    // interleave; decoded events are also kept whole in events.
    explicit Listener(NearbyEventStream& stream) {
        QObject::connect(&stream, &NearbyEventStream::received, [this](const NearbyEvent& e) {
            events.append(e);
            seen.append(nearbyEventTypeName(e.type));
        });
        QObject::connect(&stream, &NearbyEventStream::error,
                         [this](const QString& text) { seen.append("error: " + text); });
    }
    QList<NearbyEvent> events;
    QStringList seen;
};

// Every part left out stays nullopt, so makeEvent(T::status) is an event that carries only its
// type.
NearbyEvent makeEvent(NearbyEventType type, std::optional<NearbyPeer> peer = std::nullopt,
                      std::optional<Json> payload = std::nullopt,
                      std::optional<QString> message = std::nullopt) {
    return NearbyEvent{type, std::move(peer), std::move(payload), std::move(message)};
}

// Renders an event as one line so a failed comparison prints readable text: the peer as [id|name],
// the payload as dumped JSON, then the message.
QString show(const NearbyEvent& e) {
    QString text = nearbyEventTypeName(e.type);
    if (e.peer)
        text += QStringLiteral(" peer=[%1|%2]").arg(e.peer->id, e.peer->name);
    if (e.payload)
        text += " payload=" + QString::fromStdString(e.payload->dump());
    if (e.message)
        text += " message=" + *e.message;
    return text;
}

} // namespace

class TestNearbyTransport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decodesRawEvents_data();
    void decodesRawEvents();
    void malformedElementsGiveOneErrorAndTheStreamGoesOn_data();
    void malformedElementsGiveOneErrorAndTheStreamGoesOn();
    void payloadAsTextOrAsMapGivesEqualEvents();
    void streamIsSharedAndOpensWithTheFirstListener();
    void operationsCallTheHostWithTheirArguments_data();
    void operationsCallTheHostWithTheirArguments();
    void hostErrorsFailWithTheirCodeAndMessage();
    void sendRefusesAValueThatIsNotAnObject();
    void diagnosticsCopiesTheMapAndTurnsNullIntoEmpty();
    void engineTransportTalksOverTheEngineMessenger();
};

void TestNearbyTransport::decodesRawEvents_data() {
    QTest::addColumn<QString>("raw");
    QTest::addColumn<NearbyEvent>("expected");
    const NearbyPeer b{QStringLiteral("b-id"), QStringLiteral("Боб")};
    const NearbyPeer unnamed{QStringLiteral("b-id"), QStringLiteral("Игрок рядом")};
    using T = NearbyEventType;

    // These rows show how decoding normalizes input. A peer name that is absent, null or only
    // whitespace becomes the fallback name, while a name with other characters keeps its outer
    // spaces. An unknown or differently cased type, a null type and an empty map all become
    // status, and each keeps any message. A payload is kept only when it is an object, whether
    // given as JSON text or as a map; every other payload is dropped without an error. Keys the
    // decoder does not read are ignored.
    QTest::newRow("peer without a name")
        << R"({"type":"peerFound","peer":{"id":"b-id"}})" << makeEvent(T::peerFound, unnamed);
    QTest::newRow("peer name null") << R"({"type":"peerLost","peer":{"id":"b-id","name":null}})"
                                    << makeEvent(T::peerLost, unnamed);
    QTest::newRow("peer name only spaces")
        << R"({"type":"connected","peer":{"id":"b-id","name":"   "}})"
        << makeEvent(T::connected, unnamed);
    QTest::newRow("peer name with outer spaces kept")
        << R"({"type":"connected","peer":{"id":"b-id","name":"  Боб "}})"
        << makeEvent(T::connected, NearbyPeer{QStringLiteral("b-id"), QStringLiteral("  Боб ")});
    QTest::newRow("disconnected with message")
        << R"({"type":"disconnected","peer":{"id":"b-id","name":"Боб"},"message":"пока"})"
        << makeEvent(T::disconnected, b, std::nullopt, QStringLiteral("пока"));
    QTest::newRow("unknown type keeps its message")
        << R"({"type":"somethingElse","message":"текст"})"
        << makeEvent(T::status, std::nullopt, std::nullopt, QStringLiteral("текст"));
    QTest::newRow("type differing in case")
        << R"({"type":"PeerFound","peer":{"id":"b-id","name":"Боб"}})" << makeEvent(T::status, b);
    QTest::newRow("type null") << R"({"type":null,"message":"m"})"
                               << makeEvent(T::status, std::nullopt, std::nullopt,
                                            QStringLiteral("m"));
    QTest::newRow("empty map") << "{}" << makeEvent(T::status);
    QTest::newRow("error with message")
        << R"({"type":"error","message":"Bluetooth выключен."})"
        << makeEvent(T::error, std::nullopt, std::nullopt, QStringLiteral("Bluetooth выключен."));
    QTest::newRow("payload text of an object")
        << R"({"type":"message","peer":{"id":"b-id","name":"Боб"},"payload":"{\"type\":\"move\",\"from\":52}"})"
        << makeEvent(T::message, b, Json{{"type", "move"}, {"from", 52}});
    QTest::newRow("payload as a map")
        << R"({"type":"message","payload":{"type":"chat","text":"привет"}})"
        << makeEvent(T::message, std::nullopt, Json{{"type", "chat"}, {"text", "привет"}});
    QTest::newRow("payload empty text")
        << R"({"type":"message","payload":""})" << makeEvent(T::message);
    QTest::newRow("payload text of an array")
        << R"({"type":"message","payload":"[1,2]"})" << makeEvent(T::message);
    QTest::newRow("payload text of a number")
        << R"({"type":"message","payload":"42"})" << makeEvent(T::message);
    QTest::newRow("payload text of a text")
        << R"({"type":"message","payload":"\"x\""})" << makeEvent(T::message);
    QTest::newRow("payload text of null")
        << R"({"type":"message","payload":"null"})" << makeEvent(T::message);
    QTest::newRow("payload a number")
        << R"({"type":"message","payload":5})" << makeEvent(T::message);
    QTest::newRow("payload a list")
        << R"({"type":"message","payload":[1]})" << makeEvent(T::message);
    QTest::newRow("payload null") << R"({"type":"message","payload":null})"
                                  << makeEvent(T::message);
    QTest::newRow("other keys ignored")
        << R"({"type":"status","extra":[1,2],"message":"m"})"
        << makeEvent(T::status, std::nullopt, std::nullopt, QStringLiteral("m"));
}

void TestNearbyTransport::decodesRawEvents() {
    QFETCH(QString, raw);
    QFETCH(NearbyEvent, expected);
    Messenger messenger;
    FakeHost host(messenger);
    NearbyTransport transport(messenger);
    Listener listener(transport.events());
    // Lets the subscription opened by the listener reach the host before anything is injected; the
    // listens count in a later test shows it arrives only after a settle.
    settle();
    host.emitRaw(raw);
    settle();
    // Exactly one entry in seen rules out an error being reported alongside the decoded event.
    QCOMPARE(listener.seen.size(), 1);
    // show() gives a readable difference on failure; == then compares the events themselves.
    QCOMPARE(show(listener.events.first()), show(expected));
    QVERIFY(listener.events.first() == expected);
}

void TestNearbyTransport::malformedElementsGiveOneErrorAndTheStreamGoesOn_data() {
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("errorPrefix");
    const QString format = QStringLiteral("error: FormatException: ");
    // Each row is one malformed element. The decoder must report it as one error whose text begins
    // with the prefix naming what was wrong, then go on to the next element. Unlike the dropped
    // payloads above, payload text that is not JSON at all is an error.
    QTest::newRow("payload text not JSON")
        << R"({"type":"message","payload":"{not json"})" << format + "malformed JSON";
    QTest::newRow("type not a text") << R"({"type":5})" << format + "type";
    QTest::newRow("peer not a map") << R"({"type":"peerFound","peer":"b-id"})" << format + "peer";
    QTest::newRow("peer without id")
        << R"({"type":"peerFound","peer":{"name":"Боб"}})" << format + "missing key \"id\"";
    QTest::newRow("peer id a number") << R"({"type":"peerFound","peer":{"id":7}})" << format + "id";
    QTest::newRow("peer name a number")
        << R"({"type":"peerFound","peer":{"id":"x","name":1}})" << format + "name";
    QTest::newRow("message not a text")
        << R"({"type":"status","message":["m"]})" << format + "message";
    QTest::newRow("element a list") << R"([1,2])" << format + "event";
    QTest::newRow("element a text") << R"("peerFound")" << format + "event";
}

void TestNearbyTransport::malformedElementsGiveOneErrorAndTheStreamGoesOn() {
    QFETCH(QString, raw);
    QFETCH(QString, errorPrefix);
    Messenger messenger;
    FakeHost host(messenger);
    NearbyTransport transport(messenger);
    Listener listener(transport.events());
    settle();
    host.emitRaw(raw);
    // A valid event right after the bad one shows that the stream carries on after the error.
    host.emitRaw(R"({"type":"status","message":"дальше"})");
    settle();
    QCOMPARE(listener.seen.size(), 2);
    QVERIFY2(listener.seen[0].startsWith(errorPrefix), qPrintable(listener.seen[0]));
    QCOMPARE(listener.seen[1], QStringLiteral("status"));
    QCOMPARE(listener.events.first().message, QStringLiteral("дальше"));
    // No cancellation reached the host, so an element error does not end the subscription.
    QCOMPARE(host.cancels, 0);
}

void TestNearbyTransport::payloadAsTextOrAsMapGivesEqualEvents() {
    Messenger messenger;
    FakeHost host(messenger);
    NearbyTransport transport(messenger);
    Listener listener(transport.events());
    settle();
    // The same payload comes once as escaped JSON text and once as a nested map, with an array, a
    // null and non-ASCII text; both must decode to equal events.
    host.emitRaw(
        R"({"type":"message","peer":{"id":"i","name":"n"},"payload":"{\"a\":[1,{\"b\":null}],\"c\":\"ж\"}"})");
    host.emitRaw(
        R"({"type":"message","peer":{"id":"i","name":"n"},"payload":{"a":[1,{"b":null}],"c":"ж"}})");
    settle();
    QCOMPARE(listener.events.size(), 2);
    QVERIFY(listener.events[0] == listener.events[1]);
}

void TestNearbyTransport::streamIsSharedAndOpensWithTheFirstListener() {
    Messenger messenger;
    FakeHost host(messenger);
    NearbyTransport transport(messenger);
    NearbyEventStream& stream = transport.events();
    // events() returns the same stream object on every call.
    QCOMPARE(&transport.events(), &stream);
    settle();
    // Creating the stream alone does not subscribe on the host; only the first listener does.
    QCOMPARE(host.listens, 0);

    Listener first(stream);
    settle();
    QCOMPARE(host.listens, 1);
    host.emitRaw(R"({"type":"status","message":"1"})");
    settle();

    Listener second(stream);
    settle();
    // A second listener shares the open subscription instead of starting another one.
    QCOMPARE(host.listens, 1);
    host.emitRaw(R"({"type":"status","message":"2"})");
    settle();
    QCOMPARE(first.seen.size(), 2);
    // A later listener gets only what was emitted after it subscribed.
    QCOMPARE(second.events.size(), 1);
    QCOMPARE(second.events.first().message, QStringLiteral("2"));
}

void TestNearbyTransport::operationsCallTheHostWithTheirArguments_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("call");
    // Each row names an operation and the one call line the fake host must record: the method
    // name, then its JSON arguments, or null for an operation that takes none. send turns its
    // object payload into JSON text inside the arguments.
    QTest::newRow("initialize") << "initialize"
                                << R"(initialize {"displayName":"Анна"})";
    QTest::newRow("requestPermissions") << "requestPermissions"
                                        << "requestPermissions null";
    QTest::newRow("startNearby") << "startNearby"
                                 << "startNearby null";
    QTest::newRow("connect") << "connect"
                             << R"(connect {"peerId":"b-id"})";
    QTest::newRow("send") << "send"
                          << R"(send {"payload":"{\"type\":\"chat\",\"text\":\"ж\"}"})";
    QTest::newRow("disconnect") << "disconnect"
                                << "disconnect null";
    QTest::newRow("stop") << "stop"
                          << "stop null";
    QTest::newRow("openSettings") << "openSettings"
                                  << "openSettings null";
}

void TestNearbyTransport::operationsCallTheHostWithTheirArguments() {
    QFETCH(QString, operation);
    QFETCH(QString, call);
    Messenger messenger;
    FakeHost host(messenger);
    NearbyTransport transport(messenger);
    // Maps row names to coroutines so that one test body drives every operation; at() throws for a
    // row name missing from the map.
    const std::map<QString, std::function<QCoro::Task<>()>> operations{
        {"initialize", [&] { return transport.initialize(QStringLiteral("Анна")); }},
        {"requestPermissions", [&] { return transport.requestPermissions(); }},
        {"startNearby", [&] { return transport.startNearby(); }},
        {"connect", [&] { return transport.connect(QStringLiteral("b-id")); }},
        {"send",
         [&] {
             return transport.send(Json{{"type", "chat"}, {"text", "ж"}});
         }},
        {"disconnect", [&] { return transport.disconnect(); }},
        {"stop", [&] { return transport.stop(); }},
        {"openSettings", [&] { return transport.openSettings(); }},
    };
    await(operations.at(operation)());
    // Exactly one call per operation, with nothing before or after it.
    QCOMPARE(host.calls, QStringList{call});
}

void TestNearbyTransport::hostErrorsFailWithTheirCodeAndMessage() {
    Messenger messenger;
    FakeHost host(messenger);
    NearbyTransport transport(messenger);
    // The fake fails the next call with this code and message; the transport must pass both on
    // unchanged in a PlatformError.
    host.errorCode = QStringLiteral("send_failed");
    host.errorMessage = QStringLiteral("Нет активного Bluetooth-соединения");
    try {
        await(transport.send(Json{{"type", "move"}}));
        // Reached only if send completed despite the host error.
        QFAIL("expected a platform error");
    } catch (const PlatformError& e) {
        QCOMPARE(QString::fromStdString(e.code()), QStringLiteral("send_failed"));
        QCOMPARE(QString::fromStdString(e.message()),
                 QStringLiteral("Нет активного Bluetooth-соединения"));
    }
}

void TestNearbyTransport::sendRefusesAValueThatIsNotAnObject() {
    Messenger messenger;
    FakeHost host(messenger);
    NearbyTransport transport(messenger);
    // A payload that is not an object is refused before any call reaches the host, hence the empty
    // call list.
    QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, await(transport.send(Json::array({1}))));
    QVERIFY(host.calls.isEmpty());
}

void TestNearbyTransport::diagnosticsCopiesTheMapAndTurnsNullIntoEmpty() {
    Messenger messenger;
    FakeHost host(messenger);
    NearbyTransport transport(messenger);
    // A null answer becomes an empty object, and an object answer comes back as it is, key order
    // included. Any other shape, such as an array, is a FormatError.
    host.answer = nullptr;
    QCOMPARE(QString::fromStdString(await(transport.diagnostics()).dump()), QStringLiteral("{}"));
    host.answer = Json{{"transport", "CoreBluetooth BLE"}, {"knownPeers", 2}};
    QCOMPARE(QString::fromStdString(await(transport.diagnostics()).dump()),
             QStringLiteral(R"({"transport":"CoreBluetooth BLE","knownPeers":2})"));
    host.answer = Json::array();
    QVERIFY_THROWS_EXCEPTION(FormatError, await(transport.diagnostics()));
}

void TestNearbyTransport::engineTransportTalksOverTheEngineMessenger() {
    QTemporaryDir dir;
    ManualClock clock;
    AppEngine engine(dir.path(), clock);
    // The fake is attached to the engine's own messenger, so the checks below confirm that the
    // engine's transport uses that messenger.
    FakeHost host(engine.messenger());
    Listener listener(engine.nearbyTransport().events());
    // The listener subscribed before the start; the single settle after the injected event
    // delivers it to that listener.
    await(engine.nearbyTransport().startNearby());
    host.emitRaw(R"({"type":"status","message":"ok"})");
    settle();
    QCOMPARE(host.calls, QStringList{"startNearby null"});
    QCOMPARE(listener.seen, QStringList{"status"});
}

QTEST_GUILESS_MAIN(TestNearbyTransport)
#include "test_nearby_transport.moc"
