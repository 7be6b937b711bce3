/*
 * Produces reproducible finished-game records by playing random legal moves from the initial
 * position, storing the JSON of every position and the notation of every move. All randomness
 * comes from the single xorshift32 state, so the records for a seed depend on the order of calls
 * as well as the seed. next() plays one game and fills fixed metadata, moving a finish time
 * forward by ten minutes per record. many() plays up to `distinct` games and repeats them in turn
 * with new ids and times, so large stores cost only a few played games.
 */
#include "record_generator.h"

#include "app/core/chess/chess_engine.h"
#include "platform/base/uuid.h"

namespace tarvelin::bench {

// A zero seed becomes 1 because xorshift maps 0 to 0 on every step.
RecordGenerator::RecordGenerator(std::uint32_t seed)
    : m_state(seed ? seed : 1) {}

std::uint32_t RecordGenerator::random() {
    // xorshift32: cheap and reproducible.
    m_state ^= m_state << 13;
    m_state ^= m_state >> 17;
    m_state ^= m_state << 5;
    return m_state;
}

GameRecord RecordGenerator::next() {
    // random() % 81 gives 0 to 80, so target is 40 to 120 half-moves.
    const int target = 40 + static_cast<int>(random() % 81);
    ChessState game = ChessState::initial();
    auto positions = std::make_shared<std::vector<Json>>();
    positions->push_back(game.toJson());
    // The loop also ends as soon as the outcome is no longer playing, so a game can be shorter
    // than its target.
    while (static_cast<int>(game.moveHistory().size()) < target &&
           game.outcome() == GameOutcome::playing) {
        const std::vector<ChessMove> moves = game.legalMoves();
        game.makeMove(moves[random() % moves.size()]);
        positions->push_back(game.toJson());
    }
    GameRecord r;
    r.id = newUuidV4();
    // Opponent names vary among 50 numbered variants; reason and mode are the same for every
    // record.
    r.opponentName = QStringLiteral("Соперник %1").arg(random() % 50);
    static const QString results[] = {QStringLiteral("win"), QStringLiteral("loss"),
                                      QStringLiteral("draw")};
    r.result = results[random() % 3];
    r.reason = QStringLiteral("Мат");
    r.mode = {QStringLiteral("blitz_3_2"), QStringLiteral("Блиц 3+2"), 180, 2,
              QStringLiteral("3 минуты + 2 секунды")};
    // Each record finishes 600,000 ms (ten minutes) after the previous one and starts 420,000 ms
    // (seven minutes) before it finishes.
    m_finishedMs += 600'000;
    r.finishedAt = DateTime::fromMillisSinceEpoch(m_finishedMs);
    r.startedAt = DateTime::fromMillisSinceEpoch(m_finishedMs - 420'000);
    for (const std::string& move : game.moveHistory())
        r.moves.append(QString::fromStdString(move));
    r.positions = std::move(positions);
    r.playerWasWhite = random() % 2 == 0;
    r.rated = true;
    r.ratingBefore = 1500;
    r.ratingAfter = 1508;
    r.opponentRating = 1520;
    return r;
}

QList<GameRecord> RecordGenerator::many(int count, int distinct) {
    QList<GameRecord> games;
    for (int i = 0; i < distinct && i < count; ++i)
        games.append(next());
    QList<GameRecord> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Games repeat in turn: with count 10,000 and distinct 200, record 250 reuses game 50.
        // Copies share the positions list through its shared pointer.
        GameRecord r = games[i % games.size()];
        r.id = newUuidV4();
        m_finishedMs += 600'000;
        r.finishedAt = DateTime::fromMillisSinceEpoch(m_finishedMs);
        r.startedAt = DateTime::fromMillisSinceEpoch(m_finishedMs - 420'000);
        records.append(std::move(r));
    }
    return records;
}

} // namespace tarvelin::bench
