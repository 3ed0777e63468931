#pragma once

// Kill loops: a writer started again and again and killed at some instant
// of its run, each kill told apart by what the writer was doing then. A
// round only shows that a write is all or nothing when the kill caught the
// writer inside that write; so the writer is stopped first, its open files
// are looked at, and only then is it killed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "launcher.h"

namespace velk_test {

// A file a writer holds open for writing, as /proc shows it.
struct OpenFile {
  std::filesystem::path path;  // as the kernel gives it: "/dir/#123 (deleted)" for one made without a name
  std::uintmax_t size = 0;     // the bytes it holds so far
  std::uintmax_t links = 0;    // its names: none until it is linked in
};

// Whether an open file is the write a loop guards.
using WriteInProgress = std::function<bool(const OpenFile&)>;

// A new file for a target in `dir`, not yet in the target's place: one
// with no name yet (made without a name and not linked since: once linked,
// the kernel still shows its descriptor by the nameless path), or one
// under a temp name (".<name>.tmp.<hex>"). With
// `past_bytes`, only one already holding more: new files of one directory
// have no names to tell them apart, but a big one from a small one by size.
WriteInProgress new_file_in(const std::filesystem::path& dir, std::uintmax_t past_bytes = 0);

// A file being written inside a directory being built under a temp name
// in `dir` (".<name>.tmp.<hex>/…").
WriteInProgress file_in_a_new_directory_in(const std::filesystem::path& dir);

// How one round ended.
struct KillRound {
  bool killed = false;     // died of the kill, rather than ending first
  bool mid_write = false;  // stopped while it held the guarded write open
  bool timed_out = false;  // not gone within seconds of the kill
};

// Runs the rounds of one loop and counts them. Every other round waits for
// the guarded write to begin and stops the writer a random moment into it;
// the rest stop it at a random instant of its whole run, before the write,
// in it or after it.
class KillLoop {
 public:
  KillLoop(WriteInProgress writing, unsigned seed, std::chrono::microseconds longest_delay);

  // Starts `child`, stops it at this round's instant, looks at what it has
  // open, kills it and reaps it.
  KillRound kill_once(const Child& child);

  int rounds() const { return rounds_; }
  int killed() const { return killed_; }
  int killed_mid_write() const { return killed_mid_write_; }

 private:
  WriteInProgress writing_;
  std::mt19937 random_;
  std::uniform_int_distribution<int> delay_us_;
  int rounds_ = 0, killed_ = 0, killed_mid_write_ = 0;
};

// Whether process `pid` holds open for writing a file `writing` takes for
// the guarded write.
bool holds_write_open(pid_t pid, const WriteInProgress& writing);

// The fewest rounds of a loop that must have caught the writer inside the
// guarded write: fewer, and the loop did not test what it is named for.
inline constexpr int kFewestKilledMidWrite = 3;

// A registry of `count` agents ("agent-0" …, last used agent-0) in compact
// JSON, big enough with a large `count` that a rewrite takes long enough
// to be killed in the middle of it.
std::string many_agents(int count);

}  // namespace velk_test
