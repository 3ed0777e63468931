/*
 * Runs copy_stream between real descriptors and checks the bytes that arrive and, on failure, the
 * side and errno in the CopyResult. The sources and targets are picked to reach its different
 * paths: regular files can be copied in kernel space, while a pipe, a /proc file or a device leads
 * to the read and write loop. A helper feeds the pipe from a second thread while the copy runs.
 */
#include "stream_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "descriptor_io.h"
#include "file_test_steps.h"
#include "foundation/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using file_test::read_text;
using file_test::write_text;

// The writer needs its own thread because `bytes` may exceed what a pipe holds. Returns empty once
// the copy has run, with its outcome in `*result`; a text means there was no pipe and `*result` is
// untouched.
std::string pipe_bytes(const std::string& bytes, const std::function<CopyResult(int)>& copy_from, CopyResult* result) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  Fd read_end(fds[0]);
  // The thread owns the write end, and closing it gives the copy its end of file. Capturing
  // `bytes` by reference holds because the join comes before the return.
  std::thread writer([fd = fds[1], &bytes] {
    // A failed write shows as fewer bytes copied, which the tests compare.
    (void)write_all(fd, bytes);
    ::close(fd);
  });
  *result = copy_from(read_end.get());
  writer.join();
  return {};
}

TEST(CopyStream, CopiesAFileToAFileExactly) {
  const foundation::TempDir dir;
  // The 17 bytes past 3 MiB leave a partial last piece for a 128 KiB buffer.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  write_text(dir.path() / "in", bytes);
  const Fd in(::open((dir.path() / "in").c_str(), O_RDONLY | O_CLOEXEC));
  const Fd out(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const CopyResult result = copy_stream(in.get(), out.get());
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.bytes, bytes.size());
  EXPECT_EQ(read_text(dir.path() / "out"), bytes);
}

TEST(CopyStream, CopiesANonBlockingPipeToTheEndNotToItsFirstPause) {
  const foundation::TempDir dir;
  const std::string bytes = std::string(1 << 20, 'x') + std::string(1, '\0') + "end";
  const Fd out(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  CopyResult result;
  ASSERT_EQ(pipe_bytes(bytes,
                       [&](int in) {
                         ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
                         // An empty pipe now makes read() fail with EAGAIN; a copy that took this
                         // for the end would miss the "end" after the zero byte.
                         return copy_stream(in, out.get());
                       },
                       &result),
            "");
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(read_text(dir.path() / "out"), bytes);
}

// Past the stretch after which writing behind starts, the bytes stay exact.
TEST(CopyStream, WritingBehindKeepsTheBytesExact) {
  const foundation::TempDir dir;
  // 33 MiB and 5 bytes pass the 32 MiB threshold once, leaving a tail too short to start another
  // stretch.
  std::string bytes(33 * 1024 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(i / 4096);
  write_text(dir.path() / "in", bytes);
  const Fd in(::open((dir.path() / "in").c_str(), O_RDONLY | O_CLOEXEC));
  const Fd out(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const CopyResult result = copy_stream(in.get(), out.get(), Flush::write_behind);
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(read_text(dir.path() / "out") == bytes);
}

// Such files report a size of 0 and copy nothing in kernel space.
TEST(CopyStream, CopiesAFileOfProcThatClaimsToBeEmpty) {
  const foundation::TempDir dir;
  const Fd in(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  const Fd out(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const CopyResult result = copy_stream(in.get(), out.get());
  EXPECT_TRUE(result.ok());
  // Without this, a copy of nothing would also satisfy the size comparison below.
  EXPECT_GT(result.bytes, 0u);
  EXPECT_EQ(read_text(dir.path() / "out").size(), result.bytes);
}

TEST(CopyStream, AFullDiskIsAWriteFailure) {
  const foundation::TempDir dir;
  write_text(dir.path() / "in", std::string(1 << 20, 'x'));
  const Fd in(::open((dir.path() / "in").c_str(), O_RDONLY | O_CLOEXEC));
  // A device is no regular file, so copy_file_range refuses it and the ENOSPC comes from the plain
  // copy's write.
  const Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  const CopyResult result = copy_stream(in.get(), full.get());
  EXPECT_EQ(result.failed, CopyResult::Failed::write);
  EXPECT_EQ(result.error_number, ENOSPC);
}

TEST(CopyStream, ADirectoryIsAReadFailure) {
  const foundation::TempDir dir;
  // open() accepts a directory for reading; the error appears only when its bytes are asked for.
  const Fd in(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC));
  const Fd out(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const CopyResult result = copy_stream(in.get(), out.get());
  EXPECT_EQ(result.failed, CopyResult::Failed::read);
  EXPECT_EQ(result.error_number, EISDIR);
}

}  // namespace
}  // namespace velk
