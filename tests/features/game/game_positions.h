#pragma once

// Positions a test hands to a game session through a "sync".

#include "app/core/chess/chess_engine.h"
#include "core/chess/chess_test_support.h"

#include <string>
#include <utility>
#include <vector>

namespace tarvelin::test {

// The FEN position as a device holds it after the earlier moves noted `earlier`: a device with
// a shorter history adopts it from a "sync" whichever side it plays.
inline ChessState fenWithHistory(const std::string& fen, std::vector<std::string> earlier) {
    const ChessState position = stateFromFen(fen);
    ChessStateOptions options;
    options.turn = position.turn();
    options.whiteCastleKing = position.whiteCastleKing();
    options.whiteCastleQueen = position.whiteCastleQueen();
    options.blackCastleKing = position.blackCastleKing();
    options.blackCastleQueen = position.blackCastleQueen();
    options.enPassantSquare = position.enPassantSquare();
    options.halfMoveClock = position.halfMoveClock();
    options.fullMoveNumber = position.fullMoveNumber();
    options.positionHistory = {position.positionKey()};
    options.moveHistory = std::move(earlier);
    return ChessState(position.board(), options);
}

} // namespace tarvelin::test
