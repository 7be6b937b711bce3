// Rows as the store reads them back from a database file someone else may have written: a
// history row, the profile row, or a positions text. The readers give a value or FormatError.
//
// Input: one byte choosing the reader, then for each column in the reader's order a tag byte
// (low 3 bits: 0 null, 1 integer, 2 real, 3 text, 4 blob, 5 column left out) and its value:
// 8 bytes for a number, a length byte and that many bytes for text (UTF-8) and blobs. Columns
// the input does not reach are null. The positions reader takes the rest of the input as text.
#include "app/core/services/storage_service.h"
#include "platform/sql/sql.h"

#include <cstdint>
#include <cstring>
#include <string_view>

using namespace tarvelin;

namespace {

const QStringList HistoryColumns = {"id",
                                    "opponent_name",
                                    "result",
                                    "reason",
                                    "mode_id",
                                    "mode_title",
                                    "initial_seconds",
                                    "increment_seconds",
                                    "mode_subtitle",
                                    "started_at",
                                    "finished_at",
                                    "moves_json",
                                    "player_was_white",
                                    "rating_before",
                                    "rating_after",
                                    "opponent_rating",
                                    "rated"};
const QStringList ProfileColumns = {
    "slot", "id", "name", "created_at", "rating", "rating_deviation", "rated_games"};

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : m_data(data)
        , m_size(size) {}

    bool empty() const { return m_at >= m_size; }
    std::uint8_t byte() { return empty() ? 0 : m_data[m_at++]; }
    QByteArray bytes(std::size_t n) {
        n = std::min(n, m_size - std::min(m_at, m_size));
        QByteArray out(reinterpret_cast<const char*>(m_data + m_at), qsizetype(n));
        m_at += n;
        return out;
    }
    std::uint64_t word() {
        std::uint64_t value = 0;
        const QByteArray raw = bytes(8);
        std::memcpy(&value, raw.constData(), std::size_t(raw.size()));
        return value;
    }
    QByteArray rest() { return bytes(m_size); }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

SqlRow rowFrom(Input& in, const QStringList& names) {
    auto columns = std::make_shared<SqlColumns>();
    SqlValues values;
    for (const QString& name : names) {
        SqlValue value;
        switch (in.byte() & 7) {
        case 1:
            value = SqlValue(qint64(in.word()));
            break;
        case 2: {
            const std::uint64_t bits = in.word();
            double real;
            std::memcpy(&real, &bits, sizeof real);
            value = SqlValue(real);
            break;
        }
        case 3:
            value = SqlValue(QString::fromUtf8(in.bytes(in.byte())));
            break;
        case 4:
            value = SqlValue(in.bytes(in.byte()));
            break;
        case 5:
            continue;
        default:
            break;
        }
        columns->indexes.insert(name, int(values.size()));
        columns->names.append(name);
        values.append(value);
    }
    return SqlRow(std::move(columns), std::move(values));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    try {
        switch (in.byte() % 3) {
        case 0:
            stored::recordFromRow(rowFrom(in, HistoryColumns));
            break;
        case 1:
            stored::profileFromRow(rowFrom(in, ProfileColumns));
            break;
        default:
            stored::positionsFromText(QString::fromUtf8(in.rest()));
            break;
        }
    } catch (const FormatError&) {
    }
    return 0;
}
