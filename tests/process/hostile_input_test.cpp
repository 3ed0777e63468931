// The built velk against hostile input: ids that try to leave the tool home,
// registries and presence records that are broken or huge, a psyche
// directory that is a file. Each gets a clear message and its documented
// exit code, never a crash, and nothing outside the tool home and the
// registry changes.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "velk_process.h"

namespace velk_test {
namespace {

// Every file and directory under `dir` with its content, to show that a run changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    files[name] = entry.is_regular_file() ? read_all(entry.path()) : "<dir>";
  }
  return files;
}

// `velk live <words>` in `world`, started in `cwd`.
Outcome run_live(const World& world, const fs::path& cwd, std::vector<std::string> words) {
  words.insert(words.begin(), "live");
  Child child = world.velk(std::move(words));
  child.cwd = cwd;
  // A 100 MB registry takes a sanitized build ten seconds or more to parse,
  // more on a loaded machine; what is judged is that it ends, not how soon.
  if (kSanitized) child.limit = std::chrono::seconds(90);
  return world.run(child);
}

struct IdCase {
  const char* name;
  std::string id;
};

void PrintTo(const IdCase& c, std::ostream* out) { *out << c.name; }

const std::vector<IdCase> kHostileIds = {
    {"dot_dot", ".."},           {"dot_dot_slash", "../x"},      {"absolute", "/abs"},
    {"slash", "a/b"},            {"backslash", "a\\b"},          {"leading_dot", ".x"},
    {"too_long", std::string(65, 'a')}, {"non_ascii", "d\xC3\xB6yle"}, {"empty", ""},
    {"newline", "a\nb"},
};

class HostileId : public testing::TestWithParam<IdCase> {};

