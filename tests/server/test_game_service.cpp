// The game service without HTTP: refusals of every endpoint, the public/private id rule,
// invitations to games, feed cursors, bounds, expiry and restarts. Every case runs on both
// states: alone over SQLite, and shared in Redis.

#include "server_harness.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <map>

using namespace tarvelin::server;
using namespace tarvelin::server::test;

namespace {

// Runs the same QTest object once per backend from main, and each slot builds a fresh
// ServiceHarness in a temporary folder, often through World. It drives the harness by endpoint
// path, with JSON bodies or query parameters made by the small helpers below. A, B and C are
// private ids, sent as playerId or fromId; public ids are only learned back through /api/player.
// Table rows name run-time ids with placeholders such as $A or $invite, which World::fill swaps in
// before the call. Time moves only through ManualClock::advance, and the expiry and restart cases
// call maintain() themselves.
const std::string A = "11111111-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string B = "22222222-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
const std::string C = "33333333-cccc-4ccc-8ccc-cccccccccccc";

// The one mode every invitation carries; invitationBecomesGame compares the feed's "mode" with
// this object, so the service must hand it back unchanged.
Json mode() {
    return Json::parse(R"({"id":"blitz_3_2","initialSeconds":180,"incrementSeconds":2})");
}

// A valid /api/register body with provisional always true; registeringAgainUpdatesTheProfile flips
// that field afterwards to see the update.
Json registration(const std::string& id, const std::string& nickname, int rating = 1500) {
    Json body = Json::object();
    body["playerId"] = id;
    body["nickname"] = nickname;
    body["rating"] = rating;
    body["provisional"] = true;
    return body;
}

// fromId takes a private id and toId a public one, which is the pairing the "invite" refusal rows
// break on purpose; rated is always true here and is overwritten where a test needs false.
Json invitation(const std::string& from, const std::string& toPublic,
                const std::string& side = "white") {
    Json body = Json::object();
    body["fromId"] = from;
    body["toId"] = toPublic;
    body["mode"] = mode();
    body["inviterSide"] = side;
    body["rated"] = true;
    return body;
}

// Body of /api/invite/respond; accept false is a decline.
Json answerTo(const std::string& inviteId, const std::string& player, bool accept) {
    Json body = Json::object();
    body["inviteId"] = inviteId;
    body["playerId"] = player;
    body["accept"] = accept;
    return body;
}

// The body /api/game/leave takes; message() adds a payload to it for /api/game/send.
Json gameBody(const std::string& gameId, const std::string& player) {
    Json body = Json::object();
    body["gameId"] = gameId;
    body["playerId"] = player;
    return body;
}

// Sends a chat payload; the opponent's game feed returns it under "payload", so tests read
// ["payload"]["text"].
Json message(const std::string& gameId, const std::string& player, const std::string& text) {
    Json body = gameBody(gameId, player);
    body["payload"] = Json::object({{"type", "chat"}, {"text", text}});
    return body;
}

// Assumes the nickname is registered, since a missing player gives a null "player" and the id
// lookup cannot yield a string.
std::string publicIdOf(ServiceHarness& h, const std::string& nickname) {
    return h.get("/api/player", {{"nickname", nickname}}).body["player"]["id"].get<std::string>();
}

// With after = 0 the reply holds every lobby entry still kept for the player; a larger cursor
// returns only later entries.
Json lobby(ServiceHarness& h, const std::string& player, std::int64_t after = 0) {
    return h.get("/api/events", {{"playerId", player}, {"after", std::to_string(after)}})
        .body["events"];
}

// Same as lobby() for one game's feed, which also needs the reader to take part in the game.
Json gameFeed(ServiceHarness& h, const std::string& game, const std::string& player,
              std::int64_t after = 0) {
    return h
        .get("/api/game/events",
             {{"gameId", game}, {"playerId", player}, {"after", std::to_string(after)}})
        .body["events"];
}

// Three players: Alice has invited Борис (pending) and plays white against Clara.
struct World {
    // The order matters: Alice invites Борис first and leaves that invitation pending, then
    // invites Clara, and Clara accepts, which yields the game. Afterwards Борис's last lobby entry
    // is the invitation, Alice's and Clara's are the game_ready entries, and Alice has one pending
    // invitation, which boundsRefuseFloods counts.
    World(const QString& folder, Backend backend)
        : h(folder, backend) {
        h.post("/api/register", registration(A, "Alice"));
        h.post("/api/register", registration(B, "Борис"));
        h.post("/api/register", registration(C, "Clara"));
        aPub = publicIdOf(h, "Alice");
        bPub = publicIdOf(h, "Борис");
        cPub = publicIdOf(h, "Clara");
        invite = h.post("/api/invite", invitation(A, bPub)).body["inviteId"].get<std::string>();
        const std::string toClara =
            h.post("/api/invite", invitation(A, cPub)).body["inviteId"].get<std::string>();
        game = h.post("/api/invite/respond", answerTo(toClara, C, true))
                   .body["gameId"]
                   .get<std::string>();
    }

    // The row's text with $A, $Apub, $invite, ... replaced.
    std::string fill(QString text) const {
        // Longer names first: "$A" is a prefix of "$Apub".
        const std::vector<std::pair<QString, std::string>> names{
            {"$Apub", aPub}, {"$Bpub", bPub}, {"$Cpub", cPub}, {"$invite", invite},
            {"$game", game}, {"$A", A},       {"$B", B},       {"$C", C}};
        for (const auto& [name, value] : names)
            text.replace(name, QString::fromStdString(value));
        return text.toStdString();
    }

    // Declared before the ids, so the harness exists when the constructor body starts posting.
    ServiceHarness h;
    // Public ids found by nickname, the id of the still pending invitation to Борис, and the
    // Alice–Clara game.
    std::string aPub, bPub, cPub, invite, game;
};

} // namespace

