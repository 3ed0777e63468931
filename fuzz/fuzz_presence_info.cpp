// info.json of a presence record is written by whatever process claims to be
// an agent, so any bytes may be in it. Reads it and uses what was read the
// way `list` and `pick-spec` do: the age of `started` and a fork option.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "pick_spec.h"
#include "presence.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velk_fuzz::broken;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string problem;
  const std::optional<velk::PresenceInfo> info = velk::parse_presence_info(text, &problem);
  if (!info) {
    if (problem.empty()) broken("parse_presence_info refused without saying why");
    return 0;
  }
  if (info->pid <= 0) broken("parse_presence_info returned a pid that is not positive");
  if (info->started) {
    if (info->started_text.empty()) broken("a start time without its text");
    (void)velk::age_text(*info->started, velk_fuzz::kNow);
    // Reading a written timestamp gives the same second back.
    const std::optional<velk::TimePoint> again = velk::parse_timestamp(velk::format_timestamp(*info->started));
    if (again != std::chrono::floor<std::chrono::seconds>(*info->started)) broken("a start time does not survive format and parse");
  }
  // The record as pick-spec shows a running agent: "live (pid N, up 3h)".
  velk::Registry registry;
  registry.entries.add({"doyle", std::nullopt});
  const velk::LiveAgents live{{"doyle", {info->pid, info->started}}};
  std::ostringstream out;
  velk::write_report(out, velk::pick_spec_report(registry, live, velk_fuzz::kNow));
  const nlohmann::json report = nlohmann::json::parse(out.str(), nullptr, false);
  if (report.is_discarded() || report.value("kind", "") != "all-live") broken("the only agent runs, yet the report is not all-live");
  return 0;
}
