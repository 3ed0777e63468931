/*
 * Checks against real child processes that ended_unreaped, process_alive and process_gone agree on
 * a zombie, a running process and a pid nobody has. Child spawns the process and its destructor
 * kills and reaps it. The zombie test first waits in becomes_zombie, which must leave the child
 * unreaped, or the state under test would be gone.
 */
#include "process_liveness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "presence.h"
#include "presence_prune.h"

extern char** environ;

namespace velk {
namespace {

// A child of this test, killed and reaped at the end whatever happened.
class Child {
 public:
  // A null `argument` simply ends argv one place early. When the spawn fails the pid stays -1,
  // which the tests assert against and the destructor skips.
  explicit Child(const char* program, const char* argument = nullptr) {
    char* const argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
    if (::posix_spawn(&pid_, program, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would kill and wait for the same pid a second time, after the first had reaped it and
  // freed the number for reuse.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Waits, within a generous guard, until the child has ended unreaped.
bool becomes_zombie(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // Zeroed because waitid with WNOHANG also returns 0 when no child has ended yet; comparing
    // si_pid tells the two apart.
    siginfo_t info{};
    // WNOWAIT: looks without reaping, so the child stays a zombie.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(ProcessLiveness, AZombieIsNeitherLiveNorWaitedForAsLiving) {
  const Child child("/bin/true");
  ASSERT_GT(child.pid(), 0);
  ASSERT_TRUE(becomes_zombie(child.pid()));
  ASSERT_EQ(::kill(child.pid(), 0), 0) << "kill() alone takes a zombie for living";
  EXPECT_EQ(ended_unreaped(child.pid()), std::optional<bool>(true));
  EXPECT_FALSE(process_alive(child.pid()));
  EXPECT_TRUE(process_gone(child.pid()));
}

TEST(ProcessLiveness, ARunningProcessIsLive) {
  const Child child("/bin/sleep", "60");
  ASSERT_GT(child.pid(), 0);
  EXPECT_EQ(ended_unreaped(child.pid()), std::optional<bool>(false));
  EXPECT_TRUE(process_alive(child.pid()));
  EXPECT_FALSE(process_gone(child.pid()));
  EXPECT_TRUE(process_alive(::getpid()));
}

TEST(ProcessLiveness, WhereProcCannotTellKillDecides) {
  constexpr std::int64_t kNoSuchPid = 2'147'480'000;  // above any pid_max
  // The pid is below 2147483647, the most a 32-bit pid_t holds, so process_gone gets past its
  // range check and the answer comes from kill() failing with ESRCH.
  EXPECT_EQ(ended_unreaped(kNoSuchPid), std::nullopt);
  EXPECT_FALSE(process_alive(kNoSuchPid));
  EXPECT_TRUE(process_gone(kNoSuchPid));
}

}  // namespace
}  // namespace velk
