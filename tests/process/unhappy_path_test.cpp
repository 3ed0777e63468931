// The built velk on its unhappy paths: standard input that fails, standard
// output that cannot be written, directories that cannot be read. Each
// failure ends with exit 1, its code and the system's reason, and changes
// nothing; none is reported as success.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "velk_process.h"

namespace velk_test {
namespace {

// A user's world: a tool home with one saved context (`keep`), one presence
// record of a running agent, and a repository whose registry lists two
// agents; another user may pass through its directory.
World users_world() {
  World world;
  // Mode 0711 lets a velk started as another user reach known paths below this directory without
  // listing it. Without the search bits that user could be denied here, before reaching the
  // directory a case has spoiled.
  fs::permissions(world.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // `keep` has a saved context but is not in the registry below, and `alpha` and `beta` are listed
  // without a saved context, so commands meet both kinds.
  world.save("keep", "old context\n");
  world.add_running_agent("runner");
  world.write_registry(
      R"({"version":2,"ids":[{"id":"alpha","last_active":"2026-01-02T00:00:00Z"},{"id":"beta"}],"last_used":"alpha"})");
  return world;
}

// ---- standard input

struct StdinCase {
  // Becomes the last part of the test's name, so it must be unique among the cases and hold only
  // letters, digits and underscores.
  const char* name;
  Stream in;
  // The text expected between "cannot read standard input: " and the semicolon, compared exactly.
  std::string reason;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failure would print the parameter as raw bytes.
void PrintTo(const StdinCase& c, std::ostream* out) { *out << c.name; }

class StdinError : public testing::TestWithParam<StdinCase> {};

TEST_P(StdinError, EndsWithReadFailedAndLeavesTheOldContext) {
  const World world = users_world();
  Child save = world.velk({"live", "context-save", "keep", "-"});
  // Replaces the standard input that `world.velk` set up, so it has to come before `run`.
  save.in = GetParam().in;
  const Outcome o = world.run(save);
  EXPECT_EQ(o.exit_code, 1) << describe(o);
  EXPECT_EQ(o.err, "READ_FAILED:keep\nvelk: cannot read standard input: " + GetParam().reason +
                       "; the saved context of keep is left as it was\n");
  EXPECT_EQ(read_all(world.context_file("keep")), "old context\n");
  // One entry means the context alone: a temporary file or a new record left behind by the failed
  // save would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(world.context_file("keep").parent_path()), fs::directory_iterator()), 1);
}

// Both cases start normally and fail at the first read: "/" can be opened for reading but read()
// gives EISDIR, and with descriptor 0 closed read() gives EBADF.
INSTANTIATE_TEST_SUITE_P(Cases, StdinError,
                         testing::Values(StdinCase{"directory", Stream::file("/"), "Is a directory"},
                                         StdinCase{"closed", Stream::closed(), "Bad file descriptor (it is closed)"}),
                         [](const testing::TestParamInfo<StdinCase>& info) { return info.param.name; });

// The controlling side of a terminal whose terminal side is closed: every
// read fails with EIO.
TEST(Stdin, AnIoErrorEndsWithReadFailedAndLeavesTheOldContext) {
  const World world = users_world();
  // O_NOCTTY keeps the pair from becoming the controlling terminal of the test process.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  // grantpt and unlockpt must both come before the other side is opened: a terminal side that is
  // still locked cannot be opened.
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  // The terminal side is opened just to be closed again: Linux reports the hang-up as EIO on the
  // controlling side once the last descriptor of the terminal side is gone.
  const int other_side = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other_side, 0);
  ::close(other_side);
  Child save = world.velk({"live", "context-save", "keep", "-"});
  // The test keeps its own descriptor open until `run` returns, so the controlling side exists for
  // as long as velk reads from it.
  save.in = Stream::descriptor(terminal);
  const Outcome o = world.run(save);
  ::close(terminal);
  EXPECT_EQ(o.exit_code, 1) << describe(o);
  EXPECT_EQ(o.err, "READ_FAILED:keep\nvelk: cannot read standard input: Input/output error; the saved context of keep "
                   "is left as it was\n");
  EXPECT_EQ(read_all(world.context_file("keep")), "old context\n");
}

// A non-blocking pipe that is empty for a while is waited for, not taken for the end.
TEST(Stdin, ANonBlockingPipeIsWaitedFor) {
  const World world = users_world();
  int fds[2];
  // O_CLOEXEC keeps the write end out of velk. If velk inherited it, closing the test's copy would
  // not end the input and velk would wait for itself.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // O_NONBLOCK belongs to the open file description, which the child's standard input shares, so
  // setting it here makes velk's own reads return EAGAIN while the pipe is empty.
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);
  Child save = world.velk({"live", "context-save", "keep", "-"});
  save.in = Stream::descriptor(fds[0]);
  Running velk = start_velk(save);
  ::close(fds[0]);
  // Gives velk time to start and meet the empty pipe before any byte is there. Had it taken EAGAIN
  // for the end or for an error, the checks below would see a wrong context or a failed exit.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The length is given because the string holds a NUL: 7 + 1 + 4 + 1 = 13 bytes. Built from the
  // literal alone, it would stop after "arrived".
  const std::string later("arrived\0late\n", 13);
  ASSERT_EQ(::write(fds[1], later.data(), later.size()), static_cast<ssize_t>(later.size()));
  ::close(fds[1]);
  // The wait has to follow the close of the write end, which is what tells velk that the input is
  // complete.
  const Outcome o = velk.wait(std::chrono::seconds(20));
  EXPECT_EQ(o.exit_code, 0) << describe(o);
  EXPECT_EQ(read_all(world.context_file("keep")), later);
}

// Bytes round-trip exactly through save and download, NUL bytes included,
// and the context is private to its user.
TEST(Stdin, ContextRoundTripsByteForByteAndStaysPrivate) {
  const World world = users_world();
  // 3,145,733 bytes: far more than a pipe holds at once, and five past a round size, so the last
  // chunk is a short one whatever power of two the copying uses.
  std::string bytes(3 * 1024 * 1024 + 5, '\0');
  // Gives 0, 16, 32, 49 for i = 0 to 3 and 131 for i = 8, so the data has NUL bytes and bytes
  // above 127, which text handling would damage.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 3);
  write_bytes(world.path() / "input", bytes);
  Child save = world.velk({"live", "context-save", "big", "-"});
  save.in = Stream::file((world.path() / "input").string());
  const Outcome saved = world.run(save);
  ASSERT_EQ(saved.exit_code, 0) << describe(saved);
  EXPECT_EQ(saved.err, "velk: saved the context of big (" + std::to_string(bytes.size()) + " bytes)\n");
  // The mask drops the special bits and leaves the nine permission bits, which must be exactly
  // 0600.
  EXPECT_EQ(fs::status(world.context_file("big")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const Outcome down = world.run(world.velk({"live", "psyche-download", "big"}));
  EXPECT_EQ(down.exit_code, 0) << describe(down);
  // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes, not megabytes of binary
  // data.
  EXPECT_TRUE(down.out == bytes) << "downloaded " << down.out.size() << " bytes of " << bytes.size();
}

// ---- standard output

struct StdoutWay {
  const char* name;
  Stream out;
  // Needed to see EPIPE: with SIGPIPE at its default action, the signal would end velk before
  // write() could return an error to report.
  bool ignore_sigpipe;
  std::string reason;
};

// Three different errors from the same write: ENOSPC from a device that is always full, EBADF from
// a missing descriptor and EPIPE from a pipe without a reader.
const StdoutWay kStdoutWays[] = {
    {"dev_full", Stream::file("/dev/full"), false, "No space left on device"},
    {"closed", Stream::closed(), false, "Bad file descriptor (it is closed)"},
    {"broken_pipe", Stream::broken_pipe(), true, "Broken pipe"},
};

struct PrintingCommand {
  const char* name;
  std::vector<std::string> args;
  // "stdout" for reports, but the agent's id for `psyche-download`, whose output is that agent's
  // context.
  std::string subject;  // of the WRITE_FAILED line
};

const PrintingCommand kPrintingCommands[] = {
    {"list_all", {"live", "list", "--all"}, "stdout"},
    {"list_all_json", {"live", "list", "--all", "--json"}, "stdout"},
    {"list", {"live", "list"}, "stdout"},
    {"list_psyches", {"live", "list-psyches"}, "stdout"},
    {"list_psyches_json", {"live", "list-psyches", "--json"}, "stdout"},
    {"pick_spec", {"live", "pick-spec"}, "stdout"},
    {"pick_spec_resolve", {"live", "pick-spec", "--resolve", "alpha"}, "stdout"},
    {"fork", {"live", "fork", "keep", "forked"}, "stdout"},
    {"help", {"--help"}, "stdout"},
    {"live_help", {"live", "--help"}, "stdout"},
    {"version", {"--version"}, "stdout"},
    {"psyche_download", {"live", "psyche-download", "keep"}, "keep"},
};

void PrintTo(const PrintingCommand& c, std::ostream* out) { *out << c.name; }
void PrintTo(const StdoutWay& c, std::ostream* out) { *out << c.name; }

using StdoutCase = std::tuple<PrintingCommand, StdoutWay>;

// Runs the full product of commands and ways, 12 x 3 = 36 tests, each in a fresh world, so `fork`
// can create `forked` every time.
class StdoutError : public testing::TestWithParam<StdoutCase> {};

TEST_P(StdoutError, EndsWithWriteFailedAndTheReason) {
  const auto& [command, way] = GetParam();
  const World world = users_world();
  Child child = world.velk(command.args);
  child.out = way.out;
  child.ignore_sigpipe = way.ignore_sigpipe;
  const Outcome o = world.run(child);
  EXPECT_EQ(o.exit_code, 1) << describe(o);
  const std::string expected = "WRITE_FAILED:" + command.subject + "\nvelk: cannot write ";
  // Searched for, not compared whole, since a command may write other lines to stderr first. The
  // checks below require the code to begin a line and the reason to end the output; what stands
  // between them is left open.
  const auto at = o.err.find(expected);
  // Stops the test when nothing was found, because `at` is used as an index below.
  ASSERT_NE(at, std::string::npos) << describe(o);
  EXPECT_TRUE(o.err.ends_with(": " + way.reason + "\n")) << describe(o);
  EXPECT_TRUE(at == 0 || o.err[at - 1] == '\n') << describe(o);
}

INSTANTIATE_TEST_SUITE_P(Commands, StdoutError,
                         testing::Combine(testing::ValuesIn(kPrintingCommands), testing::ValuesIn(kStdoutWays)),
                         [](const testing::TestParamInfo<StdoutCase>& info) {
                           // The first name is made a std::string so that + joins text; the result
                           // reads like `fork_dev_full`.
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// Under the default disposition a broken pipe ends velk by SIGPIPE, quietly, as `head` expects.
TEST(Stdout, ABrokenPipeUnderDefaultSigpipeEndsQuietly) {
  const World world = users_world();
  Child child = world.velk({"live", "psyche-download", "keep"});
  child.out = Stream::broken_pipe();
  const Outcome o = world.run(child);
  EXPECT_EQ(o.signal, SIGPIPE) << describe(o);
  EXPECT_EQ(o.err, "");
}

// ---- directories that cannot be read

struct UnreadableCase {
  const char* name;
  std::vector<std::string> args;
  // Makes the directory unreadable and returns the path the refusal names.
  std::function<fs::path(const World&)> spoil;
  // Also decides which path the message must name: the spoiled directory itself, or one below the
  // tool home.
  bool needs_other_user;  // permissions do not stop root
  std::string reason;
};

void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }

fs::path make_unreadable(const fs::path& dir) {
  // Does nothing when the directory already exists, so this works both for directories the world
  // has filled and for new ones.
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::none);
  return dir;
}

fs::path make_home_a_file(const World& w) {
  // The world has already filled the tool home, and a file cannot take the place of a directory
  // until that is removed. Any path below it then fails with ENOTDIR.
  fs::remove_all(w.home());
  write_bytes(w.home(), "not a directory");
  return w.home();
}

class UnreadableDirectory : public testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableDirectory, IsAFailureNotAnEmptyListing) {
  // Mode 0 stops an ordinary user even from reading their own directory, so velk changes user just
  // when the tests run as root.
  const bool as_nobody = GetParam().needs_other_user && ::geteuid() == 0;
  if (as_nobody && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "root reads anything; another user needs setpriv";
  const World world = users_world();
  const fs::path dir = GetParam().spoil(world);
  Child child = world.velk(GetParam().args);
  child.as_nobody = as_nobody;
  const Outcome o = world.run(child);
  fs::permissions(dir, fs::perms::owner_all);  // so the test directory can be removed
  EXPECT_EQ(o.exit_code, 1) << describe(o);
  // When the tool home is a file, `spoil` returns the home, but velk names the directory it wanted
  // inside it: `list-psyches` gives home/psyches/tracked/agents, `list --all` gives home/velkery.
  const fs::path named = GetParam().needs_other_user ? dir : dir / (GetParam().args[1] == "list-psyches" ? "psyches/tracked/agents" : "velkery");
  EXPECT_EQ(o.err, "READ_FAILED:" + named.string() + "\nvelk: cannot read " + named.string() + ": " + GetParam().reason + "\n");
  // Nothing may be printed before the failure, or a script could take a partial listing for the
  // whole.
  EXPECT_EQ(o.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableDirectory,
    testing::Values(
        UnreadableCase{"list_psyches_agents_unreadable", {"live", "list-psyches"},
                       [](const World& w) { return make_unreadable(w.home() / "psyches/tracked/agents"); }, true,
                       "Permission denied"},
        UnreadableCase{"list_velkery_unreadable", {"live", "list", "--all"},
                       [](const World& w) { return make_unreadable(w.home() / "velkery"); }, true, "Permission denied"},
        UnreadableCase{"list_all_home_is_a_file", {"live", "list", "--all"}, make_home_a_file, false, "Not a directory"},
        UnreadableCase{"list_psyches_home_is_a_file", {"live", "list-psyches"}, make_home_a_file, false,
                       "Not a directory"}),
    [](const testing::TestParamInfo<UnreadableCase>& info) { return info.param.name; });

// pick-spec still answers when presence cannot be read, and says why.
TEST(UnreadableDirectory, PickSpecWarnsAndStillReports) {
  const World world = users_world();
  make_home_a_file(world);
  const Outcome o = world.run(world.velk({"live", "pick-spec"}));
  EXPECT_EQ(o.exit_code, 0) << describe(o);
  // Compared whole, so this warning must be all that stderr holds, although the saved contexts
  // under the same home cannot be reached either.
  EXPECT_EQ(o.err, "velk: warning: cannot read " + (world.home() / "velkery").string() +
                       ": Not a directory; presence was not looked at\n");
  EXPECT_TRUE(o.out.starts_with("{\"kind\":\"pick\"")) << o.out;
}

}  // namespace
}  // namespace velk_test
