// The floor for running a list of programs: starts each one after the other
// with posix_spawn, stdin a pipe closed at once, both output pipes drained
// to nowhere, and waits for it. No threads, no bookkeeping beyond the exit
// code, so whatever a real runner costs on top of this is its own overhead.
//
// Usage: launcher PLAN [REPEAT [TIMES]]
//
// PLAN holds one record per program, lines of "<key> <value>":
//   prog /path/to/program    required; also argv[0]
//   arg VALUE                argv[1], argv[2], ... in order
//   env NAME=VALUE           added to, or replacing, the inherited environment
//   cwd DIR                  the working directory
//   expect N                 the exit code the program must return
//   run                      ends the record
// The whole plan runs REPEAT times (default 1). With TIMES, that file gets
// one line per launch, "<record index> <nanoseconds from before the start
// to after the reaping>", so programs taking turns in one plan can be
// compared run by run. Exit status 0 when every
// program started and returned what it was expected to, 1 otherwise, 2 for a
// bad command line or plan.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Program {
  std::string path;
  std::vector<std::string> args;
  std::vector<std::string> env;  // the finished environment, NAME=VALUE
  std::string cwd;
  std::optional<int> expect;
  // Pointers into the strings above, built once so that each launch pays
  // only for posix_spawn itself.
  std::vector<char*> argv, envp;
};

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

void apply_override(std::vector<std::string>& env, const std::string& entry) {
  const std::string name = entry.substr(0, entry.find('=') + 1);
  for (auto& existing : env) {
    if (existing.compare(0, name.size(), name) == 0) {
      existing = entry;
      return;
    }
  }
  env.push_back(entry);
}

bool read_plan(const char* file, std::vector<Program>& plan) {
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "launcher: cannot read %s\n", file);
    return false;
  }
  std::vector<std::string> inherited;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) inherited.emplace_back(*e);

  Program current;
  current.env = inherited;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "prog") {
      current.path = value;
    } else if (key == "arg") {
      current.args.push_back(value);
    } else if (key == "env") {
      apply_override(current.env, value);
    } else if (key == "cwd") {
      current.cwd = value;
    } else if (key == "expect") {
      current.expect = std::atoi(value.c_str());
    } else if (key == "run") {
      if (current.path.empty()) {
        std::fprintf(stderr, "launcher: a record without prog\n");
        return false;
      }
      current.args.insert(current.args.begin(), current.path);
      plan.push_back(std::move(current));
      current = Program{};
      current.env = inherited;
    } else {
      std::fprintf(stderr, "launcher: unknown plan line: %s\n", line.c_str());
      return false;
    }
  }
  // Pointers only once the vector no longer moves its elements.
  for (auto& p : plan) {
    p.argv = pointers(p.args);
    p.envp = pointers(p.env);
  }
  return !plan.empty();
}

// Reads both pipes until both reach end of file, throwing the bytes away.
void drain(int out_fd, int err_fd) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  static char buffer[65536];
  int open_streams = 2;
  while (open_streams > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (auto& fd : fds) {
      if (fd.fd < 0 || fd.revents == 0) continue;
      const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR)) {
        fd.fd = -1;
        --open_streams;
      }
    }
  }
}

// Runs one program; returns its exit code, -1 for a signal, -2 when it could not start.
int launch(Program& p) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    std::perror("launcher: pipe2");
    return -2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!p.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, p.cwd.c_str());

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, p.path.c_str(), &actions, nullptr, p.argv.data(), p.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(in[1]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    std::fprintf(stderr, "launcher: cannot start %s: %s\n", p.path.c_str(), std::strerror(rc));
    ::close(out[0]);
    ::close(err[0]);
    return -2;
  }
  drain(out[0], err[0]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("launcher: waitpid");
      return -2;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long long now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: launcher PLAN [REPEAT [TIMES]]\n");
    return 2;
  }
  std::vector<Program> plan;
  if (!read_plan(argv[1], plan)) return 2;
  const int repeat = argc >= 3 ? std::atoi(argv[2]) : 1;
  // Kept in memory while running so that writing them costs nothing between launches.
  std::vector<long long> times;
  if (argc == 4) times.reserve(static_cast<std::size_t>(repeat) * plan.size());

  bool ok = true;
  for (int r = 0; r < repeat; ++r) {
    for (auto& p : plan) {
      const long long start = argc == 4 ? now_ns() : 0;
      const int code = launch(p);
      if (argc == 4) times.push_back(now_ns() - start);
      if (code == -2 || (p.expect && code != *p.expect)) {
        std::string line = p.path;
        for (std::size_t i = 1; i < p.args.size(); ++i) line += " " + p.args[i];
        std::fprintf(stderr, "launcher: %s exited %d, expected %d\n", line.c_str(), code, p.expect.value_or(0));
        ok = false;
      }
    }
  }
  if (argc == 4) {
    FILE* out = std::fopen(argv[3], "w");
    if (out == nullptr) {
      std::perror("launcher: cannot write the times");
      return 1;
    }
    for (std::size_t i = 0; i < times.size(); ++i) std::fprintf(out, "%zu %lld\n", i % plan.size(), times[i]);
    if (std::fclose(out) != 0) return 1;
  }
  return ok ? 0 : 1;
}
