// Speed of the chess rules engine: perft through the legal-move generator (every leaf made),
// and the calls a game session makes per move, with short and long histories.

#include "app/core/chess/chess_engine.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <random>

using namespace tarvelin;

namespace {

// Kiwipete: castling both ways, en passant, promotions and pins close together.
ChessState kiwipete(std::vector<std::string> positionHistory = {},
                    std::vector<std::string> moveHistory = {}) {
    const std::string rows[8] = {"r...k..r", "p.ppqpb.", "bn..pnp.", "...PN...",
                                 ".p..P...", "..N..Q.p", "PPPBBPPP", "R...K..R"};
    ChessBoard board;
    for (int square = 0; square < 64; ++square) {
        const char letter = rows[square / 8][square % 8];
        if (letter == '.')
            continue;
        const std::string_view letters = "kqrbnp";
        const bool white = letter < 'a';
        const char lower = white ? static_cast<char>(letter - 'A' + 'a') : letter;
        board[square] =
            Piece{white ? Side::white : Side::black, static_cast<PieceType>(letters.find(lower))};
    }
    return ChessState(board, {.positionHistory = std::move(positionHistory),
                              .moveHistory = std::move(moveHistory)});
}

// Kiwipete carrying `entries` history entries taken from a random game, as a long game would.
ChessState withHistory(int entries) {
    std::mt19937 random(1);
    std::vector<std::string> keys;
    std::vector<std::string> notations;
    ChessState game = ChessState::initial();
    while (static_cast<int>(keys.size()) < entries) {
        auto moves = game.legalMoves();
        if (moves.empty()) {
            game = ChessState::initial();
            continue;
        }
        game.makeMove(moves[random() % moves.size()]);
        keys.push_back(game.positionKey());
        notations.push_back(game.moveHistory().back());
    }
    return kiwipete(std::move(keys), std::move(notations));
}

void perftBenchmark(benchmark::State& state, const ChessState& position, int depth) {
    std::uint64_t nodes = 0;
    for (auto _ : state)
        nodes += position.perft(depth);
    state.counters["nodes/s"] =
        benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
}

void BM_PerftStart5(benchmark::State& state) {
    perftBenchmark(state, ChessState::initial(), 5);
}
BENCHMARK(BM_PerftStart5)->Unit(benchmark::kMillisecond);

void BM_PerftKiwipete4(benchmark::State& state) {
    perftBenchmark(state, kiwipete(), 4);
}
BENCHMARK(BM_PerftKiwipete4)->Unit(benchmark::kMillisecond);

void BM_LegalMoves(benchmark::State& state) {
    const ChessState position = withHistory(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(position.legalMoves());
}
BENCHMARK(BM_LegalMoves)->Arg(0)->Arg(80)->Arg(300);

void BM_Outcome(benchmark::State& state) {
    const ChessState position = withHistory(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(position.outcome());
}
BENCHMARK(BM_Outcome)->Arg(0)->Arg(80)->Arg(300);

// One makeMove followed by the outcome check, as the session does after every move. Each call
// works on a fresh copy; copying is not timed.
void BM_MakeMoveAndOutcome(benchmark::State& state) {
    const ChessState position = withHistory(static_cast<int>(state.range(0)));
    const ChessMove move = position.legalMoves().front();
    std::vector<ChessState> pool;
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == pool.size()) {
            pool.assign(256, position);
            next = 0;
        }
        ChessState& game = pool[next++];
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(game.makeMove(move));
        benchmark::DoNotOptimize(game.outcome());
        const auto elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
}
BENCHMARK(BM_MakeMoveAndOutcome)->Arg(0)->Arg(80)->Arg(300)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
