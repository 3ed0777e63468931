#pragma once

#include <new>
#include <string_view>

namespace velk {

// Memory ran out during a step a person can be told about: "reading the
// registry", "updating the registry", "clearing contexts". The command line
// turns it into OUT_OF_MEMORY:<subcommand> with a sentence naming the step;
// a plain std::bad_alloc gets the same code and a sentence without one.
// Holds only a pointer to static text, so throwing it needs no memory of
// its own beyond the exception (which the runtime keeps a pool for).
class OutOfMemory : public std::bad_alloc {
 public:
  explicit OutOfMemory(const char* step) noexcept : step_(step) {}
  const char* step() const noexcept { return step_; }
  const char* what() const noexcept override { return step_; }

 private:
  const char* step_;
};

// The words of every out-of-memory refusal, in one place: main prints them
// with write(2) when nothing may be allocated, the command line formats
// them around the step that ran out.
inline constexpr std::string_view kRanOutOfMemory = "velk ran out of memory";
inline constexpr std::string_view kFilesLeftAsTheyWere = "; every file it was writing is left as it was";
inline constexpr std::string_view kAllowMoreMemory = ". Allow it more memory (ulimit -v)";

// The steps commands name, each finishing "velk ran out of memory while …".
inline constexpr const char* kReadingRegistry = "reading the registry; it is left as it was";
inline constexpr const char* kUpdatingRegistry = "updating the registry; it is left as it was";
inline constexpr const char* kClearingContexts =
    "clearing contexts; the registry no longer lists the agents named, and `velk live clear-psyche <id>` clears "
    "any context left";

// Runs `work`; memory that runs out in it is OutOfMemory naming `step`,
// unless an inner step was named already.
template <typename Work>
auto during(const char* step, Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const OutOfMemory&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw OutOfMemory(step);
  }
}

}  // namespace velk
