// look_at: what lstat found, or the errno that stopped it, for every kind
// of thing (or nothing) that can stand at a path.

#include "path_look.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

#include "file_test_steps.h"
#include "foundation/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

struct LookCase {
  const char* name;
  const char* path;  // relative to a temp directory holding `file`, `dir` and `dangling` (a link to nothing)
  int error;         // what look_at says: 0 for found
  mode_t type;       // S_IFMT of what was found, when found
};

TEST(LookAt, SaysWhatStandsThereOrWhyNothingWasSeen) {
  const foundation::TempDir temp;
  std::ofstream(temp.path() / "file") << "x";
  fs::create_directory(temp.path() / "dir");
  fs::create_symlink(temp.path() / "nowhere", temp.path() / "dangling");
  const LookCase cases[] = {
      {"missing", "missing", ENOENT, 0},
      {"missing below a missing directory", "none/missing", ENOENT, 0},
      {"a dangling link is something", "dangling", 0, S_IFLNK},
      {"a directory", "dir", 0, S_IFDIR},
      {"a regular file", "file", 0, S_IFREG},
      {"a file in the way of a directory", "file/inside", ENOTDIR, 0},
  };
  for (const LookCase& c : cases) {
    const PathLook look = look_at(temp.path() / c.path);
    EXPECT_EQ(look.error, c.error) << c.name;
    EXPECT_EQ(look.found(), c.error == 0) << c.name;
    if (c.error == 0) {
      EXPECT_EQ(look.info.st_mode & S_IFMT, c.type) << c.name;
    }
  }
}

TEST(LookAt, NothingThereOnlyForTheErrorsTheCallerNames) {
  const struct {
    int error;
    std::initializer_list<int> absent;
    bool nothing;
  } cases[] = {
      {0, {ENOENT}, false},               // something stands there
      {ENOENT, {ENOENT}, true},
      {ENOTDIR, {ENOENT}, false},         // a caller that takes ENOENT alone refuses ENOTDIR
      {ENOTDIR, {ENOENT, ENOTDIR}, true},
      {EACCES, {ENOENT, ENOTDIR}, false}, // could not look is never nothing
      {0, {}, false},
  };
  for (const auto& c : cases) {
    PathLook look;
    look.error = c.error;
    EXPECT_EQ(look.nothing_there(c.absent), c.nothing) << "errno " << c.error;
  }
}

// A parent that may not be searched hides what stands below it: EACCES,
// which no caller takes for "nothing there". Root searches every
// directory, so the look is made as uid 65534 (nobody).
TEST(LookAt, AParentThatCannotBeSearchedIsNoAnswer) {
  const foundation::TempDir temp;  // mode 0700: only its owner may search it
  const fs::path parent = temp.path() / "parent";
  fs::create_directory(parent);
  std::ofstream(parent / "file") << "x";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to look as uid 65534";
  PathLook look;
  {
    const file_test::EffectiveUser nobody(file_test::kNobody);
    if (!nobody.changed()) GTEST_SKIP() << "cannot take uid 65534: " << std::strerror(errno);
    look = look_at(parent / "file");
  }
  EXPECT_EQ(::geteuid(), 0u);
  EXPECT_EQ(look.error, EACCES);
  EXPECT_FALSE(look.nothing_there({ENOENT, ENOTDIR}));
}

}  // namespace
}  // namespace velk
