// -C as git takes it, and where it leaves velk: the real directory, so the
// note on a parent's registry walks up through the real parents.

#include "working_directory.h"

#include <gtest/gtest.h>

#include <fstream>

#include "registry.h"
#include "registry_location.h"
#include "foundation/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

class ChangeDirectory : public testing::Test {
 protected:
  ChangeDirectory() {
    fs::create_directories(root() / "p/a/b");
    fs::create_directories(root() / "p/a/x");
  }
  fs::path root() const { return fs::canonical(dir_.path()); }
  void add_registry(const fs::path& dir) const {
    fs::create_directories(dir / ".claude");
    std::ofstream(dir / kRegistryRelativePath) << R"({"version":2,"ids":[],"last_used":null})";
  }
  WorkingDirectory change(std::vector<std::string> dirs) const { return change_directory(root() / "p/a/b", std::nullopt, dirs); }

  foundation::TempDir dir_;
};

TEST_F(ChangeDirectory, DotDotIsResolved) {
  const WorkingDirectory moved = change({"../x"});
  EXPECT_EQ(moved.problem, "");
  EXPECT_EQ(moved.cwd, root() / "p/a/x");
}

TEST_F(ChangeDirectory, ALinkIsFollowedToItsDirectory) {
  fs::create_directory_symlink(root() / "p/a/x", root() / "p/a/b/link");
  EXPECT_EQ(change({"link"}).cwd, root() / "p/a/x");
}

TEST_F(ChangeDirectory, EachStartsFromTheOneBefore) {
  EXPECT_EQ(change({"..", "x", "", "."}).cwd, root() / "p/a/x");
}

TEST_F(ChangeDirectory, ADirectoryThatIsNotThereIsNamed) {
  const WorkingDirectory moved = change({"../x", "nope"});
  EXPECT_EQ(moved.named, "nope");
  EXPECT_EQ(moved.problem, "cannot change to directory " + (root() / "p/a/x/nope").string() + ": No such file or directory");
}

// With -C ../x from b, b's registry is no parent of x's directory.
TEST_F(ChangeDirectory, TheParentRegistryIsLookedForAboveTheRealDirectory) {
  add_registry(root() / "p/a/b");
  EXPECT_EQ(locate_registry(change({"../x"}).cwd, std::nullopt).unused_parent, std::nullopt);
  add_registry(root() / "p");
  EXPECT_EQ(locate_registry(change({"../x"}).cwd, std::nullopt).unused_parent, root() / "p" / kRegistryRelativePath);
}

}  // namespace
}  // namespace velk
