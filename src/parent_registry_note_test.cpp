#include "parent_registry_note.h"

#include <gtest/gtest.h>

#include <fstream>

#include "registry.h"
#include "support/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

void make_registry(const fs::path& dir) {
  fs::create_directories(dir / ".claude");
  std::ofstream(dir / kRegistryRelativePath) << R"({"version":2,"ids":[]})";
}

TEST(ParentRegistry, NamesTheNearestParentsRegistryWhenTheDirectoryHasNone) {
  const golden::TempDir dir;
  make_registry(dir.path());
  make_registry(dir.path() / "a");
  fs::create_directories(dir.path() / "a/b/c");
  EXPECT_EQ(parent_registry(dir.path() / "a/b/c"), dir.path() / "a" / kRegistryRelativePath);
}

TEST(ParentRegistry, IsNothingWhenTheDirectoryHasItsOwn) {
  const golden::TempDir dir;
  make_registry(dir.path());
  make_registry(dir.path() / "a");
  EXPECT_EQ(parent_registry(dir.path() / "a"), std::nullopt);
}

TEST(ParentRegistry, ADanglingLinkCountsAsTheDirectorysOwn) {
  const golden::TempDir dir;
  make_registry(dir.path());
  fs::create_directories(dir.path() / "a/.claude");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "a" / kRegistryRelativePath);
  EXPECT_EQ(parent_registry(dir.path() / "a"), std::nullopt);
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
