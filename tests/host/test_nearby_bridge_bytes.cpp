/*
 * Tests how a byte-stream bridge carries newline-framed JSON lines over a simulated radio between
 * machines in one Rig, with chunking, flow control, size and depth bounds, and malformed input.
 * Session builds the usual fixture: machines A and B start, discover each other, and A opens a
 * session with B. Scripted RawCentral and RawPeripheral hosts then write raw bytes into that air.
 * Each test checks the `seen` event strings, the radio traces, diagnostics and link counts.
 * verifyStillTalking is the common end check that the pair survived whatever came before.
 */
#include "app/core/chess/chess_engine.h"
#include "nearby_test_rig.h"
#include "raw_radio_hosts.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

using namespace tarvelin;
using namespace tarvelin::test;
using namespace tarvelin::radio;

namespace {

// Instance ids of the two machines under test; expected announcements and diagnostics compare
// against these exact strings.
const QString kA = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
const QString kB = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");
// Sorts before A: on A, a link on which this machine is the central is the preferred one.
const QString kRogue = QStringLiteral("00000000-0000-4000-8000-00000000000f");

// Builds one hello control line: a compact JSON object tagged with "__dc", carrying the id,
// display name and protocol field, ended by the newline that frames every line on the link.
QByteArray hello(const QString& id, const QString& name = QStringLiteral("Рой")) {
    return QByteArray::fromStdString(json::dump(Json{{"__dc", "hello"},
                                                     {"id", id.toStdString()},
                                                     {"name", name.toStdString()},
                                                     {"protocol", 3}})) +
           '\n';
}
// Its id and name are "x", yet the expected events name the peer by its hello, so the session
// follows the link's hello rather than these fields.
const QByteArray kConnect = R"({"__dc":"connect","id":"x","name":"x"})"
                            "\n";
const QByteArray kDisconnect = R"({"__dc":"disconnect"})"
                               "\n";
// An ordinary application line, with no "__dc" key.
const QByteArray kResign = R"({"type":"resign"})"
                           "\n";

// A fresh instance id for each number; all of them sort before A's.
QString freshId(int n) {
    // The number goes in as eight zero-padded hex digits, e.g. 255 gives
    // "000000ff-0000-4000-8000-000000000000".
    return QStringLiteral("%1-0000-4000-8000-000000000000").arg(n, 8, 16, QLatin1Char('0'));
}

// Compares Json values as compact text, so a failing QCOMPARE prints readable strings.
QString dump(const Json& value) {
    return QString::fromStdString(value.dump());
}

// A chat message whose line (JSON text and newline) has exactly `lineBytes` bytes when its
// text is made of `unit` repeated (ASCII padding fills the rest).
Json chatOfLineLength(int lineBytes, const QString& unit = QStringLiteral("x")) {
    // Bytes of an empty chat line plus its newline; compact output gives 26, and every remaining
    // byte goes into the text.
    const int frame = int(json::dump(Json{{"type", "chat"}, {"text", ""}}).size()) + 1;
    QByteArray text;
    // Adds whole units while they fit. For 61 bytes of "♞": 35 bytes remain, so eleven 3-byte
    // knights fill 33.
    while (text.size() + unit.toUtf8().size() <= lineBytes - frame)
        text += unit.toUtf8();
    // The leftover bytes are padded with 'x' (two in the knight case), so any line length can be
    // hit exactly whatever the unit's width.
    text += QByteArray(lineBytes - frame - text.size(), 'x');
    return Json{{"type", "chat"}, {"text", text.toStdString()}};
}

// A and B found each other and A opened a session with B.
struct Session {
    // Three simulated seconds let each side discover the other before the connect; clearing
    // afterwards leaves each test only the events it causes.
    Session() {
        rig.start(a, QStringLiteral("Анна"));
        rig.start(b, QStringLiteral("Борис"));
        rig.advance(milliseconds(3000));
        await(a.transport.connect(kB));
        rig.advance();
        a.clear();
        b.clear();
    }
    // Messages still flow both ways and both hosts answer.
    void verifyStillTalking() {
        // One line each way, then 100 ms for delivery: each side must see exactly the other's line
        // under the other's display name.
        await(a.transport.send(Json{{"from", "A"}}));
        await(b.transport.send(Json{{"from", "B"}}));
        rig.advance(milliseconds(100));
        QCOMPARE(a.seenOf("message"), QStringList{R"(message Борис {"from":"B"})"});
        QCOMPARE(b.seenOf("message"), QStringList{R"(message Анна {"from":"A"})"});
        // A still reports B as its session peer, so no earlier traffic replaced or ended the
        // session.
        QCOMPARE(dump(a.diagnostics()["connectedPeer"]), dump(kB.toStdString()));
    }
    // Declared before a and b, so the rig exists when their initializers call rig.add; reordering
    // these members would use an unconstructed Rig.
    Rig rig;
    Machine& a = rig.add(kA, QStringLiteral("A"));
    Machine& b = rig.add(kB, QStringLiteral("B"));
};

} // namespace

