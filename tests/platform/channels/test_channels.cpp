/*
 * Exercises MethodChannel and EventChannel over one Messenger inside a single process. A method
 * call goes out through invokeMethod and reaches the handler set on a channel of the same name.
 * The answer comes back through the MethodResult as a task that test::await drives to completion;
 * error and notImplemented answers surface as PlatformError and NotImplementedError exceptions.
 * For events, listen and cancel reach the StreamHandler set on the channel, which pushes through
 * the EventSink it was handed, and the channel re-emits what arrives as its event and error
 * signals. Both directions are asynchronous, so the checks spin the event loop with await or the
 * QTRY macros.
 */
#include "platform/channels/channels.h"
#include "support/await.h"

#include <QCoro/QCoroTask>
#include <QTest>

using namespace tarvelin;
using tarvelin::test::await;

namespace {

// Records what the host's stream handler was told and keeps the sink it was given.
class RecordingStreamHandler : public StreamHandler {
public:
    // Each listen replaces the kept sink, so after a second listen the tests reach only the newest
    // one through sink and must copy an earlier one out themselves.
    void onListen(const Json& arguments, const EventSink& sink) override {
        listens.push_back(arguments);
        this->sink = sink;
    }
    void onCancel(const Json&) override { ++cancels; }
    std::vector<Json> listens;
    int cancels = 0;
    // Empty until the first onListen; tests poll has_value() to learn that a listen has reached
    // the host.
    std::optional<EventSink> sink;
};

} // namespace

class TestChannels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest runs every private slot as a test; a slot ending in _data fills a table, and the slot
    // of the same name without it runs once per row, reading the row through QFETCH.
    void methodCallRoundTripsValues_data();
    void methodCallRoundTripsValues();
    void errorArrivesAsPlatformError();
    void unknownMethodIsNotImplemented();
    void callArrivesAfterCallerReturned();
    void onlyFirstAnswerCounts();
    void eventsBeforeListeningAreDropped();
    void eventsKeepOrderAndArriveLater();
    void cancelStopsEventsAndTellsHost();
    void staleSinkFromEarlierListenIsIgnored();
    void errorEventsReachListener();
};

void TestChannels::methodCallRoundTripsValues_data() {
    QTest::addColumn<QString>("text");
    // One row per kind of JSON value; each is sent as the call's arguments and must come back
    // unchanged.
    QTest::newRow("null") << "null";
    QTest::newRow("bool") << "true";
    // Its magnitude, 2^53 + 1, has no exact double, so the dumps differ if the value passes
    // through a double anywhere on the way.
    QTest::newRow("integer") << "-9007199254740993";
    QTest::newRow("double") << "0.25";
    // Escaped quotes, a newline escape and non-ASCII letters check that text passes through
    // unaltered.
    QTest::newRow("text") << R"("Привет, \"мир\"\n")";
    QTest::newRow("list") << R"([1, "a", null, [true]])";
    // Keys are out of alphabetical order and one value is nested, so a change of key order or
    // structure between sent and back shows in the dump comparison.
    QTest::newRow("map keeps key order") << R"({"z": 1, "a": {"b": [2.5]}, "m": null})";
}

void TestChannels::methodCallRoundTripsValues() {
    QFETCH(QString, text);
    Messenger messenger;
    MethodChannel channel(messenger, QStringLiteral("test/echo"));
    QString seenMethod;
    // The handler echoes its arguments and notes the method name, so the test checks both the name
    // and the value as the handler saw them.
    channel.setMethodCallHandler([&](const MethodCall& call, const MethodResult& result) {
        seenMethod = call.method;
        result.success(call.arguments);
    });
    const Json sent = json::parse(text.toStdString());
    const Json back = await(channel.invokeMethod(QStringLiteral("echo"), sent));
    QCOMPARE(seenMethod, QStringLiteral("echo"));
    // The comparison is on serialized text, so the value must come back written exactly as it was
    // sent.
    QCOMPARE(QString::fromStdString(back.dump()), QString::fromStdString(sent.dump()));
}

