/*
 * Tests the JSON wrapper. The typed readers throw FormatError unless the key holds exactly the
 * expected kind and range, and readIntOr falls back only for absent or null keys. parse rejects
 * malformed text, and key order survives dump and parse. parse also enforces two limits: nesting
 * depth against json::kMaxDepth, and an optional cap on the count of values. Rejections from these
 * limits are recognised by the wording of the error message, and every error text must stay valid
 * UTF-8 even when the input was not.
 */
#include "platform/base/json.h"

#include <QTest>

using namespace tarvelin;

class TestJson : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readInt_data();
    void readInt();
    void readOthers_data();
    void readOthers();
    void optionalKeys_data();
    void optionalKeys();
    void parseRejectsMalformedText_data();
    void parseRejectsMalformedText();
    void keepsKeyOrder();
    void parseRefusesDeepNesting_data();
    void parseRefusesDeepNesting();
    void errorTextsAreValidUtf8_data();
    void errorTextsAreValidUtf8();
    void parseBoundsTheValues_data();
    void parseBoundsTheValues();
};

namespace {

// Wraps inner in depth pairs of brackets; nestedArrays(2, "{}") gives [[{}]].
QByteArray nestedArrays(int depth, const QByteArray& inner = QByteArray()) {
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}

// Nests depth objects under key a with 1 innermost; depth 2 gives {"a":{"a":1}}, two levels.
QByteArray nestedObjects(int depth) {
    QByteArray text;
    for (int i = 0; i < depth; ++i)
        text += R"({"a":)";
    text += "1";
    text += QByteArray(depth, '}');
    return text;
}

} // namespace

void TestJson::readInt_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<qint64>("value");
    // readInt accepts only integer literals inside the 32-bit int range, even though the column is
    // qint64.
    QTest::newRow("integer") << R"({"v": 180})" << true << qint64(180);
    QTest::newRow("negative") << R"({"v": -5})" << true << qint64(-5);
    QTest::newRow("int max") << R"({"v": 2147483647})" << true << qint64(2147483647);
    QTest::newRow("int min") << R"({"v": -2147483648})" << true << qint64(-2147483648LL);
    // Fraction or exponent literals are refused even when their value is whole.
    QTest::newRow("fraction zero") << R"({"v": 180.0})" << false << qint64(0);
    QTest::newRow("exponent") << R"({"v": 1e2})" << false << qint64(0);
    // Fits in int64 but exceeds the int range, so readInt refuses it.
    QTest::newRow("above int") << R"({"v": 3000000000})" << false << qint64(0);
    QTest::newRow("below int") << R"({"v": -2147483649})" << false << qint64(0);
    QTest::newRow("text") << R"({"v": "180"})" << false << qint64(0);
    QTest::newRow("bool") << R"({"v": true})" << false << qint64(0);
    QTest::newRow("null") << R"({"v": null})" << false << qint64(0);
    // A missing key throws; readIntOr is the reader with a fallback.
    QTest::newRow("missing") << R"({"w": 1})" << false << qint64(0);
}

void TestJson::readInt() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(qint64, value);
    const Json obj = json::parse(text.toStdString());
    if (accepted) {
        QCOMPARE(json::readInt(obj, "v"), value);
    } else {
        QVERIFY_THROWS_EXCEPTION(FormatError, json::readInt(obj, "v"));
    }
}

void TestJson::readOthers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("text ok") << R"({"v": "a"})"
                             << "string" << true;
    QTest::newRow("text from number") << R"({"v": 1})"
                                      << "string" << false;
    QTest::newRow("bool ok") << R"({"v": false})"
                             << "bool" << true;
    QTest::newRow("bool from 0") << R"({"v": 0})"
                                 << "bool" << false;
    QTest::newRow("object ok") << R"({"v": {}})"
                               << "object" << true;
    QTest::newRow("object from array") << R"({"v": []})"
                                       << "object" << false;
    QTest::newRow("array ok") << R"({"v": [1]})"
                              << "array" << true;
    QTest::newRow("array from text") << R"({"v": "[]"})"
                                     << "array" << false;
    // A large integer inside int64 is accepted; the next row is above the int64 maximum and is
    // refused.
    QTest::newRow("int64 large") << R"({"v": 9007199254740993})"
                                 << "int64" << true;
    QTest::newRow("int64 overflow") << R"({"v": 18446744073709551615})"
                                    << "int64" << false;
    // Reading a key from something other than an object also throws FormatError.
    QTest::newRow("reading a key of an array") << R"([1, 2])"
                                               << "string" << false;
}

