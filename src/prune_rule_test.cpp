/*
 * Checks how a grace period is read, when an agent counts as recently active, and what left on
 * disk keeps it from prune. The directory cases share a fixture with a temporary tool home and a
 * registry of two agents, and ask about ada: a test arranges files first, then calls
 * has_something(), which leaves any error text in error_. A false answer means nothing was found
 * only when error_ is empty too.
 */
#include "prune_rule.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "file_test_steps.h"
#include "presence.h"
#include "psyche.h"
#include "registry_entries.h"
#include "foundation/temp_dir.h"
#include "tool_home.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(ParsePruneExpiry, ReadsNowAndWholeNumbersWithAUnit) {
  const struct {
    const char* text;
    std::optional<seconds> grace;
  } cases[] = {
      {"now", seconds(0)},     {"0s", seconds(0)},          {"90s", seconds(90)},  {"30m", minutes(30)},
      {"1h", hours(1)},        {"2d", hours(48)},           {"1w", hours(168)},    {"", std::nullopt},
      {"1", std::nullopt},     {"h", std::nullopt},         {"-1h", std::nullopt}, {"1.5h", std::nullopt},
      {"1y", std::nullopt},    {"1hh", std::nullopt},       {" 1h", std::nullopt}, {"NOW", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_prune_expiry(c.text), c.grace) << c.text;
  // A number too big for the arithmetic is as good as forever, never wrapped.
  const auto forever = parse_prune_expiry("99999999999999999w");
  ASSERT_TRUE(forever);
  // The digits fit a 64-bit integer, but at 604800 seconds a week the product passes 10^21, beyond
  // the 9.2e18 that 64-bit seconds hold. Asking only for more than 99 years leaves the exact cap
  // open.
  EXPECT_GT(*forever, hours(24 * 365 * 99));
  // Here the digits alone overflow, before any unit applies, so the text is refused instead of
  // capped.
  EXPECT_FALSE(parse_prune_expiry("999999999999999999999999999h")) << "past what a number holds";
}

TEST(ActiveWithin, OnlyAKnownPastTimeWithinTheGraceCounts) {
  const TimePoint now = Clock::now();
  EXPECT_TRUE(active_within(now - minutes(10), now, hours(1)));
  EXPECT_TRUE(active_within(now, now, hours(1)));
  // The bound is exclusive: an age of exactly the grace is already outside it, which is also why a
  // grace of zero covers nothing, not even `now`.
  EXPECT_FALSE(active_within(now - hours(1), now, hours(1)));
  EXPECT_FALSE(active_within(now - minutes(10), now, seconds(0))) << "now turns the grace off";
  EXPECT_FALSE(active_within(now + minutes(1), now, hours(1))) << "a time in the future";
  EXPECT_FALSE(active_within(std::nullopt, now, hours(1))) << "an unknown time";
}

// Each case is judged both ways a directory is looked at: the agent looked
// up by itself, and the directory read whole (as for many agents).
class LeftBehindTest : public testing::TestWithParam<std::size_t> {
 protected:
  LeftBehindTest() {
    listed_.add({"bob", std::nullopt});
    listed_.add({"ada", std::nullopt});
  }
  fs::path home() const { return dir_.path(); }
  fs::path agent_dir() const { return ToolHome(home()).agent_dir("ada"); }
  fs::path presence() const { return ToolHome(home()).presence_record("ada"); }
  bool has_something() {
    error_.clear();
    // Built anew for each question, as the constructor may already read the directories: one kept
    // across calls could answer from before the test changed its files.
    const LeftBehind left(ToolHome(home()), listed_, GetParam());
    if (!left.error().empty()) {
      error_ = left.error();
      return false;
    }
    return left.has_something(1, &error_);
  }
  foundation::TempDir dir_;
  RegistryEntries listed_;
  std::string error_;
};

// The asked count alone picks the way, so two registered agents are enough: 1 stays under the
// limit for single lookups, and the limit plus one is the first count past it.
INSTANTIATE_TEST_SUITE_P(Ways, LeftBehindTest, testing::Values(std::size_t{1}, kMostAgentsLookedUpOneByOne + 1),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           return info.param == 1 ? std::string("LookedUp") : std::string("ReadWhole");
                         });

