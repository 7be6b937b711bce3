#pragma once

// A game in PGN export form, for other chess programs. Standard C++ only.

#include "app/core/chess/chess_engine.h"

#include <string>
#include <vector>

namespace tarvelin {

struct PgnTag {
    std::string name;
    std::string value;
};

struct PgnGame {
    // Written in this order; the Seven Tag Roster (Event, Site, Date, Round, White, Black,
    // Result) belongs first.
    std::vector<PgnTag> tags;
    ChessState start = ChessState::initial();
    std::vector<ChessMove> moves; // legal one after the other from `start`
    std::string result;           // "1-0", "0-1", "1/2-1/2" or "*"
};

// The tags (with SetUp and FEN added when `start` is not the standard start position: before
// Termination, where PGN tools keep them, else last), an empty line, the moves in SAN with move
// numbers, and the result, in lines of at most 79 characters. Throws InvalidArgumentError when a
// move is not legal where it is played.
std::string writePgn(const PgnGame& game);

} // namespace tarvelin