void TestJson::readOthers() {
    QFETCH(QString, text);
    QFETCH(QString, kind);
    QFETCH(bool, accepted);
    const Json obj = json::parse(text.toStdString());
    // Each read's result is discarded; only whether it throws matters.
    auto read = [&] {
        if (kind == "string")
            json::readString(obj, "v");
        else if (kind == "bool")
            json::readBool(obj, "v");
        else if (kind == "object")
            json::readObject(obj, "v");
        else if (kind == "array")
            json::readArray(obj, "v");
        else
            json::readInt64(obj, "v");
    };
    if (accepted)
        read();
    else
        QVERIFY_THROWS_EXCEPTION(FormatError, read());
}

void TestJson::optionalKeys_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("value");
    // Absent and null keys both yield the fallback 7.
    QTest::newRow("absent takes fallback") << R"({})" << true << 7;
    QTest::newRow("null takes fallback") << R"({"v": null})" << true << 7;
    QTest::newRow("present") << R"({"v": 3})" << true << 3;
    // A present value of the wrong kind still throws; the fallback covers only absence and null.
    QTest::newRow("wrong type fails") << R"({"v": "3"})" << false << 0;
    QTest::newRow("fraction fails") << R"({"v": 3.5})" << false << 0;
}

void TestJson::optionalKeys() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(int, value);
    const Json obj = json::parse(text.toStdString());
    if (accepted)
        QCOMPARE(json::readIntOr(obj, "v", 7), value);
    else
        QVERIFY_THROWS_EXCEPTION(FormatError, json::readIntOr(obj, "v", 7));
}

void TestJson::parseRejectsMalformedText_data() {
    QTest::addColumn<QByteArray>("bytes");
    // Empty input is an error, not a null value.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("truncated") << QByteArray(R"({"a": )");
    QTest::newRow("trailing garbage") << QByteArray(R"({} x)");
    QTest::newRow("invalid utf-8") << QByteArray("\"\xff\xfe\"");
    QTest::newRow("single quotes") << QByteArray("{'a': 1}");
}

void TestJson::parseRejectsMalformedText() {
    QFETCH(QByteArray, bytes);
    QVERIFY_THROWS_EXCEPTION(FormatError,
                             json::parse(std::string_view(bytes.constData(), bytes.size())));
}

void TestJson::keepsKeyOrder() {
    Json obj = Json::object();
    // Inserted as zeta, alpha, mid, so sorted output would put alpha first and fail the
    // comparison.
    obj["zeta"] = 1;
    obj["alpha"] = 2;
    obj["mid"] = nullptr;
    QCOMPARE(QString::fromStdString(json::dump(obj)),
             QStringLiteral(R"({"zeta":1,"alpha":2,"mid":null})"));
    // The order also survives a dump, parse, dump round trip.
    QCOMPARE(json::dump(json::parse(json::dump(obj))), json::dump(obj));
}

