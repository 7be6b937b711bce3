#pragma once

#include "app/core/models/player_profile.h"

namespace tarvelin {

// Every rating this app computes lies in MinRating..MaxRating.
inline constexpr int MinRating = 100;
inline constexpr int MaxRating = 3200;

// A rating received from a peer or a server, kept within MinRating..MaxRating where it is read.
inline constexpr int boundedRating(int rating) {
    return rating < MinRating ? MinRating : rating > MaxRating ? MaxRating : rating;
}

struct RatedProfile {
    PlayerProfile profile;
    RatingChange change;
};

// The rating update of one rated game: Elo expected score, K 64 while provisional and
// deviation / 5.5 (at least 18) after, at least one point when the score differs from the
// expectation, rating clamped to 100..3200, deviation * 0.88 down to 60, one more rated game.
// score: 1 win, 0.5 draw, 0 loss. Any int ratings are safe: the arithmetic cannot overflow.
RatedProfile rateGame(const PlayerProfile& profile, int opponentRating, double score);

} // namespace tarvelin
