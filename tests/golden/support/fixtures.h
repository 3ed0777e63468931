#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/fixtures.h"

namespace golden {

// The agent registry that lists "doyle" alone, the same on every date (93 bytes).
using foundation::kOneAgentRegistry;

// The UTC time as "%Y-%m-%dT%H:%M:%SZ"; a fraction of a second is dropped.
std::string format_timestamp(std::chrono::system_clock::time_point time);

// The three-agent registry for the clock reading `now`: deployah, doyle and
// todlando in file order, last active 5 days, 3 hours and 1 day before `now`.
std::string three_agent_registry(std::chrono::system_clock::time_point now);

// The presence info of "doyle", naming process `pid` as a bare JSON number.
std::string doyle_presence_info(std::uint32_t pid);

// Fixture steps: each writes into the sandbox, creating missing parents, and
// stops the check with the file system's error on failure.

// `<sandbox>/repo`, created empty; returns its path.
std::filesystem::path create_repo_dir(const std::filesystem::path& sandbox);

// `<sandbox>/repo/.claude/LIVE_AGENT_IDS.json` with `registry_text`; returns the repo directory.
std::filesystem::path write_agent_registry(const std::filesystem::path& sandbox, std::string_view registry_text);

// The presence record of "doyle" in the tool home: `ready` (empty), then
// `info.json` naming the suite's own process.
void write_doyle_presence(const std::filesystem::path& sandbox);

// The psyche context file of agent `id` in the tool home, holding `text`.
void write_psyche_context(const std::filesystem::path& sandbox, std::string_view id, std::string_view text);

// Where the tool keeps the psyche context of agent `id`, in the sandbox.
std::filesystem::path psyche_context_path(const std::filesystem::path& sandbox, std::string_view id);

}  // namespace golden