void TestJson::parseRefusesDeepNesting_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    // Each array or object level counts once, so nestedArrays(limit) and nestedObjects(limit) are
    // exactly limit levels deep.
    const int limit = json::kMaxDepth;
    QTest::newRow("scalar") << QByteArray("1") << true;
    QTest::newRow("arrays at the limit") << nestedArrays(limit) << true;
    QTest::newRow("arrays one past the limit") << nestedArrays(limit + 1) << false;
    QTest::newRow("objects at the limit") << nestedObjects(limit) << true;
    QTest::newRow("objects one past the limit") << nestedObjects(limit + 1) << false;
    // The outer object, limit−1 arrays and the inner {} add up to limit+1 levels.
    QTest::newRow("mixed one past the limit")
        << QByteArray(R"({"a":)") + nestedArrays(limit - 1, "{}") + "}" << false;
    // With limit−2 arrays the total is exactly limit.
    QTest::newRow("mixed at the limit")
        << QByteArray(R"({"a":)") + nestedArrays(limit - 2, "{}") + "}" << true;
    QTest::newRow("100k deep arrays") << nestedArrays(100'000) << false;
    QTest::newRow("100k deep objects") << nestedObjects(100'000) << false;
    // Unterminated: refused for depth without the parser ever reaching the missing closers.
    QTest::newRow("100k opening brackets only") << QByteArray(100'000, '[') << false;
    // Three siblings, each limit−1 deep inside one outer array, reach only limit: depth is the
    // current level, not a running total.
    QByteArray siblings = "[";
    for (int i = 0; i < 3; ++i)
        siblings += nestedArrays(limit - 1) + ",";
    siblings += "1]";
    QTest::newRow("siblings at the limit do not add up") << siblings << true;
    // Brackets inside a string literal are text, so the depth stays 1 despite 200,000 of them.
    QTest::newRow("brackets inside a string do not count")
        << "[\"" + QByteArray(100'000, '[') + QByteArray(100'000, '{') + "\"]" << true;
    // An escaped quote opens the string's content, so the 1,000 brackets are text; an escaped
    // backslash then lets the next quote close the string.
    QTest::newRow("escaped quote keeps the string open")
        << "[\"\\\"" + QByteArray(1000, '[') + "\\\\\"]" << true;
    // "]]]]" closes nothing; after it, nestedArrays(limit) inside the outer array makes limit+1
    // levels.
    QTest::newRow("brackets after a string count")
        << "[\"]]]]\"," + nestedArrays(limit) + "]" << false;
}

void TestJson::parseRefusesDeepNesting() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    const std::string_view text(bytes.constData(), bytes.size());
    if (accepted) {
        json::parse(text);
        return;
    }
    try {
        json::parse(text);
        // Reaching this line means an input meant to fail was parsed.
        QFAIL("parsed");
    } catch (const FormatError& error) {
        // Requiring the depth wording means a failure for another reason, such as the missing
        // closers in the unterminated row, does not pass.
        QVERIFY2(QString::fromStdString(error.message())
                     .contains(QStringLiteral("nested deeper than %1 levels").arg(json::kMaxDepth)),
                 error.message().c_str());
    }
}

void TestJson::errorTextsAreValidUtf8_data() {
    QTest::addColumn<QByteArray>("bytes");
    // Each row holds bytes that are not valid UTF-8, inside or outside a string.
    QTest::newRow("lone continuation byte") << QByteArray("{\"a\":\"\x80\"}");
    QTest::newRow("cut sequence") << QByteArray("{\"a\":\"\xC3\"}");
    QTest::newRow("0xFF in a string") << QByteArray("[\"\xFF\xFE\"]");
    QTest::newRow("surrogate") << QByteArray("[\"\xED\xA0\x80\"]");
    QTest::newRow("raw byte outside a string") << QByteArray("[\xE9]");
}

void TestJson::errorTextsAreValidUtf8() {
    QFETCH(QByteArray, bytes);
    try {
        json::parse(std::string_view(bytes.constData(), bytes.size()));
        QFAIL("parsed");
    } catch (const FormatError& error) {
        const QByteArray text = QByteArray::fromStdString(error.message());
        // The message must itself be valid UTF-8, with the bad bytes written as \x escapes.
        QVERIFY2(QUtf8StringView(text).isValidUtf8(), text.toHex().constData());
        QVERIFY2(text.contains("\\x"), text.constData());
    }
}

void TestJson::parseBoundsTheValues_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("maxValues");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("scalar") << QByteArray("7") << 1 << true;
    // The array and its three entries are 4 values, so a cap of 3 refuses it.
    QTest::newRow("three entries") << QByteArray("[1,2,3]") << 4 << true;
    QTest::newRow("three entries, one too many") << QByteArray("[1,2,3]") << 3 << false;
    // Keys are not counted: the object, 1, the array and 2 make 4.
    QTest::newRow("object members") << QByteArray(R"({"a":1,"b":[2]})") << 4 << true;
    QTest::newRow("object members, one too many") << QByteArray(R"({"a":1,"b":[2]})") << 3 << false;
    // A string is one value whatever commas it holds, so the array and the string make 2.
    QTest::newRow("commas inside strings do not count")
        << QByteArray(R"(["a,b,c,d,e,f"])") << 2 << true;
    // The last comma becomes the closing bracket; a million {} plus the outer array is 1,000,001
    // values, one over the cap.
    QByteArray million = "[" + QByteArray("{},").repeated(1'000'000);
    million.back() = ']';
    QTest::newRow("a million objects") << million << 1'000'000 << false;
    // -1 selects the one-argument parse, which accepts the same million objects.
    QTest::newRow("a million objects, unbounded") << million << -1 << true;
}

void TestJson::parseBoundsTheValues() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, maxValues);
    QFETCH(bool, accepted);
    const std::string_view text(bytes.constData(), bytes.size());
    const auto parse = [&] {
        // A negative maxValues picks the overload without a count; other values are passed as
        // size_t.
        return maxValues < 0 ? json::parse(text)
                             : json::parse(text, static_cast<std::size_t>(maxValues));
    };
    if (accepted) {
        parse();
        return;
    }
    try {
        parse();
        QFAIL("parsed");
    } catch (const FormatError& error) {
        // The message must name the cap that was exceeded.
        QVERIFY2(QString::fromStdString(error.message())
                     .contains(QStringLiteral("more than %1 values").arg(maxValues)),
                 error.message().c_str());
    }
}

QTEST_GUILESS_MAIN(TestJson)
#include "test_json.moc"
