// A checkout and its linked worktrees are one repository, with real git:
// saves alternating between them are of one repository, so nothing warns,
// clear-psyche needs no --force and pick-spec names no other origin. A
// submodule and a separate clone stay repositories of their own, and two
// registries in two subdirectories of one repository stay two. A working
// directory that is gone names no repository at all.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "velk_process.h"

namespace velk_test {
namespace {

class Worktrees : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(main_checkout());
    git({"init", "-q", "-b", "main"}, main_checkout());
    git({"commit", "-q", "--allow-empty", "-m", "start"}, main_checkout());
    git({"worktree", "add", "-q", worktree().string()}, main_checkout());
  }
  // The checkout and its linked worktree, as git and velk name them (real paths).
  fs::path main_checkout() const { return fs::weakly_canonical(world_.path()) / "A"; }
  fs::path worktree() const { return fs::weakly_canonical(world_.path()) / "A-wt"; }

  // git in `dir`, with a scratch HOME and no system configuration, so the
  // user's settings change nothing.
  void git(std::vector<std::string> args, const fs::path& dir) const {
    Child child;
    child.program = "/usr/bin/git";
    child.args = {"-c", "user.name=Team", "-c", "user.email=team@example.invalid", "-c", "protocol.file.allow=always"};
    child.args.insert(child.args.end(), args.begin(), args.end());
    child.env = {"HOME=" + world_.path().string(), "GIT_CONFIG_NOSYSTEM=1"};
    child.cwd = dir;
    const Outcome o = world_.run(child);
    ASSERT_EQ(o.exit_code, 0) << "git " << testing::PrintToString(args) << "\n" << describe(o);
  }
  Outcome velk(const fs::path& dir, std::vector<std::string> args) const {
    Child child = world_.velk({});
    child.args = {"live"};
    child.args.insert(child.args.end(), args.begin(), args.end());
    child.cwd = dir;
    return world_.run(child);
  }
  // A save of `id` from `dir`; its stderr.
  std::string save(const fs::path& dir, const std::string& id, const std::string& text) const {
    const Outcome saved = velk(dir, {"context-save", id, text});
    EXPECT_EQ(saved.exit_code, 0) << dir << "\n" << describe(saved);
    return saved.err;
  }
  // What pick-spec in `dir` offers, as JSON.
  nlohmann::json pick_spec(const fs::path& dir) const {
    const Outcome picked = velk(dir, {"pick-spec"});
    EXPECT_EQ(picked.exit_code, 0) << describe(picked);
    return nlohmann::json::parse(picked.out);
  }

  World world_;
};

TEST_F(Worktrees, SavesAlternatingBetweenACheckoutAndItsWorktreeAreOfOneRepository) {
  for (int round = 0; round < 3; ++round) {
    for (const fs::path& dir : {main_checkout(), worktree()}) {
      const std::string err = save(dir, "worker", "notes from " + dir.filename().string());
      EXPECT_EQ(err.find("warning"), std::string::npos) << dir << " round " << round << ":\n" << err;
      EXPECT_EQ(err.find("not from this repository"), std::string::npos) << err;
    }
  }
  const Outcome cleared = velk(worktree(), {"clear-psyche", "worker"});
  EXPECT_EQ(cleared.exit_code, 0) << describe(cleared);
  EXPECT_FALSE(fs::exists(world_.context_file("worker")));
}

// pick-spec names where an offered context came from only when it is
// another repository: not the worktree's own checkout, but a separate clone.
TEST_F(Worktrees, PickSpecNamesNoOtherOriginForTheCheckoutButDoesForAClone) {
  const fs::path clone = fs::weakly_canonical(world_.path()) / "B";
  git({"clone", "-q", main_checkout().string(), clone.string()}, world_.path());
  for (const fs::path& dir : {main_checkout(), worktree(), clone}) write_bytes(dir / kRegistry, kOneAgentRegistry);
  save(main_checkout(), "doyle", "doyle's notes");

  const nlohmann::json in_worktree = pick_spec(worktree());
  EXPECT_EQ(in_worktree.at("kind"), "auto") << in_worktree.dump();
  EXPECT_FALSE(in_worktree.contains("context_from")) << in_worktree.dump();

  const nlohmann::json in_clone = pick_spec(clone);
  EXPECT_EQ(in_clone.value("context_from", ""), main_checkout().string()) << in_clone.dump();
  const Outcome refused = velk(clone, {"clear-psyche", "doyle"});
  EXPECT_EQ(first_line(refused.err), "OTHER_REPOSITORY:doyle") << describe(refused);
}

// A submodule's `.git` names a directory with no common directory of its
// own: it is a repository apart from the superproject that holds it.
TEST_F(Worktrees, ASubmoduleStaysItsOwnRepository) {
  const fs::path library = fs::weakly_canonical(world_.path()) / "library";
  fs::create_directories(library);
  git({"init", "-q", "-b", "main"}, library);
  git({"commit", "-q", "--allow-empty", "-m", "library"}, library);
  git({"submodule", "add", "-q", library.string(), "lib"}, main_checkout());
  ASSERT_TRUE(fs::is_regular_file(main_checkout() / "lib/.git"));

  save(main_checkout() / "lib", "worker", "the submodule's notes");
  const std::string err = save(main_checkout(), "worker", "the superproject's notes");
  EXPECT_NE(err.find("was saved from " + (main_checkout() / "lib").string() + ", not from this repository (" +
                     main_checkout().string() + ")"),
            std::string::npos)
      << err;
}

// Registries stay per working tree; each is named by its place in the
// repository, so the same subdirectory of the checkout and of its worktree
// are one, and a subdirectory is not the repository's root.
TEST_F(Worktrees, ARegistryInASubdirectoryIsNamedByItsPlaceInTheRepository) {
  for (const fs::path& dir : {main_checkout() / "tools", worktree() / "tools"}) write_bytes(dir / kRegistry, R"({"version":2,"ids":[]})");
  save(main_checkout() / "tools", "worker", "tools notes");
  const std::string same_place = save(worktree() / "tools", "worker", "tools notes again");
  EXPECT_EQ(same_place.find("warning"), std::string::npos) << same_place;

  const std::string root = save(worktree(), "worker", "root notes");
  EXPECT_NE(root.find("was saved from " + (main_checkout() / "tools").string() + ", not from this repository (" +
                      main_checkout().string() + ")"),
            std::string::npos)
      << root;
}

// velk run from a directory deleted since (the shell enters it, removes
// it, then becomes velk) has no working directory to name a repository by:
// the save goes through, and its record names no path, neither an empty
// one nor one made up.
TEST_F(Worktrees, ASaveFromAWorkingDirectoryThatIsGoneNamesNoRepository) {
  const fs::path gone = worktree() / "gone";
  fs::create_directories(gone);
  Child child = world_.velk({});
  child.program = "/bin/sh";
  child.args = {"-c", R"(cd "$0" && rmdir "$0" && exec "$1" live context-save worker "notes from nowhere")",
                gone.string(), VELK_BINARY};
  const Outcome saved = world_.run(child);
  ASSERT_EQ(saved.exit_code, 0) << describe(saved);
  ASSERT_FALSE(fs::exists(gone));
  EXPECT_EQ(read_all(world_.context_file("worker")), "notes from nowhere");
  const std::string record = read_all(world_.context_file("worker").parent_path() / "saved_from");
  EXPECT_EQ(record.find('/'), std::string::npos) << record;
  EXPECT_EQ(record.find("\"repository\":\"\""), std::string::npos) << record;
}

}  // namespace
}  // namespace velk_test
