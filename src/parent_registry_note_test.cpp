#include "registry_location.h"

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

}  // namespace
}  // namespace velk
