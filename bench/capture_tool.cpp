// A tool that writes a lot to both output streams: MIB mebibytes to stdout
// and as many to stderr, in 64 KiB blocks taking turns, so a reader that
// drains one stream only would stall it.
//
// Usage: capture_tool MIB

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kBlock = 64 * 1024;

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: capture_tool MIB\n");
    return 2;
  }
  const long blocks = std::atol(argv[1]) * (1024 * 1024 / static_cast<long>(kBlock));
  static char out_block[kBlock], err_block[kBlock];
  std::memset(out_block, 'o', sizeof out_block);
  std::memset(err_block, 'e', sizeof err_block);
  for (long i = 0; i < blocks; ++i) {
    if (!write_all(1, out_block, kBlock) || !write_all(2, err_block, kBlock)) return 1;
  }
  return 0;
}
