// velk run anywhere in a repository: from a subdirectory it works on the
// registry of the enclosing repository (the nearest one up to the `.git`),
// never creates a second one there, and never looks past the repository's
// root or HOME.

#include <gtest/gtest.h>

#include "velk_process.h"

namespace velk_test {
namespace {

// A tree with `.git` at several levels, in the world's directory, which is
// HOME:
//   repo/                    no .git; a registry listing "outer"
//   repo/proj/.git           a repository ...
//   repo/proj/src/deep/      ... run from down here
//   repo/proj/vendor/lib/.git   a repository inside it, no registry yet
class RepositoryTree : public testing::Test {
 protected:
  void SetUp() override {
    world_.write_registry(R"({"version":2,"ids":[{"id":"outer"}],"last_used":"outer"})");
    fs::create_directories(proj() / ".git");
    fs::create_directories(deep());
    fs::create_directories(lib() / ".git/objects");
    fs::create_directories(lib() / "x");
    world_.save("doyle", "doyle's notes\n");
  }
  fs::path proj() const { return world_.repo() / "proj"; }
  fs::path deep() const { return proj() / "src/deep"; }
  fs::path lib() const { return proj() / "vendor/lib"; }
  static fs::path registry_in(const fs::path& dir) { return dir / kRegistry; }

  Outcome run_in(const fs::path& cwd, std::vector<std::string> args) const {
    args.insert(args.begin(), "live");
    Child child = world_.velk(std::move(args));
    child.cwd = cwd;
    return world_.run(child);
  }
  // Every registry in the world, relative to it.
  std::vector<std::string> registries() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(world_.path())) {
      if (entry.path().filename() == "LIVE_AGENT_IDS.json") found.push_back(fs::relative(entry.path(), world_.path()));
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  World world_;
};

// fork from two levels down records into a registry at the repository's
// root, created there, and nowhere else; list and forget from the same
// directory find it.
TEST_F(RepositoryTree, ForkFromASubdirectoryRecordsAtTheRootAndForgetFindsIt) {
  const Outcome fork = run_in(deep(), {"fork", "doyle", "a2"});
  ASSERT_EQ(fork.exit_code, 0) << describe(fork);
  EXPECT_EQ(fork.out, "a2\n");
  // No note of a parent's registry inside a repository; only how to keep
  // the registry fork created out of commits.
  EXPECT_EQ(fork.err, "velk: note: created the agent registry " + registry_in(proj()).string() +
                          "; it is your own state, not your team's: to keep it out of commits, add the line "
                          "/.claude/LIVE_AGENT_IDS.json to " + (proj() / ".git/info/exclude").string() + "\n");
  EXPECT_EQ(registries(), (std::vector<std::string>{"repo/.claude/LIVE_AGENT_IDS.json",
                                                     "repo/proj/.claude/LIVE_AGENT_IDS.json"}));
  EXPECT_NE(read_all(registry_in(proj())).find("\"id\": \"a2\""), std::string::npos);
  EXPECT_EQ(read_all(world_.registry()).find("\"a2\""), std::string::npos) << "the registry above .git was written";

  const Outcome list = run_in(deep() / "..", {"list", "--all"});
  EXPECT_EQ(list.exit_code, 0) << describe(list);
  EXPECT_TRUE(list.out.starts_with("ID")) << list.out;
  EXPECT_NE(list.out.find("a2"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("outer"), std::string::npos) << list.out;

  const Outcome forget = run_in(deep(), {"forget", "a2"});
  EXPECT_EQ(forget.exit_code, 0) << describe(forget);
  EXPECT_EQ(forget.err, "velk: forgot a2\n");
  EXPECT_EQ(read_all(registry_in(proj())).find("\"id\": \"a2\""), std::string::npos) << read_all(registry_in(proj()));
}

// The nearest registry between the directory and the root applies, and a
// repository inside another is its own: its root gets the new registry.
TEST_F(RepositoryTree, TheNearestRegistryUpToTheNearestGitApplies) {
  world_.write_registry(R"({"version":2,"ids":[],"last_used":null})");
  write_bytes(registry_in(proj() / "src"), R"({"version":2,"ids":[{"id":"mid"}],"last_used":"mid"})");
  const Outcome pick = run_in(deep(), {"pick-spec"});
  EXPECT_EQ(pick.exit_code, 0) << describe(pick);
  EXPECT_EQ(pick.out, "{\"kind\":\"auto\",\"id\":\"mid\"}\n");

  const Outcome fork = run_in(lib() / "x", {"fork", "doyle", "vendored"});
  ASSERT_EQ(fork.exit_code, 0) << describe(fork);
  EXPECT_NE(read_all(registry_in(lib())).find("\"vendored\""), std::string::npos);
  EXPECT_EQ(read_all(registry_in(proj() / "src")).find("\"vendored\""), std::string::npos);
}

// -C starts the walk from its directory; GIT_DIR and the ceiling variable
// of version control are not consulted.
TEST_F(RepositoryTree, DashCStartsTheWalkAndGitVariablesAreIgnored) {
  Child child = world_.velk({"-C", deep().string(), "live", "fork", "doyle", "via-c"});
  child.cwd = "/";
  child.env.push_back("GIT_DIR=" + lib().string() + "/.git");
  child.env.push_back("GIT_CEILING_DIRECTORIES=" + proj().string());
  const Outcome fork = world_.run(child);
  ASSERT_EQ(fork.exit_code, 0) << describe(fork);
  EXPECT_NE(read_all(registry_in(proj())).find("\"via-c\""), std::string::npos);
  EXPECT_FALSE(fs::exists(registry_in(lib())));
}

// HOME is no repository even with a .git, so from a directory of HOME
// that is in no repository below it, only that directory counts, as
// outside any repository: the note names the registry it is not using.
TEST_F(RepositoryTree, AGitInHomeIsNoRepository) {
  fs::create_directories(world_.path() / ".git");
  const fs::path plain = world_.repo() / "notes";
  fs::create_directories(plain);
  const Outcome fork = run_in(plain, {"fork", "doyle", "here"});
  ASSERT_EQ(fork.exit_code, 0) << describe(fork);
  EXPECT_NE(read_all(registry_in(plain)).find("\"here\""), std::string::npos);
  EXPECT_EQ(fork.err, "velk: note: " + plain.string() + " has no agent registry; " + world_.registry().string() +
                          " belongs to a parent directory and is not used (run velk there to use it)\n");
}

}  // namespace
}  // namespace velk_test