void TestChannels::errorArrivesAsPlatformError() {
    Messenger messenger;
    MethodChannel channel(messenger, QStringLiteral("test/m"));
    channel.setMethodCallHandler([](const MethodCall&, const MethodResult& result) {
        // The code and message given here must arrive unchanged in the exception thrown from the
        // caller's await.
        result.error(QStringLiteral("send_failed"), QStringLiteral("Нет соединения"));
    });
    // try/catch instead of QVERIFY_THROWS_EXCEPTION, because the caught error's fields are checked
    // too.
    try {
        await(channel.invokeMethod(QStringLiteral("send")));
        // Reached only if the await returned a value instead of throwing.
        QFAIL("expected a platform error");
    } catch (const PlatformError& e) {
        QCOMPARE(QString::fromStdString(e.code()), QStringLiteral("send_failed"));
        QCOMPARE(QString::fromStdString(e.message()), QStringLiteral("Нет соединения"));
    }
}

void TestChannels::unknownMethodIsNotImplemented() {
    Messenger messenger;
    MethodChannel handled(messenger, QStringLiteral("test/handled"));
    // Answers only the method "known"; any other name gets notImplemented.
    handled.setMethodCallHandler([](const MethodCall& call, const MethodResult& result) {
        if (call.method == QStringLiteral("known"))
            result.success();
        else
            result.notImplemented();
    });
    // No handler is ever set on this channel, and a call to it must still be answered with
    // NotImplementedError.
    MethodChannel unhandled(messenger, QStringLiteral("test/nobody"));
    QVERIFY_THROWS_EXCEPTION(NotImplementedError,
                             await(handled.invokeMethod(QStringLiteral("unknown"))));
    QVERIFY_THROWS_EXCEPTION(NotImplementedError,
                             await(unhandled.invokeMethod(QStringLiteral("known"))));
    // success() with no argument answers with a null value.
    QVERIFY(await(handled.invokeMethod(QStringLiteral("known"))).is_null());
}

void TestChannels::callArrivesAfterCallerReturned() {
    Messenger messenger;
    MethodChannel channel(messenger, QStringLiteral("test/m"));
    bool handled = false;
    channel.setMethodCallHandler([&](const MethodCall&, const MethodResult& result) {
        handled = true;
        result.success(Json(1));
    });
    // The task is created but not awaited, so the call must not reach the handler before control
    // returns to the event loop.
    auto task = channel.invokeMethod(QStringLiteral("m"));
    QVERIFY(!handled);
    // Awaiting runs the loop: the handler now runs and its 1 comes back.
    QCOMPARE(await(std::move(task)).get<int>(), 1);
    QVERIFY(handled);
}

void TestChannels::onlyFirstAnswerCounts() {
    Messenger messenger;
    MethodChannel channel(messenger, QStringLiteral("test/m"));
    // Only the first answer of a MethodResult is delivered; the later error and success must not
    // replace it.
    channel.setMethodCallHandler([](const MethodCall&, const MethodResult& result) {
        result.success(Json("first"));
        result.error(QStringLiteral("late"), QStringLiteral("late"));
        result.success(Json("second"));
    });
    QCOMPARE(await(channel.invokeMethod(QStringLiteral("m"))).get<std::string>(), "first");
}

void TestChannels::eventsBeforeListeningAreDropped() {
    Messenger messenger;
    RecordingStreamHandler host;
    EventChannel channel(messenger, QStringLiteral("test/events"));
    channel.setStreamHandler(&host);
    std::vector<Json> received;
    connect(&channel, &EventChannel::event, this, [&](const Json& e) { received.push_back(e); });

    // Sequence: listen, keep that sink, cancel, push through it while cancelled, listen again and
    // push through the new sink; only the second event may arrive.
    channel.listen();
    QTRY_VERIFY(host.sink.has_value());
    const EventSink sink = *host.sink;
    channel.cancel();
    sink.success(Json("while nobody listens"));
    channel.listen();
    // Two recorded listens mean the second listen has reached the host and host.sink is now the
    // new sink.
    QTRY_COMPARE(host.listens.size(), size_t(2));
    host.sink->success(Json("after listen"));
    QTRY_COMPARE(received.size(), size_t(1));
    // One more pass of the loop gives a late delivery of the dropped event a chance to show before
    // the count is checked again.
    QCoreApplication::processEvents();
    QCOMPARE(received.size(), size_t(1));
    QCOMPARE(received.front().get<std::string>(), "after listen");
}

