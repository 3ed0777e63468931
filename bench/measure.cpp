// Runs one program and reports its wall time and peak resident memory.
//
// Usage: measure RESULT OUT PROGRAM [ARGS...]
//
// PROGRAM (looked up in PATH) starts with stdout sent to the file OUT and
// stdin and stderr inherited. When it has ended, RESULT receives one line:
// "<wall nanoseconds> <max RSS in KiB> <user+system nanoseconds> <exit code>",
// exit code -1 for a signal. Exit status 0 when the program ran, whatever
// its exit code; 1 when it could not be started or waited for.
//
// The time is taken here rather than by the caller so that the caller's own
// start-up does not count. The memory comes from wait4 of a process started
// by this small one: Linux carries the peak RSS of the starting process
// over into its child at exec, so a large caller (an interpreter) would
// inflate the figure.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

extern char** environ;

namespace {

long long now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

long long ns(const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_usec * 1000LL; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: measure RESULT OUT PROGRAM [ARGS...]\n");
    return 1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);

  const long long start = now_ns();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[3], &actions, nullptr, argv + 3, environ);
  if (rc != 0) {
    std::fprintf(stderr, "measure: cannot start %s: %s\n", argv[3], std::strerror(rc));
    return 1;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("measure: wait4");
      return 1;
    }
  }
  const long long wall = now_ns() - start;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

  FILE* result = std::fopen(argv[1], "w");
  if (result == nullptr) {
    std::perror("measure: cannot write the result");
    return 1;
  }
  std::fprintf(result, "%lld %ld %lld %d\n", wall, usage.ru_maxrss, ns(usage.ru_utime) + ns(usage.ru_stime), code);
  return std::fclose(result) == 0 ? 0 : 1;
}
