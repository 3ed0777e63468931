#include "descriptor_io.h"

#include <fcntl.h>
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

TEST(Fd, CloseReportsTheErrorOfABadDescriptor) {
  Fd fd(1000000);
  EXPECT_EQ(fd.close(), EBADF);
  EXPECT_FALSE(fd.valid());
}

}  // namespace
}  // namespace velk
