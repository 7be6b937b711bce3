// Positions, moves and pieces as JSON from a peer or the store: the readers refuse anything
// malformed with FormatError, and whatever they accept behaves as a position.
#include "app/core/chess/chess_engine.h"
#include "app/core/chess/reachable_position.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

using namespace tarvelin;

namespace {

void check(bool invariant) {
    if (!invariant)
        std::abort();
}

void position(const Json& value) {
    std::optional<ChessState> read;
    try {
        read = ChessState::fromJson(value);
    } catch (const FormatError&) {
        return;
    }
    ChessState& state = *read;
    // What it writes it reads back unchanged.
    check(ChessState::fromJson(state.toJson()).toJson() == state.toJson());
    const bool reachable = !whyUnreachable(state).has_value();
    const std::vector<ChessMove> moves = state.legalMoves();
    state.outcome();
    state.positionKey();
    state.isCurrentKingInCheck();
    // Only a position that passed the checks is played on, as the game does; the move generator
    // must then never offer a move makeMove refuses.
    if (reachable && !moves.empty()) {
        const std::size_t plies = state.moveHistory().size();
        check(state.makeMove(moves.front()));
        check(state.moveHistory().size() == plies + 1);
        state.outcome();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json value;
    try {
        value = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const FormatError&) {
        return 0;
    }
    position(value);
    try {
        const ChessMove move = ChessMove::fromJson(value);
        check(ChessMove::fromJson(move.toJson()) == move);
    } catch (const FormatError&) {
    }
    try {
        const Piece piece = Piece::fromJson(value);
        check(Piece::fromJson(piece.toJson()) == piece);
    } catch (const FormatError&) {
    }
    return 0;
}
