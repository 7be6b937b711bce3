#pragma once

#include "app/core/models/player_profile.h"

namespace tarvelin {

struct RatedProfile {
    PlayerProfile profile;
    RatingChange change;
};

// The rating update of one rated game: Elo expected score, K 64 while provisional and
// deviation / 5.5 (at least 18) after, at least one point when the score differs from the
// expectation, rating clamped to 100..3200, deviation * 0.88 down to 60, one more rated game.
// score: 1 win, 0.5 draw, 0 loss.
RatedProfile rateGame(const PlayerProfile& profile, int opponentRating, double score);

} // namespace tarvelin
