#pragma once

// What a dry run of prune or prune-presence says on stderr when it would
// change nothing, so "nothing to do" reads differently from silence, and an
// agent the grace period keeps is told apart from one that left something.

#include <chrono>
#include <cstddef>
#include <string>

#include "registry.h"
#include "time_text.h"

namespace velk {

// The agents of `registry` that `grace` keeps at `now` (prune's rule).
std::size_t kept_by_grace(const Registry& registry, TimePoint now, std::chrono::seconds grace);

// "nothing to forget: 3 listed agents are kept, 2 by the grace period";
// for an empty registry, "nothing to forget: the registry lists no agent".
std::string nothing_to_forget(std::size_t listed, std::size_t by_grace);

// "no stale presence record among 4".
std::string no_stale_presence(std::size_t records);

}  // namespace velk