// One slot per behaviour of the bridge; each *_data slot feeds rows to the slot of the same name.
class TestNearbyBridgeBytes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void linesArriveWholeWhateverTheChunks_data();
    void linesArriveWholeWhateverTheChunks();
    void eachWriteWaitsForThePreviousConfirmation();
    void refusedNotificationIsSentAgainWhenReady();
    void writeErrorEndsTheLinkAndThePeerIsFoundAgain();
    void linesFromAScriptedPeer_data();
    void linesFromAScriptedPeer();
    void hostileCentralLeavesTheHostWorking_data();
    void hostileCentralLeavesTheHostWorking();
    void thirdHostDuringASession_data();
    void thirdHostDuringASession();
    void longestGameSyncCrossesTheLink_data();
    void longestGameSyncCrossesTheLink();
    void overlongLineIsRefusedBySend();
    void overlongNotifiedLineIsDroppedAndTheLinkStays();
    void stalledPeerIsCutWhenItsQueueIsFull();
    void freshIdsOnOneLinkMakeOnePeer();
    void writersWithoutSubscriptionAreBounded();
    void controlLineStormsChangeNothing();
    void linkStormsReleaseTheirState();
};

void TestNearbyBridgeBytes::linesArriveWholeWhateverTheChunks_data() {
    // Direction, chunk limit on the sending side, exact line length, character repeated in the
    // text, and the chunk sizes expected in the sender's trace.
    QTest::addColumn<bool>("fromA");
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<int>("lineBytes");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QStringList>("chunks");
    // A is the central of the chosen link: its lines go as writes, B's as notifications.
    QTest::newRow("100-byte line in five writes")
        << true << 20 << 100 << "x" << QStringList(5, "20");
    // 61 bytes in 20-byte writes give 20, 20, 20, 1; a 3-byte knight spans a write boundary, so
    // the receiver must join bytes before decoding UTF-8.
    QTest::newRow("knight cut between writes")
        << true << 20 << 61 << "♞" << QStringList{"20", "20", "20", "1"};
    // 47 bytes of 2-byte "ж": ten of them fill 20 text bytes plus one 'x', and the notifications
    // are 20, 20, 7.
    QTest::newRow("Cyrillic cut between notifications")
        << false << 20 << 47 << "ж" << QStringList{"20", "20", "7"};
    QTest::newRow("line in three notifications")
        << false << 20 << 60 << "x" << QStringList(3, "20");
    // 130 bytes with 4-byte emoji in 50-byte notifications: 50, 50, 30.
    QTest::newRow("emoji in larger notifications")
        << false << 50 << 130 << "👋" << QStringList{"50", "50", "30"};
    // The limit (182) exceeds the 40-byte line, so the whole line goes in a single write.
    QTest::newRow("short line in one write") << true << 182 << 40 << "x" << QStringList{"40"};
}

void TestNearbyBridgeBytes::linesArriveWholeWhateverTheChunks() {
    QFETCH(bool, fromA);
    QFETCH(int, chunkSize);
    QFETCH(int, lineBytes);
    QFETCH(QString, unit);
    QFETCH(QStringList, chunks);
    Session s;
    Machine& sender = fromA ? s.a : s.b;
    Machine& receiver = fromA ? s.b : s.a;
    // The limit is set on the sending side: writes for the central A, notification updates for B.
    if (fromA)
        s.a.radio.setMaximumWriteLength(chunkSize);
    else
        s.b.radio.setMaximumUpdateLength(chunkSize);
    // Only this line's chunks should be counted.
    sender.radio.clearTrace();
    const Json payload = chatOfLineLength(lineBytes, unit);
    // Guards the helper: the framed line must be exactly the requested length, or the chunk list
    // would not match.
    QCOMPARE(int(json::dump(payload).size()) + 1, lineBytes);
    await(sender.transport.send(payload));
    s.rig.advance();
    QStringList sizes;
    // Picks only sized chunk entries such as "write 20", skipping others like "write ok".
    const QRegularExpression chunk(fromA ? QStringLiteral("^write (\\d+)$")
                                         : QStringLiteral("^notify (\\d+)$"));
    for (const QString& entry : sender.radio.trace())
        if (const auto match = chunk.match(entry); match.hasMatch())
            sizes.append(match.captured(1));
    QCOMPARE(sizes, chunks);
    // Exactly one event: the line is delivered once, after its newline, not once per chunk.
    QCOMPARE(receiver.events.size(), 1);
    QCOMPARE(receiver.events.first().type, NearbyEventType::message);
    QVERIFY(*receiver.events.first().payload == payload);
}

