// velk in a team's git repository, with real git: the registry velk writes
// stays clean for `git diff --check` after any sequence of add, forget and
// prune, and a registry velk creates comes with the line that keeps it out
// of commits, right from a worktree too.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "velk_process.h"

namespace velk_test {
namespace {

class Team : public testing::Test {
 protected:
  void SetUp() override {
    git({"init", "-q", "-b", "main"});
    git({"commit", "-q", "--allow-empty", "-m", "start"});
  }

  // git in `dir` (the repository by default), with a scratch HOME and no
  // system configuration, so the user's settings change nothing.
  Outcome git(std::vector<std::string> args, const fs::path& dir = {}) const {
    Child child;
    child.program = "/usr/bin/git";
    child.args = {"-c", "user.name=Team", "-c", "user.email=team@example.invalid", "-c", "core.whitespace=",
                  "-c", "advice.detachedHead=false"};
    child.args.insert(child.args.end(), args.begin(), args.end());
    child.env = {"HOME=" + world_.path().string(), "GIT_CONFIG_NOSYSTEM=1"};
    child.cwd = dir.empty() ? world_.repo() : dir;
    const Outcome o = world_.run(child);
    EXPECT_EQ(o.exit_code, 0) << "git " << testing::PrintToString(args) << "\n" << describe(o);
    return o;
  }
  Outcome velk(std::vector<std::string> args, const fs::path& dir = {}) const {
    Child child = world_.velk({});
    child.args = {"live"};
    child.args.insert(child.args.end(), args.begin(), args.end());
    if (!dir.empty()) child.cwd = dir;
    return world_.run(child);
  }

  World world_;
};

// Each sequence starts from no registry; the one the first step creates is
// given to git (intent to add), so `git diff --check` judges every line of
// it, whatever the later steps leave.
TEST_F(Team, GitDiffCheckIsCleanAfterAnySequenceOfAddForgetAndPrune) {
  const std::vector<std::vector<std::vector<std::string>>> sequences{
      {{"add", "a1", "a2"}, {"forget", "a1", "a2"}, {"add", "a3"}},
      {{"add", "a1", "a2"}, {"forget", "a1", "a2"}},
      {{"add", "a1"}, {"forget", "a1"}, {"add", "a2", "a3"}, {"forget", "a3"}, {"forget", "a2"}, {"add", "a4"}},
      {{"add", "a1", "a2", "a3"}, {"forget", "a2"}, {"forget", "a1", "a3"}, {"add", "a1"}},
      {{"add", "a1", "a2"}, {"prune", "--expire", "now"}, {"add", "a3"}, {"prune", "--expire", "now"}},
  };
  fs::create_directories(world_.home());
  for (const auto& sequence : sequences) {
    std::string steps;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
      steps += testing::PrintToString(sequence[i]) + " ";
      const Outcome step = velk(sequence[i]);
      ASSERT_EQ(step.exit_code, 0) << steps << describe(step);
      if (i == 0) git({"add", "-N", kRegistry});
    }
    const Outcome check = git({"diff", "--check"});
    EXPECT_EQ(check.out, "") << steps << "left:\n" << read_all(world_.registry());
    git({"rm", "-q", "--cached", kRegistry});
    fs::remove(world_.registry());
  }
}

// A registry velk creates says where, and the line for git's exclude file;
// with it there, git sees no registry to commit.
TEST_F(Team, CreatingARegistryTellsHowToKeepItOutOfCommits) {
  const Outcome add = velk({"add", "ada"});
  ASSERT_EQ(add.exit_code, 0) << describe(add);
  const fs::path exclude = world_.repo() / ".git/info/exclude";
  EXPECT_EQ(add.err, "velk: recorded ada in " + world_.registry().string() +
                         "\nvelk: note: created the agent registry " + world_.registry().string() +
                         "; it is your own state, not your team's: to keep it out of commits, add the line "
                         "/.claude/LIVE_AGENT_IDS.json to " + exclude.string() + "\n");
  EXPECT_THAT(git({"status", "--porcelain"}).out, testing::HasSubstr(".claude/"));
  std::ofstream(exclude, std::ios::app) << "/.claude/LIVE_AGENT_IDS.json\n";
  EXPECT_EQ(git({"status", "--porcelain"}).out, "");

  // Said once: the next add finds the registry there.
  const Outcome again = velk({"add", "bea"});
  EXPECT_EQ(again.err, "velk: recorded bea in " + world_.registry().string() + "\n");
}

// fork creates a registry as add does, and says the same.
TEST_F(Team, ForkCreatingARegistryTellsHowToKeepItOutOfCommits) {
  world_.save("ada");
  const Outcome fork = velk({"fork", "ada", "bea"});
  ASSERT_EQ(fork.exit_code, 0) << describe(fork);
  EXPECT_EQ(fork.out, "bea\n");
  EXPECT_THAT(fork.err, testing::HasSubstr("/.claude/LIVE_AGENT_IDS.json to " +
                                           (world_.repo() / ".git/info/exclude").string() + "\n"));
}

// From a linked worktree, the exclude file is the repository's own (git's
// common directory), where the line holds for every worktree.
TEST_F(Team, FromAWorktreeTheNoteNamesTheCommonExcludeFile) {
  const fs::path tree = world_.path() / "tree";
  git({"worktree", "add", "-q", tree.string()});
  const Outcome add = velk({"add", "ada"}, tree);
  ASSERT_EQ(add.exit_code, 0) << describe(add);
  const fs::path exclude = world_.repo() / ".git/info/exclude";
  EXPECT_THAT(add.err, testing::EndsWith("add the line /.claude/LIVE_AGENT_IDS.json to " + exclude.string() + "\n"));
  std::ofstream(exclude, std::ios::app) << "/.claude/LIVE_AGENT_IDS.json\n";
  EXPECT_EQ(git({"status", "--porcelain"}, tree).out, "");
}

// Outside a repository nothing is committed: no note.
TEST_F(Team, NoNoteOutsideARepository) {
  const fs::path plain = world_.path() / "plain";
  fs::create_directories(plain);
  const Outcome add = velk({"add", "ada"}, plain);
  ASSERT_EQ(add.exit_code, 0) << describe(add);
  EXPECT_EQ(add.err, "velk: recorded ada in " + (plain / kRegistry).string() + "\n");
}

}  // namespace
}  // namespace velk_test
