#pragma once

#include <chrono>
#include <optional>

namespace golden {

// The time limit of every run of the tool (--timeout), none by default. Set
// once by the harness before any check starts; read by the checks' threads.
void set_time_limit(std::optional<std::chrono::seconds> limit);
std::optional<std::chrono::seconds> time_limit();

}  // namespace golden
