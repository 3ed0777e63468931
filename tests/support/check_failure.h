#pragma once

#include <stdexcept>
#include <string>

namespace golden {

// Stops the running check with a message. Shared steps (sandbox, fixtures,
// golden files, launch) and assertions throw it so that a failure deep in a
// helper ends the whole check, not just the helper; the harness adapter
// catches it and records it as the check's fatal failure.
class CheckFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(const std::string& message) { throw CheckFailure(message); }

}  // namespace golden