// One instance per backend; main builds it twice and every slot reads m_backend to build its
// harness.
class TestGameService : public QObject {
    Q_OBJECT

public:
    explicit TestGameService(Backend backend)
        : m_backend(backend) {}

private Q_SLOTS:
    void refusals_data();
    void refusals();
    void secondAnswerIsRefused_data();
    void secondAnswerIsRefused();
    void invitationBecomesGame_data();
    void invitationBecomesGame();
    void declineAndCancelReachTheOtherPlayer_data();
    void declineAndCancelReachTheOtherPlayer();
    void newInvitationReplacesPendingOne();
    void nicknamesMatchTrimmedAndCaseFolded_data();
    void nicknamesMatchTrimmedAndCaseFolded();
    void registeringAgainUpdatesTheProfile();
    void gameFeedHoldsOnlyTheOpponentsMessages();
    void cursorsConfirmAndSeqKeepsRising();
    void noReplyShowsAnotherPlayersPrivateId();
    void boundsRefuseFloods_data();
    void boundsRefuseFloods();
    void expiry_data();
    void expiry();
    void leavingEndsTheGameForTheLeaver();
    void restartKeepsEverythingAcknowledged();
    void idsComeFromTheGivenSource();

private:
    Backend m_backend;
};

// Each row gives an endpoint, its input as a JSON object with placeholders, and the expected
// status and error text. For GET endpoints the object's members become query parameters.
void TestGameService::refusals_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    // Only the error goes through fromUtf8 explicitly because it is the Cyrillic column; path and
    // input are plain ASCII with placeholders.
    const auto row = [](const char* name, const char* path, const char* input, int status,
                        const char* error) {
        QTest::newRow(name) << path << input << status << QString::fromUtf8(error);
    };
    // register
    row("register: no playerId", "/api/register",
        R"({"nickname":"Dora","rating":1500,"provisional":true})", 400,
        "В запросе нет поля «playerId»");
    // A number where a string is needed gets a type message, while a malformed string gets the
    // invalid-id message below.
    row("register: playerId a number", "/api/register",
        R"({"playerId":7,"nickname":"Dora","rating":1500,"provisional":true})", 400,
        "Поле «playerId» должно быть строкой");
    row("register: playerId with a space", "/api/register",
        R"({"playerId":"a b","nickname":"Dora","rating":1500,"provisional":true})", 400,
        "Неверный идентификатор игрока");
    // Registering under a public id is refused with the same text as a malformed id, so the shape
    // of private ids is checked before any lookup.
    row("register: a public id as playerId", "/api/register",
        R"({"playerId":"$Bpub","nickname":"Dora","rating":1500,"provisional":true})", 400,
        "Неверный идентификатор игрока");
    row("register: nickname only spaces", "/api/register",
        R"({"playerId":"dora-1","nickname":"   ","rating":1500,"provisional":true})", 400,
        "Ник должен содержать от 1 до 40 символов без управляющих символов");
    // The 41 letters are split over two raw literals that concatenate into one JSON text.
    row("register: nickname of 41 characters", "/api/register",
        R"({"playerId":"dora-1","nickname":"ааааааааааааааааааааааааааааааааааааааааа",)"
        R"("rating":1500,"provisional":true})",
        400, "Ник должен содержать от 1 до 40 символов без управляющих символов");
    row("register: nickname with a control character", "/api/register",
        R"({"playerId":"dora-1","nickname":"Do\u0007ra","rating":1500,"provisional":true})", 400,
        "Ник должен содержать от 1 до 40 символов без управляющих символов");
    // 1500.0 is refused even though its value is whole: the JSON number must be an integer, not
    // just equal to one.
    row("register: rating a fraction", "/api/register",
        R"({"playerId":"dora-1","nickname":"Dora","rating":1500.0,"provisional":true})", 400,
        "Поле «rating» должно быть целым числом");
    row("register: rating a text", "/api/register",
        R"({"playerId":"dora-1","nickname":"Dora","rating":"1500","provisional":true})", 400,
        "Поле «rating» должно быть целым числом");
    row("register: rating below 0", "/api/register",
        R"({"playerId":"dora-1","nickname":"Dora","rating":-1,"provisional":true})", 400,
        "Поле «rating» должно быть от 0 до 4000");
    row("register: no provisional", "/api/register",
        R"({"playerId":"dora-1","nickname":"Dora","rating":1500})", 400,
        "В запросе нет поля «provisional»");
    // " alice " is trimmed and case-folded to match Alice, yet the message quotes the trimmed
    // input "alice" rather than the stored spelling.
    row("register: nickname of another player, other case", "/api/register",
        R"({"playerId":"dora-1","nickname":" alice ","rating":1500,"provisional":true})", 409,
        "Ник «alice» уже занят другим игроком. Выберите другой ник в профиле.");
    // Case folding also covers Cyrillic: БОРИС collides with Борис, and the message echoes the
    // capitals as sent.
    row("register: Cyrillic nickname in capitals", "/api/register",
        R"({"playerId":"dora-1","nickname":"БОРИС","rating":1500,"provisional":true})", 409,
        "Ник «БОРИС» уже занят другим игроком. Выберите другой ник в профиле.");
    // player
    row("player: no nickname", "/api/player", R"({})", 400, "В запросе нет параметра «nickname»");
    row("player: nickname only spaces", "/api/player", R"({"nickname":"  "})", 400,
        "Введите ник полностью");
    // invite
    row("invite: unknown inviter", "/api/invite",
        R"({"fromId":"nobody","toId":"$Bpub","mode":{},"inviterSide":"white","rated":true})", 404,
        "Игрок не зарегистрирован на сервере. Подключитесь заново.");
    row("invite: a public id as fromId", "/api/invite",
        R"({"fromId":"$Apub","toId":"$Bpub","mode":{},"inviterSide":"white","rated":true})", 400,
        "Неверный идентификатор игрока");
    // A private id as toId is not found (404) rather than malformed (400): the invitee is looked
    // up among public ids only.
    row("invite: a private id as toId", "/api/invite",
        R"({"fromId":"$A","toId":"$B","mode":{},"inviterSide":"white","rated":true})", 404,
        "Приглашённый игрок не найден");
    row("invite: oneself", "/api/invite",
        R"({"fromId":"$A","toId":"$Apub","mode":{},"inviterSide":"white","rated":true})", 400,
        "Нельзя пригласить самого себя");
    row("invite: side red", "/api/invite",
        R"({"fromId":"$A","toId":"$Bpub","mode":{},"inviterSide":"red","rated":true})", 400,
        "Поле «inviterSide» должно быть \"white\" или \"black\"");
    row("invite: mode a list", "/api/invite",
        R"({"fromId":"$A","toId":"$Bpub","mode":[],"inviterSide":"white","rated":true})", 400,
        "Поле «mode» должно быть JSON-объектом");
    row("invite: no mode", "/api/invite",
        R"({"fromId":"$A","toId":"$Bpub","inviterSide":"white","rated":true})", 400,
        "В запросе нет поля «mode»");
    row("invite: rated a text", "/api/invite",
        R"({"fromId":"$A","toId":"$Bpub","mode":{},"inviterSide":"white","rated":"yes"})", 400,
        "Поле «rated» должно быть true или false");
    // invite/cancel
    row("cancel: by the invitee", "/api/invite/cancel", R"({"inviteId":"$invite","playerId":"$B"})",
        403, "Отменить приглашение может только тот, кто его отправил");
    row("cancel: by a stranger", "/api/invite/cancel", R"({"inviteId":"$invite","playerId":"$C"})",
        403, "Отменить приглашение может только тот, кто его отправил");
    // An id that never existed gets the same 404 text as one cancelled, expired or answered.
    row("cancel: unknown invitation", "/api/invite/cancel",
        R"({"inviteId":"i_nothing","playerId":"$A"})", 404,
        "Приглашение не найдено: оно уже отменено, истекло или получило ответ");
    row("cancel: no playerId", "/api/invite/cancel", R"({"inviteId":"$invite"})", 400,
        "В запросе нет поля «playerId»");
    // invite/respond
    row("respond: to one's own invitation", "/api/invite/respond",
        R"({"inviteId":"$invite","playerId":"$A","accept":true})", 403,
        "Нельзя ответить на собственное приглашение");
    row("respond: by a stranger", "/api/invite/respond",
        R"({"inviteId":"$invite","playerId":"$C","accept":true})", 403,
        "Ответить на приглашение может только приглашённый игрок");
    row("respond: accept a text", "/api/invite/respond",
        R"({"inviteId":"$invite","playerId":"$B","accept":"true"})", 400,
        "Поле «accept» должно быть true или false");
    row("respond: unknown invitation", "/api/invite/respond",
        R"({"inviteId":"i_nothing","playerId":"$B","accept":false})", 404,
        "Приглашение не найдено: оно уже отменено, истекло или получило ответ");
    // "ghost" is shaped like a private id but unregistered, so it gets 404; "a b" and public ids
    // fail the shape check with 400 instead.
    row("respond: unknown player", "/api/invite/respond",
        R"({"inviteId":"$invite","playerId":"ghost","accept":true})", 404,
        "Игрок не зарегистрирован на сервере. Подключитесь заново.");
    // events
    row("events: unknown player", "/api/events", R"({"playerId":"ghost","after":"0"})", 404,
        "Игрок не зарегистрирован на сервере. Подключитесь заново.");
    row("events: a public id", "/api/events", R"({"playerId":"$Apub","after":"0"})", 400,
        "Неверный идентификатор игрока");
    row("events: no after", "/api/events", R"({"playerId":"$A"})", 400,
        "В запросе нет параметра «after»");
    row("events: after negative", "/api/events", R"({"playerId":"$A","after":"-1"})", 400,
        "Параметр «after» должен быть целым неотрицательным числом");
    row("events: after a fraction", "/api/events", R"({"playerId":"$A","after":"1.5"})", 400,
        "Параметр «after» должен быть целым неотрицательным числом");
    row("events: after empty", "/api/events", R"({"playerId":"$A","after":""})", 400,
        "Параметр «after» должен быть целым неотрицательным числом");
    // Twenty digits is past the signed 64-bit maximum of 9223372036854775807 (nineteen digits), so
    // it is refused like a negative or fractional cursor.
    row("events: after too large", "/api/events",
        R"({"playerId":"$A","after":"99999999999999999999"})", 400,
        "Параметр «after» должен быть целым неотрицательным числом");
    // game/events
    row("game events: not a participant", "/api/game/events",
        R"({"gameId":"$game","playerId":"$B","after":"0"})", 403, "Вы не участвуете в этой партии");
    // A participant's public id does not count as taking part: game access is checked against
    // private ids only.
    row("game events: a participant's public id", "/api/game/events",
        R"({"gameId":"$game","playerId":"$Apub","after":"0"})", 403,
        "Вы не участвуете в этой партии");
    row("game events: unknown game", "/api/game/events",
        R"({"gameId":"g_nothing","playerId":"$A","after":"0"})", 404,
        "Партия не найдена или уже завершена");
    row("game events: no gameId", "/api/game/events", R"({"playerId":"$A","after":"0"})", 400,
        "В запросе нет параметра «gameId»");
    // game/send
    row("send: not a participant", "/api/game/send",
        R"({"gameId":"$game","playerId":"$B","payload":{"type":"chat"}})", 403,
        "Вы не участвуете в этой партии");
    row("send: payload a text", "/api/game/send",
        R"({"gameId":"$game","playerId":"$A","payload":"e2e4"})", 400,
        "Поле «payload» должно быть JSON-объектом");
    row("send: no payload", "/api/game/send", R"({"gameId":"$game","playerId":"$A"})", 400,
        "В запросе нет поля «payload»");
    row("send: unknown game", "/api/game/send",
        R"({"gameId":"g_nothing","playerId":"$A","payload":{}})", 404,
        "Партия не найдена или уже завершена");
    // game/leave
    row("leave: not a participant", "/api/game/leave", R"({"gameId":"$game","playerId":"$B"})", 403,
        "Вы не участвуете в этой партии");
    row("leave: unknown game", "/api/game/leave", R"({"gameId":"g_nothing","playerId":"$A"})", 404,
        "Партия не найдена или уже завершена");
    // A number as gameId gets the type message, not 404.
    row("leave: gameId a number", "/api/game/leave", R"({"gameId":5,"playerId":"$A"})", 400,
        "Поле «gameId» должно быть строкой");
}