void TestNearbyBridgeBytes::eachWriteWaitsForThePreviousConfirmation() {
    Session s;
    // 10 ms each way makes a write and its confirmation a 20 ms round trip.
    s.rig.air.setLatency(milliseconds(10));
    s.a.radio.setMaximumWriteLength(20);
    s.a.radio.clearTrace();
    const Json first = chatOfLineLength(100);
    const Json second = chatOfLineLength(40);
    // The second line is queued while the first one's writes are in flight.
    await(s.a.transport.send(first));
    await(s.a.transport.send(second));
    // Five round trips of 20 ms; the fifth write arrives 10 ms into the fifth.
    s.rig.advance(milliseconds(89));
    // At 89 ms the fifth write is still in the air, and no part of a line is delivered before its
    // newline.
    QCOMPARE(s.b.events.size(), 0);
    s.rig.advance(milliseconds(1));
    // At 90 ms (four round trips plus one 10 ms hop) the first line is complete.
    QCOMPARE(s.b.events.size(), 1);
    // The second line starts only after the fifth confirmation; its two round trips fit well
    // within 50 ms.
    s.rig.advance(milliseconds(50));
    QCOMPARE(s.b.seen,
             (QStringList{"message Анна " + dump(first), "message Анна " + dump(second)}));
    QStringList expected;
    // Writes and confirmations strictly alternate: five pairs for the 100-byte line, then two for
    // the 40-byte one, never two writes outstanding.
    for (int i = 0; i < 5; ++i)
        expected << "write 20"
                 << "write ok";
    expected << "write 20"
             << "write ok"
             << "write 20"
             << "write ok";
    QCOMPARE(s.a.radio.trace(), expected);
}

void TestNearbyBridgeBytes::refusedNotificationIsSentAgainWhenReady() {
    Session s;
    // A queue of one makes the radio refuse a notification while one is pending.
    s.b.radio.setNotifyQueueCapacity(1);
    s.b.radio.setMaximumUpdateLength(20);
    s.b.radio.clearTrace();
    const Json payload = chatOfLineLength(100);
    await(s.b.transport.send(payload));
    s.rig.advance();
    const QStringList trace = s.b.radio.trace();
    // Refused attempts are logged as "notify refused", not "notify 20", so exactly five accepted
    // chunks means none was lost or sent twice.
    QCOMPARE(trace.count("notify 20"), 5);
    QVERIFY(trace.count("notify refused") >= 1);
    // The refusal comes first and a "ready" follows, after which the bridge resends; the peer
    // still gets the line once and whole.
    QVERIFY(trace.indexOf("ready") > trace.indexOf("notify refused"));
    QCOMPARE(s.a.events.size(), 1);
    QVERIFY(*s.a.events.first().payload == payload);
}

void TestNearbyBridgeBytes::writeErrorEndsTheLinkAndThePeerIsFoundAgain() {
    Session s;
    s.a.radio.setMaximumWriteLength(20);
    // Makes A's next write fail with the given text, which reappears inside the error event.
    s.a.radio.failNextWrites(1, QStringLiteral("Связь прервана"));
    await(s.a.transport.send(chatOfLineLength(60)));
    s.rig.advance(milliseconds(5000));
    // The torn link was the one both chose: the session ends, and the scan finds B again.
    QCOMPARE(s.a.seen, (QStringList{"error: Ошибка передачи Bluetooth: Связь прервана",
                                    "disconnected Борис", "peerFound Борис"}));
    QCOMPARE(s.b.seen, (QStringList{"disconnected Анна", "peerFound Анна"}));
    // The radio link itself remains, so after the session ends a fresh connect over it must work
    // as before.
    QVERIFY(s.rig.air.isLinked(s.a.radio, s.b.radio));
    await(s.a.transport.connect(kB));
    s.rig.advance();
    s.a.clear();
    s.b.clear();
    s.verifyStillTalking();
}

