// What velk keeps is its user's alone whatever the umask: another local
// user can neither read nor replace it, and a shared directory velk did not
// make keeps its mode. A read-only tool home with nothing to clear is
// nothing to clear.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "velk_process.h"

namespace velk_test {
namespace {

constexpr uid_t kNobody = 65534;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Every entry below `root` (links not followed): its type and mode, and
// what a file holds or a link names.
std::map<fs::path, std::string> tree_of(const fs::path& root) {
  std::map<fs::path, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path& path = entry.path();
    std::string what = std::to_string(mode_of(path)) + " ";
    if (entry.is_symlink()) what += "link " + fs::read_symlink(path).string();
    else if (entry.is_regular_file()) what += "file " + read_all(path);
    else what += entry.is_directory() ? "directory" : "other";
    tree[fs::relative(path, root)] = what;
  }
  return tree;
}

class Privacy : public testing::Test {
 protected:
  Privacy() {
    // The way to the tool home is open to all, as a home often is: only
    // the modes of what velk makes stand between another user and it.
    fs::permissions(world_.path(), fs::perms(0755));
  }

  // Runs velk under umask 000; the test's own umask stays as it is.
  Outcome run_careless(std::vector<std::string> args, const fs::path& home = {}) const {
    Child child = world_.velk(std::move(args));
    child.umask = 0;
    if (!home.empty()) child.env[0] = "KIV_HOME=" + home.string();
    return world_.run(child);
  }

  // Saves twice and forks under umask 000, so velk makes the tool home,
  // the agent directories, the history, .claude and the registry itself.
  void make_everything() const {
    for (const auto& args : std::vector<std::vector<std::string>>{{"live", "context-save", "r1", "first notes of r1"},
                                                                  {"live", "context-save", "r1", "notes of r1"},
                                                                  {"live", "fork", "r1", "r2"}}) {
      const Outcome o = run_careless(args);
      ASSERT_EQ(o.exit_code, 0) << describe(o);
    }
  }

  fs::path agent_dir(const std::string& id) const { return world_.context_file(id).parent_path(); }

  World world_;
};

TEST_F(Privacy, UnderUmaskZeroWhatVelkMakesIsPrivate) {
  ASSERT_NO_FATAL_FAILURE(make_everything());
  ASSERT_TRUE(fs::exists(world_.context_file("r2")));
  EXPECT_EQ(mode_of(world_.home()), 0700u);
  std::size_t files = 0;
  for (const auto& [path, what] : tree_of(world_.home())) {
    const bool directory = what.find(" directory") != std::string::npos;
    files += directory ? 0 : 1;
    EXPECT_EQ(mode_of(world_.home() / path), directory ? 0700u : 0600u) << path << ": " << what;
  }
  EXPECT_GE(files, 3u) << "two contexts and what was kept of r1";
  EXPECT_EQ(mode_of(world_.repo() / ".claude"), 0700u);
  EXPECT_EQ(mode_of(world_.registry()), 0664u) << "a repository's file, never writable by everyone";
}

// Another user tries, through the modes velk gave, to read the victim's
// context, to put a file of its own in its place, and to plant links where
// velk keeps versions and records: each is refused, and nothing of the
// victim's changes.
TEST_F(Privacy, AnotherUserCanNeitherReadNorReplaceAContext) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "being another user needs root and setpriv";
  ASSERT_NO_FATAL_FAILURE(make_everything());
  const fs::path intruder = world_.path() / "intruder";
  write_bytes(intruder / "evil", "the intruder's words");
  ASSERT_EQ(::chown(intruder.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown((intruder / "evil").c_str(), kNobody, kNobody), 0);
  const auto before = tree_of(world_.home());
  const std::string context = world_.context_file("r1").string();
  const std::string agent = agent_dir("r1").string();
  const struct {
    const char* what;
    std::string command;
  } attempts[] = {
      {"read the context", "cat " + context},
      {"rename its file over the context", "mv -f -T " + (intruder / "evil").string() + " " + context},
      {"plant previous", "ln -s " + intruder.string() + " " + agent + "/previous"},
      {"plant kept", "ln -s " + intruder.string() + " " + agent + "/kept"},
      {"plant a record", "ln -s " + (intruder / "evil").string() + " " + agent + "/saved_from.new"},
      {"plant an agent", "ln -s " + intruder.string() + " " + agent_dir("r3").string()},
  };
  for (const auto& attempt : attempts) {
    Child child;
    child.program = "/bin/sh";
    child.args = {"-c", attempt.command};
    child.as_nobody = true;
    const Outcome o = run_velk(child);
    EXPECT_NE(o.exit_code, 0) << attempt.what << ": " << describe(o);
    EXPECT_NE(o.err.find("Permission denied"), std::string::npos) << attempt.what << ": " << o.err;
  }
  EXPECT_EQ(tree_of(world_.home()), before);
  const Outcome read = world_.run({"live", "psyche-download", "r1"});
  EXPECT_EQ(read.out, "notes of r1") << describe(read);
}

// A tool home in a directory shared by all (as /tmp is) keeps its mode;
// what velk makes in it is private.
TEST_F(Privacy, ASharedToolHomeKeepsItsMode) {
  const fs::path shared = world_.path() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(01777));
  const Outcome o = run_careless({"live", "context-save", "r1", "notes"}, shared);
  ASSERT_EQ(o.exit_code, 0) << describe(o);
  EXPECT_EQ(mode_of(shared), 01777u);
  EXPECT_EQ(mode_of(shared / "psyches"), 0700u);
  EXPECT_EQ(mode_of(shared / "psyches/tracked/agents/r1/live_context.md"), 0600u);
}

// On a tool home mounted read-only, clearing an agent that has nothing
// saved says so and succeeds, as on any home, whether other agents have
// their directories there or none has.
TEST_F(Privacy, ClearingNothingOnAReadOnlyHomeIsNothingToClear) {
  for (const bool others_saved : {true, false}) {
    fs::remove_all(world_.home());
    if (others_saved) ASSERT_EQ(world_.run({"live", "context-save", "other", "notes"}).exit_code, 0);
    else fs::create_directories(world_.home());
    const auto before = tree_of(world_.home());
    Child child = world_.velk({"live", "clear-psyche", "r1"});
    child.read_only = world_.home();
    const Outcome o = world_.run(child);
    if (o.err.starts_with("unshare:") || o.err.starts_with("mount:")) GTEST_SKIP() << "no mount namespace: " << o.err;
    EXPECT_EQ(o.exit_code, 0) << describe(o);
    EXPECT_EQ(first_line(o.err), "velk: no saved context for r1; nothing to clear") << o.err;
    EXPECT_EQ(tree_of(world_.home()), before);
  }
}

}  // namespace
}  // namespace velk_test
