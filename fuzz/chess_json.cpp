// Positions, moves and pieces as JSON from a peer or the store: the readers refuse anything
// malformed with FormatError, and whatever they accept behaves as a position. A position that
// passes whyUnreachable, as the game plays only on those, is played on with every legal move:
// each is made, reads back from its JSON and its SAN, and, while the game is in play and the
// counters and histories leave room for one more move within whyUnreachable's bounds, gives a
// position that passes whyUnreachable again.
#include "app/core/chess/chess_engine.h"
#include "app/core/chess/notation.h"
#include "app/core/chess/reachable_position.h"
#include "move_room.h"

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
    if (!reachable)
        return;
    const bool inPlay = state.outcome() == GameOutcome::playing;
    const bool room = fuzz::roomForOneMoreMove(state);
    for (const ChessMove& move : moves) {
        check(ChessMove::fromJson(move.toJson()) == move);
        check(moveFromSan(state, sanOf(state, move)) == move);
        ChessState after = state.copy();
        check(after.makeMove(move));
        check(after.moveHistory().size() == state.moveHistory().size() + 1);
        after.outcome();
        if (inPlay && room)
            check(!whyUnreachable(after).has_value());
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