// Each command refuses the id with its code, exit 1, and touches nothing.
TEST_P(HostileId, IsRefusedEverywhereBeforeAnyFileIsTouched) {
  const std::string& id = GetParam().id;
  const World world;
  const fs::path repo = world.repo();
  world.save("src", "source");
  const auto before = snapshot(world.path());
  const struct {
    std::vector<std::string> args;
    const char* code;
  } commands[] = {
      {{"psyche-download", id}, "INVALID_ID:"},       {{"clear-psyche", id}, "INVALID_ID:"},
      {{"context-save", id, "text"}, "INVALID_ID:"},  {{"fork", id, "new"}, "INVALID_SRC:"},
      {{"fork", "src", id}, "INVALID_NEW:"},
  };
  for (const auto& command : commands) {
    const Outcome r = run_live(world, repo, command.args);
    EXPECT_EQ(r.exit_code, 1) << command.args[0];
    EXPECT_TRUE(first_line(r.err).starts_with(command.code)) << command.args[0] << ": " << r.err;
  }
  const Outcome resolve = run_live(world, repo, {"pick-spec", "--resolve", id});
  EXPECT_EQ(resolve.exit_code, 0);
  const auto report = nlohmann::json::parse(resolve.out);
  EXPECT_EQ(report.at("kind"), "resolve");
  EXPECT_TRUE(report.at("error").is_string());
  EXPECT_EQ(snapshot(world.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Ids, HostileId, testing::ValuesIn(kHostileIds),
                         [](const auto& info) { return std::string(info.param.name); });

// A leading '-' reads as an option: a usage error, exit 2.
TEST(HostileIdOption, LeadingDashIsAUsageError) {
  const World world;
  const Outcome r = run_live(world, world.path(), {"psyche-download", "-rf"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(r.err.starts_with("error: unknown option '-rf'\n")) << r.err;
}

struct RegistryCase {
  const char* name;
  std::string text;
  // Junk bytes to append (then close the document), for the one case whose
  // registry is huge: built in its test, not when the table is, since every
  // test of this program runs in a process of its own.
  std::size_t junk_bytes = 0;
};

std::string registry_text(const RegistryCase& c) {
  if (c.junk_bytes == 0) return c.text;
  std::string text = c.text;
  text.append(c.junk_bytes, 'x');
  return text + "\"}";
}

void PrintTo(const RegistryCase& c, std::ostream* out) { *out << c.name; }

std::vector<RegistryCase> hostile_registries() {
  return {
      {"truncated", R"({"version":2,"ids":[{"id":"doyle","last_act)"},
      {"deeply_nested", std::string(100000, '[')},
      {"wrong_version", R"({"version":3,"ids":[{"id":"doyle","last_active":"2026-05-10T14:00:00Z"}]})"},
      {"wrong_type", R"(["doyle"])"},
      {"ids_not_array", R"({"version":2,"ids":"doyle"})"},
      {"not_utf8", "{\"version\":2,\"ids\":[{\"id\":\"do\xFF\xFEyle\",\"last_active\":\"2026-05-10T14:00:00Z\"}]}"},
      {"hundred_megabytes", R"({"version":2,"ids":[{"id":"doyle","last_active":"2026-05-10T14:00:00Z"}],"junk":")",
       100 * 1024 * 1024},
  };
}

class HostileRegistry : public testing::TestWithParam<RegistryCase> {};

// pick-spec still reports (exit 0), fork refuses (exit 1, FORK_FAILED),
// list --all lists, and the broken registry stays byte for byte as it was.
TEST_P(HostileRegistry, IsReportedAndLeftUntouched) {
  const World world;
  const std::string text = registry_text(GetParam());
  world.write_registry(text);
  const fs::path repo = world.repo();
  world.save("src", "source");
  const fs::path registry = repo / ".claude/LIVE_AGENT_IDS.json";

  const Outcome pick = run_live(world, repo, {"pick-spec"});
  EXPECT_EQ(pick.exit_code, 0);
  EXPECT_TRUE(nlohmann::json::parse(pick.out).at("kind").is_string());
  const bool usable = std::string(GetParam().name) == "hundred_megabytes";
  if (!usable) {
    EXPECT_NE(pick.err.find("LIVE_AGENT_IDS.json"), std::string::npos) << pick.err;
  }

  const Outcome list = run_live(world, repo, {"list", "--all"});
  EXPECT_EQ(list.exit_code, 0) << list.err;

  // fork is all or nothing: a registry it cannot update is a refusal.
  const Outcome fork = run_live(world, repo, {"fork", "src", "child"});
  EXPECT_EQ(fork.exit_code, usable ? 0 : 1);
  if (!usable) {
    EXPECT_TRUE(fork.err.starts_with("FORK_FAILED:child\n")) << fork.err;
    EXPECT_TRUE(read_all(registry) == text) << "the registry changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Registries, HostileRegistry, testing::ValuesIn(hostile_registries()),
                         [](const auto& info) { return std::string(info.param.name); });

struct InfoCase {
  const char* name;
  std::string info;  // "<dir>": a directory stands where info.json should be
};

void PrintTo(const InfoCase& c, std::ostream* out) { *out << c.name; }

class HostilePresence : public testing::TestWithParam<InfoCase> {};

TEST_P(HostilePresence, IsSkippedWithAWarning) {
  const World world;
  world.write_registry(kOneAgentRegistry);
  const fs::path repo = world.repo();
  const fs::path record = world.home() / "velkery/doyle";
  fs::create_directories(record);
  write_bytes(record / "ready", "");
  if (GetParam().info == "<dir>") {
    fs::create_directories(record / "info.json");
  } else {
    write_bytes(record / "info.json", GetParam().info);
  }
  const Outcome list = run_live(world, repo, {"list"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_NE(list.err.find("skipping presence record doyle"), std::string::npos) << list.err;
  const Outcome pick = run_live(world, repo, {"pick-spec"});
  EXPECT_EQ(pick.exit_code, 0);
  EXPECT_EQ(nlohmann::json::parse(pick.out).at("kind"), "auto") << "an unreadable record is not online";
}

INSTANTIATE_TEST_SUITE_P(Infos, HostilePresence,
                         testing::Values(InfoCase{"empty", ""}, InfoCase{"directory", "<dir>"},
                                         InfoCase{"pid_zero", R"({"pid":0})"}, InfoCase{"negative_pid", R"({"pid":-1})"},
                                         InfoCase{"huge_pid", R"({"pid":99999999999999999999})"},
                                         InfoCase{"pid_string", R"({"pid":"1"})"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The psyche directory of "testid" is a file: every command says why, exit 1
// (list-psyches just leaves it out), and the file stays.
TEST(HostilePsyche, DirectoryThatIsAFile) {
  const World world;
  const fs::path repo = world.repo();
  const fs::path blocker = world.home() / "psyches/tracked/agents/testid";
  world.save("src", "source");
  write_bytes(blocker, "not a directory");
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* code;
  } cases[] = {
      {{"psyche-download", "testid"}, 1, "READ_FAILED:testid"},
      {{"context-save", "testid", "x"}, 1, "SAVE_FAILED:testid"},
      {{"clear-psyche", "testid"}, 1, "CLEAR_FAILED:testid"},
      {{"fork", "testid", "new"}, 1, "READ_FAILED:testid"},
      {{"fork", "src", "testid"}, 1, "FORK_FAILED:testid"},
      {{"list-psyches"}, 0, ""},
  };
  for (const auto& c : cases) {
    const Outcome r = run_live(world, repo, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0];
    if (*c.code) {
      EXPECT_EQ(first_line(r.err), c.code) << c.args[0];
    }
  }
  EXPECT_EQ(read_all(blocker), "not a directory");
}

}  // namespace
}  // namespace velk_test
