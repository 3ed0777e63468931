/*
 * Ranks known words by closeness to a mistyped one and phrases the nearest as a question.
 * `suggestions` scores candidates by edit distance or by letters missing after a prefix, and keeps
 * those tied for the lowest score. `did_you_mean` joins that list into text, an empty list giving
 * an empty string.
 */
#include "suggest.h"

#include <algorithm>
#include <cctype>

namespace velk {

namespace {

// Edit distance where swapping two neighbouring letters costs one, as a
// typist's slip does ("lvie" for "live").
std::size_t typing_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // For "lvie" and "live", d[3][3] becomes d[1][1] + 1 = 1, where two substitutions would cost
      // 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// Short words have few letters to spare: one slip in up to five, two beyond.
std::size_t allowed_distance(std::string_view word) { return word.size() <= 5 ? 1 : 2; }

constexpr std::size_t kMinPrefixLength = 3;
constexpr std::size_t kMaxWordLength = 64;  // longer words are not typos of ours

bool is_short_option(std::string_view word) { return word.size() == 2 && word[0] == '-' && word[1] != '-'; }

}  // namespace

std::vector<std::string> suggestions(std::string_view word, const std::vector<std::string>& known) {
  // Bounds the distance table, which is rebuilt for each candidate.
  if (word.size() > kMaxWordLength) return {};
  std::vector<std::pair<std::size_t, std::string>> ranked;
  for (const std::string& candidate : known) {
    if (candidate == word) continue;
    if (is_short_option(word)) {
      const bool same_letter = candidate.starts_with("--") && candidate.size() > 2 &&
                               std::tolower(static_cast<unsigned char>(candidate[2])) ==
                                   std::tolower(static_cast<unsigned char>(word[1]));
      // Equal ranks, so every long option with that letter is returned.
      if (same_letter) ranked.emplace_back(0, candidate);
      continue;
    }
    const std::size_t distance = typing_distance(word, candidate);
    // Dashes count in the distance but not in the allowance: "--list" gets one slip, for four
    // letters. The min keeps substr in range when `word` is all dashes.
    const std::string_view bare = std::string_view(word).substr(std::min(word.find_first_not_of('-'), word.size()));
    if (distance <= allowed_distance(bare)) {
      ranked.emplace_back(distance, candidate);
    } else if (bare.size() >= kMinPrefixLength && candidate.starts_with(word)) {
      // Letters left to type share a scale with edits: for "lis", "list-psyches" ranks 9 and loses
      // to "list" at distance 1.
      ranked.emplace_back(candidate.size() - word.size(), candidate);
    }
  }
  // Stable, so ties keep the order of `known`.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> best;
  for (const auto& [distance, candidate] : ranked) {
    if (distance == ranked.front().first) best.push_back(candidate);
  }
  return best;
}

std::string did_you_mean(const std::vector<std::string>& words) {
  if (words.empty()) return "";
  std::string list;
  for (std::size_t i = 0; i < words.size(); ++i) {
    list += i == 0 ? "" : (i + 1 == words.size() ? " or " : ", ");
    list += "'" + words[i] + "'";
  }
  return "did you mean " + list + "?";
}

}  // namespace velk
