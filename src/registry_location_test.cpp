// Which registry applies, from every kind of directory: the working
// directory's own, the nearest one up to the repository's root, never one
// above the root, HOME or a file-system boundary.

#include "registry_location.h"

#include <gtest/gtest.h>

#include <fstream>

#include "registry.h"
#include "foundation/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Directories are relative to a fresh temp directory, "." for itself; ""
// in an expectation means none.
struct LocationCase {
  std::string name;
  std::vector<std::string> git_dirs;      // hold a .git directory
  std::vector<std::string> git_files;     // hold a .git file (a worktree's)
  std::vector<std::string> registries;    // hold .claude/LIVE_AGENT_IDS.json
  std::string home;                       // HOME; "" unset
  std::string cwd;
  std::string registry_dir;               // where the registry that applies is
  std::string root;                       // the repository root found
  std::string unused_parent;              // the registry the note names
  std::string working_tree;               // the .git found at or above the registry
};

const LocationCase kLocationCases[] = {
    {"no_repository_no_registry", {}, {}, {}, "", "a/b", "a/b", "", "", ""},
    {"no_repository_parent_registry_is_only_noted", {}, {}, {"a"}, "", "a/b", "a/b", "", "a", ""},
    {"own_registry_wins_over_the_roots", {"r"}, {}, {"r", "r/a"}, "", "r/a", "r/a", "", "", "r"},
    {"registry_in_a_parent_up_to_the_root", {"r"}, {}, {"r/a"}, "", "r/a/b", "r/a", "r", "", "r"},
    {"nearest_of_two", {"r"}, {}, {"r", "r/a"}, "", "r/a/b/c", "r/a", "r", "", "r"},
    {"at_the_root", {"r"}, {}, {"r"}, "", "r/a/b", "r", "r", "", "r"},
    {"none_yet_goes_to_the_root", {"r"}, {}, {}, "", "r/a/b", "r", "r", "", "r"},
    {"grandparent_above_the_git_is_never_used", {"r"}, {}, {"."}, "", "r/a", "r", "r", "", "r"},
    {"nearest_git_wins_for_a_nested_repository", {"r", "r/sub"}, {}, {"r"}, "", "r/sub/x", "r/sub", "r/sub", "", "r/sub"},
    {"a_git_file_marks_a_root", {}, {"w"}, {"w"}, "", "w/a", "w", "w", "", "w"},
    {"the_cwd_itself_a_root", {"r"}, {}, {"."}, "", "r", "r", "r", "", "r"},
    {"home_between_is_outside", {"."}, {}, {"."}, "h", "h/p", "h/p", "", "", ""},
    {"home_registry_is_noted_not_used", {"."}, {}, {"h"}, "h", "h/p", "h/p", "", "h", ""},
    {"home_with_a_git_is_nobodys_repository", {"h"}, {}, {"h"}, "h", "h/p", "h/p", "", "h", ""},
    {"home_below_the_root_found_first", {"h/r"}, {}, {"h/r"}, "h", "h/r/a", "h/r", "h/r", "", "h/r"},
    {"own_registry_in_a_worktree_still_finds_its_git", {}, {"w"}, {"w/a"}, "", "w/a", "w/a", "", "", "w"},
    {"own_registry_outside_a_repository", {}, {}, {"a"}, "", "a", "a", "", "", ""},
    {"no_home_stops_nothing", {"."}, {}, {"."}, "", "h/p", ".", ".", "", "."},
};

void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class LocateRegistry : public testing::TestWithParam<LocationCase> {
 protected:
  fs::path at(const std::string& dir) const { return dir == "." ? root() : root() / dir; }
  fs::path root() const { return fs::canonical(temp_.path()); }
  void build(const LocationCase& c) const {
    for (const std::string& dir : c.git_dirs) fs::create_directories(at(dir) / ".git");
    for (const std::string& dir : c.git_files) {
      fs::create_directories(at(dir));
      std::ofstream(at(dir) / ".git") << "gitdir: /elsewhere\n";
    }
    for (const std::string& dir : c.registries) {
      fs::create_directories(at(dir) / ".claude");
      std::ofstream(at(dir) / kRegistryRelativePath) << R"({"version":2,"ids":[]})";
    }
    fs::create_directories(at(c.cwd));
    if (!c.home.empty()) fs::create_directories(at(c.home));
  }
  std::optional<fs::path> registry_in(const std::string& dir) const {
    return dir.empty() ? std::nullopt : std::optional(at(dir) / kRegistryRelativePath);
  }
  void expect(const LocationCase& c, const RegistryLocation& found) const {
    EXPECT_EQ(found.file, at(c.registry_dir) / kRegistryRelativePath);
    EXPECT_EQ(found.repository_root, c.root.empty() ? std::nullopt : std::optional(at(c.root)));
    EXPECT_EQ(found.unused_parent, registry_in(c.unused_parent));
    EXPECT_EQ(found.working_tree, c.working_tree.empty() ? std::nullopt : std::optional(at(c.working_tree)));
  }

  foundation::TempDir temp_;
};

