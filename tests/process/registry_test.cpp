// The agent registry as a hostile repository may hold it, with the built
// velk as a process: a file of millions of entries stays within
// bounds of memory and of warnings, a file gets one verdict from every
// command, a linked `.claude` creates nothing elsewhere, and running out of
// memory is a refusal with its code, not a crash.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fstream>
#include <functional>
#include <set>

#include "velk_process.h"

namespace velk_test {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// A world with its tool home made, so that no run warns of a missing one.
World registry_world() {
  World world;
  fs::create_directories(world.home());
  return world;
}

// `velk live <words>` in `world`, with a minute for registries of millions of entries.
Child live(const World& world, std::vector<std::string> words) {
  words.insert(words.begin(), "live");
  Child child = world.velk(std::move(words));
  child.limit = std::chrono::seconds(60);
  return child;
}

// A registry written piece by piece as `file`: its head, `count` entries
// made by `entry` with a comma between each two, and its tail; returns its
// size. Not held whole: a test that held it would count it in the peak
// memory of every child it starts afterwards.
template <class Entry>
std::uintmax_t write_registry_of(const fs::path& file, const std::string& head, std::size_t count, const Entry& entry,
                                 const std::string& tail) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << head;
  for (std::size_t i = 0; i < count; ++i) out << (i == 0 ? "" : ",") << entry(i);
  out << tail;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return fs::file_size(file);
}

constexpr std::size_t kHalfMillion = 500'000;

// The shortest distinct agent ids: letters and digits, counted in base 36.
std::string short_id(std::size_t n) {
  constexpr std::string_view kDigits = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string id;
  do {
    id += kDigits[n % kDigits.size()];
    n /= kDigits.size();
  } while (n != 0);
  return id;
}

std::string entry_of(const std::string& id) { return R"({"id":")" + id + R"("})"; }

// Agent a, then two million entries that are not objects (they once took 40
// times the file and printed two million lines).
std::uintmax_t write_broken_entries_registry(const fs::path& file) {
  constexpr std::size_t kBroken = 2 * 1024 * 1024;
  return write_registry_of(file, R"({"version":2,"ids":[)", kBroken + 1,
                           [](std::size_t i) { return i == 0 ? entry_of("a") : std::string("0"); }, "]}");
}

// Half a million agents: the ratio to the file is what is bounded, and a
// Debug build reads three times that many in minutes.
std::uintmax_t write_tiny_agents_registry(const fs::path& file) { return write_many_agents_registry(file, kHalfMillion); }

std::uintmax_t write_one_id_registry(const fs::path& file) {
  return write_registry_of(file, R"({"version":2,"ids":[)", kHalfMillion, [](std::size_t) { return entry_of("a"); }, "]}");
}

// Agent a first: the one agent forget and fork name.
std::uintmax_t write_short_ids_registry(const fs::path& file) {
  return write_registry_of(file, R"({"version":2,"ids":[)", kHalfMillion, [](std::size_t i) { return entry_of(short_id(i)); }, "]}");
}

// The same agents, then "ids" again with agent a alone: every reader reads
// them all and then drops them.
std::uintmax_t write_ids_twice_registry(const fs::path& file) {
  return write_registry_of(file, R"({"version":2,"ids":[)", kHalfMillion, [](std::size_t i) { return entry_of(short_id(i)); },
                           R"(],"ids":[{"id":"a"}]})");
}

// Half a million opening braces in a string before the same: readers size the
// index from the braces.
std::uintmax_t write_brace_padded_registry(const fs::path& file) {
  const std::string head = R"({"version":2,"pad":")" + std::string(kHalfMillion, '{') + R"(","ids":[)";
  return write_registry_of(file, head, kHalfMillion, [](std::size_t i) { return entry_of(short_id(i)); },
                           R"(],"ids":[{"id":"a"}]})");
}

// A registry a hostile repository may hold.
struct RegistryShape {
  std::string name;
  std::uintmax_t (*write)(const fs::path&);
  std::string id;       // a listed agent, for forget and fork
  std::string warning;  // on stderr of the commands that list agents
  bool sanitized_too;   // half a million agents take minutes under sanitizers, which measure nothing here
};

