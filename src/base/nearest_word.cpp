/*
 * Finds the candidate that a mistyped word most likely meant. Both sides are folded first; the
 * closest by edit distance wins, and only if none is near enough does a unique candidate that
 * begins with the word count.
 */
#include "base/nearest_word.h"

#include <algorithm>
#include <vector>

#include "base/strings.h"

namespace postwick {
namespace {

// Optimal string alignment distance: Levenshtein plus swaps of neighbours,
// the commonest slip on a keyboard ("sned").
std::size_t editDistance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  // d[i][j] is the distance between the first i characters of a and the first j of b.
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap costs 1: "sned" against "send" would take 2 by substitution.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

// Letter case, "-" and "_" aside: `max-sends` and `maxsends` both find
// max_sends_per_hour.
std::string folded(std::string_view word) {
  std::string out;
  for (char c : asciiLower(word)) {
    if (c != '-' && c != '_') out += c;
  }
  return out;
}

}  // namespace

std::optional<std::string_view> nearestWord(std::string_view word,
                                            std::span<const std::string_view> candidates) {
  const std::string typed = folded(word);
  // With four characters or fewer, two edits could replace half the word.
  const std::size_t allowed = typed.size() <= 4 ? 1 : 2;
  std::optional<std::string_view> best;
  std::size_t bestDistance = allowed + 1;
  for (std::string_view candidate : candidates) {
    const std::size_t distance = editDistance(typed, folded(candidate));
    // Strictly less, so on a tie the earlier candidate stays.
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  // "maxsends" is 7 edits from "maxsendsperhour", so it gets past here and matches as a beginning.
  if (best || typed.size() < 3) return best;
  std::optional<std::string_view> begun;
  for (std::string_view candidate : candidates) {
    if (!folded(candidate).starts_with(typed)) continue;
    if (begun) return std::nullopt;  // more than one: no guess
    begun = candidate;
  }
  return begun;
}

}  // namespace postwick
