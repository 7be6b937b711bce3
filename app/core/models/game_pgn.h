#pragma once

#include "app/core/chess/chess_engine.h"
#include "app/core/models/game_record.h"

#include <QString>
#include <vector>

namespace tarvelin {

// The PGN of a finished game for other chess programs. `states` are the game's positions, the
// start first (a record without stored positions gives just its start); `nickname` is the local
// player's name. Tags: the Seven Tag Roster (the mode's title as the event, the start date in
// local time, players by name, the result from the record), TimeControl ("-" for a game without
// clocks) and Termination ("time forfeit" when a clock ran out, "abandoned" when the player
// left, else "normal"). Throws FormatError when a position does not follow from the one before.
QString gamePgn(const GameRecord& record, const std::vector<ChessState>& states,
                const QString& nickname);

} // namespace tarvelin
