/*
 * Writes a game as PGN text: tag pairs, SetUp and FEN tags when the start differs from the initial
 * position, an empty line, then movetext. The moves are replayed on a copy of the start state so
 * each SAN is computed in the position where the move is played. MovetextLines collects the tokens
 * and wraps them between tokens at kLineLength.
 */
#include "app/core/chess/pgn.h"

#include "app/core/chess/notation.h"

namespace tarvelin {

namespace {

constexpr std::size_t kLineLength = 79;

// A tag value in quotes, with the quote and the backslash escaped.
std::string quoted(const std::string& value) {
    std::string text = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            text += '\\';
        text += c;
    }
    return text + '"';
}

// Movetext tokens joined by spaces, broken into lines between tokens.
class MovetextLines {
public:
    void add(const std::string& token) {
        // Wraps only between tokens, so a single token longer than the limit still stands alone on
        // an overlong line; the empty-line test keeps a first token from leaving a blank line.
        if (!m_line.empty() && m_line.size() + 1 + token.size() > kLineLength) {
            m_text += m_line + '\n';
            m_line.clear();
        }
        if (!m_line.empty())
            m_line += ' ';
        m_line += token;
    }
    std::string finish() { return m_text + m_line + '\n'; }

private:
    std::string m_text;
    std::string m_line;
};

} // namespace

std::string writePgn(const PgnGame& game) {
    std::string text;
    const std::string startFen = toFen(game.start);
    // Compares FEN strings, so only what FEN holds decides whether SetUp and FEN are written.
    bool setUpPending = startFen != toFen(ChessState::initial());
    // The flag makes the SetUp and FEN tags appear once: at the first Termination tag, or after
    // all tags when none has that name.
    const auto writeSetUp = [&] {
        if (setUpPending)
            text += "[SetUp \"1\"]\n[FEN " + quoted(startFen) + "]\n";
        setUpPending = false;
    };
    for (const PgnTag& tag : game.tags) {
        if (tag.name == "Termination")
            writeSetUp();
        text += '[' + tag.name + ' ' + quoted(tag.value) + "]\n";
    }
    writeSetUp();
    text += '\n';

    MovetextLines lines;
    ChessState state = game.start;
    bool first = true;
    for (const ChessMove& move : game.moves) {
        const std::string number = std::to_string(state.fullMoveNumber());
        if (state.turn() == Side::white)
            lines.add(number + '.');
        else if (first)
            lines.add(number + "...");
        // sanOf throws on an illegal move, so no PGN text is returned for such a game.
        lines.add(sanOf(state, move));
        state.makeMove(move);
        first = false;
    }
    lines.add(game.result);
    return text + lines.finish();
}

} // namespace tarvelin