TEST_P(LeftBehindTest, NothingAndAnEmptyContextDirectoryAreNothing) {
  EXPECT_FALSE(has_something());
  fs::create_directories(agent_dir());
  fs::create_directories(ToolHome(home()).previous_dir("bob"));  // another agent's files are not ada's
  fs::create_directories(ToolHome(home()).presence_record("bob"));
  EXPECT_FALSE(has_something());
  EXPECT_EQ(error_, "");
}

TEST_P(LeftBehindTest, AnythingElseAtEitherPlaceKeepsTheAgent) {
  // The first four cases put something inside the context directory, the next two put a link or a
  // file in its place, and the last two use the presence path, where even an empty directory
  // counts.
  const std::function<void()> makes[] = {
      [&] { file_test::write_text((fs::create_directories(agent_dir()), agent_dir() / "live_context.md"), "x"); },
      [&] { fs::create_directories(agent_dir()), fs::create_symlink("/nonexistent", agent_dir() / "live_context.md"); },
      [&] { file_test::write_text((fs::create_directories(agent_dir()), agent_dir() / "saved_from"), "/r"); },
      [&] { fs::create_directories(agent_dir() / "previous"); },
      [&] { fs::create_directories(agent_dir().parent_path()), fs::create_symlink("/nonexistent", agent_dir()); },
      [&] { fs::create_directories(agent_dir().parent_path()), file_test::write_text(agent_dir(), "a file"); },
      [&] { fs::create_directories(presence()); },
      [&] { fs::create_directories(presence().parent_path()), fs::create_symlink("/nonexistent", presence()); },
  };
  for (std::size_t i = 0; i < std::size(makes); ++i) {
    // remove_all takes a dangling link itself and accepts a missing path, so this resets after
    // whichever case came before.
    fs::remove_all(agent_dir());
    fs::remove_all(presence());
    ASSERT_FALSE(has_something()) << "case " << i << " starts with what the one before left";
    makes[i]();
    EXPECT_TRUE(has_something()) << "case " << i;
    EXPECT_EQ(error_, "") << "case " << i;
  }
}

TEST_P(LeftBehindTest, WhatCannotBeLookedAtIsAnErrorNeverNothing) {
  file_test::write_text(home() / "psyches", "not a directory");
  EXPECT_FALSE(has_something());
  EXPECT_EQ(error_, "cannot read " + ToolHome(home()).agents_dir().string() + ": Not a directory");
  // The first obstacle goes before the second is made, so the next error can only come from the
  // presence side.
  fs::remove(home() / "psyches");
  file_test::write_text(home() / "velkery", "not a directory");
  EXPECT_FALSE(has_something());
  EXPECT_EQ(error_, "cannot read " + ToolHome(home()).presence_root().string() + ": Not a directory");
}

// Root reads a directory whatever its mode, so as root the look is made as
// another user, to whom the tool home is handed over first.
TEST_P(LeftBehindTest, AnUnreadableContextDirectoryIsAnErrorNeverNothing) {
  fs::create_directories(agent_dir());
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(::chown(home().c_str(), file_test::kNobody, file_test::kNobody), 0);
    for (const auto& entry : fs::recursive_directory_iterator(home()))
      ASSERT_EQ(::chown(entry.path().c_str(), file_test::kNobody, file_test::kNobody), 0) << entry.path();
  }
  const auto look_as_owner = [&] {
    // Lives until the lambda returns, so the whole look is made under the other user; for an
    // ordinary user it stays empty.
    std::optional<file_test::EffectiveUser> nobody;
    if (as_root) nobody.emplace(file_test::kNobody);
    EXPECT_TRUE(!nobody || nobody->changed()) << "cannot take uid " << file_test::kNobody << ": " << std::strerror(errno);
    return has_something();
  };
  fs::permissions(agent_dir(), fs::perms::none);
  EXPECT_FALSE(look_as_owner());
  EXPECT_EQ(error_, "cannot look into " + agent_dir().string() + ": Permission denied");
  fs::permissions(agent_dir(), fs::perms::owner_read);  // readable, not searchable: seen empty, never entered
  // Read permission alone lets the directory be listed but nothing in it be looked up, so a
  // listing without entries must not pass for an empty directory.
  EXPECT_FALSE(look_as_owner());
  EXPECT_EQ(error_, "cannot look into " + agent_dir().string() + ": Permission denied");
  // A recursive removal has to open this directory, so access returns before dir_ is destroyed.
  // The checks above are EXPECTs, so a failed one still gets here.
  fs::permissions(agent_dir(), fs::perms::owner_all);
}

}  // namespace
}  // namespace velk