// Runs one refusal row against a full World and checks three things: the status, the exact error
// text and that the stored state text did not change.
void TestGameService::refusals() {
    QFETCH(QString, path);
    QFETCH(QString, input);
    QFETCH(int, status);
    QFETCH(QString, error);
    QTemporaryDir dir;
    World world(dir.path(), m_backend);
    // The snapshot is taken after World's setup, so any write made by the refused call would show
    // up as a difference.
    const std::string before = world.h.storedState();
    const Json json = Json::parse(world.fill(input));

    Answer answer;
    // These must be the harness's GET endpoints; any other path is posted, and a GET path missing
    // here would reach the POST dispatch and throw there.
    if (path == "/api/player" || path == "/api/events" || path == "/api/game/events") {
        Params params;
        for (const auto& [key, value] : json.items())
            params[key] = value.get<std::string>();
        answer = world.h.get(path.toStdString(), params);
    } else {
        answer = world.h.post(path.toStdString(), json);
    }

    QCOMPARE(answer.status, status);
    QCOMPARE(QString::fromStdString(answer.error()), error);
    QCOMPARE(world.h.storedState(), before);
}

void TestGameService::secondAnswerIsRefused_data() {
    QTest::addColumn<bool>("firstAccepts");
    QTest::addColumn<bool>("secondAccepts");
    QTest::newRow("accepted, then accepted") << true << true;
    QTest::newRow("accepted, then declined") << true << false;
    QTest::newRow("declined, then accepted") << false << true;
}