void TestNearbyBridgeBytes::linesFromAScriptedPeer_data() {
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QStringList>("seen");
    // The scripted host's id sorts before A's; its hello names it "Рой" in every expected list.
    const QByteArray h = hello(kRogue);
    QTest::newRow("two lines in one chunk, in order")
        << QList<QByteArray>{h + kConnect, "{\"n\":1}\n{\"n\":2}\n"}
        << QStringList{"peerFound Рой", "connected Рой", R"(message Рой {"n":1})",
                       R"(message Рой {"n":2})"};
    QTest::newRow("line in three chunks, processed once")
        << QList<QByteArray>{h, kConnect, "{\"n\"", ":", "3}\n"}
        << QStringList{"peerFound Рой", "connected Рой", R"(message Рой {"n":3})"};
    QTest::newRow("bytes after the last newline wait")
        << QList<QByteArray>{h + kConnect + "{\"n\":4}\n{\"n\"", ":5}\n"}
        << QStringList{"peerFound Рой", "connected Рой", R"(message Рой {"n":4})",
                       R"(message Рой {"n":5})"};
    QTest::newRow("hello cut inside a character")
        << QList<QByteArray>{hello(kRogue, QStringLiteral("Ёж")).left(69),
                             hello(kRogue, QStringLiteral("Ёж")).mid(69)}
        << QStringList{"peerFound Ёж"};
    // The line that is not valid UTF-8 is dropped without an event, and the following line still
    // arrives.
    QTest::newRow("invalid UTF-8 line dropped")
        << QList<QByteArray>{h, kConnect, "\xff\xfe{}\n", "{\"ok\":1}\n"}
        << QStringList{"peerFound Рой", "connected Рой", R"(message Рой {"ok":1})"};
    QTest::newRow("unknown control kind dropped")
        << QList<QByteArray>{h, kConnect, "{\"__dc\":\"shutdown\"}\n"}
        << QStringList{"peerFound Рой", "connected Рой"};
    // Only a text value of "__dc" marks a control line; any other value makes it an application
    // message.
    QTest::newRow("control value not a text is an application line")
        << QList<QByteArray>{h, kConnect, "{\"__dc\":5}\n"}
        << QStringList{"peerFound Рой", "connected Рой", R"(message Рой {"__dc":5})"};
    QTest::newRow("hello with our own id ignored") << QList<QByteArray>{hello(kA)} << QStringList();
    // A hello whose id is not a text, or has no id, announces nobody.
    QTest::newRow("hello without a text id ignored")
        << QList<QByteArray>{"{\"__dc\":\"hello\",\"id\":5}\n", "{\"__dc\":\"hello\"}\n"}
        << QStringList();
    // Before any hello the link has no peer, so even connect, disconnect and application lines are
    // dropped.
    QTest::newRow("control lines before the hello dropped")
        << QList<QByteArray>{kConnect, kDisconnect, "{\"n\":1}\n", h}
        << QStringList{"peerFound Рой"};
    QTest::newRow("lines from a peer not selected dropped")
        << QList<QByteArray>{h, "{\"n\":1}\n"} << QStringList{"peerFound Рой"};
    // An empty line from the selected peer is still a message event.
    QTest::newRow("empty line from the selected peer")
        << QList<QByteArray>{h, kConnect, "\n"}
        << QStringList{"peerFound Рой", "connected Рой", "message Рой"};
    // A non-JSON line from the selected peer is reported as a stream error.
    QTest::newRow("text that is not JSON from the selected peer")
        << QList<QByteArray>{h, kConnect, "hi there\n"}
        << QStringList{"peerFound Рой", "connected Рой", "stream error"};
    // After the remote disconnect the later application line is no longer delivered.
    QTest::newRow("remote disconnect ends the session")
        << QList<QByteArray>{h, kConnect, kDisconnect, "{\"n\":1}\n"}
        << QStringList{"peerFound Рой", "connected Рой", "disconnected Рой"};
    QTest::newRow("disconnect from a peer not selected emits nothing")
        << QList<QByteArray>{h, kDisconnect} << QStringList{"peerFound Рой"};
    QTest::newRow("name normalised")
        << QList<QByteArray>{hello(kRogue, QStringLiteral("  Рой\nБыстрый  "))}
        << QStringList{"peerFound Рой Быстрый"};
    // A second hello from the same id updates the name used later, with no second peerFound.
    QTest::newRow("a later hello renames without a new announcement")
        << QList<QByteArray>{h, hello(kRogue, QStringLiteral("Рой 2")), kConnect}
        << QStringList{"peerFound Рой", "connected Рой 2"};
    // The link stays bound to the first id it announced.
    QTest::newRow("a hello with another id on the same link ignored")
        << QList<QByteArray>{h, hello(kB, QStringLiteral("Борис")), kConnect}
        << QStringList{"peerFound Рой", "connected Рой"};
    const QByteArray overlong(NearbyBridge::kMaxLineBytes + 1, 'x');
    // The bound is crossed across two writes; bytes are discarded up to the next newline, and the
    // line after it is delivered.
    QTest::newRow("a line over the bound dropped up to its newline")
        << QList<QByteArray>{h, kConnect, overlong.left(1000), overlong.mid(1000) + "\n{\"n\":6}\n"}
        << QStringList{"peerFound Рой", "connected Рой", R"(message Рой {"n":6})"};
    QTest::newRow("a line at the bound delivered")
        << QList<QByteArray>{h, kConnect,
                             "\"" + QByteArray(NearbyBridge::kMaxLineBytes - 2, 'x') + "\"\n"}
        << QStringList{"peerFound Рой", "connected Рой", "message Рой"};
    QTest::newRow("a control line nested too deep dropped")
        << QList<QByteArray>{R"({"__dc":"hello","id":")" + kRogue.toUtf8() + R"(","x":)" +
                             QByteArray(json::kMaxDepth, '[') + QByteArray(json::kMaxDepth, ']') +
                             "}\n"}
        << QStringList();
    QTest::newRow("a control line as deep as allowed taken")
        << QList<QByteArray>{R"({"__dc":"hello","id":")" + kRogue.toUtf8() + R"(","x":)" +
                             QByteArray(json::kMaxDepth - 1, '[') +
                             QByteArray(json::kMaxDepth - 1, ']') + "}\n"}
        << QStringList{"peerFound Игрок"};
}

