/*
 * Opens a path without blocking, accepts it only when fstat shows a regular file within the
 * caller's cap, and reads its content into a string. The entry points that take a path pass
 * through open_at, and every read ends in read_opened. Type and size are taken from the open
 * descriptor, not from the path, so a path swapped after the open does not change what is read.
 * The size found is only a hint for the read, which enforces the cap again because the file may
 * grow meanwhile.
 */
#include "outside_input.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <new>

namespace velk {

namespace fs = std::filesystem;

namespace {

std::string_view file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  // open_at compares with this exact text to leave out the parenthesis, so the two must change
  // together.
  return "not a regular file";
}

// The path messages name a file by, built only when one is written.
fs::path shown_path(const fs::path& dir, const std::string& relative) {
  return dir.empty() ? fs::path(relative) : dir / relative;
}

OpenResult open_at(int dir_fd, const fs::path& dir, const std::string& relative, std::uintmax_t max_bytes, Links links) {
  OpenResult result;
  // The errno and its text arrive as arguments, taken before reset() can close the descriptor and
  // change errno. `result` is captured by reference, so without std::move the return would copy
  // it.
  const auto fail = [&](int error, std::string reason) {
    result.fd.reset();
    result.error_number = error;
    result.error = fmt::format("cannot read {}: {}", shown_path(dir, relative).string(), reason);
    return std::move(result);
  };
  // O_NOCTTY keeps a terminal opened by mistake from becoming the process's controlling terminal.
  // O_NOFOLLOW concerns the last component only; links in the directories above are still
  // followed.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (links == Links::refuse ? O_NOFOLLOW : 0);
  result.fd = Fd(::openat(dir_fd, relative.c_str(), flags));
  if (!result.fd.valid()) {
    // Under Links::follow, ELOOP means the system gave up on a chain of links, so it keeps the
    // system's wording.
    if (errno == ELOOP && links == Links::refuse) return fail(ELOOP, "a symbolic link, which is not followed here");
    return fail(errno, std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(result.fd.get(), &info) != 0) return fail(errno, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) {
    const std::string_view kind = file_kind(info.st_mode);
    return fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL,
                kind == "not a regular file" ? std::string(kind) : fmt::format("not a regular file ({})", kind));
  }
  result.size = static_cast<std::uintmax_t>(info.st_size);
  // The cap is inclusive: with 16, a file of 16 bytes passes and one of 17 is refused.
  if (result.size > max_bytes) return fail(EFBIG, fmt::format("larger than {} bytes", max_bytes));
  return result;
}

// `file` is a callable that yields the path, called only when a message is written, so a
// successful read builds none.
template <typename ShownPath>
ReadResult read_opened(int fd, const ShownPath& file, std::uintmax_t max_bytes, std::uintmax_t expected_size) {
  ReadResult result;
  const auto fail = [&](int error) {
    // Partial content is dropped, so a failed read hands back no bytes.
    result.bytes = std::string();
    result.error_number = error;
    result.error = error == EFBIG ? fmt::format("cannot read {}: larger than {} bytes", file().string(), max_bytes)
                 : error == ENOMEM ? fmt::format("cannot read {}: not enough memory to hold it", file().string())
                                   : io_error("read", file(), error);
    return std::move(result);
  };
  // Taking the smaller value keeps the first buffer within max_bytes + 1, however large
  // expected_size is.
  try {
    // One byte more than expected, so that the end is seen without growing.
    result.bytes.resize(static_cast<std::size_t>(std::min(expected_size, max_bytes)) + 1);
  } catch (const std::bad_alloc&) {
    return fail(ENOMEM);
  }
  std::size_t filled = 0;
  for (;;) {
    // A full buffer means more may follow. It can grow to max_bytes + 1 and no further, and
    // filling that last byte proves the file too long: expecting 10 bytes under a cap of 100, the
    // sizes run 11, 22, 44, 88, 101, and 101 bytes read is EFBIG.
    if (filled == result.bytes.size()) {
      if (filled > max_bytes) return fail(EFBIG);
      try {
        result.bytes.resize(std::min<std::uintmax_t>(filled * 2, max_bytes + 1));  // it grew while read
      } catch (const std::bad_alloc&) {
        return fail(ENOMEM);
      }
    }
    const std::size_t wanted = result.bytes.size() - filled;
    const ssize_t n = read_some(fd, result.bytes.data() + filled, wanted);
    if (n < 0) return fail(errno);
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    // A read that came short of what was asked, having brought the size
    // fstat gave, met the end: no read more to be told so, as the file
    // was that long when looked at. A file that grew fills the byte more.
    if (static_cast<std::size_t>(n) < wanted && filled == expected_size) break;
  }
  if (filled > max_bytes) return fail(EFBIG);
  // Cuts off the part of the buffer that no read filled.
  result.bytes.resize(filled);
  return result;
}

ReadResult read_at(int dir_fd, const fs::path& dir, const std::string& relative, std::uintmax_t max_bytes, Links links) {
  OpenResult opened = open_at(dir_fd, dir, relative, max_bytes, links);
  if (!opened.ok()) {
    ReadResult result;
    result.error = std::move(opened.error);
    result.error_number = opened.error_number;
    return result;
  }
  // `opened` stays in scope until the read returns, which keeps its descriptor usable throughout.
  return read_opened(opened.fd.get(), [&] { return shown_path(dir, relative); }, max_bytes, opened.size);
}

}  // namespace

OpenResult open_regular_file(const fs::path& file, std::uintmax_t max_bytes, Links links) {
  // AT_FDCWD makes openat resolve a relative path against the working directory, as open would.
  return open_at(AT_FDCWD, {}, file.string(), max_bytes, links);
}

ReadResult read_regular_file(const fs::path& file, std::uintmax_t max_bytes, Links links) {
  return read_at(AT_FDCWD, {}, file.string(), max_bytes, links);
}

// `dir_fd` alone decides which file is opened; `dir` serves the messages, so a mismatch between
// them would only misname the file.
ReadResult read_regular_file_at(int dir_fd, const fs::path& dir, const std::string& relative, std::uintmax_t max_bytes,
                                Links links) {
  return read_at(dir_fd, dir, relative, max_bytes, links);
}

// Makes no check of the file's type and leaves the descriptor open for the caller.
ReadResult read_opened_file(int fd, const fs::path& file, std::uintmax_t max_bytes, std::uintmax_t expected_size) {
  return read_opened(fd, [&]() -> const fs::path& { return file; }, max_bytes, expected_size);
}

}  // namespace velk