// The first answer removes the invitation, so any second answer finds nothing: 404 and no change
// to the stored state.
void TestGameService::secondAnswerIsRefused() {
    QFETCH(bool, firstAccepts);
    QFETCH(bool, secondAccepts);
    QTemporaryDir dir;
    World world(dir.path(), m_backend);
    QCOMPARE(world.h.post("/api/invite/respond", answerTo(world.invite, B, firstAccepts)).status,
             200);
    const std::string before = world.h.storedState();
    const Answer second =
        world.h.post("/api/invite/respond", answerTo(world.invite, B, secondAccepts));
    QCOMPARE(second.status, 404);
    QCOMPARE(world.h.storedState(), before);
}

void TestGameService::invitationBecomesGame_data() {
    QTest::addColumn<QString>("inviterSide");
    QTest::newRow("inviter plays white") << "white";
    QTest::newRow("inviter plays black") << "black";
}

// Uses a bare harness with distinct ratings 1623 and 1480 so the lobby entry can be checked field
// by field, and looks players up by lowercase nicknames.
void TestGameService::invitationBecomesGame() {
    QFETCH(QString, inviterSide);
    QTemporaryDir dir;
    ServiceHarness h(dir.path(), m_backend);
    h.post("/api/register", registration(A, "Alice", 1623));
    h.post("/api/register", registration(B, "Борис", 1480));
    const std::string aPub = publicIdOf(h, "alice");
    const std::string bPub = publicIdOf(h, "борис");
    // Public ids must differ from the private ids they were registered with.
    QVERIFY(aPub != A && bPub != B);

    Json body = invitation(A, bPub, inviterSide.toStdString());
    // rated is set to false so the check below proves the flag is carried through and not a
    // default.
    body["rated"] = false;
    const Answer sent = h.post("/api/invite", body);
    QCOMPARE(sent.status, 200);
    const std::string inviteId = sent.body["inviteId"];

    // Борис's lobby holds exactly the one invitation, and its "from" shows Alice's public id,
    // name, rating and provisional flag.
    const Json invites = lobby(h, B);
    QCOMPARE(invites.size(), std::size_t{1});
    QCOMPARE(invites[0]["type"], Json("invite"));
    const Json& data = invites[0]["data"];
    QCOMPARE(data["inviteId"], Json(inviteId));
    QCOMPARE(data["from"], Json::parse(R"({"id":")" + aPub +
                                       R"(","name":"Alice","rating":1623,"provisional":true})"));
    QCOMPARE(data["mode"], Json(mode()));
    QCOMPARE(data["rated"], Json(false));

    const Answer accepted = h.post("/api/invite/respond", answerTo(inviteId, B, true));
    QCOMPARE(accepted.status, 200);
    const std::string gameId = accepted.body["gameId"];

    const bool inviterWhite = inviterSide == "white";
    const Json forA = lobby(h, A);
    // Alice's lobby is read from 0 and holds one entry, so sending an invitation adds nothing to
    // the inviter's lobby; Борис reads after his invite entry and sees only game_ready.
    const Json forB = lobby(h, B, invites[0]["seq"].get<std::int64_t>());
    QCOMPARE(forA.size(), std::size_t{1});
    QCOMPARE(forB.size(), std::size_t{1});
    // Checks game_ready for both readers, with white true for whichever side plays white.
    for (const auto& [entry, self, opponentPub, opponentName, white] :
         {std::tuple{forA[0], A, bPub, "Борис", inviterWhite},
          std::tuple{forB[0], B, aPub, "Alice", !inviterWhite}}) {
        QCOMPARE(entry["type"], Json("game_ready"));
        const Json& ready = entry["data"];
        QCOMPARE(ready["gameId"], Json(gameId));
        QCOMPARE(ready["mode"], Json(mode()));
        QCOMPARE(ready["opponent"]["id"], Json(opponentPub));
        QCOMPARE(ready["opponent"]["name"], Json(opponentName));
        QCOMPARE(ready["rated"], Json(false));
        // The App plays white exactly when "whiteId" is its own id.
        QCOMPARE(ready["whiteId"] == self, white);
        // whiteId is the reader's own private id when the reader is white, and otherwise the
        // opponent's public id. With inviterSide "black", Alice's entry must carry bPub while
        // Борис's carries B.
        QCOMPARE(ready["whiteId"], Json(white ? self : opponentPub));
    }
}