void TestNearbyBridgeBytes::linesFromAScriptedPeer() {
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QStringList, seen);
    Rig rig;
    Machine& a = rig.add(kA, QStringLiteral("A"));
    // Only A runs a bridge; the scripted host supplies the other end.
    SimHost& rogueHost = rig.air.addHost(QStringLiteral("scripted"));
    rig.start(a, QStringLiteral("Анна"));
    // A raw central connected to A; it writes bytes exactly as given, with no framing of its own.
    RawCentral rogue(rogueHost, kA);
    rig.advance();
    QVERIFY(rogue.ready());
    a.clear();
    for (const QByteArray& bytes : writes) {
        rogue.write(bytes);
        // Advancing after each write makes the bridge handle every chunk on its own, so splits
        // between writes are really exercised.
        rig.advance();
    }
    QCOMPARE(a.seen, seen);
}

void TestNearbyBridgeBytes::hostileCentralLeavesTheHostWorking_data() {
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QStringList>("seenByA");
    // A fixed seed makes the noise the same on every run.
    QRandomGenerator random(20240611);
    QByteArray noise(40 * 1024, Qt::Uninitialized);
    // Fills the 40 KiB with noise.size() / 4 = 10240 random 32-bit words.
    random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    const QByteArray h = hello(kRogue);
    const qsizetype bound = NearbyBridge::kMaxLineBytes;

    QTest::newRow("random bytes") << QList<QByteArray>{noise} << QStringList();
    QTest::newRow("random bytes after a hello")
        << QList<QByteArray>{h, noise} << QStringList{"peerFound Рой"};
    // Exactly bound bytes with no newline wait in the buffer without any event.
    QTest::newRow("pending bytes at the bound")
        << QList<QByteArray>{h, QByteArray(bound, 'x')} << QStringList{"peerFound Рой"};
    QTest::newRow("pending bytes beyond the bound")
        << QList<QByteArray>{h, QByteArray(bound + 1, 'x')} << QStringList{"peerFound Рой"};
    QTest::newRow("a line longer than the bound")
        << QList<QByteArray>{h, QByteArray(bound + 1, '{') + "\n"} << QStringList{"peerFound Рой"};
    // Three newline-ended malformed lines per repetition, 600 lines in all, each dropped on its
    // own.
    QTest::newRow("invalid UTF-8 lines")
        << QList<QByteArray>{h, QByteArray("\xc3\x28\n\xed\xa0\x80\n\xf8\x88\x80\x80\x80\n")
                                    .repeated(200)}
        << QStringList{"peerFound Рой"};
    // 30000 nested arrays, far beyond json::kMaxDepth, must not stop the host.
    QTest::newRow("deeply nested JSON")
        << QList<QByteArray>{h, QByteArray(30000, '[') + QByteArray(30000, ']') + "\n"}
        << QStringList{"peerFound Рой"};
    QTest::newRow("control lines of unknown kinds")
        << QList<QByteArray>{h, "{\"__dc\":\"reboot\"}\n{\"__dc\":\"\"}\n{\"__dc\":[1]}\n"}
        << QStringList{"peerFound Рой"};
    // A hello with A's own id is ignored, so the connect after it is dropped as well.
    QTest::newRow("a hello claiming our own id")
        << QList<QByteArray>{hello(kA, QStringLiteral("Я")), kConnect} << QStringList();
}

void TestNearbyBridgeBytes::hostileCentralLeavesTheHostWorking() {
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QStringList, seenByA);
    Session s;
    // The third host joins while A and B hold their session.
    RawCentral rogue(s.rig.air.addHost(QStringLiteral("rogue")), kA);
    s.rig.advance();
    QVERIFY(rogue.ready());
    for (const QByteArray& bytes : writes) {
        rogue.write(bytes);
        s.rig.advance();
    }
    QCOMPARE(s.a.seen, seenByA);
    // B is never affected by traffic on A's link to the third host.
    QCOMPARE(s.b.seen, QStringList());
    // The link goes on: the next line is taken after whatever came before.
    rogue.write("\nmore\n");
    s.rig.advance();
    QCOMPARE(rogue.writeResults().last(), QStringLiteral("ok"));
    s.a.clear();
    s.verifyStillTalking();
}

