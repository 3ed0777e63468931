/*
 * Builds the JSON texts that the checks start from and writes them at fixed places below a
 * sandbox. The texts depend on nothing but the arguments, clock reading and pid included, so a
 * test can compare them byte for byte. The writing steps first make the parent directories, since
 * write_file makes none, and let a CheckFailure from either step pass through.
 */
#include "fixtures.h"

#include <unistd.h>

#include <fmt/format.h>

#include "check_failure.h"
#include "file_steps.h"

namespace golden {

namespace fs = std::filesystem;
using namespace std::chrono;

std::string format_timestamp(system_clock::time_point time) {
  // floor rounds down on both sides of the epoch: -500ms becomes -1s, which lies in day -1 and
  // leaves 86399s, or 23:59:59. A duration_cast would round to 0 and give 1970-01-01T00:00:00Z.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss clock(seconds - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

std::string three_agent_registry(system_clock::time_point now) {
  const std::string doyle = format_timestamp(now - hours(3));
  const std::string todlando = format_timestamp(now - days(1));
  const std::string deployah = format_timestamp(now - days(5));
  // Doubled braces are fmt's escape for a literal brace. The arguments follow the order of the ids
  // in the text, not that of the variables above.
  return fmt::format(
      R"({{"version":2,"ids":[{{"id":"deployah","last_active":"{}"}},{{"id":"doyle","last_active":"{}"}},{{"id":"todlando","last_active":"{}"}}],"last_used":"doyle"}})",
      deployah, doyle, todlando);
}

std::string doyle_presence_info(std::uint32_t pid) {
  return fmt::format(
      R"({{"velk_id":"doyle","started":"2026-05-10T14:00:00Z","mode":"test","pid":{},"session_id":"sess-1","state":"live","parent_pid":null,"parent_id":null,"agent_id":null,"cwd":null}})",
      pid);
}

fs::path create_repo_dir(const fs::path& sandbox) {
  const fs::path repo = sandbox / "repo";
  make_directories(repo);
  return repo;
}

fs::path write_agent_registry(const fs::path& sandbox, std::string_view registry_text) {
  const fs::path repo = sandbox / "repo";
  make_directories(repo / ".claude");
  write_file(repo / ".claude/LIVE_AGENT_IDS.json", registry_text);
  return repo;
}

void write_doyle_presence(const fs::path& sandbox) {
  const fs::path record = sandbox / ".kiv/velkery/doyle";
  make_directories(record);
  write_file(record / "ready", "");
  // Our own pid names a process that surely runs while the check does.
  write_file(record / "info.json", doyle_presence_info(static_cast<std::uint32_t>(::getpid())));
}

fs::path psyche_context_path(const fs::path& sandbox, std::string_view id) {
  return sandbox / fmt::format(".kiv/psyches/tracked/agents/{}/live_context.md", id);
}

void write_psyche_context(const fs::path& sandbox, std::string_view id, std::string_view text) {
  const fs::path file = psyche_context_path(sandbox, id);
  make_directories(file.parent_path());
  write_file(file, text);
}

}  // namespace golden
