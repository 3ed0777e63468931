// golden_live against the real velk, started where a user's repositories
// are: in a subdirectory of a repository whose root has a registry of its
// own, with TMPDIR (where the sandboxes go) inside such a repository, and
// with TMPDIR reached through a symbolic link. Every check passes as it
// does anywhere else: each sandbox is the tool's HOME, and velk's search
// for the repository's registry stops at HOME, known by device and inode
// however TMPDIR spells it, so no check sees the repository's agents.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "suite_bench.h"
#include "support/launch.h"
#include "foundation/temp_dir.h"

namespace self_test {
namespace {

namespace fs = std::filesystem;

// A repository whose registry lists two agents, one of them last used: a
// check that read it would see `pick` or `auto` where it expects
// `prompt-new`, and `list --all` rows where it expects none.
constexpr const char* kRootRegistry =
    R"({"version":2,"ids":[{"id":"intruder","last_active":"2026-05-10T14:00:00Z"},)"
    R"({"id":"other","last_active":"2026-05-10T15:00:00Z"}],"last_used":"intruder"})";

struct Placement {
  std::string name;
  std::string cwd;     // relative to the workspace
  std::string tmpdir;  // relative to the workspace
};

void PrintTo(const Placement& p, std::ostream* os) { *os << p.name; }

// The workspace: repo/ is a repository (repo/.git) with a registry at its
// root; repo/src/deep and repo/tmp lie inside it, outside/tmp does not, and
// linked-tmp is a link to repo/tmp.
const Placement kPlacements[] = {
    {"started_in_a_subdirectory_of_a_repository", "repo/src/deep", "outside/tmp"},
    {"tmpdir_inside_a_repository", "outside", "repo/tmp"},
    {"tmpdir_through_a_link_into_a_repository", "outside", "linked-tmp"},
    {"all_at_once", "repo/src/deep", "linked-tmp"},
};

class RepositoryPlacement : public testing::TestWithParam<Placement> {};

TEST_P(RepositoryPlacement, EveryCheckPassesWithTheRealTool) {
  const Placement& p = GetParam();
  const foundation::TempDir workspace;
  const fs::path root = fs::canonical(workspace.path());
  fs::create_directories(root / "repo/.git");
  fs::create_directories(root / "repo/.claude");
  fs::create_directories(root / "repo/src/deep");
  fs::create_directories(root / "repo/tmp");
  fs::create_directories(root / "outside/tmp");
  fs::create_directory_symlink(root / "repo/tmp", root / "linked-tmp");
  std::ofstream(root / "repo/.claude/LIVE_AGENT_IDS.json") << kRootRegistry;

  golden::LaunchCommand suite(GOLDEN_LIVE_BINARY);
  suite.env("VELK_BINARY", VELK_DEFAULT_BINARY);
  suite.env("TMPDIR", (root / p.tmpdir).string());  // spelt as given: through the link, where there is one
  suite.unset_env("GOLDEN_LIVE_UPDATE");
  suite.current_dir(root / p.cwd);
  const golden::RunResult run = golden::run(suite);

  EXPECT_EQ(run.exit_code, 0) << run.stdout_bytes << run.stderr_bytes;
  for (const std::string& check : check_names()) {
    EXPECT_NE(run.stdout_bytes.find("[       OK ] live." + check + " "), std::string::npos) << check << " did not pass";
  }
  EXPECT_NE(run.stdout_bytes.find("[  PASSED  ] " + std::to_string(check_names().size()) + " tests."), std::string::npos)
      << run.stdout_bytes;
  // The repository's registry is as it was, and no other was made.
  std::ifstream registry(root / "repo/.claude/LIVE_AGENT_IDS.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(registry), {}), kRootRegistry);
  EXPECT_FALSE(fs::exists(root / p.cwd / ".claude"));
  EXPECT_TRUE(fs::is_empty(root / "repo/tmp")) << "a sandbox was left behind";
}

INSTANTIATE_TEST_SUITE_P(Places, RepositoryPlacement, testing::ValuesIn(kPlacements),
                         [](const testing::TestParamInfo<Placement>& info) { return info.param.name; });

}  // namespace
}  // namespace self_test
