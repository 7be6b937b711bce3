/*
 * Converts the stored microsecond count to milliseconds, QDateTime and ISO 8601 text. Millisecond
 * views use floor division, so instants before the epoch round down and the sub-millisecond part
 * is never negative.
 */
#include "platform/base/date_time.h"

namespace tarvelin {

namespace {

// C++ division truncates toward zero; when there is a remainder and the signs differ, one is
// subtracted to round down: -1500 / 1000 gives -1, corrected to -2.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

} // namespace

DateTime DateTime::fromMicrosSinceEpoch(std::int64_t micros, bool utc) {
    DateTime t;
    t.m_micros = micros;
    t.m_utc = utc;
    return t;
}

DateTime DateTime::fromMillisSinceEpoch(std::int64_t millis, bool utc) {
    return fromMicrosSinceEpoch(millis * 1000, utc);
}

std::int64_t DateTime::millisSinceEpoch() const {
    return floorDiv(m_micros, 1000);
}

QDateTime DateTime::toQDateTime() const {
    return QDateTime::fromMSecsSinceEpoch(millisSinceEpoch(), m_utc ? Qt::UTC : Qt::LocalTime);
}

QString DateTime::toIso8601() const {
    const QDateTime t = toQDateTime();
    const QDate d = t.date();
    const QTime tm = t.time();
    // Remainder after the floored milliseconds, always 0 to 999: for -1500 µs the millisecond is
    // -2, so micros is -1500 + 2000 = 500.
    const int micros = static_cast<int>(m_micros - floorDiv(m_micros, 1000) * 1000);
    QString text = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                       .arg(d.year(), 4, 10, QLatin1Char('0'))
                       .arg(d.month(), 2, 10, QLatin1Char('0'))
                       .arg(d.day(), 2, 10, QLatin1Char('0'))
                       .arg(tm.hour(), 2, 10, QLatin1Char('0'))
                       .arg(tm.minute(), 2, 10, QLatin1Char('0'))
                       .arg(tm.second(), 2, 10, QLatin1Char('0'))
                       .arg(tm.msec(), 3, 10, QLatin1Char('0'));
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    if (m_utc)
        text += QLatin1Char('Z');
    return text;
}

} // namespace tarvelin
