/*
 * Implements the immutable PlayerProfile. The with* methods copy *this and change only the given
 * fields, leaving the original as it was. toJson writes the fields under fixed keys. The
 * provisional test decides whether the shown rating carries a "?".
 */
#include "app/core/models/player_profile.h"

namespace tarvelin {

PlayerProfile::PlayerProfile(QString id, QString name, DateTime createdAt, int rating,
                             int ratingDeviation, int ratedGames)
    : m_id(std::move(id))
    , m_name(std::move(name))
    , m_createdAt(createdAt)
    , m_rating(rating)
    , m_ratingDeviation(ratingDeviation)
    , m_ratedGames(ratedGames) {}

PlayerProfile PlayerProfile::withName(const QString& name) const {
    PlayerProfile copy = *this;
    copy.m_name = name;
    return copy;
}

PlayerProfile PlayerProfile::withRating(int rating, int ratingDeviation, int ratedGames) const {
    PlayerProfile copy = *this;
    copy.m_rating = rating;
    copy.m_ratingDeviation = ratingDeviation;
    copy.m_ratedGames = ratedGames;
    return copy;
}

bool PlayerProfile::isProvisional() const {
    // For example, 25 games with a deviation of 120 is still provisional, while 10 games with a
    // deviation of exactly 110 is not.
    return m_ratedGames < 10 || m_ratingDeviation > 110;
}

QString PlayerProfile::displayRating() const {
    // For example, a new profile (1500, 0 games) shows "1500?".
    return QString::number(m_rating) + (isProvisional() ? QStringLiteral("?") : QString());
}

Json PlayerProfile::toJson() const {
    Json j = Json::object();
    j["id"] = m_id.toStdString();
    j["name"] = m_name.toStdString();
    j["createdAt"] = m_createdAt.toIso8601().toStdString();
    j["rating"] = m_rating;
    j["ratingDeviation"] = m_ratingDeviation;
    j["ratedGames"] = m_ratedGames;
    return j;
}

} // namespace tarvelin