void TestGameService::declineAndCancelReachTheOtherPlayer_data() {
    QTest::addColumn<bool>("decline");
    QTest::newRow("invitee declines: the inviter hears") << true;
    QTest::newRow("inviter cancels: the invitee hears") << false;
}

// Cursors are taken at each lobby's last entry after setup (Alice's game_ready, Борис's
// invitation), so only what the decline or cancel adds is seen.
void TestGameService::declineAndCancelReachTheOtherPlayer() {
    QFETCH(bool, decline);
    QTemporaryDir dir;
    World world(dir.path(), m_backend);
    const std::int64_t aCursor = lobby(world.h, A).back()["seq"];
    const std::int64_t bCursor = lobby(world.h, B).back()["seq"];

    const Json cancel{{"inviteId", world.invite}, {"playerId", A}};
    const Answer answer =
        decline ? world.h.post("/api/invite/respond", answerTo(world.invite, B, false))
                : world.h.post("/api/invite/cancel", cancel);
    QCOMPARE(answer.status, 200);

    // Only the other side of the invitation gets an entry: the inviter for a decline, the invitee
    // for a cancel.
    const Json heard = decline ? lobby(world.h, A, aCursor) : lobby(world.h, B, bCursor);
    QCOMPARE(heard.size(), std::size_t{1});
    QCOMPARE(heard[0]["type"], Json(decline ? "invite_declined" : "invite_cancelled"));
    QCOMPARE(heard[0]["data"]["inviteId"], Json(world.invite));
    // The other side hears nothing new.
    QCOMPARE((decline ? lobby(world.h, B, bCursor) : lobby(world.h, A, aCursor)).size(),
             std::size_t{0});
}

// A second invitation from Alice to Борис cancels the pending one. Борис sees the cancel before
// the new invite, the old id answers 404 and the new one can still be accepted.
void TestGameService::newInvitationReplacesPendingOne() {
    QTemporaryDir dir;
    World world(dir.path(), m_backend);
    const std::int64_t cursor = lobby(world.h, B).back()["seq"];
    const std::string second =
        world.h.post("/api/invite", invitation(A, world.bPub)).body["inviteId"];

    const Json entries = lobby(world.h, B, cursor);
    QCOMPARE(entries.size(), std::size_t{2});
    QCOMPARE(entries[0]["type"], Json("invite_cancelled"));
    QCOMPARE(entries[0]["data"]["inviteId"], Json(world.invite));
    QCOMPARE(entries[1]["type"], Json("invite"));
    QCOMPARE(entries[1]["data"]["inviteId"], Json(second));
    QCOMPARE(world.h.post("/api/invite/respond", answerTo(world.invite, B, true)).status, 404);
    QCOMPARE(world.h.post("/api/invite/respond", answerTo(second, B, true)).status, 200);
}

void TestGameService::nicknamesMatchTrimmedAndCaseFolded_data() {
    QTest::addColumn<QString>("registered");
    QTest::addColumn<QString>("searched");
    QTest::addColumn<bool>("found");
    QTest::newRow("same") << "Alice"
                          << "Alice" << true;
    QTest::newRow("other case") << "Alice"
                                << "aLICE" << true;
    QTest::newRow("spaces around") << "  Alice "
                                   << "\tAlice  " << true;
    QTest::newRow("Cyrillic capitals") << "Снежана"
                                       << "СНЕЖАНА" << true;
    QTest::newRow("Ё and ё") << "Ёжик"
                             << "ёжик" << true;
    QTest::newRow("е is not ё") << "Ёжик"
                                << "ежик" << false;
    QTest::newRow("inner spaces kept") << "Anna Maria"
                                       << "anna maria" << true;
    QTest::newRow("inner spaces matter") << "Anna Maria"
                                         << "AnnaMaria" << false;
    QTest::newRow("prefix is not a match") << "Alice"
                                           << "Ali" << false;
    QTest::newRow("Latin-1 capitals") << "ÉLODIE"
                                      << "élodie" << true;
    QTest::newRow("Greek capitals") << "ΑΘΗΝΑ"
                                    << "αθηνα" << true;
}

// Registers one nickname and searches with another spelling. When found, the name shown is the
// registered text trimmed but with its case kept, e.g. "  Alice " is shown as "Alice".
void TestGameService::nicknamesMatchTrimmedAndCaseFolded() {
    QFETCH(QString, registered);
    QFETCH(QString, searched);
    QFETCH(bool, found);
    QTemporaryDir dir;
    ServiceHarness h(dir.path(), m_backend);
    QCOMPARE(h.post("/api/register", registration(A, registered.toStdString())).status, 200);
    const Json player = h.get("/api/player", {{"nickname", searched.toStdString()}}).body["player"];
    QCOMPARE(!player.is_null(), found);
    if (found)
        QCOMPARE(QString::fromStdString(player["name"].get<std::string>()), registered.trimmed());
}

