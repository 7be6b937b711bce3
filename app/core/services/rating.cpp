#include "app/core/services/rating.h"

#include <algorithm>
#include <cmath>

namespace tarvelin {

namespace {
constexpr int MinRating = 100;
constexpr int MaxRating = 3200;
constexpr int MinDeviation = 60;
} // namespace

RatedProfile rateGame(const PlayerProfile& profile, int opponentRating, double score) {
    const int r = profile.rating();
    const int d = profile.ratingDeviation();
    const double expected = 1.0 / (1.0 + std::pow(10.0, (opponentRating - r) / 400.0));
    const double k = profile.isProvisional() ? 64.0 : std::max(d / 5.5, 18.0);
    // std::round rounds halves away from zero.
    int delta = static_cast<int>(std::round(k * (score - expected)));
    if (delta == 0 && score != expected)
        delta = score > expected ? 1 : -1;
    const int after = std::clamp(r + delta, MinRating, MaxRating);
    const int deviation = std::max(static_cast<int>(std::round(d * 0.88)), MinDeviation);
    return {profile.withRating(after, deviation, profile.ratedGames() + 1), {r, after, delta}};
}

} // namespace tarvelin