void TestNearbyBridgeBytes::thirdHostDuringASession_data() {
    // A third host in range while A and B hold a session: as a central it writes to A, as a
    // peripheral A connects to it (a link on which its hello would be the preferred one).
    QTest::addColumn<bool>("rogueIsCentral");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QStringList>("seenByA");
    QTest::addColumn<QByteArray>("rogueHears");
    QTest::newRow("its disconnect line") << true << QList<QByteArray>{hello(kRogue), kDisconnect}
                                         << QStringList{"peerFound Рой"} << QByteArray();
    QTest::newRow("its connect line") << true << QList<QByteArray>{hello(kRogue), kConnect}
                                      << QStringList{"peerFound Рой"} << kDisconnect;
    QTest::newRow("an application line claiming the selected peer's id")
        << true << QList<QByteArray>{hello(kB), kResign} << QStringList() << QByteArray();
    QTest::newRow("a disconnect claiming the selected peer's id")
        << true << QList<QByteArray>{hello(kB), kDisconnect} << QStringList() << QByteArray();
    QTest::newRow("a hello claiming the selected peer's id")
        << false << QList<QByteArray>{hello(kB, QStringLiteral("Вор")), kResign} << QStringList()
        << QByteArray();
}

void TestNearbyBridgeBytes::thirdHostDuringASession() {
    QFETCH(bool, rogueIsCentral);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QStringList, seenByA);
    QFETCH(QByteArray, rogueHears);
    Session s;
    SimHost& rogueHost = s.rig.air.addHost(QStringLiteral("rogue"));
    // Only one of these is built, chosen by the row.
    std::optional<RawCentral> central;
    std::optional<RawPeripheral> peripheral;
    if (rogueIsCentral)
        central.emplace(rogueHost, kA);
    else
        peripheral.emplace(rogueHost);
    s.rig.advance(milliseconds(100));
    // As a peripheral the third host must have both A and B subscribed before the rows run.
    QVERIFY(central ? central->ready() : peripheral->subscribers() == 2);
    if (peripheral)
        peripheral->clearReceived();
    for (const QByteArray& line : lines) {
        if (central)
            central->write(line);
        else
            peripheral->notify(line);
        s.rig.advance(milliseconds(100));
    }
    QCOMPARE(s.a.seen, seenByA);
    QCOMPARE(s.b.seen, QStringList());
    // The session stays with B whatever the third host sent.
    QCOMPARE(dump(s.a.diagnostics()["connectedPeer"]), dump(kB.toStdString()));
    // A's next line lands at B, B's answer comes from B under its own name.
    s.a.clear();
    s.verifyStillTalking();
    // Only a connect from the third host draws a reply, a disconnect, because A is already in a
    // session; every other row leaves it hearing nothing.
    QCOMPARE(central ? central->heard() : peripheral->received(), rogueHears);
}

void TestNearbyBridgeBytes::longestGameSyncCrossesTheLink_data() {
    QTest::addColumn<bool>("fromA");
    QTest::newRow("written by the central") << true;
    QTest::newRow("notified by the peripheral") << false;
}

void TestNearbyBridgeBytes::longestGameSyncCrossesTheLink() {
    QFETCH(bool, fromA);
    // The longest game: 12,700 plies, each with the longest position key (78 characters) and
    // the longest move text (6 characters) there are.
    const int plies = 12700;
    Json game = ChessState::initial().toJson();
    // One entry per position, including the initial one, hence plies + 1.
    game["positionHistory"] =
        std::vector<std::string>(plies + 1, std::string(64, 'R') + " white KQkq e3");
    game["moveHistory"] = std::vector<std::string>(plies, "exd8=Q");
    const Json sync = {
        {"type", "sync"}, {"game", game}, {"whiteMs", 2147483647}, {"blackMs", 2147483647}};
    // The test's own premise: even this largest sync must fit within the line bound.
    QVERIFY(qsizetype(json::dump(sync).size()) <= NearbyBridge::kMaxLineBytes);
    Session s;
    Machine& sender = fromA ? s.a : s.b;
    Machine& receiver = fromA ? s.b : s.a;
    await(sender.transport.send(sync));
    // The short line right after checks that framing resumes correctly once the long line ends.
    await(sender.transport.send(Json{{"type", "move"}}));
    s.rig.advance(milliseconds(100));
    QCOMPARE(receiver.events.size(), 2);
    QVERIFY(*receiver.events[0].payload == sync);
    QVERIFY(*receiver.events[1].payload == (Json{{"type", "move"}}));
}

