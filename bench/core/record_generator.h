#pragma once

#include "app/core/models/game_record.h"

#include <QList>
#include <cstdint>

namespace tarvelin::bench {

// Realistic finished games: random legal games of 40 to 120 half-moves played by the chess
// engine, with every position stored as the game screen stores it (ChessState JSON, both
// histories included). Deterministic for a seed.
class RecordGenerator {
public:
    explicit RecordGenerator(std::uint32_t seed = 1);
    GameRecord next();
    // count records that share `distinct` generated games (new ids and times each): big stores
    // without generating every game.
    QList<GameRecord> many(int count, int distinct);

private:
    std::uint32_t m_state;
    std::uint32_t random();
    qint64 m_finishedMs = 1'700'000'000'000;
};

} // namespace tarvelin::bench
