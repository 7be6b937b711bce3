/*
 * Unit tests for the value models: a game mode, a player profile, app settings and a game record.
 * Each model is serialized with toJson and dumped to text, and the whole text is compared, so both
 * the values and the order of the keys are pinned. fromJson is then checked to give back an equal
 * object, or to throw FormatError on input of the wrong shape or type. Data-driven cases use Qt
 * Test's _data functions: each row is one input, and the matching test fetches it by column name.
 */
#include "app/core/models/app_settings.h"
#include "app/core/models/game_mode.h"
#include "app/core/models/game_record.h"
#include "app/core/models/player_profile.h"

#include <QTest>

using namespace tarvelin;

class TestModels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void gameModeRoundTrip();
    void gameModeRejects_data();
    void gameModeRejects();
    void displayRating_data();
    void displayRating();
    void profileJsonKeysInOrder();
    void settingsDefaultsAndOrder();
    void settingsRoundTrip();
    void settingsFromJson_data();
    void settingsFromJson();
    void recordJson();
};

void TestModels::gameModeRoundTrip() {
    const GameMode mode{QStringLiteral("blitz_3_2"), QStringLiteral("Блиц 3+2"), 180, 2,
                        QStringLiteral("3 минуты + 2 секунды")};
    const Json j = mode.toJson();
    // Compared as text rather than as Json so that a change in key order fails: the dump must list
    // keys in the order toJson inserted them.
    QCOMPARE(QString::fromStdString(json::dump(j)),
             QStringLiteral(R"({"id":"blitz_3_2","title":"Блиц 3+2","initialSeconds":180,)"
                            R"("incrementSeconds":2,"subtitle":"3 минуты + 2 секунды"})"));
    // The round trip relies on GameMode's equality covering all five values given to the
    // constructor.
    QCOMPARE(GameMode::fromJson(j), mode);
}

void TestModels::gameModeRejects_data() {
    QTest::addColumn<QString>("text");
    // Every row must throw FormatError: a missing key, a whole number written with a fraction, a
    // count given as text, a null in place of text, a count beyond int, and a top-level array
    // instead of an object. The reader is strict about types, not only about which keys are
    // present.
    QTest::newRow("no subtitle")
        << R"({"id":"a","title":"t","initialSeconds":180,"incrementSeconds":2})";
    QTest::newRow("180.0")
        << R"({"id":"a","title":"t","initialSeconds":180.0,"incrementSeconds":2,"subtitle":"s"})";
    QTest::newRow("count as text")
        << R"({"id":"a","title":"t","initialSeconds":"180","incrementSeconds":2,"subtitle":"s"})";
    QTest::newRow("null id")
        << R"({"id":null,"title":"t","initialSeconds":180,"incrementSeconds":2,"subtitle":"s"})";
    QTest::newRow("beyond int") << R"({"id":"a","title":"t","initialSeconds":3000000000,)"
                                   R"("incrementSeconds":2,"subtitle":"s"})";
    QTest::newRow("not an object") << R"(["a"])";
}

void TestModels::gameModeRejects() {
    QFETCH(QString, text);
    QVERIFY_THROWS_EXCEPTION(FormatError, GameMode::fromJson(json::parse(text.toStdString())));
}

void TestModels::displayRating_data() {
    QTest::addColumn<int>("ratedGames");
    QTest::addColumn<int>("deviation");
    QTest::addColumn<QString>("shown");
    // The rows pin the threshold. The question mark is dropped only with at least 10 rated games
    // and a deviation of at most 110, so 10 games with 111 and 9 games with 60 both still show it.
    QTest::newRow("new profile") << 0 << 350 << "1500?";
    QTest::newRow("10 games, 110") << 10 << 110 << "1500";
    QTest::newRow("10 games, 111") << 10 << 111 << "1500?";
    QTest::newRow("9 games, 60") << 9 << 60 << "1500?";
}

void TestModels::displayRating() {
    QFETCH(int, ratedGames);
    QFETCH(int, deviation);
    QFETCH(QString, shown);
    const PlayerProfile p(QStringLiteral("id"), QStringLiteral("Аня"),
                          DateTime::fromMillisSinceEpoch(0), 1500, deviation, ratedGames);
    QCOMPARE(p.displayRating(), shown);
}

