/*
 * Keeps one process-wide optional limit, without locking: set it before other threads read it.
 */
#include "run_settings.h"

namespace golden {

namespace {
std::optional<std::chrono::seconds> configured_limit;
}

void set_time_limit(std::optional<std::chrono::seconds> limit) { configured_limit = limit; }

std::optional<std::chrono::seconds> time_limit() { return configured_limit; }

}  // namespace golden
