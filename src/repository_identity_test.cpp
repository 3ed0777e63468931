// Which repository a working tree belongs to, read from git's pointer
// files as a clone or a hand may have left them: a linked worktree is its
// main checkout's only when every pointer reads as one and git's back-link
// names this worktree; anything else names the working tree itself.

#include "repository_identity.h"

#include <sys/stat.h>

#include <fstream>
#include <gtest/gtest.h>

#include "foundation/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// What a pointer file is: text ("{T}" stands for the fixture's root), or
// one of these.
constexpr char kAbsent[] = "<absent>";
constexpr char kDirectory[] = "<directory>";
constexpr char kFifo[] = "<fifo>";
const std::string kHuge = "gitdir: /" + std::string(5000, 'a') + "\n";

// The fixture: T/main/.git (a directory, with worktrees/wt as the
// worktree's administrative directory), T/wt (the working tree asked
// about), T/other (another working tree), T/bare.git (a bare common
// directory), and T/wt-link and T/main-link, links to T/wt and T/main.
struct IdentityCase {
  const char* name;
  std::string dot_git;    // T/wt/.git
  std::string commondir;  // in the directory dot_git names
  std::string back_link;  // its `gitdir`
  const char* expected;   // under T
};

const std::string kAdmin = "gitdir: {T}/main/.git/worktrees/wt\n";
const std::string kBackLink = "{T}/wt/.git\n";

const IdentityCase kIdentityCases[] = {
    {"a main checkout", kDirectory, kAbsent, kAbsent, "wt"},
    {"a linked worktree", kAdmin, "../..\n", kBackLink, "main"},
    {"relative pointers all the way", "gitdir: ../main/.git/worktrees/wt\n", "../..\n", "../../../../wt/.git\n", "main"},
    {"an absolute commondir", kAdmin, "{T}/main/.git\n", kBackLink, "main"},
    {"a back-link spelt through a link", kAdmin, "../..\n", "{T}/wt-link/.git\n", "main"},
    {"a bare common directory", "gitdir: {T}/bare.git/worktrees/wt\n", "../..\n", kBackLink, "bare.git"},
    {"a back-link naming another worktree", kAdmin, "../..\n", "{T}/other/.git\n", "wt"},
    {"no back-link", kAdmin, "../..\n", kAbsent, "wt"},
    {"a back-link that is a FIFO", kAdmin, "../..\n", kFifo, "wt"},
    {"a back-link too big to be a path", kAdmin, "../..\n", kHuge, "wt"},
    {"no commondir (a submodule)", "gitdir: {T}/main/.git/modules/sub\n", kAbsent, kAbsent, "wt"},
    {"no commondir, though a back-link", kAdmin, kAbsent, kBackLink, "wt"},
    {"a commondir that is a FIFO", kAdmin, kFifo, kBackLink, "wt"},
    {"a commondir too big to be a path", kAdmin, kHuge, kBackLink, "wt"},
    {"a checkout reached through a link", "gitdir: {T}/main-link/.git/worktrees/wt\n", "../..\n", kBackLink, "main"},
    {"a commondir naming a file", kAdmin, "gitdir\n", kBackLink, "wt"},
    {"a commondir leading nowhere", kAdmin, "../../../nowhere/.git\n", kBackLink, "wt"},
    {"a .git that is a FIFO", kFifo, "../..\n", kBackLink, "wt"},
    {"a .git too big to be a path", kHuge, "../..\n", kBackLink, "wt"},
    {"a .git file that is no pointer", "not git\n", "../..\n", kBackLink, "wt"},
    {"a .git naming nothing", "gitdir: {T}/nowhere\n", "../..\n", kBackLink, "wt"},
};

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

std::string with_root(std::string text, const fs::path& root) {
  for (std::size_t at = text.find("{T}"); at != std::string::npos; at = text.find("{T}")) {
    text.replace(at, 3, root.string());
  }
  return text;
}

// Puts `what` at `file`: text, a directory, a FIFO, or nothing.
void put(const fs::path& file, const std::string& what, const fs::path& root) {
  fs::create_directories(file.parent_path());
  if (what == kAbsent) return;
  if (what == kDirectory) {
    fs::create_directories(file);
  } else if (what == kFifo) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
  } else {
    std::ofstream(file, std::ios::binary) << with_root(what, root);
  }
}

std::string case_name(const testing::TestParamInfo<IdentityCase>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class CheckoutOf : public testing::TestWithParam<IdentityCase> {
 protected:
  fs::path root() const { return fs::canonical(temp_.path()); }
  foundation::TempDir temp_;
};

TEST_P(CheckoutOf, NamesTheMainCheckoutOnlyForAWorktreeThatLinksBack) {
  const IdentityCase& c = GetParam();
  const fs::path t = root();
  fs::create_directories(t / "main/.git/objects");
  fs::create_directories(t / "bare.git/objects");
  fs::create_directories(t / "other");
  std::ofstream(t / "other/.git") << "gitdir: " << (t / "main/.git/worktrees/other").string() << "\n";
  fs::create_directory_symlink(t / "wt", t / "wt-link");
  fs::create_directory_symlink(t / "main", t / "main-link");
  fs::create_directories(t / "wt");
  put(t / "wt/.git", c.dot_git, t);
  // The directory the case's .git names (the worktree's, a submodule's or a bare one's).
  const fs::path admin = c.dot_git.rfind("gitdir: {T}/bare.git", 0) == 0 ? t / "bare.git/worktrees/wt"
                         : c.dot_git.find("modules/sub") != std::string::npos ? t / "main/.git/modules/sub"
                                                                                : t / "main/.git/worktrees/wt";
  fs::create_directories(admin);
  put(admin / "commondir", c.commondir, t);
  put(admin / "gitdir", c.back_link, t);
  EXPECT_EQ(checkout_of(t / "wt"), t / c.expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CheckoutOf, testing::ValuesIn(kIdentityCases), case_name);

// A registry keeps its place in the working tree: at the root of a worktree
// it is named as at the root of the main checkout; in a subdirectory, as
// that subdirectory of the main checkout. Outside a working tree, or in a
// working tree that is its own repository, the registry's directory names it.
TEST(RepositoryName, JoinsTheCheckoutWithTheRegistrysPlaceInTheWorkingTree) {
  const foundation::TempDir temp;
  const fs::path t = fs::canonical(temp.path());
  fs::create_directories(t / "main/.git/worktrees/wt");
  fs::create_directories(t / "wt/sub");
  std::ofstream(t / "wt/.git") << "gitdir: " << (t / "main/.git/worktrees/wt").string() << "\n";
  std::ofstream(t / "main/.git/worktrees/wt/commondir") << "../..\n";
  std::ofstream(t / "main/.git/worktrees/wt/gitdir") << (t / "wt/.git").string() << "\n";
  const struct {
    fs::path registry_dir;
    std::optional<fs::path> working_tree;
    fs::path expected;
  } cases[] = {
      {t / "wt", t / "wt", t / "main"},
      {t / "wt/sub", t / "wt", t / "main/sub"},
      {t / "wt/sub/deeper", t / "wt", t / "main/sub/deeper"},
      {t / "main", t / "main", t / "main"},
      {t / "main/sub", t / "main", t / "main/sub"},
      {t / "wt/sub", std::nullopt, t / "wt/sub"},
      {t / "elsewhere", t / "wt", t / "elsewhere"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repository_name(c.registry_dir, c.working_tree), c.expected) << c.registry_dir;
  }
}

}  // namespace
}  // namespace velk
