/*
 * Builds the PGN text of a finished game. The positions are turned back into moves pair by pair
 * with moveBetween, the record supplies the tags, and writePgn renders the text. The helpers map
 * the record's local-player view, its result and its Russian reason texts, to PGN's white-centred
 * values.
 */
#include "app/core/models/game_pgn.h"

#include "app/core/chess/notation.h"
#include "app/core/chess/pgn.h"
#include "platform/base/errors.h"

namespace tarvelin {

namespace {

// The result from white's side; a record's result is the local player's.
std::string pgnResult(const GameRecord& record) {
    // For example, a win as black gives "0-1". Any result other than "win" or "loss", an empty one
    // included, is written as a draw.
    if (record.result == QStringLiteral("win"))
        return record.playerWasWhite ? "1-0" : "0-1";
    if (record.result == QStringLiteral("loss"))
        return record.playerWasWhite ? "0-1" : "1-0";
    return "1/2-1/2";
}

std::string timeControl(const GameMode& mode) {
    // For example, 300 seconds with an increment of 2 gives "300+2", and with increment 0 just
    // "300".
    if (mode.initialSeconds == 0)
        return "-";
    std::string text = std::to_string(mode.initialSeconds);
    if (mode.incrementSeconds > 0)
        text += '+' + std::to_string(mode.incrementSeconds);
    return text;
}

std::string termination(const QString& reason) {
    // Only these exact reason texts are recognised; any other wording, or an empty reason, gives
    // "normal".
    if (reason == QStringLiteral("Время белых закончилось") ||
        reason == QStringLiteral("Время чёрных закончилось"))
        return "time forfeit";
    if (reason == QStringLiteral("Вы покинули партию"))
        return "abandoned";
    return "normal";
}

} // namespace

QString gamePgn(const GameRecord& record, const std::vector<ChessState>& states,
                const QString& nickname) {
    PgnGame game;
    // An empty list leaves game.start at the PgnGame default, and the loop adds no moves.
    if (!states.empty())
        game.start = states.front();
    // Each move is recovered from two consecutive positions, so a gap or an altered position
    // aborts the export instead of writing a game that does not replay.
    for (std::size_t i = 1; i < states.size(); ++i) {
        const auto move = moveBetween(states[i - 1], states[i]);
        if (!move)
            throw FormatError("position " + std::to_string(i) +
                              " does not follow from the one before");
        game.moves.push_back(*move);
    }
    const std::string player = nickname.toStdString();
    const std::string opponent = record.opponentName.toStdString();
    game.result = pgnResult(record);
    // The seven roster tags come first, then TimeControl and Termination; Result repeats
    // game.result, and Date is startedAt in local time as yyyy.MM.dd.
    game.tags = {
        {"Event", record.mode.title.toStdString()},
        {"Site", "Tarvelin"},
        {"Date", record.startedAt.toLocal()
                     .toQDateTime()
                     .toString(QStringLiteral("yyyy.MM.dd"))
                     .toStdString()},
        {"Round", "-"},
        {"White", record.playerWasWhite ? player : opponent},
        {"Black", record.playerWasWhite ? opponent : player},
        {"Result", game.result},
        {"TimeControl", timeControl(record.mode)},
        {"Termination", termination(record.reason)},
    };
    return QString::fromStdString(writePgn(game));
}

} // namespace tarvelin
