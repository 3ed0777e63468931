#include "presence_prune.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "file_test_steps.h"
#include "presence.h"
#include "foundation/temp_dir.h"
#include "temp_file.h"
#include "tool_home.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDeadPid = 1000001;
constexpr std::int64_t kLivePid = 1000002;

class PrunePresence : public testing::Test {
 protected:
  fs::path velkery() const { return ToolHome(home_.path()).presence_root(); }
  void record(const fs::path& dir, std::int64_t pid) {
    ASSERT_EQ(write_file_atomic(dir / "info.json", fmt::format(R"({{"pid":{}}})", pid)), "");
    ASSERT_EQ(write_file_atomic(dir / "ready", ""), "");
  }
  std::vector<std::string> removed_ids(const PresencePrune& prune) const {
    std::vector<std::string> ids;
    for (const StalePresence& stale : prune.removed) ids.push_back(stale.id);
    return ids;
  }
  foundation::TempDir home_;
};

bool only_dead_is_gone(std::int64_t pid) { return pid == kDeadPid; }

// An agent that writes a new record between the check and the removal
// keeps it: the record renamed aside is checked again.
TEST_F(PrunePresence, ARecordRewrittenByALiveAgentMeanwhileIsPutBack) {
  record(velkery() / "doyle", kDeadPid);
  const auto rewriting = [&](std::int64_t pid) {
    if (pid == kDeadPid && fs::exists(velkery() / "doyle")) {
      // The agent restarts with a new pid just after velk looked.
      EXPECT_EQ(write_file_atomic(velkery() / "doyle/info.json", fmt::format(R"({{"pid":{}}})", kLivePid)), "");
      return true;
    }
    return only_dead_is_gone(pid);
  };
  const PresencePrune prune = prune_stale_presence(ToolHome(home_.path()), false, rewriting);
  EXPECT_EQ(prune.error, "");
  EXPECT_TRUE(prune.removed.empty());
  EXPECT_EQ(foundation::sorted_names_in(velkery()), std::vector<std::string>{"doyle"});
}

// A clearing killed between the rename and the removal left a record aside:
// the next one finishes the job, or puts a live agent's record back.
TEST_F(PrunePresence, LeftoversOfAKilledClearingAreSettled) {
  record(velkery() / ".stale.dead.4242", kDeadPid);
  record(velkery() / ".stale.alive.4242", kLivePid);
  const PresencePrune prune = prune_stale_presence(ToolHome(home_.path()), false, only_dead_is_gone);
  EXPECT_EQ(prune.error, "");
  EXPECT_EQ(foundation::sorted_names_in(velkery()), std::vector<std::string>{"alive"});
  // Readers never see a record aside as a record.
  record(velkery() / ".stale.other.1", kLivePid);
  const PresenceScan scan = scan_presence(ToolHome(home_.path()), [](std::int64_t) { return true; });
  EXPECT_TRUE(scan.problems.empty());
  ASSERT_EQ(scan.records.size(), 1u);
  EXPECT_EQ(scan.records[0].id, "alive");
}

TEST_F(PrunePresence, DryRunNamesWithoutRemovingAndNoRecordsIsNothingToDo) {
  EXPECT_EQ(prune_stale_presence(ToolHome(home_.path()), false, only_dead_is_gone).error, "");
  record(velkery() / "gone", kDeadPid);
  record(velkery() / "starting", kLivePid);
  fs::remove(velkery() / "starting/ready");  // an agent starting up: its process decides
  const PresencePrune dry = prune_stale_presence(ToolHome(home_.path()), true, only_dead_is_gone);
  EXPECT_EQ(removed_ids(dry), std::vector<std::string>{"gone"});
  EXPECT_EQ(foundation::sorted_names_in(velkery()), (std::vector<std::string>{"gone", "starting"}));
  const PresencePrune done = prune_stale_presence(ToolHome(home_.path()), false, only_dead_is_gone);
  EXPECT_EQ(removed_ids(done), std::vector<std::string>{"gone"});
  EXPECT_EQ(foundation::sorted_names_in(velkery()), std::vector<std::string>{"starting"});
}

TEST(ProcessGone, OnlyWhenTheSystemSaysNoSuchProcess) {
  EXPECT_FALSE(process_gone(::getpid()));
  EXPECT_FALSE(process_gone(1));  // another user's process counts as running
  EXPECT_TRUE(process_gone(2147483647));
  EXPECT_FALSE(process_gone(0));  // not a pid: never judged gone
  EXPECT_FALSE(process_gone(-5));
}

// Each removal waits for the tool-home lock; one that cannot be taken (a
// tool home this user may pass through but not open) stops the sweep with
// the reason, and the record stays.
TEST_F(PrunePresence, ALockThatCannotBeTakenRemovesNothingAndSaysWhy) {
  record(velkery() / "gone", kDeadPid);
  const bool root = ::geteuid() == 0;
  // Root passes every permission check, so the sweep runs as another user,
  // who may read and rename the records but not open the tool home.
  for (const fs::path& dir : {velkery(), velkery() / "gone"}) fs::permissions(dir, fs::perms::all);
  for (const char* name : {"info.json", "ready"}) fs::permissions(velkery() / "gone" / name, fs::perms::all);
  fs::permissions(home_.path(), root ? fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec : fs::perms::owner_write | fs::perms::owner_exec);
  PresencePrune prune;
  {
    const file_test::EffectiveUser other(root ? 65534 : ::geteuid());
    if (root && !other.changed()) GTEST_SKIP() << "cannot run as uid 65534 here";
    prune = prune_stale_presence(ToolHome(home_.path()), false, only_dead_is_gone);
  }
  fs::permissions(home_.path(), fs::perms::owner_all);
  EXPECT_EQ(prune.error, fmt::format("cannot lock the tool home {}: Permission denied", home_.path().string()));
  EXPECT_TRUE(prune.removed.empty());
  EXPECT_EQ(foundation::sorted_names_in(velkery()), std::vector<std::string>{"gone"});
}

}  // namespace
}  // namespace velk
