/*
 * Checks that locks are known by the directory they hold, shared within the process and released
 * with the last share. The tests look from two sides: FileLock's own count of shares, and a plain
 * flock() on a separate descriptor, which bypasses that count and sees what another process would.
 * The later tests take the tool home's lock alone, then together with the registry's, where the
 * registry has to come first.
 */
#include "file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "file_test_steps.h"
#include "foundation/temp_dir.h"
#include "registry_file.h"
#include "tool_home.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Whether another open description of `dir` could take its lock now.
bool lock_is_free(const fs::path& dir) {
  // Each open() gives a new open description, and flock() sets these against each other even
  // within one process. A lock this probe gets is released again when `other` closes on return.
  const Fd other(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return other.valid() && ::flock(other.get(), LOCK_EX | LOCK_NB) == 0;
}

FileLock lock_dir(const fs::path& dir, FileLock::Wait wait = FileLock::Wait::until_free) {
  Result<FileLock> lock = FileLock::directory(dir, Links::follow, wait, "directory");
  // ASSERT macros need a void function, so a failure is thrown and ends the test. A try that finds
  // the lock taken is no failure: it returns a FileLock that is not held.
  if (!lock) throw std::runtime_error(lock.error());
  return std::move(lock.value());
}

TEST(FileLock, HoldsTheDirectoryItselfUntilTheLastShareGoes) {
  const foundation::TempDir dir;
  {
    const FileLock first = lock_dir(dir.path());
    EXPECT_TRUE(first.held());
    EXPECT_FALSE(lock_is_free(dir.path()));
    {
      // A second lock of the same directory in this process shares the
      // hold: with a second flock it would wait on the first for ever.
      const FileLock second = lock_dir(dir.path());
      EXPECT_TRUE(second.held());
      // Two FileLock objects on one hold. The inner one goes at the end of the block, and the
      // count must not reach zero while `first` lives.
      EXPECT_EQ(FileLock::holds_in_process(first.device(), first.inode()), 2);
    }
    EXPECT_FALSE(lock_is_free(dir.path())) << "the first still holds it";
    EXPECT_TRUE(fs::is_empty(dir.path())) << "no lock file is made";
  }
  EXPECT_TRUE(lock_is_free(dir.path()));
}

TEST(FileLock, KnowsADirectoryByWhatItIsNotByItsName) {
  const foundation::TempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  const FileLock through_name = lock_dir(dir.path() / "real");
  // The link is followed, so both opens reach the same device and inode, which is the key under
  // which the hold is found.
  const FileLock through_link = lock_dir(dir.path() / "link");  // would hang with a lock per name
  EXPECT_EQ(through_link.device(), through_name.device());
  EXPECT_EQ(through_link.inode(), through_name.inode());
  EXPECT_EQ(FileLock::holds_in_process(through_name.device(), through_name.inode()), 2);
}

TEST(FileLock, ATryFindsALockHeldHereOrElsewhereTaken) {
  const foundation::TempDir dir;
  {
    const FileLock held = lock_dir(dir.path());
    // The same request with until_free would share the hold; a try must report it as taken
    // instead, so that a writer in this process counts as living too.
    const FileLock tried = lock_dir(dir.path(), FileLock::Wait::not_at_all);
    EXPECT_FALSE(tried.held()) << "held by this process: a living writer's";
  }
  // Locked with a bare flock(), this hold is not in the process's table, so the try has to learn
  // of it from the kernel.
  const Fd other(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
  EXPECT_FALSE(lock_dir(dir.path(), FileLock::Wait::not_at_all).held()) << "held by another open description";
  ASSERT_EQ(::flock(other.get(), LOCK_UN), 0);
  EXPECT_TRUE(lock_dir(dir.path(), FileLock::Wait::not_at_all).held());
}

TEST(FileLock, SaysWhatItCouldNotLockAndWhy) {
  const foundation::TempDir dir;
  file_test::write_text(dir.path() / "file", "not a directory");
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  struct Case {
    fs::path path;
    Links links;
    std::string error;
    int error_number;
  };
  // The last case gives ENOTDIR and not ELOOP: with O_DIRECTORY and O_NOFOLLOW together, Linux
  // sees the link itself, which is not a directory.
  const Case cases[] = {
      {dir.path() / "file", Links::follow, "cannot lock the tool home " + (dir.path() / "file").string() + ": Not a directory", ENOTDIR},
      {dir.path() / "none", Links::follow, "cannot lock the tool home " + (dir.path() / "none").string() + ": No such file or directory", ENOENT},
      {dir.path() / "link", Links::refuse, "cannot lock the tool home " + (dir.path() / "link").string() + ": Not a directory", ENOTDIR},
  };
  for (const Case& c : cases) {
    // Each case fails when the path is opened, before there is a lock to wait for, so until_free
    // cannot hang here.
    const Result<FileLock> lock = FileLock::directory(c.path, c.links, FileLock::Wait::until_free, "the tool home");
    EXPECT_FALSE(lock.ok()) << c.path;
    EXPECT_EQ(lock.error(), c.error);
    EXPECT_EQ(lock.error_number(), c.error_number) << c.path;
  }
}

TEST(ToolHomeLock, HoldsTheToolHomeAndNeverCreatesAMissingOne) {
  const foundation::TempDir dir;
  {
    const ToolHomeLock lock(ToolHome(dir.path()));
    ASSERT_TRUE(lock.taken().ok()) << lock.taken().error();
    EXPECT_FALSE(lock_is_free(dir.path()));
    EXPECT_EQ(ToolHomeLock::held_in_process(), 1);
  }
  EXPECT_TRUE(lock_is_free(dir.path()));
  EXPECT_EQ(ToolHomeLock::held_in_process(), 0);
  // A missing home counts as success with nothing locked, and the check below shows that the
  // attempt did not create it.
  const ToolHomeLock missing(ToolHome(dir.path() / "home"));
  EXPECT_TRUE(missing.taken().ok()) << "nothing there to guard: " << missing.taken().error();
  EXPECT_FALSE(fs::exists(dir.path() / "home"));
}

TEST(ToolHomeLock, TakenThroughTheRegistryThatLivesInTheToolHomeItSharesItsHold) {
  const foundation::TempDir home;
  // The registry file lies directly in the home, so the update already holds the home's directory
  // when the second lock asks for it.
  const RegistryUpdate update(home.path() / "shared.json");
  ASSERT_EQ(update.error(), "");
  const ToolHomeLock lock(ToolHome(home.path()));  // one directory: no wait
  ASSERT_TRUE(lock.taken().ok()) << lock.taken().error();
  struct stat info {};
  ASSERT_EQ(::stat(home.path().c_str(), &info), 0);
  // Found by a separate stat(), so the count of 2 is for the home directory itself: one share for
  // the update, one for the tool home's lock.
  EXPECT_EQ(FileLock::holds_in_process(info.st_dev, info.st_ino), 2);
}

// The compiler refuses this order (lock_order_test); a call it cannot follow
// is refused at run time.
TEST(ToolHomeLock, TheRegistryLockAfterTheToolHomesIsALogicError) {
  const foundation::TempDir home;
  const ToolHomeLock lock(ToolHome(home.path()));
  ASSERT_TRUE(lock.taken().ok());
  // This registry belongs in repo/.claude, not in the home itself, so it is not the shared
  // directory of the test above; what is refused is the order.
  EXPECT_THROW(RegistryUpdate(home.path() / "repo/.claude/LIVE_AGENT_IDS.json"), std::logic_error);
}

}  // namespace
}  // namespace velk
