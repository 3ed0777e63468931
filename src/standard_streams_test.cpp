/*
 * Checks how text travels through stream buffers laid over raw descriptors, and what exit code and
 * message result when a descriptor fails. A test writes to a std::ostream on an OutputBuffer, then
 * flushes it or hands it to finish_output, which returns the final code and fills the error
 * stream. Copies between a descriptor and a stream name the failing side in a CopyResult, while
 * the buffer keeps the errno. Real descriptors stand behind the buffers: devices, temporary files,
 * a pipe, or -1 for a closed stream.
 */
#include "standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <istream>
#include <ostream>
#include <sstream>
#include <thread>

#include "command_context.h"
#include "foundation/temp_dir.h"

namespace velk {
namespace {

struct Case {
  const char* name;
  const char* device;  // what fd 1 of the buffer writes to; nullptr: a closed stream
  // The errno the buffer must keep; 0 means nothing was lost, and the expected exit code is
  // derived from it.
  int error;
  std::string message;  // on stderr after a command that exited 0
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class FinishOutput : public testing::TestWithParam<Case> {};

// A command that "succeeded" while its output was lost ends as a failure.
TEST_P(FinishOutput, TurnsALostWriteIntoWriteFailed) {
  // A null device skips open() and leaves -1, so writing meets EBADF.
  const Fd fd(GetParam().device ? ::open(GetParam().device, O_WRONLY | O_CLOEXEC) : -1);
  OutputBuffer buffer(fd.get());
  std::ostream out(&buffer);
  std::ostringstream err;
  out << "a listing\n";
  EXPECT_EQ(finish_output(out, err, kExitOk), GetParam().error == 0 ? kExitOk : kExitRefused);
  EXPECT_EQ(buffer.error(), GetParam().error);
  EXPECT_EQ(err.str(), GetParam().message);
}

// The lambda names each instance after its case, so a case's name must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinishOutput,
    testing::Values(Case{"dev_null", "/dev/null", 0, ""},
                    Case{"dev_full", "/dev/full", ENOSPC,
                         "WRITE_FAILED:stdout\nvelk: cannot write to standard output: No space left on device\n"},
                    Case{"closed", nullptr, EBADF,
                         "WRITE_FAILED:stdout\nvelk: cannot write to standard output: Bad file descriptor (it is closed)\n"}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(FinishOutputOfAFailedCommand, AddsNoSecondRefusal) {
  // The output is lost here too, but the code passed in is already a refusal: it comes back
  // unchanged and nothing is added to stderr.
  OutputBuffer buffer(-1);
  std::ostream out(&buffer);
  std::ostringstream err;
  out << "x";
  EXPECT_EQ(finish_output(out, err, kExitRefused), kExitRefused);
  EXPECT_EQ(err.str(), "");
}

TEST(OutputBuffer, WritesSmallAndLargePiecesInOrder) {
  const foundation::TempDir dir;
  const Fd fd(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  OutputBuffer buffer(fd.get());
  std::ostream out(&buffer);
  // 200 KiB in one insertion between small ones: if it overtook text still held in the buffer, the
  // head would land after it and the comparison would fail.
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
  // get() gives eof at a true end and on a failed read alike; only buffer.error() tells them
  // apart.
  EXPECT_EQ(in.get(), std::char_traits<char>::eof());
  EXPECT_EQ(buffer.error(), EBADF);
  const foundation::TempDir dir;
  const Fd out(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  // The stream has already failed above, and the copy must still report a read failure with the
  // buffer's errno, not an empty success.
  const CopyResult copied = copy_from_stream(in, out.get());
  EXPECT_EQ(copied.failed, CopyResult::Failed::read);
  EXPECT_EQ(copied.error_number, EBADF);
}

TEST(CopyToStream, WritesThroughAPlainStreamToo) {
  const foundation::TempDir dir;
  // The explicit length of 8 keeps the zero byte and the three after it; without it the string
  // would end at "with".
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
  const foundation::TempDir dir;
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

// A non-blocking standard output whose pipe is full makes write() fail
// with EAGAIN; that is a wait for the reader, not a failure. Each way a
// command writes sends far more than a pipe holds to a reader that drains
// slowly, which must get every byte in order.
TEST(NonBlockingStdout, ASlowReaderGetsEveryByte) {
  std::string bytes(1 << 20, '\0');
  // i * 7 alone repeats every 256 bytes, so i >> 11 alters the pattern every 2048: byte 0 is 0,
  // byte 2048 is 1. Lost or swapped chunks then show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7) ^ (i >> 11));
  const foundation::TempDir dir;
  {
    std::ofstream file(dir.path() / "in", std::ios::binary);
    file << bytes;
  }
  const struct {
    const char* name;
    std::function<void(std::ostream& out)> write;
  } cases[] = {
      {"small pieces through the buffer",
       [&](std::ostream& out) {
         // 1048576 bytes make 1048 full pieces and a last one of 576, which substr clips.
         for (std::size_t at = 0; at < bytes.size(); at += 1000) out << std::string_view(bytes).substr(at, 1000);
       }},
      {"one write past the buffer", [&](std::ostream& out) { out.write(bytes.data(), std::ssize(bytes)); }},
      {"a copy from a file (psyche-download)",
       [&](std::ostream& out) {
         const Fd in(::open((dir.path() / "in").c_str(), O_RDONLY | O_CLOEXEC));
         EXPECT_TRUE(copy_to_stream(in.get(), out).ok());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const Fd read_end(fds[0]);
    Fd write_end(fds[1]);
    // Only the write end becomes non-blocking; the reader's read() still waits for data and
    // returns 0 only at the end of file.
    ASSERT_EQ(::fcntl(write_end.get(), F_SETFL, ::fcntl(write_end.get(), F_GETFL) | O_NONBLOCK), 0);
    std::string received;
    // At most 4096 bytes per read means at least 256 reads with a pause after each, over 50 ms in
    // all, so the writer gets ahead and fills the pipe.
    std::thread reader([&] {
      char chunk[4096];
      for (ssize_t n; (n = ::read(read_end.get(), chunk, sizeof chunk)) > 0;) {
        received.append(chunk, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    {
      OutputBuffer buffer(write_end.get());
      std::ostream out(&buffer);
      c.write(out);
      std::ostringstream err;
      EXPECT_EQ(finish_output(out, err, kExitOk), kExitOk);
      EXPECT_EQ(err.str(), "");
      EXPECT_EQ(write_end.close(), 0);  // the reader's end of file
    }
    // The join ends only because write_end was closed above; otherwise read() would wait for ever.
    // Until it returns, `received` belongs to the reader thread.
    reader.join();
    EXPECT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes) << "the bytes received differ from those written";
  }
}

}  // namespace
}  // namespace velk
