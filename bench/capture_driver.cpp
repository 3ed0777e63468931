// Captures a tool's two output streams the way golden_live does, through
// golden::run of the suite's support library, and checks what came back.
//
// Usage: capture_driver TOOL MIB
// Runs `TOOL MIB`, expects exit code 0 and MIB mebibytes on each stream.
// Exit status 0 when it did, 1 otherwise.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/launch.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: capture_driver TOOL MIB\n");
    return 1;
  }
  const std::size_t expected = static_cast<std::size_t>(std::atol(argv[2])) * 1024 * 1024;
  try {
    const golden::RunResult result = golden::run(golden::LaunchCommand(argv[1]).arg(argv[2]));
    if (result.exit_code != 0 || result.stdout_bytes.size() != expected || result.stderr_bytes.size() != expected) {
      std::fprintf(stderr, "capture_driver: exit code %d, %zu bytes on stdout and %zu on stderr, expected 0, %zu, %zu\n",
                   result.exit_code, result.stdout_bytes.size(), result.stderr_bytes.size(), expected, expected);
      return 1;
    }
  } catch (const golden::LaunchError& error) {
    std::fprintf(stderr, "capture_driver: %s\n", error.what());
    return 1;
  }
  return 0;
}
