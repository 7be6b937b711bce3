/*
 * Runs one chess game between two devices for the game screen: the board, both clocks, premoves,
 * draw offers, resignation, chat and the stored record. The host receives every request that needs
 * the screen (promotion sheet, confirmations, notices, result sheet, feedback), and changed() asks
 * it to redraw. Local input goes through tapSquare, dropPiece or enterTypedMove into tryMove and
 * makeLocalMove, which apply the move, add the increment, send a "move" message and check the
 * outcome. Received events arrive through handleEvent and handleMessage, and positions that differ
 * are repaired by exchanging "sync" messages. start() must follow construction: it records the
 * first position, sets the clocks, subscribes to the transport and starts the tick. Every end of
 * the game passes through endAndStore, which marks the game finished and saves the record only
 * once.
 */
#include "app/features/game/game_screen_state.h"

#include "app/core/chess/reachable_position.h"
#include "app/core/models/game_record.h"
#include "app/core/services/app_controller.h"
#include "app/features/game/typed_move.h"
#include "platform/base/clock.h"
#include "platform/base/uuid.h"
#include "platform/ui/ui_timers.h"

#include <QPointer>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <chrono>
#include <string>

namespace tarvelin {

namespace {

using std::chrono::milliseconds;

// The clocks are charged by monotonic time measured between ticks, so this interval only sets how
// often they are checked for running out and redrawn.
constexpr milliseconds kTickInterval{100};
// Wait between applying the opponent's move and playing a stored premove.
constexpr milliseconds kPremoveDelay{90};
// Clocks are kept within 0 .. 2^31 milliseconds.
constexpr std::int64_t kClockLimit = std::int64_t{1} << 31;

// Every sent message is a JSON object whose "type" key names it; handleMessage dispatches on the
// same key.
Json messageOfType(const char* type) {
    Json message = Json::object();
    message["type"] = type;
    return message;
}

// A clock value of a received message: none when the key is absent or null, otherwise a JSON
// integer (FormatError for anything else), kept within the clock range.
std::optional<std::int64_t> readClock(const Json& payload, std::string_view key) {
    if (json::isAbsent(payload, key))
        return std::nullopt;
    // Example: -5 becomes 0 and 2^32 becomes 2^31. A value that is not an integer throws, and
    // handleMessage then drops the whole message.
    return std::clamp(json::asInt64(json::require(payload, key), key), std::int64_t{0},
                      kClockLimit);
}

// The "game" of a received "sync": a position as the rules write it that a game can reach
// (FormatError otherwise).
ChessState readReceivedGame(const Json& payload) {
    // whyUnreachable gives the problem's text, or none for a reachable position; the text is
    // prefixed with the key name.
    ChessState game = ChessState::fromJson(json::require(payload, "game"));
    if (const std::optional<std::string> problem = whyUnreachable(game))
        throw FormatError("game: " + *problem);
    return game;
}

// Legal moves from one square to another. Several moves share from and to when a pawn promotes,
// one for each promotion piece.
std::vector<ChessMove> movesBetween(const ChessState& game, int from, int to) {
    std::vector<ChessMove> moves = game.legalMovesFrom(from);
    std::erase_if(moves, [to](const ChessMove& move) { return move.to != to; });
    return moves;
}

bool anyPromotes(const std::vector<ChessMove>& moves) {
    return std::any_of(moves.begin(), moves.end(),
                       [](const ChessMove& move) { return move.promotion.has_value(); });
}

// First candidate promoting to piece, or none when no candidate does; tryMove then drops the move.
std::optional<ChessMove> promotingTo(const std::vector<ChessMove>& moves, PieceType piece) {
    const auto it = std::find_if(moves.begin(), moves.end(), [piece](const ChessMove& move) {
        return move.promotion == piece;
    });
    return it == moves.end() ? std::nullopt : std::optional<ChessMove>(*it);
}

} // namespace

// m_startedAt is wall time kept for the record. m_lastTick is monotonic, so changes to the system
// time do not move the game clocks.
GameScreenState::GameScreenState(GameInputs inputs, AppController& app, const Clock& clock,
                                 UiTimers& timers, GameScreenHost& host, QObject* parent)
    : QObject(parent)
    , m_inputs(std::move(inputs))
    , m_app(app)
    , m_clock(clock)
    , m_timers(timers)
    , m_host(host)
    , m_startedAt(clock.now())
    , m_lastTick(clock.monotonic()) {}

GameScreenState::~GameScreenState() {
    // Cuts the transport subscription so that no event received after destruction reaches
    // handleEvent.
    disconnect(m_subscription);
}

void GameScreenState::start() {
    // The starting position is the first of the positions stored with the record; each move
    // applied locally or received adds one more.
    m_positions.push_back(m_game.toJson());
    // Both clocks start at the mode's initial time: 180 seconds gives 180000 ms each.
    m_whiteMs = m_blackMs = std::int64_t{m_inputs.mode.initialSeconds} * 1000;
    m_subscription = connect(&m_inputs.transport.events(), &NearbyEventStream::received, this,
                             &GameScreenState::handleEvent);
    scheduleTick();
}

// Cuts only at grapheme boundaries, so a character built from several code units is never split.
// It keeps the last boundary not past ChatLimit UTF-16 units: with boundaries at ChatLimit - 1 and
// ChatLimit + 1, the text is cut to ChatLimit - 1 units.
QString GameScreenState::withinChatLimit(const QString& text) {
    if (text.size() <= ChatLimit)
        return text;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    // toNextBoundary gives -1 at the end of the text; the loop stops at the first boundary past
    // the limit.
    for (qsizetype next = graphemes.toNextBoundary(); next >= 0 && next <= ChatLimit;
         next = graphemes.toNextBoundary())
        end = next;
    return text.left(end);
}

// The time since the last tick is dropped rather than charged to the side to move: the next
// syncClock measures from this moment.
void GameScreenState::appResumed() {
    m_lastTick = m_clock.monotonic();
}

// Charges the time up to now before the redraw, so the clocks shown match the moment the lifecycle
// changed.
void GameScreenState::appLifecycleChanged() {
    syncClock();
    Q_EMIT changed();
}

// The tick reschedules itself first: nothing after tick() touches this object.
void GameScreenState::scheduleTick() {
    m_clockTimer = m_timers.schedule(kTickInterval, [this] {
        scheduleTick();
        tick();
    });
}

void GameScreenState::tick() {
    // Clocks stand before the first move, after the end and while the link is down. m_lastTick
    // still advances, so that stopped time is not charged later.
    if (!timed() || m_finished || m_connectionLost || m_game.moveHistory().empty()) {
        m_lastTick = m_clock.monotonic();
        return;
    }
    syncClock();
    // White is checked first, so when both clocks read 0 black is named winner. The task finish
    // returns is not awaited.
    if (m_whiteMs <= 0) {
        finish(QStringLiteral("Время белых закончилось"), Side::black);
    } else if (m_blackMs <= 0) {
        finish(QStringLiteral("Время чёрных закончилось"), Side::white);
    } else {
        // Reached only while both clocks still have time left.
        warnOfLowTime();
        Q_EMIT changed();
    }
}

std::int64_t GameScreenState::ownMs() const {
    return m_inputs.playerSide == Side::white ? m_whiteMs : m_blackMs;
}

bool GameScreenState::ownTimeLow() const {
    // Only true after the warning has fired, so it stays false in untimed games and before the
    // first low tick.
    return m_lowTimeWarned && !m_finished && ownMs() < LowTimeMs;
}

// Only called by the tick of a running timed game.
void GameScreenState::warnOfLowTime() {
    // The alert fires once per game. If the increment lifts the clock above LowTimeMs and it falls
    // again, the frame returns but nothing sounds.
    if (m_lowTimeWarned || ownMs() >= LowTimeMs)
        return;
    m_lowTimeWarned = true;
    Q_EMIT lowTimeReached();
}

void GameScreenState::syncClock() {
    const std::chrono::microseconds now = m_clock.monotonic();
    // Microseconds are cut to whole milliseconds and the rest is lost, because m_lastTick moves to
    // now: 100900 µs charge 100 ms.
    const std::int64_t elapsedMs = (now - m_lastTick).count() / 1000;
    m_lastTick = now;
    if (!timed() || m_finished || m_connectionLost || m_game.moveHistory().empty())
        return;
    if (elapsedMs > 0) {
        const Side toMove = m_game.turn();
        // Only the side to move is charged: white to move at 60000 ms with 250 ms elapsed drops to
        // 59750.
        setClock(toMove, (toMove == Side::white ? m_whiteMs : m_blackMs) - elapsedMs);
    }
}

// Every clock write goes through this clamp, so a clock never reads below 0 or above 2^31.
void GameScreenState::setClock(Side side, std::int64_t ms) {
    (side == Side::white ? m_whiteMs : m_blackMs) = std::clamp(ms, std::int64_t{0}, kClockLimit);
}

// Tapping an own piece selects it, also on the opponent's turn, which leads to a premove. Tapping
// any other square tries the move from the selected square. With no selection nothing happens.
QCoro::Task<> GameScreenState::tapSquare(int square) {
    if (m_finished || m_connectionLost)
        co_return;
    const std::optional<Piece> piece = m_game.pieceAt(square);
    const bool own = piece && piece->side == m_inputs.playerSide;
    if (own) {
        m_selected = square;
        Q_EMIT changed();
        co_return;
    }
    if (m_selected)
        co_await tryMove(*m_selected, square);
}

QCoro::Task<> GameScreenState::dropPiece(int from, int to) {
    co_await tryMove(from, to);
}

// Returns the text to show, or none once the move has been handed to tryMove. tryMove's task is
// not awaited, and its own refusals stay silent, as for a drop.
std::optional<QString> GameScreenState::enterTypedMove(const QString& text) {
    if (m_finished)
        return QStringLiteral("Партия завершена");
    if (m_connectionLost)
        return QStringLiteral("Связь потеряна: ходить можно, когда она восстановится");
    if (!myTurn())
        return QStringLiteral("Сейчас ход соперника");
    // readTypedMove gives either a move or the problem text shown to the player.
    const TypedMoveReading reading = readTypedMove(m_game, text);
    if (!reading.move)
        return reading.problem;
    tryMove(reading.move->from, reading.move->to, reading.move->promotion);
    return std::nullopt;
}

QCoro::Task<> GameScreenState::tryMove(int from, int to, std::optional<PieceType> promotion) {
    if (m_finished || m_connectionLost)
        co_return;
    // On the opponent's turn the move is kept as the only premove, replacing any earlier one. Its
    // legality is checked only when it is played.
    if (!myTurn()) {
        m_selected.reset();
        m_premove = Premove{from, to};
        m_host.showCompactMessage(QStringLiteral("Предход сохранён"));
        Q_EMIT changed();
        co_return;
    }
    const std::vector<ChessMove> candidates = movesBetween(m_game, from, to);
    // A square no legal move reaches only clears the selection, without a notice.
    if (candidates.empty()) {
        m_selected.reset();
        Q_EMIT changed();
        co_return;
    }
    std::optional<ChessMove> move = candidates.front();
    if (anyPromotes(candidates)) {
        // A promotion given with a typed move is used as it is. Otherwise autoQueen picks the
        // queen, and without it the sheet asks.
        std::optional<PieceType> piece = promotion.value_or(PieceType::queen);
        if (!promotion && !m_app.settings().autoQueen) {
            // The object may be destroyed while the sheet is open; self then turns null and no
            // member is touched afterwards.
            QPointer self(this);
            try {
                piece = co_await m_host.choosePromotion(m_inputs.playerSide);
            } catch (const std::exception&) {
                piece.reset();
            }
            // A cancelled or failed sheet leaves the move unplayed and the selection in place.
            if (!self || !piece)
                co_return;
        }
        move = promotingTo(candidates, *piece);
        if (!move)
            co_return;
    }
    co_await makeLocalMove(*move);
}

QCoro::Task<> GameScreenState::makeLocalMove(ChessMove move) {
    // The position may have ended or the link gone while a premove waited or the promotion
    // sheet was open: the board takes no input then.
    if (m_finished || m_connectionLost)
        co_return;
    QPointer self(this);
    // The time up to now is charged before the move, and then the increment is added. With 30000
    // ms, a 2-second increment and 1500 ms spent: 28500 + 2000 = 30500.
    syncClock();
    const Side mover = m_game.turn();
    // A sync may have replaced the position while the sheet was open or a premove waited; a move
    // that is no longer legal is dropped here.
    if (!m_game.makeMove(move))
        co_return;
    if (timed()) {
        setClock(mover, (mover == Side::white ? m_whiteMs : m_blackMs) +
                            std::int64_t{m_inputs.mode.incrementSeconds} * 1000);
    }
    m_positions.push_back(m_game.toJson());
    m_host.playMoveFeedback();
    m_selected.reset();
    m_premove.reset();
    m_lastFrom = move.from;
    m_lastTo = move.to;
    Q_EMIT changed();

    // The message carries both clocks after the increment, and the receiver adopts them.
    Json message = messageOfType("move");
    message["move"] = move.toJson();
    message["whiteMs"] = m_whiteMs;
    message["blackMs"] = m_blackMs;
    message["stateKey"] = m_game.positionKey();
    // A failed send leaves the move applied here. The sync requested on the next connect brings
    // the other device up to date, because the longer history wins.
    co_await sendMessage(std::move(message));
    if (!self)
        co_return;
    // The end of the game is this device's own finding: it does not depend on the send.
    checkBoardOutcome();
}

void GameScreenState::executePremoveIfPossible() {
    if (!m_premove || !myTurn() || m_finished)
        return;
    // The premove is taken out before it is tried, so an illegal one is dropped rather than kept.
    const Premove premove = *std::exchange(m_premove, std::nullopt);
    Q_EMIT changed();
    const std::vector<ChessMove> candidates = movesBetween(m_game, premove.from, premove.to);
    if (candidates.empty())
        return;
    // Premoves always promote to a queen.
    const ChessMove move = anyPromotes(candidates)
                               ? promotingTo(candidates, PieceType::queen).value()
                               : candidates.front();
    // Each wait has its own id, so several premove timers can be pending at once. Each entry
    // erases itself after it runs. makeLocalMove checks the end and the link again.
    const std::uint64_t id = m_nextPremoveWait++;
    m_premoveWaits[id] = m_timers.schedule(kPremoveDelay, [this, id, move] {
        makeLocalMove(move);
        m_premoveWaits.erase(id);
    });
}

// Checkmate names the mated side's opponent as winner; every other outcome ends the game as a
// draw.
void GameScreenState::checkBoardOutcome() {
    const QString mate = QStringLiteral("Мат");
    switch (m_game.outcome()) {
    case GameOutcome::playing:
        return;
    case GameOutcome::whiteCheckmate:
        finish(mate, Side::white);
        return;
    case GameOutcome::blackCheckmate:
        finish(mate, Side::black);
        return;
    case GameOutcome::stalemate:
        finish(QStringLiteral("Пат"), std::nullopt);
        return;
    case GameOutcome::insufficientMaterial:
        finish(QStringLiteral("Недостаточно материала"), std::nullopt);
        return;
    case GameOutcome::fiftyMoveRule:
        finish(QStringLiteral("Правило 50 ходов"), std::nullopt);
        return;
    case GameOutcome::threefoldRepetition:
        finish(QStringLiteral("Троекратное повторение"), std::nullopt);
        return;
    }
}

// The record is stored first and the result sheet shown afterwards. A second call returns at once.
QCoro::Task<> GameScreenState::finish(QString reason, std::optional<Side> winner) {
    if (m_finished)
        co_return;
    QPointer self(this);
    co_await endAndStore(std::move(reason), winner);
    if (!self)
        co_return;
    try {
        co_await m_host.showResult();
    } catch (const std::exception&) {
        // A sheet that could not be shown leaves the finished board on screen.
    }
}

QCoro::Task<> GameScreenState::endAndStore(QString reason, std::optional<Side> winner) {
    if (m_finished)
        co_return;
    // The clocks are charged before m_finished stops them, so the final times include the time up
    // to the end.
    syncClock();
    m_host.playEndFeedback();
    // Set before the first wait, so calls made while the record is saving return early.
    m_finished = true;
    m_winner = winner;
    m_reason = std::move(reason);
    m_drawOfferReceived = false;
    m_drawOfferSent = false;
    Q_EMIT changed();
    // A promotion or resignation still asked about has no meaning any more.
    m_host.closeQuestions();
    co_await saveRecord();
}

// Everything the record needs is taken before the first wait, so the record is stored even
// when the screen closes while the rating is being saved. The record is stored whatever
// happens to the rating's write; each failure is named in one notice. Never fails.
QCoro::Task<> GameScreenState::saveRecord() {
    // A second call while a save is running, or after it, stores nothing more.
    if (m_saved)
        co_return;
    m_saved = true;
    QPointer self(this);
    AppController& app = m_app;
    // Without a profile, the start rating serves as the rating before the game.
    const int ratingBefore = app.profile() ? app.profile()->rating() : PlayerProfile::StartRating;
    // Example: player white and winner black gives "loss", which scores 0.0; no winner gives
    // "draw", which scores 0.5.
    const QString result = !m_winner                          ? QStringLiteral("draw")
                           : *m_winner == m_inputs.playerSide ? QStringLiteral("win")
                                                              : QStringLiteral("loss");
    const double score = result == QStringLiteral("win")    ? 1.0
                         : result == QStringLiteral("draw") ? 0.5
                                                            : 0.0;
    GameRecord record;
    record.id = newUuidV4();
    record.opponentName = m_inputs.opponentName;
    record.result = result;
    record.reason = m_reason.value_or(QStringLiteral("Партия завершена"));
    record.mode = m_inputs.mode;
    record.startedAt = m_startedAt;
    record.finishedAt = m_clock.now();
    for (const std::string& notation : m_game.moveHistory())
        record.moves.append(QString::fromStdString(notation));
    record.positions = std::make_shared<const std::vector<Json>>(m_positions);
    record.playerWasWhite = m_inputs.playerSide == Side::white;
    record.opponentRating = m_inputs.opponentRating;
    record.rated = m_inputs.rated;

    QStringList failures;
    RatingChange change{ratingBefore, ratingBefore, 0};
    try {
        change = co_await app.applyRatingResult(m_inputs.opponentRating, m_inputs.rated, score);
    } catch (const std::exception& e) {
        // The rating held in memory may have changed before its write failed: the record and
        // the result sheet show the rating the app now holds.
        const int after = app.profile() ? app.profile()->rating() : ratingBefore;
        change = RatingChange{ratingBefore, after, after - ratingBefore};
        failures.append(QStringLiteral("Рейтинг не сохранён: ") + QString::fromUtf8(e.what()));
    }
    // If the object has been destroyed, only the member update is skipped; the record is still
    // stored with the rating change.
    if (self) {
        m_ratingChange = change;
        Q_EMIT changed();
    }
    record.ratingBefore = change.before;
    record.ratingAfter = change.after;
    try {
        co_await app.addRecord(std::move(record));
    } catch (const std::exception& e) {
        failures.append(QStringLiteral("Партия не сохранена: ") + QString::fromUtf8(e.what()));
    }
    // With both failures the notice holds both texts joined by ". ".
    if (self && !failures.isEmpty())
        m_host.showCompactMessage(failures.join(QStringLiteral(". ")));
}

void GameScreenState::handleEvent(const NearbyEvent& event) {
    switch (event.type) {
    case NearbyEventType::connected:
        m_connectionLost = false;
        Q_EMIT changed();
        // A sync request goes out on every connect. The longer history wins the exchange, so both
        // devices end up on the same position.
        sendInBackground(messageOfType("sync_request"));
        return;
    case NearbyEventType::disconnected:
        // After the end a lost link is not shown, so the finished board does not change.
        if (!m_finished) {
            m_connectionLost = true;
            Q_EMIT changed();
        }
        return;
    case NearbyEventType::message:
        // A message without a payload becomes an empty object, which handleMessage drops because
        // it has no type.
        handleMessage(event.payload.value_or(Json::object()));
        return;
    case NearbyEventType::error:
        m_host.showCompactMessage(
            event.message.value_or(QStringLiteral("Не удалось выполнить действие")));
        return;
    case NearbyEventType::peerFound:
    case NearbyEventType::peerLost:
    case NearbyEventType::status:
        return;
    }
}

void GameScreenState::handleMessage(const Json& payload) {
    if (!payload.is_object())
        return;
    const auto typeKey = payload.find("type");
    if (typeKey == payload.end() || !typeKey->is_string())
        return;
    const std::string type = typeKey->get<std::string>();
    // A FormatError or any other std::exception from a handler drops the message. The finish tasks
    // started here are not awaited.
    try {
        if (type == "move") {
            applyReceivedMove(payload);
        } else if (type == "sync_request") {
            sendSync();
        } else if (type == "sync") {
            adoptSync(payload);
        } else if (type == "resign") {
            // The opponent's resignation makes this player the winner; finish ignores it once the
            // game is over.
            finish(QStringLiteral("Соперник сдался"), m_inputs.playerSide);
        } else if (type == "draw_offer") {
            m_drawOfferReceived = true;
            Q_EMIT changed();
        } else if (type == "draw_cancel") {
            m_drawOfferReceived = false;
            Q_EMIT changed();
        } else if (type == "draw_decline") {
            m_drawOfferSent = false;
            Q_EMIT changed();
            m_host.showCompactMessage(QStringLiteral("Соперник отклонил ничью"));
        } else if (type == "draw_accept") {
            finish(QStringLiteral("Ничья по соглашению"), std::nullopt);
        } else if (type == "chat") {
            // Cut to the limit the sending side keeps to.
            const QString text =
                withinChatLimit(
                    QString::fromStdString(json::readStringOr(payload, "text", {})).trimmed())
                    .trimmed();
            if (!text.isEmpty()) {
                appendChat(ChatLine{false, text});
                // An incoming chat line switches the panel to tab 1.
                m_panelTab = 1;
                Q_EMIT changed();
            }
        }
    } catch (const std::exception&) {
        // A malformed message is dropped; the game goes on.
    }
}

// Every key is read before anything changes: a malformed clock value cannot leave a move
// applied without its outcome check and premove. Only the opponent's moves are read: a move
// while the local player is to move is dropped like any unreadable message.
void GameScreenState::applyReceivedMove(const Json& payload) {
    const ChessMove move = ChessMove::fromJson(json::require(payload, "move"));
    const std::optional<std::int64_t> white = readClock(payload, "whiteMs");
    const std::optional<std::int64_t> black = readClock(payload, "blackMs");
    // The turn is checked only after all keys have been read, so a malformed message is dropped
    // even when it is this player's turn.
    if (myTurn())
        return;
    syncClock();
    // A move that will not apply means the positions differ. The sync request lets the rule in
    // adoptSync decide which one both keep.
    if (!m_game.makeMove(move)) {
        sendInBackground(messageOfType("sync_request"));
        return;
    }
    m_positions.push_back(m_game.toJson());
    m_host.playMoveFeedback();
    // Clocks the sender included replace the local values; missing ones keep them.
    m_whiteMs = white.value_or(m_whiteMs);
    m_blackMs = black.value_or(m_blackMs);
    m_lastFrom = move.from;
    m_lastTo = move.to;
    m_selected.reset();
    Q_EMIT changed();
    // The outcome is checked before the premove. executePremoveIfPossible does nothing once the
    // game is finished.
    checkBoardOutcome();
    executePremoveIfPossible();
}

// Both devices keep the same one of two differing positions: the one with the longer move
// history, and of two equally long ones black's. A received position that loses is answered
// with the own "sync", so the other device, deciding by the same rule, adopts it; equal
// positions are not answered, so the exchange ends. An adopted position's outcome is checked:
// the repair after a move this device could not apply may bring the final position.
void GameScreenState::adoptSync(const Json& payload) {
    ChessState game = readReceivedGame(payload);
    const std::optional<std::int64_t> white = readClock(payload, "whiteMs");
    const std::optional<std::int64_t> black = readClock(payload, "blackMs");
    m_selected.reset();
    m_connectionLost = false;
    // Example: local history 20 moves, received 18, so this device answers with its own sync. Both
    // at 20 with this player white: the received position, black's, is adopted.
    if (!receivedGameWins(game)) {
        Q_EMIT changed();
        // Positions equal as JSON get no answer, which ends the exchange.
        if (game.toJson() != m_game.toJson())
            sendSync();
        return;
    }
    m_game = std::move(game);
    ++m_gameReplacements;
    m_whiteMs = white.value_or(m_whiteMs);
    m_blackMs = black.value_or(m_blackMs);
    Q_EMIT changed();
    checkBoardOutcome();
}

void GameScreenState::sendSync() {
    Json message = messageOfType("sync");
    message["game"] = m_game.toJson();
    message["whiteMs"] = m_whiteMs;
    message["blackMs"] = m_blackMs;
    sendInBackground(std::move(message));
}

// Decides only by history length and, on a tie, by colour, never by content, so both devices reach
// the same verdict.
bool GameScreenState::receivedGameWins(const ChessState& received) const {
    const std::size_t theirs = received.moveHistory().size();
    const std::size_t mine = m_game.moveHistory().size();
    if (theirs != mine)
        return theirs > mine;
    return m_inputs.playerSide == Side::white;
}

// m_chatLinesAdded counts every line ever added, while m_chat keeps only the last ChatKept.
void GameScreenState::appendChat(ChatLine line) {
    m_chat.append(std::move(line));
    ++m_chatLinesAdded;
    if (m_chat.size() > ChatKept)
        m_chat.removeFirst();
}

void GameScreenState::setPanelTab(int tab) {
    if (tab == m_panelTab)
        return;
    m_panelTab = tab;
    Q_EMIT changed();
}

// The input field is the source of this text: no repaint is asked for.
void GameScreenState::setChatInput(const QString& text) {
    m_chatInput = text;
}

// The flag is set before sending. A failed send leaves the offer marked as sent and skips the
// notice.
QCoro::Task<> GameScreenState::offerDraw() {
    if (m_finished || m_drawOfferSent)
        co_return;
    QPointer self(this);
    m_drawOfferSent = true;
    Q_EMIT changed();
    Json message = messageOfType("draw_offer");
    const bool sent = co_await sendMessage(std::move(message));
    if (!self || !sent)
        co_return;
    m_host.showCompactMessage(QStringLiteral("Предложение ничьей отправлено"));
}

// The flag is cleared whether or not the cancel message gets through.
QCoro::Task<> GameScreenState::cancelDraw() {
    m_drawOfferSent = false;
    Q_EMIT changed();
    Json message = messageOfType("draw_cancel");
    co_await sendMessage(std::move(message));
}

// An accepted draw ends the game only after the accept has been sent. If the send fails, the offer
// is cleared and the game goes on.
QCoro::Task<> GameScreenState::respondDraw(bool accept) {
    QPointer self(this);
    m_drawOfferReceived = false;
    Q_EMIT changed();
    Json message = messageOfType(accept ? "draw_accept" : "draw_decline");
    const bool sent = co_await sendMessage(std::move(message));
    if (!self || !sent || !accept)
        co_return;
    finish(QStringLiteral("Ничья по соглашению"), std::nullopt);
}

QCoro::Task<> GameScreenState::resign() {
    if (m_finished)
        co_return;
    QPointer self(this);
    if (m_app.settings().confirmResign) {
        bool yes = false;
        try {
            yes = co_await m_host.confirm(QStringLiteral("Сдаться?"),
                                          QStringLiteral("Партия будет записана как поражение."),
                                          QStringLiteral("Отмена"), QStringLiteral("Сдаться"));
        } catch (const std::exception&) {
            yes = false;
        }
        if (!self || !yes || m_finished)
            co_return;
    }
    co_await endByResignation(QStringLiteral("Вы сдались"));
}

// Returns true only for a finished game; otherwise the screen stays and the result sheet offers
// the way out. With confirmExit off, resign asks its own question when confirmResign is set.
QCoro::Task<bool> GameScreenState::confirmLeave() {
    if (m_finished)
        co_return true;
    QPointer self(this);
    if (m_app.settings().confirmExit) {
        const bool leave = co_await askToLeave();
        if (self && leave && !m_finished)
            co_await endByResignation(QStringLiteral("Вы покинули партию"));
        co_return false;
    }
    co_await resign();
    co_return false;
}

// The same questions as leaving, but the game's end is awaited up to its stored record and
// the result sheet is not shown: the window goes.
QCoro::Task<bool> GameScreenState::confirmWindowClose() {
    if (m_finished)
        co_return true;
    QPointer self(this);
    const AppSettings settings = m_app.settings();
    QString reason = QStringLiteral("Вы покинули партию");
    // The leave question comes first when confirmExit is set, the resign question otherwise. With
    // both settings off, the game ends as a resignation without asking.
    if (settings.confirmExit || settings.confirmResign) {
        bool yes = false;
        if (settings.confirmExit) {
            yes = co_await askToLeave();
        } else {
            reason = QStringLiteral("Вы сдались");
            try {
                yes =
                    co_await m_host.confirm(QStringLiteral("Сдаться?"),
                                            QStringLiteral("Партия будет записана как поражение."),
                                            QStringLiteral("Отмена"), QStringLiteral("Сдаться"));
            } catch (const std::exception&) {
                yes = false;
            }
        }
        if (!self || !yes)
            co_return false;
        // If the game ended while the question was open, the window may close without ending it
        // again.
        if (m_finished)
            co_return true;
    } else {
        reason = QStringLiteral("Вы сдались");
    }
    Json message = messageOfType("resign");
    // Whether the send failed is ignored: the game ends locally either way.
    co_await sendMessage(std::move(message));
    if (!self)
        co_return true;
    // endAndStore rather than finish: no result sheet is shown, and returning true after the
    // record is stored lets the window close.
    co_await endAndStore(std::move(reason), opposite(m_inputs.playerSide));
    co_return true;
}

QCoro::Task<bool> GameScreenState::askToLeave() {
    try {
        co_return co_await m_host.confirm(
            QStringLiteral("Выйти из партии?"),
            QStringLiteral("Незавершённая партия будет засчитана как поражение."),
            QStringLiteral("Остаться"), QStringLiteral("Выйти"));
    } catch (const std::exception&) {
        co_return false;
    }
}

// The player's own decision ends the game on this device whether or not the message got
// through: with a dead link there would otherwise be no way to end the game or leave it.
QCoro::Task<> GameScreenState::endByResignation(QString reason) {
    QPointer self(this);
    Json message = messageOfType("resign");
    co_await sendMessage(std::move(message));
    if (!self)
        co_return;
    finish(std::move(reason), opposite(m_inputs.playerSide));
}

QCoro::Task<> GameScreenState::sendChat() {
    // Text over ChatLimit is refused rather than cut and stays in the input; the receiving side
    // cuts anyway.
    const QString text = m_chatInput.trimmed();
    if (text.isEmpty() || text.size() > ChatLimit)
        co_return;
    m_chatInput.clear();
    appendChat(ChatLine{true, text});
    Q_EMIT changed();
    Json message = messageOfType("chat");
    message["text"] = text.toStdString();
    co_await sendMessage(std::move(message));
}

// Any std::exception from the transport becomes false; callers use it to skip their notices or the
// end.
QCoro::Task<bool> GameScreenState::sendMessage(Json message) {
    GameTransport& transport = m_inputs.transport;
    try {
        co_await transport.send(std::move(message));
    } catch (const std::exception&) {
        co_return false;
    }
    co_return true;
}

// The task is not awaited; the caller neither waits for the send nor learns whether it worked.
void GameScreenState::sendInBackground(Json message) {
    sendMessage(std::move(message));
}

} // namespace tarvelin
