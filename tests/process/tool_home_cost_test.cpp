// What a command costs follows what this repository's registry lists, not
// what the tool home holds: every repository of a person shares one tool
// home, which only grows. Counted in system calls (strace), which a loaded
// machine does not blur as it blurs time.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "velk_process.h"

namespace velk_test {
namespace {

// Agents of other repositories the tool home holds besides this one's.
constexpr int kOtherAgents = 2000;

// The system calls that look at files.
const std::string kLooks[] = {"open",  "openat", "stat",      "lstat",      "newfstatat", "statx",
                              "access", "faccessat", "faccessat2", "readlink", "readlinkat", "getdents64"};

class ToolHomeCost : public testing::Test {
 protected:
  void SetUp() override {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's own system calls are not velk's";
    if (!fs::exists("/usr/bin/strace")) GTEST_FAIL() << "strace is missing: scripts/install-deps installs it";
  }

  // The system calls of velk `args` that look at files (by path or by
  // reading a directory), stdout to a file, and its outcome. Writes are the
  // registry's and the report's business, not the tool home's.
  std::size_t syscalls(const std::vector<std::string>& args, Outcome* outcome = nullptr, bool every = false) const {
    Child child = world_.velk(args);
    const fs::path log = world_.path() / "syscalls";
    child.syscall_log = log.string();
    child.out = Stream::file((world_.path() / "out").string());
    const Outcome o = world_.run(child);
    EXPECT_EQ(o.exit_code, 0) << describe(o);
    if (outcome != nullptr) *outcome = o;
    std::ifstream lines(log);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
      const std::string call = line.substr(0, line.find('('));
      const bool look = std::find(std::begin(kLooks), std::end(kLooks), call) != std::end(kLooks);
      count += (every ? call.rfind("write", 0) != 0 : look) ? 1 : 0;
    }
    return count;
  }

  // A saved context of another repository, with its record of where from.
  void other_context(const std::string& id) const {
    const fs::path dir = world_.home() / "psyches/tracked/agents" / id;
    write_bytes(dir / "live_context.md", "another repository's notes\n");
    write_bytes(dir / "saved_from", (world_.path() / "elsewhere").string());
  }

  void other_records_and_contexts(bool records) const {
    for (int n = 0; n < kOtherAgents; ++n) {
      other_context(fmt::format("other-{}", n));
      if (records) world_.add_running_agent(fmt::format("other-{}", n));
    }
  }

