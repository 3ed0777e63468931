// fork as a command, on a temporary tool home and repository: all or
// nothing, whatever the registry holds.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "commands.h"
#include "outside_input.h"
#include "psyche.h"
#include "registry_file.h"
#include "support/temp_dir.h"
#include "temp_file.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::HasSubstr;
using testing::StartsWith;

struct Outcome {
  int code;
  std::string out, err;
};

class Fork : public testing::Test {
 protected:
  // Runs the command in process with string streams, so a test can compare the exit code and both
  // outputs exactly. Standard input is an empty stream.
  Outcome fork(const std::string& src, const std::string& new_id) {
    std::ostringstream out, err;
    std::istringstream in;
    const CommandContext ctx{home(), repo(), kNow, out, err, in};
    const int code = run_fork(ctx, src, new_id);
    return {code, out.str(), err.str()};
  }
  fs::path home() const { return dir_.path() / ".kiv"; }
  fs::path repo() const { return dir_.path() / "repo"; }
  fs::path registry() const { return repo() / kRegistryRelativePath; }
  fs::path context_of(const std::string& id) const { return psyche_context_file(home(), id); }
  // Writes a saved context for src and makes the registry's directory, but no registry file. A
  // test that wants a registry, good or bad, puts it there itself, and the plain copy test starts
  // without one.
  void SetUp() override {
    fs::create_directories(registry().parent_path());
    ASSERT_EQ(write_file_atomic(context_of("src"), kContext), "");
  }
  // Lists the path of everything under dir_, home and repository alike. The sort is needed because
  // directory iteration has no fixed order, and two lists are compared with ==. Links to
  // directories are listed but not entered. It holds names only, so a changed file content has to
  // be checked separately.
  std::vector<std::string> tree() const {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  static constexpr std::uintmax_t kMaxBytes = 1 << 24;
  // A fixed time, so that last_active can be compared for equality.
  static inline const TimePoint kNow = sys_days(2026y / 5 / 10) + 14h;
  // The explicit length 18 keeps the bytes after the embedded NUL: 17 written ones and the
  // literal's own terminator. With the 300,000 filler bytes the context is 300,018 bytes long, so
  // a copy that stops at a NUL or after a small first read shows up as a difference.
  static inline const std::string kContext = std::string("line one\n\0binary\xff", 18) + std::string(300'000, 'x');
  golden::TempDir dir_;
};

TEST_F(Fork, CopiesTheContextPrivatelyAndRecordsTheAgent) {
  const Outcome outcome = fork("src", "child");
  ASSERT_EQ(outcome.code, kExitOk) << outcome.err;
  EXPECT_EQ(outcome.out, "child\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(read_regular_file(context_of("child"), kMaxRegistryBytes).bytes, kContext);
  struct stat info {};
  ASSERT_EQ(::stat(context_of("child").c_str(), &info), 0);
  // No permission bit for group or others may be set: 0600 passes, while 0644 leaves 0044 and
  // fails.
  EXPECT_EQ(info.st_mode & 0077, 0u);
  const Registry listed = load_registry(registry()).registry;
  ASSERT_NE(listed.find("child"), nullptr);
  EXPECT_EQ(listed.find("child")->last_active, kNow);
  EXPECT_EQ(listed.last_used, "child");
}

// When the registry cannot be updated, fork refuses, names the reason,
// and leaves no context, no agent directory and the registry as it was.
TEST_F(Fork, RefusalsOfTheRegistryLeaveNoContext) {
  // Each make puts one unusable thing at the registry path, and reason is a part of the message
  // that fork must then print.
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* reason;
  } cases[] = {
      {"not JSON", [](const fs::path& r) { ASSERT_EQ(write_file_atomic(r, "{not json"), ""); }, "not valid JSON at line 1, column 2: missing a name for object member"},
      {"another version", [](const fs::path& r) { ASSERT_EQ(write_file_atomic(r, R"({"version":3})"), ""); },
       "unsupported registry version 3 (expected 2)"},
      {"nesting 100,000 levels",
       [](const fs::path& r) {
         // The version is the accepted one, so the refusal can only come from the 100,000 nested
         // arrays.
         ASSERT_EQ(write_file_atomic(r, R"({"version":2,"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}"), "");
       },
       "the registry nests deeper than 512 levels"},
      {"a FIFO", [](const fs::path& r) { ASSERT_EQ(::mkfifo(r.c_str(), 0644), 0); }, "not a regular file (a FIFO)"},
      {"a link to /dev/zero", [](const fs::path& r) { fs::create_symlink("/dev/zero", r); }, "not a regular file (a character device)"},
      {"a link to nothing", [](const fs::path& r) { fs::create_symlink(r.parent_path() / "gone.json", r); }, "which does not exist"},
      {"a directory", [](const fs::path& r) { fs::create_directory(r); }, "directory"},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    // Clears what the previous case left, a directory included. A link is removed itself, not its
    // target.
    fs::remove_all(registry(), ignored);
    // An ASSERT inside make returns from the lambda alone; this wrapper ends the test as well, so
    // fork never runs on a half-made case.
    ASSERT_NO_FATAL_FAILURE(c.make(registry())) << c.name;
    // Taken after make, so the bad registry itself is in both lists and any difference comes from
    // fork.
    const auto before = tree();
    const std::string registry_before = read_regular_file(registry(), kMaxBytes, Links::refuse).bytes;

    const Outcome outcome = fork("src", "child");
    EXPECT_EQ(outcome.code, kExitRefused) << c.name;
    EXPECT_EQ(outcome.out, "") << c.name;
    EXPECT_THAT(outcome.err, StartsWith("FORK_FAILED:child\nvelk: cannot record child in the agent registry: ")) << c.name;
    EXPECT_THAT(outcome.err, HasSubstr(c.reason)) << c.name;
    EXPECT_FALSE(fs::exists(context_of("child").parent_path())) << c.name;
    EXPECT_EQ(tree(), before) << c.name;
    EXPECT_EQ(read_regular_file(registry(), kMaxBytes, Links::refuse).bytes, registry_before) << c.name;
  }
}

// A context for the new id is never overwritten, whoever made it.
TEST_F(Fork, ExistsLeavesTheOtherContextAndTheRegistry) {
  ASSERT_EQ(write_file_atomic(context_of("taken"), "keep me"), "");
  // No registry exists at this point, so an equal tree afterwards also shows that none was made.
  const auto before = tree();
  const Outcome outcome = fork("src", "taken");
  EXPECT_EQ(outcome.code, kExitRefused);
  EXPECT_EQ(outcome.err, "EXISTS:taken\nvelk: taken already has a saved context; choose another id\n");
  EXPECT_EQ(read_regular_file(context_of("taken"), kMaxRegistryBytes).bytes, "keep me");
  EXPECT_EQ(tree(), before);
}

// A source that is not a regular file is refused, not waited on.
TEST_F(Fork, ASourceContextThatIsAFifoIsRefused) {
  // mkfifo fails on a path that exists, so the context written by SetUp has to go first. The FIFO
  // has no writer: a plain blocking open for reading would hang the test here.
  ASSERT_EQ(::unlink(context_of("src").c_str()), 0);
  ASSERT_EQ(::mkfifo(context_of("src").c_str(), 0600), 0);
  const Outcome outcome = fork("src", "child");
  EXPECT_EQ(outcome.code, kExitRefused);
  EXPECT_THAT(outcome.err, StartsWith("READ_FAILED:src\nvelk: cannot read "));
  EXPECT_THAT(outcome.err, HasSubstr("not a regular file (a FIFO)"));
  EXPECT_FALSE(fs::exists(context_of("child").parent_path()));
}

}  // namespace
}  // namespace velk
