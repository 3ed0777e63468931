// The built velk as a process: what only a real process shows (signals).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "velk_process.h"

namespace velk_test {
namespace {

Child pulse_wait() {
  Child child;
  child.args = {"live", "pulse-wait", "60"};
  return child;
}

// Whether `pid` sleeps in sigtimedwait, read from /proc: a signal sent from
// then on must end the wait, not kill the process.
bool waits_for_signal(pid_t pid) {
  std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
  std::string where;
  std::getline(wchan, where);
  return where.find("sigtimedwait") != std::string::npos;
}

// Every wait is bounded, so a tool that never waits fails instead of hanging.
template <class Condition>
bool wait_until(Condition condition) {
  for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

// Starts `velk live pulse-wait 60`, sends `signal` once the wait has begun,
// and returns how it ended.
Outcome pulse_wait_interrupted_by(int signal) {
  Running velk = start_velk(pulse_wait());
  // Bounded so a tool that never blocks the signals fails instead of hanging.
  wait_until([&] { return waits_for_signal(velk.pid()); });
  ::kill(velk.pid(), signal);
  return velk.wait(std::chrono::seconds(20));
}

TEST(PulseWait, SigintEndsTheWaitWith130) {
  const Outcome o = pulse_wait_interrupted_by(SIGINT);
  EXPECT_EQ(o.exit_code, 130) << describe(o);
}

TEST(PulseWait, SigtermEndsTheWaitWith143) {
  const Outcome o = pulse_wait_interrupted_by(SIGTERM);
  EXPECT_EQ(o.exit_code, 143) << describe(o);
}

// Stopped and continued (Ctrl-Z, then fg), pulse-wait goes back to waiting:
// Linux ends a sigtimedwait with EINTR on SIGCONT, which is no reason to
// stop. SIGTERM then still ends it with 143.
TEST(PulseWait, KeepsWaitingAfterStopAndContinue) {
  // Dropped by a failed assertion, it is killed: no minute-long wait is left behind.
  Running velk = start_velk(pulse_wait());
  ASSERT_TRUE(wait_until([&] { return waits_for_signal(velk.pid()); })) << "pulse-wait never started waiting";

  ::kill(velk.pid(), SIGSTOP);
  int status = 0;
  ASSERT_EQ(::waitpid(velk.pid(), &status, WUNTRACED), velk.pid());
  ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
  ::kill(velk.pid(), SIGCONT);
  ASSERT_TRUE(wait_until([&] { return velk.ended() || waits_for_signal(velk.pid()); }))
      << "pulse-wait neither waited again nor ended after SIGCONT";
  if (velk.ended()) FAIL() << "pulse-wait ended on SIGCONT: " << describe(velk.wait(std::chrono::seconds(1)));

  ::kill(velk.pid(), SIGTERM);
  const Outcome o = velk.wait(std::chrono::seconds(20));
  EXPECT_EQ(o.exit_code, 143) << describe(o);
}

}  // namespace
}  // namespace velk_test
