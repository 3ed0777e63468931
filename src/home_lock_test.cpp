/*
 * Checks the lock from outside through a second open of the same directory, then the two ways of
 * not getting it: a missing home, which is no error, and a plain file, which is.
 */
#include "home_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include "file_test_steps.h"
#include "foundation/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Whether another open description of `dir` could take its lock now.
bool lock_is_free(const fs::path& dir) {
  // flock locks belong to the open description, so this second open conflicts even within one
  // process. LOCK_NB makes it fail rather than wait, and a lock it does get ends when other
  // closes.
  const Fd other(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return other.valid() && ::flock(other.get(), LOCK_EX | LOCK_NB) == 0;
}

TEST(HomeLock, HoldsTheToolHomeItselfUntilDestroyed) {
  const foundation::TempDir home;
  {
    const HomeLock lock(home.path());
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(lock.error(), "");
    EXPECT_FALSE(lock_is_free(home.path()));
    EXPECT_TRUE(fs::is_empty(home.path())) << "no lock file is made";
  }
  EXPECT_TRUE(lock_is_free(home.path()));
}

TEST(HomeLock, NeverCreatesAMissingHomeAndSaysWhyAFileCannotBeLocked) {
  const foundation::TempDir dir;
  const HomeLock missing(dir.path() / "home");
  EXPECT_FALSE(missing.held());
  EXPECT_EQ(missing.error(), "");
  EXPECT_FALSE(fs::exists(dir.path() / "home"));

  file_test::write_text(dir.path() / "file", "not a directory");
  const HomeLock file(dir.path() / "file");
  EXPECT_FALSE(file.held());
  EXPECT_EQ(file.error(), "cannot lock the tool home " + (dir.path() / "file").string() + ": Not a directory");
}

}  // namespace
}  // namespace velk
