#include "descriptor_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>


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

TEST(Fd, CloseReportsTheErrorOfABadDescriptor) {
  Fd fd(1000000);
  EXPECT_EQ(fd.close(), EBADF);
  EXPECT_FALSE(fd.valid());
}

}  // namespace
}  // namespace velk