// Registering again with the same private id keeps the public id but replaces nickname, rating and
// provisional, and releases the old nickname for another player.
void TestGameService::registeringAgainUpdatesTheProfile() {
    QTemporaryDir dir;
    ServiceHarness h(dir.path(), m_backend);
    h.post("/api/register", registration(A, "Alice", 1500));
    const std::string publicId = publicIdOf(h, "Alice");
    Json again = registration(A, "Alicia", 1612);
    again["provisional"] = false;
    QCOMPARE(h.post("/api/register", again).status, 200);

    QVERIFY(h.get("/api/player", {{"nickname", "Alice"}}).body["player"].is_null());
    const Json player = h.get("/api/player", {{"nickname", "alicia"}}).body["player"];
    QCOMPARE(player, Json::parse(R"({"id":")" + publicId +
                                 R"(","name":"Alicia","rating":1612,"provisional":false})"));
    // The old nickname is free again.
    QCOMPARE(h.post("/api/register", registration(B, "Alice")).status, 200);
}

// A sender never gets its own messages back: Clara's feed holds only Alice's two, in rising seq
// order, and Alice's holds only Clara's one.
void TestGameService::gameFeedHoldsOnlyTheOpponentsMessages() {
    QTemporaryDir dir;
    World world(dir.path(), m_backend);
    world.h.post("/api/game/send", message(world.game, A, "from Alice 1"));
    world.h.post("/api/game/send", message(world.game, C, "from Clara"));
    world.h.post("/api/game/send", message(world.game, A, "from Alice 2"));

    const Json toClara = gameFeed(world.h, world.game, C);
    const Json toAlice = gameFeed(world.h, world.game, A);
    QCOMPARE(toClara.size(), std::size_t{2});
    QCOMPARE(toClara[0]["payload"]["text"], Json("from Alice 1"));
    QCOMPARE(toClara[1]["payload"]["text"], Json("from Alice 2"));
    QVERIFY(toClara[0]["seq"].get<std::int64_t>() < toClara[1]["seq"].get<std::int64_t>());
    QCOMPARE(toAlice.size(), std::size_t{1});
    QCOMPARE(toAlice[0]["payload"]["text"], Json("from Clara"));
}

// Polling with a cursor also confirms what lies at or before it. After reading from first, a poll
// from 0 returns two entries; after reading from last, it returns none. A later message still gets
// a seq above last.
void TestGameService::cursorsConfirmAndSeqKeepsRising() {
    QTemporaryDir dir;
    World world(dir.path(), m_backend);
    for (const char* text : {"m1", "m2", "m3"})
        world.h.post("/api/game/send", message(world.game, A, text));
    const Json all = gameFeed(world.h, world.game, C);
    QCOMPARE(all.size(), std::size_t{3});
    const std::int64_t first = all[0]["seq"];
    const std::int64_t last = all[2]["seq"];

    // A poll after the first entry returns the rest and confirms the first.
    const Json rest = gameFeed(world.h, world.game, C, first);
    QCOMPARE(rest.size(), std::size_t{2});
    QCOMPARE(rest[0]["payload"]["text"], Json("m2"));
    QCOMPARE(gameFeed(world.h, world.game, C, 0).size(), std::size_t{2});
    QCOMPARE(gameFeed(world.h, world.game, C, last).size(), std::size_t{0});
    QCOMPARE(gameFeed(world.h, world.game, C, 0).size(), std::size_t{0});

    world.h.post("/api/game/send", message(world.game, A, "m4"));
    const Json later = gameFeed(world.h, world.game, C, last);
    QCOMPARE(later.size(), std::size_t{1});
    QVERIFY(later[0]["seq"].get<std::int64_t>() > last);
}

// Plays a long scenario and records every reply, refusals included, with the player who would read
// it. Then it checks that no reply text contains a private id other than the reader's own.
void TestGameService::noReplyShowsAnotherPlayersPrivateId() {
    QTemporaryDir dir;
    ServiceHarness h(dir.path(), m_backend);
    const std::map<std::string, std::string> nicknames{{A, "Alice"}, {B, "Борис"}, {C, "Clara"}};
    std::vector<std::pair<std::string, std::string>> replies; // reader, reply text
    // The reader is the player the call is made for; the body is also returned so ids can be taken
    // from it.
    const auto post = [&](const std::string& reader, const char* path, const Json& body) {
        const Answer answer = h.post(path, body);
        replies.emplace_back(reader, answer.body.dump());
        return answer.body;
    };
    const auto get = [&](const std::string& reader, const char* path, const Params& params) {
        const Answer answer = h.get(path, params);
        replies.emplace_back(reader, answer.body.dump());
        return answer.body;
    };
    // Reads every lobby from 0, so each entry still kept is returned again.
    const auto pollAll = [&] {
        for (const auto& [id, name] : nicknames)
            get(id, "/api/events", {{"playerId", id}, {"after", "0"}});
    };

    for (const auto& [id, name] : nicknames)
        post(id, "/api/register", registration(id, name));
    std::map<std::string, std::string> publicIds;
    for (const auto& [id, name] : nicknames)
        publicIds[id] = get(id, "/api/player", {{"nickname", name}})["player"]["id"];
    // "alice" collides with Alice; the refusal quotes the nickname but must not reveal Alice's
    // private id.
    post(C, "/api/register", registration(C, "alice")); // refused: the text names the nickname
    const std::string toB =
        post(A, "/api/invite", invitation(A, publicIds[B], "black"))["inviteId"];
    const std::string toC = post(A, "/api/invite", invitation(A, publicIds[C]))["inviteId"];
    post(B, "/api/invite", invitation(B, publicIds[C], "white"));
    pollAll();
    // Борис is the invitee of toB, so this cancel is refused with 403.
    post(B, "/api/invite/cancel", Json{{"inviteId", toB}, {"playerId", B}}); // refused
    post(C, "/api/invite/respond", answerTo(toC, C, false));
    const std::string again = post(A, "/api/invite", invitation(A, publicIds[C]))["inviteId"];
    post(A, "/api/invite/respond", answerTo(toB, A, true)); // refused: own invitation
    // Борис accepts, so the game is between Alice and Борис, while Alice's new invitation to Clara
    // stays pending until the next line cancels it.
    const std::string game = post(B, "/api/invite/respond", answerTo(toB, B, true))["gameId"];
    post(A, "/api/invite/cancel", Json{{"inviteId", again}, {"playerId", A}});
    pollAll();
    for (int move = 0; move < 3; ++move) {
        post(A, "/api/game/send", message(game, A, "move"));
        post(B, "/api/game/send", message(game, B, "move"));
        // Clara takes no part, so each of these is refused, and her game-feed polls are refused
        // too.
        post(C, "/api/game/send", message(game, C, "move")); // refused
        for (const std::string& id : {A, B, C})
            get(id, "/api/game/events", {{"gameId", game}, {"playerId", id}, {"after", "0"}});
    }
    post(A, "/api/game/leave", gameBody(game, A));
    // Alice has left, but Борис may still send, as leavingEndsTheGameForTheLeaver also shows.
    post(B, "/api/game/send", message(game, B, "still here"));
    post(B, "/api/game/leave", gameBody(game, B));
    pollAll();

    // A floor on the number of replies, so the check below cannot pass because the scenario
    // stopped early.
    QVERIFY(replies.size() > 30);
    for (const auto& [reader, text] : replies) {
        for (const auto& [id, name] : nicknames) {
            if (id != reader)
                QVERIFY2(text.find(id) == std::string::npos, text.c_str());
        }
    }
}