void TestNearbyBridgeBytes::overlongLineIsRefusedBySend() {
    Session s;
    // A line of kMaxLineBytes + 2 bytes is JSON text one byte over the bound, and send rejects it
    // synchronously.
    const Json tooLong = chatOfLineLength(NearbyBridge::kMaxLineBytes + 2);
    try {
        await(s.a.transport.send(tooLong));
        QFAIL("expected send_failed");
    } catch (const PlatformError& e) {
        QCOMPARE(QString::fromStdString(e.code()), QStringLiteral("send_failed"));
        QCOMPARE(QString::fromStdString(e.message()),
                 QStringLiteral("Сообщение слишком длинное для передачи по Bluetooth"));
    }
    // kMaxLineBytes + 1 including the newline puts the JSON exactly at the bound, which is
    // accepted; the bound applies to the text without its newline.
    const Json longest = chatOfLineLength(NearbyBridge::kMaxLineBytes + 1);
    await(s.a.transport.send(longest));
    s.rig.advance();
    QCOMPARE(s.b.events.size(), 1);
    QVERIFY(*s.b.events.first().payload == longest);
    s.b.clear();
    s.verifyStillTalking();
}

void TestNearbyBridgeBytes::overlongNotifiedLineIsDroppedAndTheLinkStays() {
    Session s;
    // A raw peripheral that both A and B subscribe to.
    RawPeripheral rogue(s.rig.air.addHost(QStringLiteral("rogue")));
    s.rig.advance(milliseconds(100));
    QCOMPARE(rogue.subscribers(), 2);
    // The overlong line and a valid hello arrive in one notification; the bridge must discard up
    // to the newline and then read the hello.
    rogue.notify(QByteArray(NearbyBridge::kMaxLineBytes + 100, 'x') + "\n" + hello(kRogue));
    // Both are the centrals of their links to it, and their ids sort after its id: each
    // announces it after the delay.
    s.rig.advance(milliseconds(1500));
    // Both bridges kept their links to it and read its hello after the dropped line.
    QCOMPARE(rogue.unsubscribes(), 0);
    QCOMPARE(s.a.seen, QStringList{"peerFound Рой"});
    QCOMPARE(s.b.seen, QStringList{"peerFound Рой"});
    s.a.clear();
    s.b.clear();
    s.verifyStillTalking();
}

void TestNearbyBridgeBytes::stalledPeerIsCutWhenItsQueueIsFull() {
    Rig rig;
    Machine& a = rig.add(kA, QStringLiteral("A"));
    RawPeripheral rogue(rig.air.addHost(QStringLiteral("rogue")));
    // The peripheral never confirms writes, so A's write queue cannot drain.
    rogue.setAnswerWrites(false);
    rig.start(a, QStringLiteral("Анна"));
    rig.advance();
    rogue.notify(hello(kRogue));
    // A is the central and its id sorts last: not the preferred link, announced after 1.4 s.
    rig.advance(milliseconds(1400));
    QCOMPARE(a.seen.last(), QStringLiteral("peerFound Рой"));
    // Connecting queues A's hello, whose write then stays unconfirmed.
    await(a.transport.connect(kRogue));
    // The write of A's hello is never answered, so nothing leaves the queue: it takes one
    // longest line and refuses the next.
    const Json big = chatOfLineLength(NearbyBridge::kMaxLineBytes + 1);
    // The queue still takes this one longest line alongside the hello.
    await(a.transport.send(big));
    rig.advance();
    QCOMPARE(a.seen.last(), QStringLiteral("connected Рой"));
    // The next longest line overflows the queue, and send throws; the bridge then cuts the stalled
    // peer.
    QVERIFY_THROWS_EXCEPTION(PlatformError, await(a.transport.send(big)));
    rig.advance();
    QCOMPARE(a.seen.last(), QStringLiteral("disconnected Рой"));
    // With the session gone, even a tiny send fails.
    QVERIFY_THROWS_EXCEPTION(PlatformError, await(a.transport.send(Json{{"n", 1}})));
}

