// velk never waits on itself or on its reader: with the registry's
// directory and the tool home one directory (three ways people set that up),
// every command that takes both locks finishes as it does with two
// directories; and a reader that does not read holds up no writer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "velk_process.h"

namespace velk_test {
namespace {

namespace posix = foundation::posix;

// Each child may take this long before it counts as hung: far more than any
// of these commands needs, so only a wait on a lock that never comes trips it.
constexpr std::chrono::seconds kHangGuard{90};

// Where the tool home and the registry are, and what KIV_HOME says.
struct Layout {
  fs::path tool_home;
  std::string kiv_home;  // as KIV_HOME gives it: relative to the repository, or absolute
  fs::path registry;     // the file itself, links resolved
};

struct Arrangement {
  const char* name;
  Layout (*arrange)(const World& world);
};

const Arrangement kArrangements[] = {
    {"separate directories",
     [](const World& w) { return Layout{w.home(), w.home().string(), w.registry()}; }},
    {"the registry a link into the tool home",
     [](const World& w) {
       fs::create_directories(w.home());
       fs::create_directories(w.registry().parent_path());
       fs::create_symlink(w.home() / "shared.json", w.registry());
       return Layout{w.home(), w.home().string(), w.home() / "shared.json"};
     }},
    {"KIV_HOME=.claude, taken from the repository",
     [](const World& w) { return Layout{w.repo() / ".claude", ".claude", w.registry()}; }},
    {".claude a link to the tool home",
     [](const World& w) {
       fs::create_directories(w.home());
       fs::create_directory_symlink(w.home(), w.repo() / ".claude");
       return Layout{w.home(), w.home().string(), w.home() / "LIVE_AGENT_IDS.json"};
     }},
};

// A pid no process has (above any pid_max).
constexpr const char* kGonePid = "2147480000";

void write_stale_record(const fs::path& tool_home, const std::string& id) {
  const fs::path record = tool_home / "velkery" / id;
  write_bytes(record / "info.json",
              R"({"velk_id":")" + id + R"(","started":"2026-01-01T00:00:00Z","pid":)" + kGonePid + "}");
  write_bytes(record / "ready", "");
}

Child velk_in(const World& world, const Layout& layout, std::vector<std::string> args) {
  Child child = world.velk(std::move(args));
  for (std::string& variable : child.env) {
    if (variable.starts_with("KIV_HOME=")) variable = "KIV_HOME=" + layout.kiv_home;
  }
  child.limit = kHangGuard;
  return child;
}

// What a run of the commands came to: each step's status and stdout, then
// what the registry lists and which contexts and records are left.
std::vector<std::string> run_every_command(const Arrangement& set_up) {
  const World world;
  const Layout layout = set_up.arrange(world);
  write_bytes(layout.registry, R"({"version":2,"ids":[{"id":"ada","last_active":"2020-01-01T00:00:00Z"},)"
                               R"({"id":"gone","last_active":"2020-01-01T00:00:00Z"}],"last_used":"ada"})");
  write_bytes(layout.tool_home / "psyches/tracked/agents/ada/live_context.md", "ada's context\n");
  write_stale_record(layout.tool_home, "ghost");
  const std::vector<std::vector<std::string>> steps = {
      {"live", "fork", "ada", "bea"},
      {"live", "add", "carl"},
      {"live", "context-save", "carl", "carl's context"},
      {"live", "prune"},
      {"live", "forget", "--context", "bea"},
      {"live", "prune-presence"},
  };
  std::vector<std::string> seen;
  for (const auto& args : steps) {
    const Outcome outcome = world.run(velk_in(world, layout, args));
    EXPECT_FALSE(outcome.timed_out) << set_up.name << ": " << args[1] << " hung: " << describe(outcome);
    seen.push_back(args[1] + " " + std::to_string(outcome.exit_code) + " " + outcome.out);
  }
  const std::string registry = read_all(layout.registry);
  const std::regex id(R"re("id"\s*:\s*"([^"]+)")re");
  std::string listed = "lists";
  for (auto it = std::sregex_iterator(registry.begin(), registry.end(), id); it != std::sregex_iterator(); ++it) {
    listed += " " + (*it)[1].str();
  }
  seen.push_back(listed);
  for (const char* agent : {"ada", "bea", "carl"}) {
    const fs::path agent_dir = layout.tool_home / "psyches/tracked/agents" / agent;
    seen.push_back(std::string(agent) + (fs::exists(agent_dir / "live_context.md") ? " has" : " has no") + " context" +
                   (fs::exists(agent_dir / "saved_from") ? ", recorded" : ""));
  }
  seen.push_back(fs::exists(layout.tool_home / "velkery/ghost") ? "ghost stays" : "ghost removed");
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(layout.tool_home / "psyches/tracked/agents", ec)) {
    if (entry.path().filename().string().starts_with(".")) seen.push_back("left behind: " + entry.path().string());
  }
  return seen;
}

TEST(OneDirectoryForBothLocks, EveryCommandFinishesAsWithTwoDirectories) {
  const std::vector<std::string> expected = {
      "fork 0 bea\n",
      "add 0 ",
      "context-save 0 ",
      "prune 0 gone\n",
      "forget 0 ",
      "prune-presence 0 ghost\n",
      "lists ada carl",
      "ada has context",
      "bea has no context",
      "carl has context, recorded",
      "ghost removed",
  };
  for (const Arrangement& set_up : kArrangements) {
    EXPECT_EQ(run_every_command(set_up), expected) << set_up.name;
  }
}

// A pipe that this test never reads until it says so.
struct UnreadPipe {
  posix::Pipe pipe = posix::make_pipe();

  // Waits (within the hang guard) until its writer has filled half of it: the
  // writer is printing then, and with far more to print than the pipe holds,
  // it cannot end before this test reads.
  bool fill_up() const {
    const int capacity = ::fcntl(pipe.read_end.get(), F_GETPIPE_SZ);
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (std::chrono::steady_clock::now() < deadline) {
      int queued = 0;
      if (::ioctl(pipe.read_end.get(), FIONREAD, &queued) == 0 && queued >= capacity / 2) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Reads all its writer writes, to its end.
  std::size_t drain() const {
    std::size_t total = 0;
    char buffer[65536];
    ssize_t got = 0;
    while ((got = ::read(pipe.read_end.get(), buffer, sizeof buffer)) > 0) total += static_cast<std::size_t>(got);
    return total;
  }
};

// Starts `child` writing its stdout into `pipe`, which only the child then
// holds open for writing.
Running start_into(Child child, UnreadPipe& pipe) {
  child.out = Stream::descriptor(pipe.pipe.write_end.get());
  Running running = start_velk(child);
  pipe.pipe.write_end.reset();
  return running;
}

TEST(UnreadOutput, APruneDryRunNobodyReadsHoldsUpNoAdd) {
  const World world;
  std::string registry = R"({"version":2,"ids":[)";
  for (int i = 0; i < 20'000; ++i) {
    registry += (i == 0 ? "" : ",") + std::string(R"({"id":"idle-agent-)") + std::to_string(100'000 + i) +
                R"(","last_active":"2020-01-01T00:00:00Z"})";
  }
  world.write_registry(registry + "]}");
  fs::create_directories(world.home());
  UnreadPipe pipe;
  Child prune = world.velk({"live", "prune", "-n"});
  prune.limit = kHangGuard;
  Running reader = start_into(prune, pipe);
  ASSERT_TRUE(pipe.fill_up()) << "prune -n never filled the pipe";

  Child add = world.velk({"live", "add", "newcomer"});
  add.limit = kHangGuard;
  const Outcome added = world.run(add);
  EXPECT_EQ(added.exit_code, 0) << describe(added);
  EXPECT_FALSE(reader.ended()) << "the add was to finish while prune -n still waited on its reader";

  EXPECT_EQ(pipe.drain(), 20'000u * std::string("idle-agent-100000\n").size()) << "every id, once read";
  const Outcome pruned = reader.wait(kHangGuard);
  EXPECT_EQ(pruned.exit_code, 0) << describe(pruned);
  EXPECT_NE(read_all(world.registry()).find(R"("id": "newcomer")"), std::string::npos);
}

TEST(UnreadOutput, APresenceSweepNobodyReadsHoldsUpNoSave) {
  const World world;
  for (int i = 0; i < 8'000; ++i) write_stale_record(world.home(), "stale-agent-" + std::to_string(100'000 + i));
  UnreadPipe pipe;
  Child sweep = world.velk({"live", "prune-presence"});
  sweep.limit = kHangGuard;
  Running reader = start_into(sweep, pipe);
  ASSERT_TRUE(pipe.fill_up()) << "prune-presence never filled the pipe";

  Child save = world.velk({"live", "context-save", "writer", "saved while the sweep waits"});
  save.limit = kHangGuard;
  const Outcome saved = world.run(save);
  EXPECT_EQ(saved.exit_code, 0) << describe(saved);
  EXPECT_FALSE(reader.ended()) << "the save was to finish while prune-presence still waited on its reader";
  EXPECT_EQ(read_all(world.context_file("writer")), "saved while the sweep waits");

  EXPECT_EQ(pipe.drain(), 8'000u * std::string("stale-agent-100000\n").size()) << "every id, once read";
  const Outcome swept = reader.wait(kHangGuard);
  EXPECT_EQ(swept.exit_code, 0) << describe(swept);
  EXPECT_TRUE(fs::is_empty(world.home() / "velkery"));
}

}  // namespace
}  // namespace velk_test
