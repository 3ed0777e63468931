#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "time_text.h"

namespace velk {

// What keeps a registry's agent from prune. One rule for both places an
// agent leaves something in the tool home: its context directory
// (psyches/tracked/agents/<id>) and its presence path (velkery/<id>).

// Whether anything of agent `id` stands under `tool_home`: anything at all
// at either path keeps it (a file of any kind, a link even to nothing, a
// directory holding anything: a context, a kept earlier version, a record
// of where it was saved), except an empty directory at the context path,
// which a killed writer may leave. A path that cannot be looked at sets
// `*error` ("cannot look for <path>: <reason>"), never taken for nothing.
bool agent_has_something(const std::filesystem::path& tool_home, std::string_view id, std::string* error);

// How long after its last activity an agent is kept whatever it left:
// another process may be about to save its context or write its presence.
inline constexpr std::string_view kDefaultPruneExpiry = "1h";

// The grace period --expire gives: "now" (none), or a whole number with a
// unit: s, m, h, d or w ("90s", "30m", "1h", "2d"). nullopt for anything else.
std::optional<std::chrono::seconds> parse_prune_expiry(std::string_view text);

// Whether an agent last active at `last_active` is within `grace` of
// `now`. An unknown time is not recent, nor is one in the future (a clock
// or a hand that wrote it cannot be trusted to keep an agent forever).
bool active_within(const std::optional<TimePoint>& last_active, TimePoint now, std::chrono::seconds grace);

}  // namespace velk
