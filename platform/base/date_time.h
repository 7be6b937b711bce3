#pragma once

#include <QDateTime>
#include <QString>
#include <compare>
#include <cstdint>

namespace tarvelin {

// A point in time with microsecond resolution, shown either in local time or in UTC.
// Two values are equal when they name the same instant and the same zone kind.
class DateTime {
public:
    DateTime() = default;
    static DateTime fromMicrosSinceEpoch(std::int64_t micros, bool utc = false);
    static DateTime fromMillisSinceEpoch(std::int64_t millis, bool utc = false);

    std::int64_t microsSinceEpoch() const { return m_micros; }
    // Whole milliseconds: the floor of the microsecond count divided by 1000.
    std::int64_t millisSinceEpoch() const;
    bool isUtc() const { return m_utc; }
    DateTime toLocal() const { return fromMicrosSinceEpoch(m_micros, false); }
    DateTime toUtc() const { return fromMicrosSinceEpoch(m_micros, true); }
    QDateTime toQDateTime() const;

    // "2026-12-15T11:53:33.123" (local) or "...Z" (UTC); three more digits of microseconds
    // follow the milliseconds only when they are not zero.
    QString toIso8601() const;

    bool operator==(const DateTime&) const = default;
    auto operator<=>(const DateTime& other) const { return m_micros <=> other.m_micros; }

private:
    std::int64_t m_micros = 0;
    bool m_utc = false;
};

// Difference b - a in microseconds.
inline std::int64_t microsBetween(const DateTime& a, const DateTime& b) {
    return b.microsSinceEpoch() - a.microsSinceEpoch();
}

} // namespace tarvelin
