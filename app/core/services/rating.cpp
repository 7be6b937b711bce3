/*
 * Computes one rated game's outcome from the profile as it stood before the game: the new rating,
 * deviation and game count, and the change record {before, after, delta}.
 */
#include "app/core/services/rating.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvelin {

namespace {
constexpr int MinDeviation = 60;
} // namespace

RatedProfile rateGame(const PlayerProfile& profile, int opponentRating, double score) {
    const int r = profile.rating();
    const int d = profile.ratingDeviation();
    // In double: the difference of two ints can overflow an int.
    const double difference = static_cast<double>(opponentRating) - r;
    // Example: opponent 1700 against 1500 gives a difference of 200 and an expected score of 1 /
    // (1 + 10^0.5) ≈ 0.24.
    const double expected = 1.0 / (1.0 + std::pow(10.0, difference / 400.0));
    const double k = profile.isProvisional() ? 64.0 : std::max(d / 5.5, 18.0);
    // std::round rounds halves away from zero.
    int delta = static_cast<int>(std::round(k * (score - expected)));
    // Example: K 18, expected 0.49, a draw: 18 × 0.01 rounds to 0, so delta becomes +1; 0.5
    // against exactly 0.5 stays 0.
    if (delta == 0 && score != expected)
        delta = score > expected ? 1 : -1;
    const int after = static_cast<int>(
        std::clamp<long long>(static_cast<long long>(r) + delta, MinRating, MaxRating));
    // Example: 350 becomes 308, while 60 stays 60 because 53 is below the floor.
    const int deviation = std::max(static_cast<int>(std::round(d * 0.88)), MinDeviation);
    const int games = profile.ratedGames() < std::numeric_limits<int>::max()
                          ? profile.ratedGames() + 1
                          : profile.ratedGames();
    return {profile.withRating(after, deviation, games), {r, after, delta}};
}

} // namespace tarvelin
