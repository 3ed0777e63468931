// The built velk as a process: what only a real process shows (signals).

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

// Whether `pid` sleeps in sigtimedwait, read from /proc: a signal sent from
// then on must end the wait, not kill the process.
bool waits_for_signal(pid_t pid) {
  std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
  std::string where;
  std::getline(wchan, where);
  return where.find("sigtimedwait") != std::string::npos;
}

// Starts `velk live pulse-wait 60`, sends `signal` once the wait has begun,
// and returns the exit status.
int pulse_wait_interrupted_by(int signal) {
  const char* argv[] = {VELK_BINARY, "live", "pulse-wait", "60", nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, VELK_BINARY, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1000;
  // Bounded so a tool that never blocks the signals fails instead of hanging.
  for (int i = 0; i < 1000 && !waits_for_signal(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(pid, signal);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(PulseWait, SigintEndsTheWaitWith130) { EXPECT_EQ(pulse_wait_interrupted_by(SIGINT), 130); }

TEST(PulseWait, SigtermEndsTheWaitWith143) { EXPECT_EQ(pulse_wait_interrupted_by(SIGTERM), 143); }

// Stopped and continued (Ctrl-Z, then fg), pulse-wait goes back to waiting:
// Linux ends a sigtimedwait with EINTR on SIGCONT, which is no reason to
// stop. SIGTERM then still ends it with 143.
TEST(PulseWait, KeepsWaitingAfterStopAndContinue) {
  const char* argv[] = {VELK_BINARY, "live", "pulse-wait", "60", nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, VELK_BINARY, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  bool reaped = false;
  const auto ended = [&] {
    if (!reaped) reaped = waitpid(pid, &status, WNOHANG) == pid;
    return reaped;
  };
  // A failed assertion must not leave a minute-long wait behind.
  struct Reaper {
    const pid_t& pid;
    const bool& reaped;
    ~Reaper() {
      if (reaped) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{pid, reaped};
  // Every wait is bounded, so a tool that never waits fails instead of hanging.
  const auto wait_until = [](auto condition) {
    for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
  };
  ASSERT_TRUE(wait_until([&] { return waits_for_signal(pid); })) << "pulse-wait never started waiting";

  kill(pid, SIGSTOP);
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
  kill(pid, SIGCONT);
  ASSERT_TRUE(wait_until([&] { return ended() || waits_for_signal(pid); }))
      << "pulse-wait neither waited again nor ended after SIGCONT";
  ASSERT_FALSE(reaped) << "pulse-wait ended on SIGCONT: "
                       << (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                             : "signal " + std::to_string(WTERMSIG(status)));

  kill(pid, SIGTERM);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  reaped = true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << "status " << status;
}

}  // namespace