// allowed successful calls are made first and the next one must be refused; 429 marks a count
// limit and 413 a size limit.
void TestGameService::boundsRefuseFloods_data() {
    QTest::addColumn<QString>("flood");
    QTest::addColumn<int>("allowed");
    QTest::addColumn<int>("status");
    QTest::newRow("unread game messages") << "messages" << 256 << 429;
    QTest::newRow("pending invitations of one inviter") << "invitations" << 10 << 429;
    QTest::newRow("message of 64 KiB") << "big message" << 0 << 413;
}

void TestGameService::boundsRefuseFloods() {
    QFETCH(QString, flood);
    QFETCH(int, allowed);
    QFETCH(int, status);
    QTemporaryDir dir;
    World world(dir.path(), m_backend);
    // Each invitation needs a new invitee, because a second invitation to the same player replaces
    // the first and would not raise the pending count.
    const auto once = [&](int i) {
        if (flood == "messages")
            return world.h.post("/api/game/send", message(world.game, A, std::to_string(i)));
        if (flood == "big message")
            return world.h.post("/api/game/send",
                                message(world.game, A, std::string(64 * 1024, 'x')));
        // Invitee number i is registered under private id "extra-i" and nickname "extra i", then
        // found by that nickname.
        const std::string id = "extra-" + std::to_string(i);
        world.h.post("/api/register", registration(id, "extra " + std::to_string(i)));
        return world.h.post("/api/invite",
                            invitation(A, publicIdOf(world.h, "extra " + std::to_string(i))));
    };
    // Alice already has the invitation to Борис pending.
    const int already = flood == "invitations" ? 1 : 0;
    // For "big message" allowed is 0, so the loop does nothing and the first send, with 65536 'x'
    // characters of text, must get 413.
    for (int i = already; i < allowed; ++i)
        QCOMPARE(once(i).status, 200);
    const Answer refused = once(allowed);
    QCOMPARE(refused.status, status);
    QVERIFY(!refused.error().empty());
}

// Each pair lies on both sides of a limit: invitations and unread lobby entries at 10 minutes,
// idle games at 2 hours, absent players at 30 days. For example 10 * minute - 1000 is 599000 ms,
// i.e. 9:59.
void TestGameService::expiry_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<qint64>("after");
    QTest::addColumn<bool>("kept");
    // minute is qint64, so the day counts are computed in 64 bits: 31 days is 2678400000 ms, more
    // than a 32-bit int can hold.
    const qint64 minute = 60'000;
    QTest::newRow("invitation at 9:59") << "invitation" << 10 * minute - 1000 << true;
    QTest::newRow("invitation at 10:01") << "invitation" << 10 * minute + 1000 << false;
    QTest::newRow("unread lobby entry at 9:59") << "lobby entry" << 10 * minute - 1000 << true;
    QTest::newRow("unread lobby entry at 10:01") << "lobby entry" << 10 * minute + 1000 << false;
    QTest::newRow("idle game at 1:59 h") << "game" << 119 * minute << true;
    QTest::newRow("idle game at 2:01 h") << "game" << 121 * minute << false;
    QTest::newRow("absent player at 29 days") << "player" << 29 * 24 * 60 * minute << true;
    QTest::newRow("absent player at 31 days") << "player" << 31 * 24 * 60 * minute << false;
}

