#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace velk {

// The problems of a registry's entries, a few of each kind in full and the
// rest counted, so that a file of two million broken entries gives a dozen
// lines, not two million.
class EntryProblems {
 public:
  enum class Kind { not_object, no_id, invalid_id, last_active_not_string, last_active_not_time, repeated_id, count };

  // Shown in full, per kind.
  static constexpr std::size_t kShownPerKind = 10;

  // Whether a problem of `kind` is still shown in full: if not, building
  // its sentence can be skipped, and add() only counts it.
  bool shows(Kind kind) const { return counts_[index(kind)] < kShownPerKind; }
  void add(Kind kind, std::string sentence);
  // Forgets everything (a second "ids" replaces the first).
  void clear();

  // The sentences shown, then one per kind with the count of the rest.
  std::vector<std::string> sentences() const;

 private:
  static std::size_t index(Kind kind) { return static_cast<std::size_t>(kind); }

  std::vector<std::string> shown_;
  std::array<std::size_t, static_cast<std::size_t>(Kind::count)> counts_{};
};

}  // namespace velk
