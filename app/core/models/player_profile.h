#pragma once

#include "platform/base/date_time.h"
#include "platform/base/json.h"

#include <QString>

namespace tarvelin {

// The local player. id and createdAt are fixed at creation; the rest changes through the
// with* copies.
class PlayerProfile {
public:
    static constexpr int StartRating = 1500;
    static constexpr int StartDeviation = 350;

    PlayerProfile(QString id, QString name, DateTime createdAt, int rating = StartRating,
                  int ratingDeviation = StartDeviation, int ratedGames = 0);

    const QString& id() const { return m_id; }
    const QString& name() const { return m_name; }
    const DateTime& createdAt() const { return m_createdAt; }
    int rating() const { return m_rating; }
    int ratingDeviation() const { return m_ratingDeviation; }
    int ratedGames() const { return m_ratedGames; }

    PlayerProfile withName(const QString& name) const;
    PlayerProfile withRating(int rating, int ratingDeviation, int ratedGames) const;

    // Fewer than 10 rated games or a deviation above 110.
    bool isProvisional() const;
    // The rating, followed by "?" while provisional.
    QString displayRating() const;

    // {"id", "name", "createdAt", "rating", "ratingDeviation", "ratedGames"} in this order.
    Json toJson() const;

    bool operator==(const PlayerProfile&) const = default;

private:
    QString m_id;
    QString m_name;
    DateTime m_createdAt;
    int m_rating;
    int m_ratingDeviation;
    int m_ratedGames;
};

// What one rating update did: delta is the change as computed, before clamping.
struct RatingChange {
    int before = 0;
    int after = 0;
    int delta = 0;
    bool operator==(const RatingChange&) const = default;
};

} // namespace tarvelin