void TestModels::profileJsonKeysInOrder() {
    const PlayerProfile p(QStringLiteral("x"), QStringLiteral("Аня"),
                          DateTime::fromMicrosSinceEpoch(1'500, true));
    QCOMPARE(QString::fromStdString(json::dump(p.toJson())),
             QStringLiteral(R"({"id":"x","name":"Аня","createdAt":"1970-01-01T00:00:00.001500Z",)"
                            R"("rating":1500,"ratingDeviation":350,"ratedGames":0})"));
    // withName returns a new profile; the checks below confirm that id, creation time and rating
    // carry over to it.
    const PlayerProfile renamed = p.withName(QStringLiteral("Боря"));
    QCOMPARE(renamed.id(), p.id());
    QCOMPARE(renamed.createdAt(), p.createdAt());
    QCOMPARE(renamed.rating(), p.rating());
}

void TestModels::settingsDefaultsAndOrder() {
    const Json j = AppSettings().toJson();
    std::vector<std::string> keys;
    // Iterating the object yields the keys in stored order, which the comparison below takes as
    // the order toJson wrote them.
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    const std::vector<std::string> expected{
        "showLegalMoves", "showLastMove", "animatePieces", "animationSpeedMs", "coordinates",
        "confirmResign",  "confirmExit",  "autoQueen",     "soundEnabled",     "vibrationEnabled",
        "boardTheme",     "pieceSet",     "themeMode",     "serverUrl"};
    QVERIFY(keys == expected);
    QCOMPARE(j["animationSpeedMs"].get<int>(), 140);
    QCOMPARE(j["themeMode"].get<std::string>(), "dark");
    QVERIFY(QString::fromStdString(j["serverUrl"].get<std::string>()).startsWith("https://"));
}

void TestModels::settingsRoundTrip() {
    AppSettings s;
    s.showLegalMoves = false;
    s.animationSpeedMs = 5000;
    s.boardTheme = QStringLiteral("blue");
    s.pieceSet = QStringLiteral("outline");
    s.themeMode = ThemeMode::system;
    s.serverUrl = QStringLiteral("http://10.0.0.5:8080");
    s.autoQueen = true;
    // Fields changed from their defaults, including an animation speed of 5000 and a non-default
    // theme mode, must come back equal; the second check does the same for a default object.
    QCOMPARE(AppSettings::fromJson(s.toJson()), s);
    QCOMPARE(AppSettings::fromJson(AppSettings().toJson()), AppSettings());
}

void TestModels::settingsFromJson_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("themeMode");
    QTest::addColumn<int>("speed");
    // The rows pin which inputs are forgiven. Missing or null keys take their defaults. Any
    // themeMode that is not exactly "light" or "system", including "LIGHT" and the number 1, falls
    // back to dark without an error. A wrongly typed animationSpeedMs, autoQueen or boardTheme
    // makes the whole read fail. Rejected rows leave the theme and speed columns unused.
    QTest::newRow("empty object is the defaults") << "{}" << true << "dark" << 140;
    QTest::newRow("nulls take defaults")
        << R"({"animationSpeedMs":null,"themeMode":null})" << true << "dark" << 140;
    QTest::newRow("light") << R"({"themeMode":"light"})" << true << "light" << 140;
    QTest::newRow("system") << R"({"themeMode":"system"})" << true << "system" << 140;
    QTest::newRow("capitals give dark") << R"({"themeMode":"LIGHT"})" << true << "dark" << 140;
    QTest::newRow("other text gives dark") << R"({"themeMode":"sepia"})" << true << "dark" << 140;
    QTest::newRow("number gives dark") << R"({"themeMode":1})" << true << "dark" << 140;
    QTest::newRow("no range check") << R"({"animationSpeedMs":5000})" << true << "dark" << 5000;
    QTest::newRow("speed as text fails") << R"({"animationSpeedMs":"140"})" << false << "" << 0;
    QTest::newRow("speed as 140.0 fails") << R"({"animationSpeedMs":140.0})" << false << "" << 0;
    QTest::newRow("bool as number fails") << R"({"autoQueen":1})" << false << "" << 0;
    QTest::newRow("text as bool fails") << R"({"boardTheme":true})" << false << "" << 0;
}

void TestModels::settingsFromJson() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(QString, themeMode);
    QFETCH(int, speed);
    const Json j = json::parse(text.toStdString());
    if (!accepted) {
        QVERIFY_THROWS_EXCEPTION(FormatError, AppSettings::fromJson(j));
        return;
    }
    const AppSettings s = AppSettings::fromJson(j);
    QCOMPARE(themeModeName(s.themeMode), themeMode);
    QCOMPARE(s.animationSpeedMs, speed);
    // A key absent from the input keeps its default; boardTheme shows this because no accepted row
    // sets it.
    QCOMPARE(s.boardTheme, AppSettings().boardTheme);
}

void TestModels::recordJson() {
    GameRecord r;
    r.id = QStringLiteral("g1");
    r.opponentName = QStringLiteral("Боря");
    r.result = QStringLiteral("win");
    r.reason = QStringLiteral("Мат");
    r.mode = {QStringLiteral("m"), QStringLiteral("Т"), 60, 0, QStringLiteral("s")};
    r.startedAt = DateTime::fromMillisSinceEpoch(0, true);
    r.finishedAt = DateTime::fromMillisSinceEpoch(61'000, true);
    r.moves = {QStringLiteral("e4")};
    // toJson refuses a record whose positions were never set, so the shared positions list must be
    // in place before writing.
    QVERIFY_THROWS_EXCEPTION(StateError, r.toJson());
    r.positions = std::make_shared<const std::vector<Json>>(
        std::vector<Json>{Json::object({{"turn", "white"}}), Json::object({{"turn", "black"}})});
    // The 61,000 ms between start and finish come out as 61,000,000 microseconds.
    QCOMPARE(r.durationMicros(), qint64(61'000'000));
    // Fields never set appear with their defaults: playerWasWhite true, all three ratings 1500 and
    // rated false. Both times here are written with three fractional digits.
    QCOMPARE(QString::fromStdString(json::dump(r.toJson())),
             QStringLiteral(
                 R"({"id":"g1","opponentName":"Боря","result":"win","reason":"Мат",)"
                 R"("mode":{"id":"m","title":"Т","initialSeconds":60,"incrementSeconds":0,)"
                 R"("subtitle":"s"},"startedAt":"1970-01-01T00:00:00.000Z",)"
                 R"("finishedAt":"1970-01-01T00:01:01.000Z","moves":["e4"],)"
                 R"("positions":[{"turn":"white"},{"turn":"black"}],"playerWasWhite":true,)"
                 R"("ratingBefore":1500,"ratingAfter":1500,"opponentRating":1500,"rated":false})"));
}

QTEST_GUILESS_MAIN(TestModels)
#include "test_models.moc"
