// The toolkit itself: what the launcher collects, how it stops a child that
// outlives its limit or its test, and how it and the world report what
// went wrong.

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "velk_process.h"

namespace velk_test {
namespace {

using namespace std::chrono_literals;

Child velk(std::vector<std::string> args) {
  Child child;
  child.args = std::move(args);
  return child;
}

TEST(Launcher, CollectsStdoutAndStderrApart) {
  const Outcome version = run_velk(velk({"--version"}));
  EXPECT_EQ(version.exit_code, 0) << describe(version);
  EXPECT_TRUE(version.out.starts_with("velk ")) << version.out;
  EXPECT_EQ(version.err, "");
  const Outcome usage = run_velk(velk({"live", "foobar"}));
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(first_line(usage.err), "error: unrecognized subcommand 'foobar'");
}

TEST(Launcher, AChildPastItsLimitIsKilledAndSaysSo) {
  Child wait = velk({"live", "pulse-wait", "60"});
  wait.limit = 200ms;
  const Outcome o = run_velk(wait);
  EXPECT_TRUE(o.timed_out);
  EXPECT_EQ(o.signal, SIGKILL);
  EXPECT_EQ(o.exit_code, -1);
  EXPECT_EQ(describe(o), "exit -1, signal 9 (timed out), stderr:\n");
}

// A test that fails before waiting leaves no child behind.
TEST(Launcher, AChildNotWaitedForIsKilledAndReaped) {
  pid_t pid = -1;
  {
    Running running = start_velk(velk({"live", "pulse-wait", "60"}));
    pid = running.pid();
    EXPECT_FALSE(running.ended());
  }
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "the child was not reaped";
}

TEST(Launcher, EndedSeesTheEndWithoutReaping) {
  Running running = start_velk(velk({"live", "pulse-wait", "60"}));
  ::kill(running.pid(), SIGKILL);
  for (int i = 0; i < 1000 && !running.ended(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(running.ended());
  const Outcome o = running.wait(10s);  // the end, still there to reap
  EXPECT_EQ(o.signal, SIGKILL) << describe(o);
  EXPECT_FALSE(o.timed_out);
}

TEST(Launcher, AStartThatFailsIsAnErrorNamingTheCall) {
  Child nowhere = velk({"--version"});
  nowhere.cwd = "/nonexistent/directory";
  try {
    start_velk(nowhere);
    ADD_FAILURE() << "a child started in a missing directory";
  } catch (const foundation::posix::SpawnError& error) {
    EXPECT_EQ(error.code(), ENOENT) << error.what();
  }
}

// Reaped behind the launcher's back, a child cannot be waited for: an
// error, not an exit status of 0.
TEST(Launcher, AChildReapedElsewhereIsAnError) {
  Running running = start_velk(velk({"--version"}));
  ASSERT_EQ(::waitpid(running.pid(), nullptr, 0), running.pid());
  try {
    running.wait(10s);
    ADD_FAILURE() << "waited for a child that was already reaped";
  } catch (const foundation::posix::Error& error) {
    EXPECT_EQ(error.call(), "wait4");
    EXPECT_EQ(error.code(), ECHILD);
  }
}

// A file the world cannot write stops the test that wanted it, by name.
TEST(World, AWriteThatFailsThrowsNamingTheFile) {
  try {
    write_bytes("/dev/full", "bytes");
    ADD_FAILURE() << "a write to /dev/full succeeded";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "cannot write /dev/full");
  }
}

// What the kill loops count a round by: a file this process holds open for
// writing, with no name yet or under a temp name, in the watched directory,
// and nothing else.
TEST(KillRounds, AWriteInProgressIsANewFileOpenForWritingInItsDirectory) {
  const World world;
  const fs::path dir = world.repo() / ".claude";
  fs::create_directories(dir);
  const auto holds = [](const WriteInProgress& writing) { return holds_write_open(::getpid(), writing); };
  EXPECT_FALSE(holds(new_file_in(dir)));

  const fs::path temp_name = dir / ".target.tmp.0123456789abcdef";
  write_bytes(temp_name, "x");
  const int read_only = ::open(temp_name.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  EXPECT_FALSE(holds(new_file_in(dir))) << "open for reading only";
  ::close(read_only);

  const int unnamed = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(unnamed, 0) << std::strerror(errno);
  EXPECT_TRUE(holds(new_file_in(dir)));
  EXPECT_FALSE(holds(new_file_in(world.repo()))) << "another directory";
  EXPECT_FALSE(holds(new_file_in(dir, 10))) << "smaller than asked";
  ASSERT_EQ(::write(unnamed, "0123456789", 10), 10);
  EXPECT_TRUE(holds(new_file_in(dir, 10)));
  // Linked in, it is written; the kernel still shows it by its nameless path.
  const std::string own_link = "/proc/self/fd/" + std::to_string(unnamed);
  ASSERT_EQ(::linkat(AT_FDCWD, own_link.c_str(), AT_FDCWD, (dir / "LIVE_AGENT_IDS.json").c_str(), AT_SYMLINK_FOLLOW), 0)
      << std::strerror(errno);
  EXPECT_FALSE(holds(new_file_in(dir))) << "linked in";
  ::close(unnamed);
  fs::remove(dir / "LIVE_AGENT_IDS.json");
  EXPECT_FALSE(holds(new_file_in(dir))) << "closed";

  const int named = ::open(temp_name.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(named, 0);
  EXPECT_TRUE(holds(new_file_in(dir)));
  EXPECT_FALSE(holds(file_in_a_new_directory_in(dir)));
  ::close(named);
  const int final_name = ::open((dir / "LIVE_AGENT_IDS.json").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(final_name, 0);
  EXPECT_FALSE(holds(new_file_in(dir))) << "a file under its final name is written";
  ::close(final_name);

  const fs::path building = dir / ".child.tmp.0123456789abcdef";
  fs::create_directories(building);
  const int inside = ::open((building / "live_context.md").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(inside, 0);
  EXPECT_TRUE(holds(file_in_a_new_directory_in(dir)));
  EXPECT_FALSE(holds(new_file_in(dir)));
  ::close(inside);
}

// The memory tests count from the lowest limit velk starts under: there
// it starts, a little under it not.
TEST(World, TheLowestStartingLimitIsWhereVelkStarts) {
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than any limit leaves";
  const std::size_t lowest = lowest_starting_limit_kib();
  Child version = velk({"--version"});
  version.address_space_kib = lowest;
  EXPECT_EQ(run_velk(version).exit_code, 0);
  version.address_space_kib = lowest - 512;
  EXPECT_NE(run_velk(version).exit_code, 0) << "under " << version.address_space_kib << " KiB";
  RecordProperty("lowest_starting_limit_kib", static_cast<int>(lowest));
}

}  // namespace
}  // namespace velk_test