  World world_;
};

// Each reader, on a registry of two agents (one saved, one running), makes
// the same system calls whether or not the tool home holds two thousand
// other agents' contexts and presence records; `list` shows every running
// agent, so only other contexts are added for it.
TEST_F(ToolHomeCost, AReaderDoesNotPayForOtherAgentsInTheToolHome) {
  world_.write_registry(R"({"version":2,"ids":[{"id":"ada"},{"id":"bob"}],"last_used":"ada"})");
  world_.save("ada");
  world_.add_running_agent("bob");
  const struct {
    std::vector<std::string> args;
    bool other_records;
  } readers[] = {
      {{"live", "pick-spec"}, true},
      {{"live", "pick-spec", "--resolve", "ada"}, true},
      {{"live", "prune", "-n", "--expire", "now"}, true},
      {{"live", "list", "--all"}, false},
  };
  for (const auto& reader : readers) {
    const std::string name = fmt::format("{}", fmt::join(reader.args, " "));
    const std::size_t alone = syscalls(reader.args);
    other_records_and_contexts(reader.other_records);
    const std::size_t crowded = syscalls(reader.args);
    EXPECT_EQ(crowded, alone) << name << ": " << kOtherAgents << " other agents in the tool home cost "
                              << static_cast<long>(crowded) - static_cast<long>(alone) << " system calls";
    EXPECT_GT(alone, 10u) << name << ": strace saw nothing";
    fs::remove_all(world_.home() / "psyches");
    fs::remove_all(world_.home() / "velkery");
    world_.save("ada");
    world_.add_running_agent("bob");
  }
}

// Many agents listed: prune reads each of the tool home's two directories
// once, and then makes at most one system call for each agent that has
// something at its context path; agents of other repositories add only
// the reading of longer directories.
TEST_F(ToolHomeCost, PruneOfManyAgentsLooksOnlyWhereTheRuleNeedsIt) {
  constexpr int kAgents = 5000;  // past the count looked up one by one
  constexpr int kSaved = 300;
  std::string registry = R"({"version":2,"ids":[)";
  for (int n = 0; n < kAgents; ++n) registry += fmt::format(R"({}{{"id":"agent-{}"}})", n == 0 ? "" : ",", n);
  world_.write_registry(registry + "]}");
  fs::create_directories(world_.home() / "psyches/tracked/agents");
  fs::create_directories(world_.home() / "velkery");
  const std::vector<std::string> dry_run = {"live", "prune", "-n"};
  const std::size_t none_saved = syscalls(dry_run);
  EXPECT_LT(none_saved, static_cast<std::size_t>(kAgents / 2)) << "each agent was looked up, not the directories read";
  for (int n = 0; n < kSaved; ++n) world_.save(fmt::format("agent-{}", n * 7));
  Outcome outcome;
  const std::size_t some_saved = syscalls(dry_run, &outcome);
  // Fewer agents to print: stdout's writes may only shrink.
  EXPECT_LE(some_saved, none_saved + kSaved + 4) << "saved contexts cost more than one look each";
  other_records_and_contexts(true);
  const std::size_t crowded = syscalls(dry_run);
  // 2,000 more names in each directory: a few more reads of them, no look-ups.
  EXPECT_LE(crowded, some_saved + 20) << "other agents' contexts were looked into";

  // prune itself: the same reads, then both directories once more under the lock.
  const std::size_t pruned = syscalls({"live", "prune"});
  EXPECT_LE(pruned, crowded + 60) << "prune looked again at each agent it forgets";
}

// Many agents listed, some with a context saved here and its record, some
// with a context alone: every system call but the writes of the report,
// counted. A saved agent costs at most its record's open, fstat, one read
// and close and one look at its context; a context without a record, one
// look for the record. The two counts are taken apart, so a regression
// in either shows.
TEST_F(ToolHomeCost, ASavedAgentCostsAReaderAFewCallsEach) {
  constexpr int kAgents = 5000;  // past the count looked up one by one
  constexpr int kSaved = 200;
  std::string registry = R"({"version":2,"ids":[)";
  for (int n = 0; n < kAgents; ++n) registry += fmt::format(R"({}{{"id":"agent-{}"}})", n == 0 ? "" : ",", n);
  world_.write_registry(registry + "]}");
  fs::create_directories(world_.home() / "psyches/tracked/agents");
  fs::create_directories(world_.home() / "velkery");
  const fs::path agents = world_.home() / "psyches/tracked/agents";
  const std::vector<std::vector<std::string>> readers = {{"live", "pick-spec"}, {"live", "list", "--all"}};
  std::vector<std::size_t> none;
  for (const auto& reader : readers) none.push_back(syscalls(reader, nullptr, true));
  for (int n = 0; n < kSaved; ++n) world_.save(fmt::format("agent-{}", n * 7));
  std::vector<std::size_t> unrecorded;
  for (const auto& reader : readers) unrecorded.push_back(syscalls(reader, nullptr, true));
  for (int n = 0; n < kSaved; ++n) {
    write_bytes(agents / fmt::format("agent-{}", n * 7) / "saved_from", fs::canonical(world_.repo()).string());
  }
  for (std::size_t r = 0; r < readers.size(); ++r) {
    const std::string name = fmt::format("{}", fmt::join(readers[r], " "));
    const std::size_t recorded = syscalls(readers[r], nullptr, true);
    EXPECT_LE(unrecorded[r], none[r] + kSaved + 10) << name << ": a context without a record costs more than one call";
    EXPECT_GE(unrecorded[r], none[r] + kSaved) << name << ": strace saw no look for the records";
    EXPECT_LE(recorded, none[r] + 5 * kSaved + 10) << name << ": a saved agent costs more than five calls";
  }
}

}  // namespace
}  // namespace velk_test