void TestChannels::eventsKeepOrderAndArriveLater() {
    Messenger messenger;
    RecordingStreamHandler host;
    EventChannel channel(messenger, QStringLiteral("test/events"));
    channel.setStreamHandler(&host);
    std::vector<int> received;
    connect(&channel, &EventChannel::event, this,
            [&](const Json& e) { received.push_back(e.get<int>()); });
    // The arguments given to listen must reach the host's onListen as they were given.
    channel.listen(Json("args"));
    QVERIFY(host.listens.empty()); // onListen arrives asynchronously too
    QTRY_VERIFY(host.sink.has_value());
    QCOMPARE(host.listens.front().get<std::string>(), "args");
    // All 50 events are pushed without returning to the event loop.
    for (int i = 0; i < 50; ++i)
        host.sink->success(Json(i));
    // None arrives during the pushes themselves; delivery waits for the event loop.
    QVERIFY(received.empty());
    QTRY_COMPARE(received.size(), size_t(50));
    // Events come out in the order they were pushed.
    for (int i = 0; i < 50; ++i)
        QCOMPARE(received[i], i);
}

void TestChannels::cancelStopsEventsAndTellsHost() {
    Messenger messenger;
    RecordingStreamHandler host;
    EventChannel channel(messenger, QStringLiteral("test/events"));
    channel.setStreamHandler(&host);
    int received = 0;
    connect(&channel, &EventChannel::event, this, [&](const Json&) { ++received; });
    channel.listen();
    QTRY_VERIFY(host.sink.has_value());
    host.sink->success(Json(1)); // queued before the cancel: must not arrive after it
    channel.cancel();
    // The channel counts as not listening as soon as cancel returns, while the host learns of it
    // only later through onCancel.
    QVERIFY(!channel.isListening());
    QTRY_COMPARE(host.cancels, 1);
    // A sink kept after the cancel can still be called; what it sends must be dropped.
    host.sink->success(Json(2));
    QCoreApplication::processEvents();
    // Zero covers both events: the one queued before cancel and the one sent after it.
    QCOMPARE(received, 0);
}

void TestChannels::staleSinkFromEarlierListenIsIgnored() {
    Messenger messenger;
    RecordingStreamHandler host;
    EventChannel channel(messenger, QStringLiteral("test/events"));
    channel.setStreamHandler(&host);
    std::vector<std::string> received;
    connect(&channel, &EventChannel::event, this,
            [&](const Json& e) { received.push_back(e.get<std::string>()); });
    channel.listen();
    QTRY_VERIFY(host.sink.has_value());
    const EventSink first = *host.sink;
    channel.cancel();
    // Cancel followed at once by listen leaves the channel listening again, so dropping the stale
    // event depends on which listen the sink belongs to, not only on whether the channel listens.
    channel.listen();
    QTRY_COMPARE(host.listens.size(), size_t(2));
    // Sent through the sink of the first listen while the second is active; it must not arrive.
    first.success(Json("stale"));
    host.sink->success(Json("fresh"));
    QTRY_COMPARE(received.size(), size_t(1));
    QCOMPARE(received.front(), "fresh");
}

void TestChannels::errorEventsReachListener() {
    Messenger messenger;
    RecordingStreamHandler host;
    EventChannel channel(messenger, QStringLiteral("test/events"));
    channel.setStreamHandler(&host);
    QString code;
    int events = 0;
    connect(&channel, &EventChannel::error, this,
            [&](const PlatformError& e) { code = QString::fromStdString(e.code()); });
    connect(&channel, &EventChannel::event, this, [&](const Json&) { ++events; });
    channel.listen();
    QTRY_VERIFY(host.sink.has_value());
    // An error event followed by a normal one: the error must not end the stream.
    host.sink->error(QStringLiteral("bad_event"), QStringLiteral("broken"));
    host.sink->success(Json(1));
    QTRY_COMPARE(events, 1);
    // The test relies on push order: once the later event is counted, the error's signal has
    // already set code.
    QCOMPARE(code, QStringLiteral("bad_event"));
}

// Creates a QCoreApplication, with no GUI, and runs every test slot of TestChannels.
QTEST_GUILESS_MAIN(TestChannels)
#include "test_channels.moc"
