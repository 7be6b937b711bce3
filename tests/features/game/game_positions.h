#pragma once

// Positions a test hands to a game session through a "sync".

#include "app/core/chess/chess_engine.h"
#include "core/chess/chess_test_support.h"

#include <string>

namespace tarvelin::test {

// The FEN position as a device holds it after an earlier move noted `earlier`: its history is
// one move longer than a fresh game's, so a device at the start adopts it from a "sync"
// whichever side it plays.
inline ChessState fenAfterOneMove(const std::string& fen, const std::string& earlier) {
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
    options.moveHistory = {earlier};
    return ChessState(position.board(), options);
}

} // namespace tarvelin::test
