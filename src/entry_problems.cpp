/*
 * Collects problems while entries are read and turns them into a bounded list of lines. add()
 * keeps the first ten sentences of each kind and counts every one; sentences() gives the kept
 * ones, then a line for each kind that went over.
 */
#include "entry_problems.h"

#include <fmt/format.h>

namespace velk {

namespace {

// How the rest of each kind is summed up.
constexpr const char* kRestOfKind[] = {
    "skipped (not objects)",
    "skipped (no string \"id\")",
    "skipped (invalid ids)",
    "skipped (a \"last_active\" that is not a string)",
    "listed with an unknown last activity (a \"last_active\" that is not a UTC time)",
    "skipped (repeated ids)",
};
static_assert(std::size(kRestOfKind) == static_cast<std::size_t>(EntryProblems::Kind::count));

// 2097142 -> "2,097,142".
std::string with_thousands(std::size_t n) {
  std::string digits = std::to_string(n);
  // Goes from the right: "2097142" gets a comma at 4, then at 1.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace

void EntryProblems::add(Kind kind, std::string sentence) {
  // Asked before the count goes up, so counts 0 to 9 keep their sentence.
  if (shows(kind)) shown_.push_back(std::move(sentence));
  ++counts_[index(kind)];
}

void EntryProblems::clear() {
  shown_.clear();
  counts_.fill(0);
}

std::vector<std::string> EntryProblems::sentences() const {
  std::vector<std::string> out = shown_;
  for (std::size_t kind = 0; kind < counts_.size(); ++kind) {
    if (counts_[kind] <= kShownPerKind) continue;
    out.push_back(fmt::format("… and {} more entries {}", with_thousands(counts_[kind] - kShownPerKind), kRestOfKind[kind]));
  }
  return out;
}

}  // namespace velk
