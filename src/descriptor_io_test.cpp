#include "descriptor_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "foundation/temp_dir.h"


namespace velk {
namespace {

namespace fs = std::filesystem;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Fd, MovingTransfersOwnershipSoTheDescriptorClosesOnce) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    Fd first(raw);
    Fd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    Fd third;
    third = std::move(second);
    EXPECT_EQ(third.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));
}

// A directory made with its parents, and one that cannot be made (a file
// stands in the way) said with the path and the reason.
TEST(MakeDirectories, MakesTheParentsOrSaysWhyNot) {
  const foundation::TempDir temp;
  EXPECT_EQ(make_directories(temp.path() / "a/b/c"), "");
  EXPECT_TRUE(fs::is_directory(temp.path() / "a/b/c"));
  EXPECT_EQ(make_directories(temp.path() / "a/b/c"), "") << "one that exists is made already";
  std::ofstream(temp.path() / "file") << "x";
  const fs::path blocked = temp.path() / "file/d";
  EXPECT_EQ(make_directories(blocked), io_error("create directory", blocked, ENOTDIR));
}

// The umask of this process for one scope, put back as the scope ends.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Whatever the umask, what is made is 0700; what stood there already keeps
// its mode (a shared 1777 directory on the way stays one), and a link on
// the way to a directory is followed.
TEST(MakeDirectories, MakesPrivateDirectoriesAndLeavesOthersAsTheyAre) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    const foundation::TempDir temp;
    const fs::path shared = temp.path() / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    fs::create_directory_symlink(shared, temp.path() / "link");
    std::string problem;
    {
      const ScopedUmask umask(mask);
      problem = make_directories(temp.path() / "link/a/b/");
    }
    EXPECT_EQ(problem, "") << "umask " << mask;
    EXPECT_EQ(mode_of(shared), 01777u) << "umask " << mask;
    EXPECT_EQ(mode_of(shared / "a"), 0700u) << "umask " << mask;
    EXPECT_EQ(mode_of(shared / "a/b"), 0700u) << "umask " << mask;
  }
}

TEST(Fd, CloseReportsTheErrorOfABadDescriptor) {
  Fd fd(1000000);
  EXPECT_EQ(fd.close(), EBADF);
  EXPECT_FALSE(fd.valid());
}

}  // namespace
}  // namespace velk
