// The built velk against hostile files in the tool home: a presence
// record's info.json or a saved context that is a FIFO, a link to a device,
// a huge file. Reports skip them with a warning and still answer;
// psyche-download refuses with READ_FAILED. Nothing hangs: every run has a
// time limit far below what a blocked read would take.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "velk_process.h"

namespace velk_test {
namespace {

constexpr std::chrono::seconds kLimit{10};

// velk in `world`, with the time limit of these tests; `env`, when given,
// in place of the world's.
Outcome run(const World& world, std::vector<std::string> args, std::vector<std::string> env = {}) {
  Child child = world.velk(std::move(args));
  if (!env.empty()) child.env = std::move(env);
  child.limit = kLimit;
  return world.run(child);
}

struct HostileFile {
  const char* name;
  std::function<void(const fs::path&)> make;  // puts the hostile thing at the path
  std::string reason;                         // after "cannot read <path>: "
};

void PrintTo(const HostileFile& c, std::ostream* out) { *out << c.name; }

const HostileFile kFifo{"fifo", [](const fs::path& f) { ::mkfifo(f.c_str(), 0600); }, "not a regular file (a FIFO)"};
const HostileFile kLinkToZero{"link_to_dev_zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
                              "not a regular file (a character device)"};
const HostileFile kLinkToStdin{"link_to_dev_stdin", [](const fs::path& f) { fs::create_symlink("/dev/stdin", f); },
                               "not a regular file (a character device)"};
const HostileFile kDirectory{"directory", [](const fs::path& f) { fs::create_directory(f); },
                             "not a regular file (a directory)"};

// ---- info.json of a presence record

class HostileInfo : public testing::TestWithParam<HostileFile> {};

TEST_P(HostileInfo, IsSkippedWithAWarningAndReportsStillAnswer) {
  const World world;
  const fs::path record = world.home() / "velkery/ghost";
  fs::create_directories(record);
  write_bytes(record / "ready", "");
  const fs::path info = record / "info.json";
  GetParam().make(info);
  const std::string warning = "velk: warning: skipping presence record ghost: cannot read " + info.string() + ": " +
                              GetParam().reason + "\n";
  const Outcome list = run(world, {"live", "list", "--all"});
  EXPECT_EQ(list.exit_code, 0) << describe(list);
  EXPECT_EQ(list.err, warning + "No live agents known here.\n");
  // pick-spec reads the records of the agents listed here, and no other.
  const Outcome unlisted = run(world, {"live", "pick-spec"});
  EXPECT_EQ(unlisted.exit_code, 0) << describe(unlisted);
  EXPECT_EQ(unlisted.err, "");
  EXPECT_TRUE(unlisted.out.starts_with("{\"kind\":\"prompt-new\"")) << unlisted.out;
  world.write_registry(R"({"version":2,"ids":[{"id":"ghost"}]})");
  const Outcome pick = run(world, {"live", "pick-spec"});
  EXPECT_EQ(pick.exit_code, 0) << describe(pick);
  EXPECT_EQ(pick.err, warning);
  EXPECT_TRUE(pick.out.starts_with("{\"kind\":\"auto\"")) << pick.out;
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileInfo,
    testing::Values(kFifo, kDirectory,
                    HostileFile{"link_to_dev_zero", kLinkToZero.make, "a symbolic link, which is not followed here"},
                    HostileFile{"link_to_a_regular_file",
                                [](const fs::path& f) {
                                  write_bytes(f.string() + ".real", R"({"pid":1})");
                                  fs::create_symlink(f.string() + ".real", f);
                                },
                                "a symbolic link, which is not followed here"},
                    HostileFile{"over_64_kib",
                                [](const fs::path& f) { write_bytes(f, "{\"pid\":1,\"pad\":\"" + std::string(64 * 1024, 'x') + "\"}"); },
                                "larger than 65536 bytes"}),
    [](const testing::TestParamInfo<HostileFile>& info) { return info.param.name; });

// ---- a saved context

class HostileContext : public testing::TestWithParam<HostileFile> {};

TEST_P(HostileContext, IsRefusedByPsycheDownloadAndSkippedByListPsyches) {
  const World world;
  const fs::path context = world.home() / "psyches/tracked/agents/odd/live_context.md";
  fs::create_directories(context.parent_path());
  GetParam().make(context);
  const Outcome down = run(world, {"live", "psyche-download", "odd"});
  EXPECT_EQ(down.exit_code, 1) << describe(down);
  EXPECT_EQ(down.err, "READ_FAILED:odd\nvelk: cannot read " + context.string() + ": " + GetParam().reason + "\n");
  EXPECT_EQ(down.out, "");
  const Outcome list = run(world, {"live", "list-psyches"});
  EXPECT_EQ(list.exit_code, 0) << describe(list);
  EXPECT_EQ(list.err, "velk: warning: skipping " + context.string() + ": not a regular file\nNo psyche agents.\n");
}

INSTANTIATE_TEST_SUITE_P(Files, HostileContext, testing::Values(kFifo, kLinkToZero, kLinkToStdin, kDirectory),
                         [](const testing::TestParamInfo<HostileFile>& info) { return info.param.name; });

// A context kept elsewhere by the user's own link is theirs to keep.
TEST(HostileContext, ALinkToARegularFileIsFollowed) {
  const World world;
  const fs::path context = world.home() / "psyches/tracked/agents/linked/live_context.md";
  fs::create_directories(context.parent_path());
  write_bytes(world.path() / "elsewhere.md", "kept elsewhere");
  fs::create_symlink(world.path() / "elsewhere.md", context);
  const Outcome down = run(world, {"live", "psyche-download", "linked"});
  EXPECT_EQ(down.exit_code, 0) << describe(down);
  EXPECT_EQ(down.out, "kept elsewhere");
}

// ---- messages

// A record named with a C1 control reaches the terminal escaped.
TEST(Messages, ControlBytesInANameAreEscapedInWarnings) {
  const World world;
  fs::create_directories(world.home() / "velkery/zz\xC2\x9B");
  const Outcome o = run(world, {"live", "list"});
  EXPECT_EQ(o.exit_code, 0) << describe(o);
  EXPECT_EQ(o.err, "velk: warning: skipping presence record " + (world.home() / "velkery/").string() +
                       "zz\\xC2\\x9B: not a valid agent id\nNo online live agents. Pass --all to include offline.\n");
}

TEST(Messages, PickSpecWithoutAToolHomeSaysPresenceWasNotLookedAt) {
  const World world;
  const Outcome o = run(world, {"live", "pick-spec"}, {"LANG=C"});
  EXPECT_EQ(o.exit_code, 0) << describe(o);
  EXPECT_EQ(o.err,
            "velk: warning: the tool home is unknown (neither KIV_HOME nor HOME is set), so presence was not looked "
            "at: agents that are running show as offline\n");
  EXPECT_TRUE(o.out.starts_with("{\"kind\":\"prompt-new\"")) << o.out;
}

class ParentRegistry : public testing::TestWithParam<std::vector<std::string>> {};

// Run one directory too deep, each command that reads the registry says
// which one it is not using.
TEST_P(ParentRegistry, IsNamedInANoteButNotUsed) {
  const World world;
  world.write_registry(R"({"version":2,"ids":[{"id":"up"}]})");
  fs::create_directories(world.repo() / "src/deeper");
  world.save("src", "to fork");
  Child child = world.velk(GetParam());
  child.cwd = world.repo() / "src/deeper";
  child.limit = kLimit;
  const Outcome o = world.run(child);
  EXPECT_EQ(o.exit_code, 0) << describe(o);
  const std::string note = "velk: note: " + (world.repo() / "src/deeper").string() + " has no agent registry; " +
                           (world.repo() / ".claude/LIVE_AGENT_IDS.json").string() +
                           " belongs to a parent directory and is not used (run velk there to use it)\n";
  EXPECT_NE(o.err.find(note), std::string::npos) << describe(o);
  EXPECT_EQ(o.out.find("up"), std::string::npos) << "the parent's registry was used:\n" << o.out;
}

INSTANTIATE_TEST_SUITE_P(Commands, ParentRegistry,
                         testing::Values(std::vector<std::string>{"live", "pick-spec"},
                                         std::vector<std::string>{"live", "list", "--all"},
                                         std::vector<std::string>{"live", "fork", "src", "forked"}),
                         [](const testing::TestParamInfo<std::vector<std::string>>& info) {
                           return info.param[1] == "list" ? std::string("list_all") : info.param[1] == "fork" ? std::string("fork") : std::string("pick_spec");
                         });

}  // namespace
}  // namespace velk_test
