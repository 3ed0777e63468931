#include "standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

#include "command_context.h"
#include "test_dir.h"

namespace velk {
namespace {

struct Case {
  const char* name;
  const char* device;  // what fd 1 of the buffer writes to; nullptr: a closed stream
  int error;
  std::string message;  // on stderr after a command that exited 0
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class FinishOutput : public testing::TestWithParam<Case> {};

// A command that "succeeded" while its output was lost ends as a failure.
TEST_P(FinishOutput, TurnsALostWriteIntoWriteFailed) {
  const Fd fd(GetParam().device ? ::open(GetParam().device, O_WRONLY | O_CLOEXEC) : -1);
  OutputBuffer buffer(fd.get());
  std::ostream out(&buffer);
  std::ostringstream err;
  out << "a listing\n";
  EXPECT_EQ(finish_output(out, err, kExitOk), GetParam().error == 0 ? kExitOk : kExitRefused);
  EXPECT_EQ(buffer.error(), GetParam().error);
  EXPECT_EQ(err.str(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FinishOutput,
    testing::Values(Case{"dev_null", "/dev/null", 0, ""},
                    Case{"dev_full", "/dev/full", ENOSPC,
                         "WRITE_FAILED:stdout\nvelk: cannot write to standard output: No space left on device\n"},
                    Case{"closed", nullptr, EBADF,
                         "WRITE_FAILED:stdout\nvelk: cannot write to standard output: Bad file descriptor (it is closed)\n"}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(FinishOutputOfAFailedCommand, AddsNoSecondRefusal) {
  OutputBuffer buffer(-1);
  std::ostream out(&buffer);
  std::ostringstream err;
  out << "x";
  EXPECT_EQ(finish_output(out, err, kExitRefused), kExitRefused);
  EXPECT_EQ(err.str(), "");
}

TEST(OutputBuffer, WritesSmallAndLargePiecesInOrder) {
  const TestDir dir;
  const Fd fd(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  OutputBuffer buffer(fd.get());
  std::ostream out(&buffer);
  const std::string big(200 * 1024, 'b');
  out << "head " << 42 << '\n' << big << "tail";
  out.flush();
  std::ifstream in(dir.path() / "out", std::ios::binary);
  const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(written, "head 42\n" + big + "tail");
}

TEST(InputBuffer, AClosedStreamFailsWithEbadfAndGivesNothing) {
  InputBuffer buffer(-1);
  std::istream in(&buffer);
  EXPECT_EQ(in.get(), std::char_traits<char>::eof());
  EXPECT_EQ(buffer.error(), EBADF);
  const TestDir dir;
  const Fd out(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const CopyResult copied = copy_from_stream(in, out.get());
  EXPECT_EQ(copied.failed, CopyResult::Failed::read);
  EXPECT_EQ(copied.error_number, EBADF);
}

TEST(CopyToStream, WritesThroughAPlainStreamToo) {
  const TestDir dir;
  const std::string bytes("with\0nul", 8);
  {
    std::ofstream file(dir.path() / "in", std::ios::binary);
    file << bytes;
  }
  const Fd in(::open((dir.path() / "in").c_str(), O_RDONLY | O_CLOEXEC));
  std::ostringstream out;
  const CopyResult copied = copy_to_stream(in.get(), out);
  EXPECT_TRUE(copied.ok());
  EXPECT_EQ(out.str(), bytes);
}

TEST(CopyToStream, AFullDeviceIsAWriteFailureKeptInTheBuffer) {
  const TestDir dir;
  {
    std::ofstream file(dir.path() / "in", std::ios::binary);
    file << std::string(1 << 20, 'x');
  }
  const Fd in(::open((dir.path() / "in").c_str(), O_RDONLY | O_CLOEXEC));
  const Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  OutputBuffer buffer(full.get());
  std::ostream out(&buffer);
  const CopyResult copied = copy_to_stream(in.get(), out);
  EXPECT_EQ(copied.failed, CopyResult::Failed::write);
  EXPECT_EQ(copied.error_number, ENOSPC);
  EXPECT_EQ(buffer.error(), ENOSPC);
}

}  // namespace
}  // namespace velk