// Ages the whole World by one amount and runs maintain() once, then checks only the kind of record
// named in the row.
void TestGameService::expiry() {
    QFETCH(QString, what);
    QFETCH(qint64, after);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    World world(dir.path(), m_backend);
    // The cursor is taken before time moves, so entries that maintenance adds for Борис come after
    // it.
    const std::int64_t bCursor = lobby(world.h, B).back()["seq"];
    world.h.clock.advance(after);
    world.h.service().maintain();

    if (what == "invitation") {
        const Json entries = lobby(world.h, B, bCursor);
        // A kept invitation adds nothing; an expired one reaches Борис as invite_cancelled, and
        // answering it then gives 404.
        QCOMPARE(entries.empty(), kept);
        if (!kept) {
            QCOMPARE(entries[0]["type"], Json("invite_cancelled"));
            QCOMPARE(entries[0]["data"]["inviteId"], Json(world.invite));
        }
        QCOMPARE(world.h.post("/api/invite/respond", answerTo(world.invite, B, true)).status,
                 kept ? 200 : 404);
    } else if (what == "lobby entry") {
        // Clara never read her "game_ready".
        QCOMPARE(lobby(world.h, C).empty(), !kept);
    } else if (what == "game") {
        // No message was ever sent in the game, so its idle time is the whole advance.
        QCOMPARE(
            world.h
                .get("/api/game/events", {{"gameId", world.game}, {"playerId", A}, {"after", "0"}})
                .status,
            kept ? 200 : 404);
    } else {
        // "newcomer" asking for Alice's nickname is refused while Alice's record exists, and
        // accepted once she has been removed.
        QCOMPARE(world.h.post("/api/register", registration("newcomer", "Alice")).status,
                 kept ? 409 : 200);
    }
}

// Leaving ends the game only for the leaver: Alice's sends get 409 while Clara can still send, and
// leaving twice is accepted. Once both players have left, the game answers 404.
void TestGameService::leavingEndsTheGameForTheLeaver() {
    QTemporaryDir dir;
    World world(dir.path(), m_backend);
    QCOMPARE(world.h.post("/api/game/leave", gameBody(world.game, A)).status, 200);
    QCOMPARE(world.h.post("/api/game/send", message(world.game, A, "late")).status, 409);
    QCOMPARE(world.h.post("/api/game/send", message(world.game, C, "still here")).status, 200);
    QCOMPARE(world.h.post("/api/game/leave", gameBody(world.game, A)).status, 200);
    QCOMPARE(world.h.post("/api/game/leave", gameBody(world.game, C)).status, 200);
    // Both have left: the game is gone.
    QCOMPARE(world.h.post("/api/game/leave", gameBody(world.game, C)).status, 404);
}

// Reads both messages, confirms the first, runs maintenance and rebuilds the service on the same
// storage. Everything acknowledged must come back: the unread second message, a seq that keeps
// rising, players and nicknames, and the pending invitation.
void TestGameService::restartKeepsEverythingAcknowledged() {
    QTemporaryDir dir;
    World world(dir.path(), m_backend);
    world.h.post("/api/game/send", message(world.game, A, "before 1"));
    world.h.post("/api/game/send", message(world.game, A, "before 2"));
    const Json first = gameFeed(world.h, world.game, C);
    const std::int64_t cursor = first[0]["seq"];
    // Polling after the first message's seq confirms it, so only "before 2" should remain unread
    // after the restart.
    gameFeed(world.h, world.game, C, cursor); // confirms the first message
    // Maintenance runs before the restart, so whatever it changes must also persist.
    world.h.service().maintain();

    world.h.restart();

    // Reading from the cursor shows that the second message survived and that the confirmed first
    // one is not returned again.
    const Json unread = gameFeed(world.h, world.game, C, cursor);
    QCOMPARE(unread.size(), std::size_t{1});
    QCOMPARE(unread[0]["payload"]["text"], Json("before 2"));
    QCOMPARE(world.h.post("/api/game/send", message(world.game, A, "after")).status, 200);
    const Json next = gameFeed(world.h, world.game, C, unread[0]["seq"]);
    QCOMPARE(next.size(), std::size_t{1});
    QVERIFY(next[0]["seq"].get<std::int64_t>() > unread[0]["seq"].get<std::int64_t>());
    // Players, public ids, nicknames and the pending invitation are back.
    QCOMPARE(publicIdOf(world.h, "alice"), world.aPub);
    QCOMPARE(world.h.post("/api/register", registration("newcomer", "ALICE")).status, 409);
    QCOMPARE(world.h.post("/api/invite/respond", answerTo(world.invite, B, true)).status, 200);
}

void TestGameService::idsComeFromTheGivenSource() {
    QStringList handedOut;
    // The service asks for each id with a prefix; this source appends a counter shared by all
    // prefixes, so the list shows the order of every id drawn.
    const IdSource given = [&handedOut](std::string_view prefix) {
        handedOut.append(QString::fromStdString(std::string(prefix) + "given-") +
                         QString::number(handedOut.size() + 1));
        return handedOut.last().toStdString();
    };
    QTemporaryDir dir;
    ServiceHarness h(dir.path(), m_backend, given);
    QCOMPARE(h.post("/api/register", registration(A, "Alice")).status, 200);
    QCOMPARE(h.post("/api/register", registration(B, "Борис")).status, 200);
    const std::string bPub = publicIdOf(h, "Борис");
    const std::string invite =
        h.post("/api/invite", invitation(A, bPub)).body["inviteId"].get<std::string>();
    const std::string game =
        h.post("/api/invite/respond", answerTo(invite, B, true)).body["gameId"].get<std::string>();

    // Exactly four ids are drawn: one public id per registration, then one invitation id and one
    // game id. p_given-1 is therefore Alice's public id.
    QCOMPARE(handedOut, (QStringList{"p_given-1", "p_given-2", "i_given-3", "g_given-4"}));
    QCOMPARE(bPub, std::string("p_given-2"));
    QCOMPARE(invite, std::string("i_given-3"));
    QCOMPARE(game, std::string("g_given-4"));
    // The game goes on under the given id.
    QCOMPARE(h.post("/api/game/send", message(game, A, "hi")).status, 200);
}

// Runs the whole test object for each backend with the same arguments, so a slot picked on the
// command line runs on both. The return value is the sum of failures; the Redis run needs a
// redis-server program, as RedisServer starts one.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int failed = 0;
    for (const Backend backend : {Backend::sqlite, Backend::redis}) {
        qInfo("State: %s", nameOf(backend));
        TestGameService test(backend);
        failed += QTest::qExec(&test, argc, argv);
    }
    return failed;
}
#include "test_game_service.moc"