void TestNearbyBridgeBytes::freshIdsOnOneLinkMakeOnePeer() {
    Session s;
    SimHost& rogueHost = s.rig.air.addHost(QStringLiteral("rogue"));
    RawCentral rogue(rogueHost, kA);
    s.rig.advance();
    QVERIFY(rogue.ready());
    QByteArray hellos;
    // 2000 hellos with distinct fresh ids on one link; only the first binds the link, the rest are
    // ignored.
    for (int n = 0; n < 2000; ++n)
        hellos += hello(freshId(n));
    rogue.write(hellos);
    s.rig.advance();
    QCOMPARE(s.a.seen, QStringList{"peerFound Рой"});
    // Two known peers: B and the first id on the scripted link.
    QCOMPARE(s.a.diagnostics()["knownPeers"].get<int>(), 2);
    // Three links: the two between A and B plus the scripted one.
    QCOMPARE(s.a.bridge.trackedLinks(), std::size_t(3));
    // Dropping the scripted link must remove its peer and its tracked link state.
    s.rig.air.dropLink(rogueHost, s.a.radio);
    s.rig.advance();
    QCOMPARE(s.a.seen, (QStringList{"peerFound Рой", "peerLost Рой"}));
    QCOMPARE(s.a.diagnostics()["knownPeers"].get<int>(), 1);
    QCOMPARE(s.a.bridge.trackedLinks(), std::size_t(2));
}

void TestNearbyBridgeBytes::writersWithoutSubscriptionAreBounded() {
    Rig rig;
    Machine& a = rig.add(kA, QStringLiteral("A"));
    rig.start(a, QStringLiteral("Анна"));
    // Forty raw centrals, each made with false as the third argument, unlike the other RawCentral
    // uses here.
    const int writers = 40;
    std::vector<std::unique_ptr<RawCentral>> rogues;
    for (int n = 0; n < writers; ++n)
        rogues.push_back(std::make_unique<RawCentral>(
            rig.air.addHost(QStringLiteral("rogue %1").arg(n)), kA, false));
    rig.advance();
    for (int n = 0; n < writers; ++n) {
        QVERIFY(rogues[n]->ready());
        rogues[n]->write(hello(freshId(n)));
        rig.advance();
    }
    // The bridge keeps at most this many such writers; every writer is announced, and the excess
    // is lost again.
    const int kept = NearbyBridge::kMaxWritersWithoutSubscription;
    QCOMPARE(a.seenOf("peerFound").size(), writers);
    // One peerLost for each writer over the limit, leaving exactly kept peers and kept tracked
    // links.
    QCOMPARE(a.seenOf("peerLost").size(), writers - kept);
    QCOMPARE(a.diagnostics()["knownPeers"].get<int>(), kept);
    QCOMPARE(a.bridge.trackedLinks(), std::size_t(kept));
}

void TestNearbyBridgeBytes::controlLineStormsChangeNothing() {
    Session s;
    RawCentral rogue(s.rig.air.addHost(QStringLiteral("rogue")), kA);
    s.rig.advance();
    QVERIFY(rogue.ready());
    // One hello, then 500 connect/disconnect pairs in a single write.
    rogue.write(hello(kRogue) + (kConnect + kDisconnect).repeated(500));
    s.rig.advance(milliseconds(100));
    QCOMPARE(s.a.seen, QStringList{"peerFound Рой"});
    // Still two known peers and three links: the storm added no peer and no link state.
    QCOMPARE(s.a.diagnostics()["knownPeers"].get<int>(), 2);
    QCOMPARE(s.a.bridge.trackedLinks(), std::size_t(3));
    // Each connect was answered: this host is busy.
    QCOMPARE(rogue.heard(), kDisconnect.repeated(500));
    s.a.clear();
    s.verifyStillTalking();
}

void TestNearbyBridgeBytes::linkStormsReleaseTheirState() {
    Session s;
    SimHost& rogueHost = s.rig.air.addHost(QStringLiteral("rogue"));
    const int cycles = 100;
    for (int n = 0; n < cycles; ++n) {
        // A new raw central on the same host each cycle, so links open and close 100 times.
        auto rogue = std::make_unique<RawCentral>(rogueHost, kA);
        s.rig.advance();
        QVERIFY(rogue->ready());
        // Ids that sort after A's: announced only after the delay.
        rogue->write(
            hello(QStringLiteral("ffffffff-0000-4000-8000-%1").arg(n, 12, 10, QChar('0'))));
        // 1.5 s passes the announcement delay, so each cycle yields exactly one peerFound.
        s.rig.advance(milliseconds(1500));
        // Destroying the central ends its link, and the bridge reports peerLost.
        rogue.reset();
        s.rig.advance();
    }
    QCOMPARE(s.a.seenOf("peerFound").size(), cycles);
    QCOMPARE(s.a.seenOf("peerLost").size(), cycles);
    // After 100 cycles only B remains, with its two links: no per-link state was left behind.
    QCOMPARE(s.a.diagnostics()["knownPeers"].get<int>(), 1);
    QCOMPARE(s.a.bridge.trackedLinks(), std::size_t(2));
    s.a.clear();
    s.verifyStillTalking();
}

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(TestNearbyBridgeBytes)
#include "test_nearby_bridge_bytes.moc"