const RegistryShape kShapes[] = {
    {"BrokenEntries", write_broken_entries_registry, "a", "… and 2,097,142 more entries skipped (not objects)", true},
    {"HalfAMillionTinyAgents", write_tiny_agents_registry, "a0", "", false},
    {"OneIdHalfAMillionTimes", write_one_id_registry, "a", "… and 499,989 more entries skipped (repeated ids)", false},
    {"HalfAMillionShortIds", write_short_ids_registry, "a", "", false},
    {"IdsGivenTwice", write_ids_twice_registry, "a", "", false},
    {"BracePadding", write_brace_padded_registry, "a", "", false},
};

// Named by its name in test output, not by its bytes.
void PrintTo(const RegistryShape& shape, std::ostream* out) { *out << shape.name; }

// A command that reads the registry; `lists_agents` when it warns of what
// it skipped.
struct RegistryCommand {
  std::string name;
  std::vector<std::string> args;
  bool lists_agents;
};

const RegistryCommand kRegistryCommands[] = {
    {"pick_spec", {"pick-spec"}, true}, {"list", {"list"}, false},      {"list_all", {"list", "--all"}, true},
    {"complete_ids", {"__complete-ids"}, false}, {"fork", {"fork", "src"}, false}, {"forget", {"forget"}, false},
    {"prune", {"prune"}, false},        {"prune_n", {"prune", "-n"}, false}, {"add", {"add"}, false},
};

void PrintTo(const RegistryCommand& command, std::ostream* out) { *out << command.name; }

class RegistryBounds : public testing::TestWithParam<std::tuple<RegistryShape, RegistryCommand>> {};