TEST_P(LocateRegistry, FindsTheRegistryThatApplies) {
  const LocationCase& c = GetParam();
  build(c);
  const std::optional<fs::path> home = c.home.empty() ? std::nullopt : std::optional(at(c.home));
  expect(c, locate_registry(at(c.cwd), home));
}

// HOME is known by what it is, not how it is spelt: a link to it, or a
// spelling with "." and a trailing slash, stops the walk all the same.
class LocateRegistryHome : public LocateRegistry {};

TEST_P(LocateRegistryHome, SpeltThroughALinkStopsTheSame) {
  const LocationCase& c = GetParam();
  build(c);
  fs::create_directory_symlink(at(c.home), root() / "home-link");
  expect(c, locate_registry(at(c.cwd), root() / "home-link"));
  expect(c, locate_registry(at(c.cwd), root() / "home-link/./"));
}

std::vector<LocationCase> cases_with_home() {
  std::vector<LocationCase> with_home;
  for (const LocationCase& c : kLocationCases) {
    if (!c.home.empty()) with_home.push_back(c);
  }
  return with_home;
}

std::string location_case_name(const testing::TestParamInfo<LocationCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Layouts, LocateRegistry, testing::ValuesIn(kLocationCases), location_case_name);
INSTANTIATE_TEST_SUITE_P(Layouts, LocateRegistryHome, testing::ValuesIn(cases_with_home()), location_case_name);

// A walk that would reach the .git only by crossing onto another device
// stops below the mount point: outside a repository. The boundary is
// staged by the stat the walk calls, as mounting needs privileges.
TEST(LocateRegistryBoundary, StopsAtAFileSystemBoundary) {
  const foundation::TempDir temp;
  const fs::path top = fs::canonical(temp.path());
  fs::create_directories(top / ".git");
  fs::create_directories(top / "mnt/a");
  fs::create_directories(top / ".claude");
  std::ofstream(top / kRegistryRelativePath) << R"({"version":2,"ids":[]})";
  const fs::path mount = top / "mnt";
  const StatCall mounted_at_mnt = [&](const char* path, struct stat* info) {
    const int result = ::stat(path, info);
    const std::string text = path;
    if (result == 0 && text.starts_with(mount.string())) info->st_dev ^= 1;  // another device from mnt down
    return result;
  };
  const RegistryLocation found = locate_registry(mount / "a", std::nullopt, mounted_at_mnt);
  EXPECT_EQ(found.file, mount / "a" / kRegistryRelativePath);
  EXPECT_EQ(found.repository_root, std::nullopt);
  EXPECT_EQ(found.unused_parent, std::nullopt) << "the registry across the boundary was looked at";
  // Without the boundary the same tree is a repository whose root has the registry.
  EXPECT_EQ(locate_registry(mount / "a", std::nullopt).file, top / kRegistryRelativePath);
}

// Anything at the working directory's registry path is its own registry,
// a link to nothing included: the commands then say what is wrong with it.
TEST(LocateRegistryOwn, ADanglingLinkIsTheDirectorysOwn) {
  const foundation::TempDir temp;
  const fs::path top = fs::canonical(temp.path());
  fs::create_directories(top / ".git");
  fs::create_directories(top / ".claude");
  std::ofstream(top / kRegistryRelativePath) << "{}";
  fs::create_directories(top / "a/.claude");
  fs::create_symlink(top / "nowhere", top / "a" / kRegistryRelativePath);
  EXPECT_EQ(locate_registry(top / "a", std::nullopt).file, top / "a" / kRegistryRelativePath);
  EXPECT_EQ(locate_registry(top / "a/", std::nullopt).file, top / "a" / kRegistryRelativePath);
}

