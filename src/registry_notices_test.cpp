#include "registry_notices.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

// Each problem is one warning naming the file once, and a registry that is
// not used at all says so in each.
TEST(RegistryWarnings, NameTheFileOnceAndSayWhatAnUnusedOneMeans) {
  const std::filesystem::path file = "/r/.claude/LIVE_AGENT_IDS.json";
  const struct {
    const char* name;
    std::vector<std::string> problems;
    bool usable;
    bool unreadable;
    std::vector<std::string> warnings;
  } cases[] = {
      {"none", {}, true, false, {}},
      {"entries skipped",
       {"entry 2 is skipped: it is not an object", "entry 3 is skipped: it has no id"},
       true,
       false,
       {"/r/.claude/LIVE_AGENT_IDS.json: entry 2 is skipped: it is not an object",
        "/r/.claude/LIVE_AGENT_IDS.json: entry 3 is skipped: it has no id"}},
      {"not used",
       {"unsupported registry version 3 (expected 2)"},
       false,
       false,
       {"/r/.claude/LIVE_AGENT_IDS.json: unsupported registry version 3 (expected 2); no agent of it is used, and the "
        "file is left as it is"}},
      {"a reading error names the file itself",
       {"cannot read /r/.claude/LIVE_AGENT_IDS.json: Permission denied"},
       false,
       true,
       {"cannot read /r/.claude/LIVE_AGENT_IDS.json: Permission denied; no agent of it is used, and the file is left "
        "as it is"}},
      // The file decides, not the words: an entry may quote the path.
      {"a problem quoting the path",
       {"entry 1 has an invalid id \"/r/.claude/LIVE_AGENT_IDS.json\""},
       true,
       false,
       {"/r/.claude/LIVE_AGENT_IDS.json: entry 1 has an invalid id \"/r/.claude/LIVE_AGENT_IDS.json\""}},
  };
  for (const auto& c : cases) {
    RegistryRead read;
    read.problems = c.problems;
    read.usable = c.usable;
    read.unreadable = c.unreadable;
    EXPECT_EQ(registry_warnings(file, read), c.warnings) << c.name;
  }
}

}  // namespace
}  // namespace velk