// Every command that reads the registry stays within three times the file
// in memory and a dozen lines of warnings, whatever the file holds; the
// shape's agent is what forget, fork and add name. One command a test: a
// Debug build reads a file of half a million agents in seconds, not the
// fraction of one an optimised build takes, and each test has its own
// time limit.
TEST_P(RegistryBounds, StaysWithinThreeTimesTheFile) {
  const auto& [shape, command] = GetParam();
  if (kSanitized && !shape.sanitized_too) GTEST_SKIP() << "sanitizers measure no memory here, and take minutes";
  const World world = registry_world();
  world.save("src", "to fork");
  const long baseline_kib = world.run(live(world, {"pick-spec"})).max_rss_kib;
  const std::uintmax_t size = shape.write(world.registry());
  std::vector<std::string> args = command.args;
  if (args[0] == "fork" || args[0] == "forget" || args[0] == "add") args.push_back(shape.id);
  Child child = live(world, args);
  if (args[0] == "__complete-ids") child.args.erase(child.args.begin());  // a word of velk, not of live
  child.out = Stream::file((world.path() / "report").string());  // a report of every agent, not read here
  const Outcome outcome = world.run(child);
  const std::string name = fmt::format("{}", fmt::join(args, " "));
  EXPECT_EQ(outcome.exit_code, 0) << name << ": " << outcome.err.substr(0, 2000);
  EXPECT_LE(line_count(outcome.err), 14u) << name << ": " << outcome.err.substr(0, 2000);
  if (command.lists_agents && !shape.warning.empty()) {
    EXPECT_THAT(outcome.err, HasSubstr(shape.warning)) << name;
  }
  if (!kSanitized) {
    const long used_kib = outcome.max_rss_kib - baseline_kib;
    EXPECT_LE(used_kib, static_cast<long>(3 * size / 1024))
        << name << " used " << used_kib << " KiB, " << fmt::format("{:.2f}", used_kib * 1024.0 / size) << " times the file";
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RegistryBounds, testing::Combine(testing::ValuesIn(kShapes), testing::ValuesIn(kRegistryCommands)),
                         [](const testing::TestParamInfo<RegistryBounds::ParamType>& info) {
                           return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

// add of many ids at once (a script moving a team's agents) is a command
// like the others: within three times the registry it writes. The command
// line's words are the input here, so the parser must hold no copies of
// them while add runs. Measured as what 60,000 more ids cost against the
// file they add: a child's peak memory counts this test's own at its
// spawn, which hides what a small run uses.
TEST(RegistryProcess, AddOfManyIdsStaysWithinThreeTimesTheFile) {
  if (kSanitized) GTEST_SKIP() << "sanitizers measure no memory here";
  const World world = registry_world();
  const auto add = [&](int count) {
    std::vector<std::string> args{"add"};
    for (int n = 0; n < count; ++n) args.push_back(fmt::format("a{}", n));  // short: they fit a command line
    fs::remove(world.registry());
    const Outcome outcome = world.run(live(world, args));
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err.substr(0, 2000);
    return std::pair{outcome.max_rss_kib * 1024.0, static_cast<double>(fs::file_size(world.registry()))};
  };
  const auto [fewer_rss, fewer_size] = add(40000);
  const auto [more_rss, more_size] = add(100000);
  const double ratio = (more_rss - fewer_rss) / (more_size - fewer_size);
  EXPECT_LE(ratio, 3.0) << fmt::format("add used {:.2f} times the bytes it added to the file", ratio);
}

// Completion offers the saved agents and the listed ones, sorted, each
// once, and only ids a command would take.
TEST(RegistryProcess, CompletionMergesSavedAndListedIds) {
  const World world = registry_world();
  world.save("bob");
  world.save("dora");
  world.write_registry(R"({"version":2,"ids":[{"id":"dora"},{"id":"ada"},{"id":"cy"},{"id":"no way"},{"id":"ada"},)"
                       R"({"id":"zed"}]})");
  const Outcome outcome = world.run({"__complete-ids"});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "ada\nbob\ncy\ndora\nzed\n");
}

// A registry just under the read cap: the readers read it, and a fork that
// would grow it past the cap is refused with the reason, the registry as it
// was, no context made; once fork had written a file no reader would read.
TEST(RegistryProcess, ForkNeverGrowsARegistryPastWhatReadersRead) {
  const World world = registry_world();
  if (kSanitized) GTEST_SKIP() << "a gigabyte read under a sanitizer outlasts the test's time limit";
  const std::uintmax_t kCap = kRegistryCapBytes;
  const std::string head = R"({"version":2,"ids":[{"id":"doyle"}],"last_used":"doyle")";
  const std::string member = R"(,"pad":")" + std::string(1 << 20, 'x') + "\"";
  {
    fs::create_directories(world.registry().parent_path());
    std::ofstream out(world.registry(), std::ios::binary);
    out << head;
    std::uintmax_t size = head.size();
    while (size + member.size() + 1 <= kCap - 16) {
      out << member;
      size += member.size();
    }
    const std::size_t rest = static_cast<std::size_t>(kCap - 16 - size - 1);
    out << std::string(rest, ' ') << '}';
    ASSERT_TRUE(out.good());
  }
  ASSERT_EQ(fs::file_size(world.registry()), kCap - 16);
  world.save("src", "to fork");
  struct stat before {};
  ASSERT_EQ(::stat(world.registry().c_str(), &before), 0);

  const Outcome fork = world.run(live(world, {"fork", "src", "child"}));
  EXPECT_EQ(fork.exit_code, 1) << fork.err;
  EXPECT_THAT(fork.err, StartsWith("FORK_FAILED:child\n"));
  EXPECT_THAT(fork.err, HasSubstr("bytes, more than the 1073741824 bytes velk reads; forget agents that are no longer "
                                  "needed (velk live prune, velk live forget <id>); it is left as it is"));
  struct stat after {};
  ASSERT_EQ(::stat(world.registry().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the registry was replaced";
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_FALSE(fs::exists(world.context_file("child").parent_path()));

  const Outcome list = world.run(live(world, {"list", "--all"}));
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_THAT(list.out, HasSubstr("doyle"));
  EXPECT_EQ(list.err, "");
}

// Text after the document, a NUL byte included, is the same problem for
// every command, in the same words: a warning where the registry is read,
// a refusal where it would be rewritten, and the file left as it is.
TEST(RegistryProcess, TextAfterTheDocumentGetsOneVerdict) {
  const World world = registry_world();
  const std::string text = std::string(kOneAgentRegistry) + '\0' + "garbage";
  world.write_registry(text);
  world.save("src", "to fork");
  const std::string problem = world.registry().string() + ": there is text after the registry's closing brace, at line 1, column 94";

  const Outcome list = world.run(live(world, {"list", "--all"}));
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_THAT(list.err, HasSubstr("velk: warning: " + problem + "; no agent of it is used"));
  EXPECT_THAT(list.out, Not(HasSubstr("doyle")));

  const Outcome pick = world.run(live(world, {"pick-spec"}));
  EXPECT_EQ(pick.exit_code, 0);
  EXPECT_THAT(pick.err, HasSubstr("velk: warning: " + problem + "; no agent of it is used"));
  EXPECT_THAT(pick.out, StartsWith(R"({"kind":"prompt-new")"));

  const Outcome fork = world.run(live(world, {"fork", "src", "child"}));
  EXPECT_EQ(fork.exit_code, 1);
  EXPECT_THAT(fork.err, StartsWith("FORK_FAILED:child\n"));
  EXPECT_THAT(fork.err, HasSubstr(problem + "; it is left as it is"));
  EXPECT_EQ(read_all(world.registry()), text);
  EXPECT_FALSE(fs::exists(world.context_file("child").parent_path()));
}

// `.claude` linked to a directory elsewhere: no registry is created through
// the link, one that is there is updated in place, and a file there that
// only resembles a writer's temp file is never removed.
TEST(RegistryProcess, ALinkedClaudeDirectoryCreatesNothingElsewhere) {
  const World world = registry_world();
  const fs::path outside = world.path() / "outside";
  const fs::path look_alike = outside / ".LIVE_AGENT_IDS.json.tmp.precious";
  write_bytes(look_alike, "someone's file");
  fs::create_directory_symlink(outside, world.repo() / ".claude");
  world.save("src", "to fork");

  const Outcome refused = world.run(live(world, {"fork", "src", "child"}));
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err.substr(0, refused.err.find('\n') + 1), "FORK_FAILED:child\n");
  EXPECT_THAT(refused.err, HasSubstr((world.repo() / ".claude").string() + " is a symbolic link to " + outside.string() +
                                     ", and velk does not create a registry through a link; create "
                                     "LIVE_AGENT_IDS.json there first, or make " + (world.repo() / ".claude").string() +
                                     " a directory"));
  EXPECT_EQ(sorted_names_in(outside), std::vector<std::string>{".LIVE_AGENT_IDS.json.tmp.precious"});
  EXPECT_FALSE(fs::exists(world.context_file("child")));

  write_bytes(outside / "LIVE_AGENT_IDS.json", kOneAgentRegistry);
  const Outcome forked = world.run(live(world, {"fork", "src", "child"}));
  EXPECT_EQ(forked.exit_code, 0) << forked.err;
  EXPECT_THAT(read_all(outside / "LIVE_AGENT_IDS.json"), HasSubstr(R"("id": "child")"));
  EXPECT_TRUE(fs::is_symlink(world.repo() / ".claude"));
  EXPECT_EQ(read_all(look_alike), "someone's file");
  EXPECT_EQ(sorted_names_in(outside), (std::vector<std::string>{".LIVE_AGENT_IDS.json.tmp.precious", "LIVE_AGENT_IDS.json"}));
}

// Under `ulimit -v`, a registry too big for the memory allowed is a warning
// for list and pick-spec, which still prints its report, and OUT_OF_MEMORY
// for fork (which leaves no directory behind) and add, as for forget and
// prune; nothing dies by a signal.
TEST(RegistryProcess, ARegistryTooBigForTheMemoryAllowedIsWarnedAboutOrRefused) {
  const World world = registry_world();
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than any limit leaves";
  const std::uintmax_t size = write_many_agents_registry(world.registry());
  world.save("src", "to fork");
  const std::string file_problem = "cannot read " + world.registry().string() + ": not enough memory to hold it";
  const std::string agents_problem = "cannot read " + world.registry().string() + ": not enough memory for its agents";
  // Counted from what velk needs to start, which differs from build to
  // build: room for a few MB, far from the file's 26; then room for the
  // file and a little more, far from its agents.
  const std::size_t little = lowest_starting_limit_kib() + 14'000;
  const std::size_t the_file = lowest_starting_limit_kib() + size / 1024 + 24'000;

  const struct {
    std::size_t limit_kib;
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // the start of stderr
  } cases[] = {
      {little, {"pick-spec"}, 0, "velk: warning: " + file_problem + "; no agent of it is used"},
      {little, {"list", "--all"}, 0, "velk: warning: " + file_problem + "; no agent of it is used"},
      {little, {"fork", "src", "a"}, 1, "OUT_OF_MEMORY:fork\nvelk: velk ran out of memory while reading the registry; "
                                        "it is left as it was. Allow it more memory (ulimit -v)"},
      {little, {"add", "c"}, 1, "OUT_OF_MEMORY:add\nvelk: velk ran out of memory while reading the registry; "
                                "it is left as it was. Allow it more memory (ulimit -v)"},
      {the_file, {"pick-spec"}, 0, "velk: warning: " + agents_problem + "; no agent of it is used"},
      {the_file, {"list", "--all"}, 0, "velk: warning: " + agents_problem + "; no agent of it is used"},
      {the_file, {"fork", "src", "b"}, 0, ""},  // it needs the file, not the agents
  };
  for (const auto& c : cases) {
    Child child = live(world, c.args);
    child.address_space_kib = c.limit_kib;
    const Outcome outcome = world.run(child);
    const std::string name = c.args[0] + " under " + std::to_string(c.limit_kib) + " KiB";
    EXPECT_EQ(outcome.exit_code, c.exit_code) << name << ": " << outcome.err;
    EXPECT_THAT(outcome.err, StartsWith(c.err)) << name;
    if (c.args[0] == "pick-spec") {
      EXPECT_THAT(outcome.out, StartsWith(R"({"kind":"prompt-new")")) << name;
    }
  }
  EXPECT_EQ(sorted_names_in(world.home() / "psyches/tracked/agents"), (std::vector<std::string>{"b", "src"}));
}

// Memory that runs out anywhere else is a refusal with its code: between
// reading the agents and printing the report there is a range of limits
// where pick-spec runs out, and none of them ends it by a signal. Walks up
// to the first limit where the whole report is printed.
TEST(RegistryProcess, RunningOutOfMemoryIsARefusalWithItsCode) {
  const World world = registry_world();
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than any limit leaves";
  // A million and a half agents: with fewer, what printing the report
  // needs beyond reading them is too little for a limit to fall between.
  const std::uintmax_t size = write_many_agents_registry(world.registry());
  int refusals = 0;
  bool printed_the_agents = false;
  for (const std::size_t limit_kib : address_space_limits_kib(size)) {
    Child child = live(world, {"pick-spec"});
    child.address_space_kib = limit_kib;
    const Outcome outcome = world.run(child);
    const std::string name = "pick-spec under " + std::to_string(limit_kib) + " KiB";
    EXPECT_EQ(outcome.signal, 0) << name << ": " << outcome.err;
    if (outcome.exit_code == 0) {
      EXPECT_THAT(outcome.out, StartsWith(R"({"kind":)")) << name;
      printed_the_agents = outcome.out.starts_with(R"({"kind":"pick")");
      if (printed_the_agents) break;
      continue;
    }
    ++refusals;
    EXPECT_EQ(outcome.exit_code, 1) << name;
    EXPECT_EQ(outcome.err, "OUT_OF_MEMORY:pick-spec\nvelk: velk ran out of memory; every file it was writing is left as it "
                           "was. Allow it more memory (ulimit -v) or make the registry smaller, and try again\n") << name;
  }
  EXPECT_GT(refusals, 0) << "no limit made pick-spec run out of memory: widen address_space_limits_kib()";
  EXPECT_TRUE(printed_the_agents) << "pick-spec never printed the agents' report: raise address_space_limits_kib()";
}

// `count` agents, every other one active on 2026-01-01 and the rest with no
// activity known: a prune with a long grace period forgets every other
// agent, so its splice holds a cut for each. Returns its size.
std::uintmax_t write_alternating_agents_registry(const fs::path& file, int count) {
  std::string text = R"({"version":2,"ids":[)";
  for (int i = 0; i < count; ++i) {
    text += (i == 0 ? "" : ",") + (i % 2 == 0 ? fmt::format(R"({{"id":"g{}"}})", i)
                                              : fmt::format(R"({{"id":"k{}","last_active":"2026-01-01T00:00:00Z"}})", i));
  }
  write_bytes(file, text + "]}");
  return fs::file_size(file);
}

// forget and prune out of memory at any limit: OUT_OF_MEMORY with the step
// that ran out (reading the registry, updating it), never FORGET_FAILED or
// PRUNE_FAILED, and the registry left as it was; walked up to the first
// limit where the command goes through.
TEST(RegistryProcess, ForgetAndPruneOutOfMemoryNameTheStepAndChangeNothing) {
  const World world = registry_world();
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than any limit leaves";
  world.save("a1", "a context keeps a1");
  const std::string reading = " while reading the registry; it is left as it was.";
  const std::string updating = " while updating the registry; it is left as it was.";
  const std::string elsewhere = "; every file it was writing is left as it was.";
  // forget needs most to read the file; prune, forgetting every other one
  // of fifty thousand agents, needs more to splice them out (a cut each)
  // than to read them. What each step needs grows with the file, so the
  // limits are steps of a share of it from the lowest the binary starts
  // under: a Debug build reads several times slower, and files of this
  // size keep its walk to seconds.
  const struct {
    std::vector<std::string> args;
    std::function<std::uintmax_t()> write;  // returns the registry's size
    std::set<std::string> steps_seen;
    std::size_t steps_per_file;  // finer than the range of limits where each step runs out
  } cases[] = {
      {{"forget", "a7"}, [&] { return write_many_agents_registry(world.registry(), kHalfMillion / 4); }, {reading}, 5},
      {{"prune", "--expire", "1000w"}, [&] { return write_alternating_agents_registry(world.registry(), 50'000); },
       {reading, updating}, 16},
  };
  for (const auto& c : cases) {
    const std::string& command = c.args[0];
    const std::size_t file_kib = c.write() / 1024;
    const std::size_t step_kib = file_kib / c.steps_per_file;
    struct stat before {};
    ASSERT_EQ(::stat(world.registry().c_str(), &before), 0);
    std::set<std::string> steps;
    bool went_through = false;
    const std::size_t lowest = lowest_starting_limit_kib();
    for (std::size_t limit_kib = lowest; limit_kib <= lowest + 60 * file_kib && !went_through; limit_kib += step_kib) {
      Child child = live(world, c.args);
      child.address_space_kib = limit_kib;
      child.out = Stream::file("/dev/null");
      const Outcome outcome = world.run(child);
      const std::string name = command + " under " + std::to_string(limit_kib) + " KiB";
      ASSERT_EQ(outcome.signal, 0) << name << ": " << outcome.err;
      if (outcome.exit_code == 0) {
        went_through = true;
        break;
      }
      EXPECT_EQ(first_line(outcome.err), "OUT_OF_MEMORY:" + command) << name << ": " << outcome.err;
      bool told = false;
      for (const std::string& step : {reading, updating, elsewhere}) {
        if (outcome.err.find("velk ran out of memory" + step) == std::string::npos) continue;
        steps.insert(step);
        told = true;
      }
      EXPECT_TRUE(told) << name << ": " << outcome.err;
      struct stat after {};
      ASSERT_EQ(::stat(world.registry().c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino) << name << ": the registry was replaced";
    }
    for (const std::string& step : c.steps_seen) EXPECT_TRUE(steps.contains(step)) << command << ": never" << step;
    EXPECT_TRUE(went_through) << command << " never went through: raise the limits";
  }
}

// Under the lowest limit velk starts under, from the least memory up: the
// loader cannot map a library (exit 127), static objects built before main
// cannot allocate (SIGABRT), or main finds no room to grow its stack and
// refuses, or, near that limit, it starts after all; never SIGSEGV, which a
// stack that cannot grow gives.
TEST(RegistryProcess, TooLittleMemoryToStartIsARefusalNeverASegfault) {
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than any limit leaves";
  const std::size_t lowest = lowest_starting_limit_kib();
  int refusals = 0;
  for (std::size_t limit_kib = lowest - 1'024; limit_kib < lowest; limit_kib += 16) {
    Child version;
    version.args = {"--version"};
    version.address_space_kib = limit_kib;
    const Outcome outcome = run_velk(version);
    const std::string name = "--version under " + std::to_string(limit_kib) + " KiB";
    if (outcome.signal != 0) {
      EXPECT_EQ(outcome.signal, SIGABRT) << name;
    } else if (outcome.exit_code == 0) {
      EXPECT_TRUE(outcome.out.starts_with("velk ")) << name << ": " << outcome.out;
    } else if (outcome.exit_code == 1) {
      ++refusals;
      EXPECT_THAT(outcome.err, StartsWith("OUT_OF_MEMORY:velk\nvelk: velk ran out of memory; every file it was "
                                          "writing is left as it was. Allow it more memory (ulimit -v)")) << name;
    } else {
      // The loader's own words: "error while loading shared libraries",
      // "cannot allocate TLS data structures for initial thread".
      EXPECT_EQ(outcome.exit_code, 127) << name << ": " << outcome.err;
      EXPECT_THAT(outcome.err, Not(HasSubstr("OUT_OF_MEMORY"))) << name;
    }
  }
  EXPECT_GT(refusals, 0) << "no limit under " << lowest << " KiB left room to refuse";
}

}  // namespace
}  // namespace velk_test