// What cannot be looked at is not a root: a .git that is a link to
// nothing marks no repository.
TEST(LocateRegistryOwn, ADanglingGitLinkIsNoRepository) {
  const foundation::TempDir temp;
  const fs::path top = fs::canonical(temp.path());
  fs::create_directories(top / "a");
  fs::create_symlink(top / "nowhere", top / ".git");
  EXPECT_EQ(locate_registry(top / "a", std::nullopt).repository_root, std::nullopt);
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// A directory the walk cannot look at ends it, as outside a repository:
// the .git beyond it is not used.
TEST(LocateRegistryUnseen, ADirectoryThatCannotBeLookedAtEndsTheWalk) {
  const foundation::TempDir temp;
  const fs::path top = fs::canonical(temp.path());
  fs::create_directories(top / ".git");
  fs::create_directories(top / "a/b");
  const StatCall a_unseen = [&](const char* path, struct stat* info) {
    if (fs::path(path) == top / "a") {
      errno = EACCES;
      return -1;
    }
    return ::stat(path, info);
  };
  const RegistryLocation found = locate_registry(top / "a/b", std::nullopt, a_unseen);
  EXPECT_EQ(found.file, top / "a/b" / kRegistryRelativePath);
  EXPECT_EQ(found.repository_root, std::nullopt);
}

// A registry path that cannot be looked at (a .claude that links to
// itself) is the working directory's own: the command then says why it
// cannot be read, rather than using another.
TEST(LocateRegistryUnseen, AnUnseeableRegistryPathIsTheDirectorysOwn) {
  const foundation::TempDir temp;
  const fs::path top = fs::canonical(temp.path());
  fs::create_directories(top / ".git");
  fs::create_directories(top / ".claude");
  std::ofstream(top / kRegistryRelativePath) << "{}";
  fs::create_directories(top / "a");
  fs::create_symlink(top / "a/.claude", top / "a/.claude");
  EXPECT_EQ(locate_registry(top / "a", std::nullopt).file, top / "a" / kRegistryRelativePath);
}

// The repository is the directory holding the registry's `.claude`,
// wherever the walk started; a working directory that is gone leaves a
// registry path with nothing to start from, and no repository to name.
TEST(RepositoryOf, IsTheDirectoryHoldingTheRegistrysFolder) {
  EXPECT_EQ(repository_of({fs::path("/r") / kRegistryRelativePath, fs::path("/r"), std::nullopt}), fs::path("/r"));
  EXPECT_EQ(repository_of({fs::path("/r/a") / kRegistryRelativePath, fs::path("/r"), std::nullopt}), fs::path("/r/a"));
  EXPECT_EQ(repository_of({kRegistryRelativePath, std::nullopt, std::nullopt}), fs::path());
}

// From anywhere in a linked worktree, the registry the walk finds is named
// as the same place in the main checkout, own registry or not.
TEST(RepositoryOf, OfALinkedWorktreeIsTheMainCheckouts) {
  const foundation::TempDir temp;
  const fs::path t = fs::canonical(temp.path());
  fs::create_directories(t / "main/.git/worktrees/wt");
  fs::create_directories(t / "wt/a/b/.claude");
  std::ofstream(t / "wt/.git") << "gitdir: " << (t / "main/.git/worktrees/wt").string() << "\n";
  std::ofstream(t / "main/.git/worktrees/wt/commondir") << "../..\n";
  std::ofstream(t / "main/.git/worktrees/wt/gitdir") << (t / "wt/.git").string() << "\n";
  std::ofstream(t / "wt/a/b" / kRegistryRelativePath) << R"({"version":2,"ids":[]})";
  EXPECT_EQ(repository_of(locate_registry(t / "wt", std::nullopt)), t / "main");
  EXPECT_EQ(repository_of(locate_registry(t / "wt/a", std::nullopt)), t / "main");
  EXPECT_EQ(repository_of(locate_registry(t / "wt/a/b", std::nullopt)), t / "main/a/b");
  EXPECT_EQ(repository_of(locate_registry(t / "main", std::nullopt)), t / "main");
}

// The note names the directory run in and the registry found, and is
// nothing when none was found.
TEST(ParentRegistryNote, NamesBothPlacesOrIsNothing) {
  EXPECT_EQ(parent_registry_note("/r/a/b", std::nullopt), std::nullopt);
  EXPECT_EQ(parent_registry_note("/r/a/b", fs::path("/r") / kRegistryRelativePath),
            "/r/a/b has no agent registry; /r/.claude/LIVE_AGENT_IDS.json belongs to a parent directory and is not "
            "used (run velk there to use it)");
}

}  // namespace
}  // namespace velk
