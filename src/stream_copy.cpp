#include "stream_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string_view>

#include "descriptor_io.h"

namespace velk {

namespace {

// The plain copy's buffer: memory stays this whatever the size copied.
constexpr std::size_t kCopyBufferBytes = 128 * 1024;
// What one copy_file_range call asks for; it copies less as it likes.
constexpr std::size_t kCopyRangeChunk = std::size_t{1} << 30;

// Errors of copy_file_range that belong to the writing side.
bool is_write_error(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

constexpr std::uintmax_t kWriteBehindBytes = 32 * 1024 * 1024;

// Starts the disk writes of each stretch copied so far, without waiting, so
// that the fsync at the end finds little left to do and the disk works while
// the copy goes on.
class WriteBehind {
 public:
  WriteBehind(int fd, Flush flush) : fd_(fd), on_(flush == Flush::write_behind) {}
  void copied(std::uintmax_t total) {
    if (!on_ || total - started_ < kWriteBehindBytes) return;
    // Only a hint: an error shows again, and is checked, at the fsync.
    ::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(total - started_),
                      SYNC_FILE_RANGE_WRITE);
    started_ = total;
  }

 private:
  int fd_;
  bool on_;
  std::uintmax_t started_ = 0;
};

}  // namespace

CopyResult copy_stream(int in, int out, Flush flush) {
  CopyResult result;
  WriteBehind write_behind(out, flush);
  const std::size_t range_chunk = flush == Flush::write_behind ? kWriteBehindBytes : kCopyRangeChunk;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, range_chunk, 0);
    // Files of /proc and /sys claim to be empty here; read() says for sure.
    if (n == 0 && result.bytes == 0) break;
    if (n == 0) return result;
    if (n > 0) {
      result.bytes += static_cast<std::uintmax_t>(n);
      write_behind.copied(result.bytes);
      continue;
    }
    if (errno == EINTR) continue;
    if (is_write_error(errno)) {
      result.failed = CopyResult::Failed::write;
      result.error_number = errno;
      return result;
    }
    // Anything else: the plain copy below either works or meets the same
    // error on the side that really has it.
    break;
  }
  const auto buffer = std::make_unique<char[]>(kCopyBufferBytes);
  for (;;) {
    const ssize_t n = read_some(in, buffer.get(), kCopyBufferBytes);
    if (n == 0) return result;
    if (n < 0) {
      result.failed = CopyResult::Failed::read;
      result.error_number = errno;
      return result;
    }
    if (const int error = write_all(out, std::string_view(buffer.get(), static_cast<std::size_t>(n))); error != 0) {
      result.failed = CopyResult::Failed::write;
      result.error_number = error;
      return result;
    }
    result.bytes += static_cast<std::uintmax_t>(n);
    write_behind.copied(result.bytes);
  }
}

}  // namespace velk
