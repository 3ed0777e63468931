// Where git keeps a repository's info/exclude, read from files a clone or a
// hand may have put anywhere: each pointer is followed only when it reads as
// one, else the plain .git stands.

#include "registry_exclude_note.h"

#include <sys/stat.h>

#include <fstream>
#include <gtest/gtest.h>

#include "foundation/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

TEST(GitCommonDir, FollowsAWorktreesPointersAndDistrustsAnythingElse) {
  const foundation::TempDir temp;
  const fs::path main = temp.path() / "main";
  const fs::path admin = main / ".git/worktrees/wt";
  const struct {
    const char* name;
    std::string dot_git;          // the .git file's text; empty: .git is a directory
    std::string commondir;        // in the directory it names; empty: none
    fs::path expected;            // relative to the root unless absolute
  } cases[] = {
      {"a .git directory", "", "", ".git"},
      {"a worktree: gitdir, then its commondir", "gitdir: " + admin.string() + "\n", "../..\n", main / ".git"},
      {"a relative gitdir is taken from the root", "gitdir: ../main/.git/worktrees/wt\n", "../..\n", main / ".git"},
      {"a gitdir without commondir (a submodule)", "gitdir: " + admin.string() + "\n", "", admin},
      {"an absolute commondir", "gitdir: " + admin.string() + "\n", (main / ".git").string(), main / ".git"},
      {"a .git file that is no pointer", "not git\n", "", ".git"},
      {"a pointer to nothing", "gitdir: \n", "", ".git"},
      {"two lines", "gitdir: /a\n/b\n", "", ".git"},
      {"too long to be one path", "gitdir: /" + std::string(5000, 'a'), "", ".git"},
  };
  for (const auto& c : cases) {
    const fs::path root = temp.path() / "root";
    fs::remove_all(root);
    fs::remove_all(admin);
    fs::create_directories(root);
    if (c.dot_git.empty()) {
      fs::create_directories(root / ".git");
    } else {
      write(root / ".git", c.dot_git);
    }
    if (!c.commondir.empty()) write(admin / "commondir", c.commondir);
    fs::create_directories(admin);
    const fs::path expected = c.expected.is_absolute() ? c.expected : root / c.expected;
    EXPECT_EQ(git_common_dir(root), expected.lexically_normal()) << c.name;
  }
}

// A FIFO as .git must not hang the command that writes a note.
TEST(GitCommonDir, AFifoIsNotWaitedOn) {
  const foundation::TempDir temp;
  ASSERT_EQ(::mkfifo((temp.path() / ".git").c_str(), 0600), 0);
  EXPECT_EQ(git_common_dir(temp.path()), temp.path() / ".git");
}

TEST(CreatedRegistryNote, NamesTheRegistryAndTheExcludeLineInsideARepositoryOnly) {
  const foundation::TempDir temp;
  fs::create_directories(temp.path() / ".git");
  const fs::path registry = temp.path() / ".claude/LIVE_AGENT_IDS.json";
  EXPECT_EQ(exclude_line(temp.path(), registry), "/.claude/LIVE_AGENT_IDS.json");
  EXPECT_EQ(created_registry_note({registry, temp.path(), std::nullopt}),
            "created the agent registry " + registry.string() +
                "; it is your own state, not your team's: to keep it out of commits, add the line "
                "/.claude/LIVE_AGENT_IDS.json to " + (temp.path() / ".git/info/exclude").string());
  EXPECT_EQ(created_registry_note({registry, std::nullopt, std::nullopt}), std::nullopt);
}

}  // namespace
}  // namespace velk
