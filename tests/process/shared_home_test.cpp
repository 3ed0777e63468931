// Two repositories of one user, one tool home: what one does to the saved
// contexts and presence records they share never silently costs the other.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velk_process.h"

namespace velk_test {
namespace {

class TwoRepositories : public testing::Test {
 protected:
  fs::path repo_a() const { return world_.path() / "repoA"; }
  fs::path repo_b() const { return world_.path() / "repoB"; }
  Outcome velk_in(const fs::path& repo, std::vector<std::string> args, const std::string& input = "") const {
    fs::create_directories(repo / ".git");
    Child child = world_.velk(std::move(args));
    child.cwd = repo;
    if (!input.empty()) {
      write_bytes(world_.path() / "stdin", input);
      child.in = Stream::file((world_.path() / "stdin").string());
    }
    return world_.run(child);
  }
  World world_;
};

// The namesake of item one: the same id saved from repoB replaces repoA's
// context, which comes back whole, and both repositories are named.
TEST_F(TwoRepositories, ANamesakeSaveKeepsTheOthersContextAndNamesBoth) {
  ASSERT_EQ(velk_in(repo_a(), {"live", "context-save", "worker", "repoA notes"}).exit_code, 0);
  const Outcome b = velk_in(repo_b(), {"live", "context-save", "worker", "repoB notes"});
  ASSERT_EQ(b.exit_code, 0) << describe(b);
  EXPECT_NE(b.err.find(fmt::format("was saved from {}, not from this repository ({})", repo_a().string(),
                                   repo_b().string())),
            std::string::npos)
      << b.err;
  const Outcome back = velk_in(repo_a(), {"live", "psyche-download", "--kept", "1", "worker"});
  EXPECT_EQ(back.out, "repoA notes") << describe(back);

  // Restoring it is a pipe from one command to the other.
  const Outcome restored = velk_in(repo_a(), {"live", "context-save", "worker", "-"}, back.out);
  ASSERT_EQ(restored.exit_code, 0) << describe(restored);
  EXPECT_EQ(velk_in(repo_a(), {"live", "psyche-download", "worker"}).out, "repoA notes");
  EXPECT_EQ(velk_in(repo_a(), {"live", "psyche-download", "--kept", "2", "worker"}).out, "repoB notes");

  // Neither repository deletes the other's work without being told to.
  const Outcome refused = velk_in(repo_b(), {"live", "clear-psyche", "worker"});
  EXPECT_EQ(first_line(refused.err), "OTHER_REPOSITORY:worker") << describe(refused);
  EXPECT_TRUE(fs::exists(world_.context_file("worker")));
  const auto rows = nlohmann::json::parse(velk_in(repo_b(), {"live", "list-psyches", "--json"}).out);
  EXPECT_EQ(rows.at(0).at("saved_from"), repo_a().string());
}

TEST_F(TwoRepositories, AClonedRegistryOffersAnotherProjectsContextWithItsRepositoryNamed) {
  ASSERT_EQ(velk_in(repo_a(), {"live", "context-save", "doyle", "repoA's doyle"}).exit_code, 0);
  write_bytes(repo_b() / kRegistry, kOneAgentRegistry);
  const Outcome report = velk_in(repo_b(), {"live", "pick-spec"});
  ASSERT_EQ(report.exit_code, 0) << describe(report);
  const auto json = nlohmann::json::parse(report.out);
  EXPECT_EQ(json.at("kind"), "auto");
  EXPECT_EQ(json.at("context_from"), repo_a().string());
}

// forget --context leaves a context saved from another repository, and the
// closing sentence says how to clear it anyway: with --force, which is what
// clear-psyche needs for it (plain clear-psyche refuses, as shown last).
TEST_F(TwoRepositories, ForgetContextAdvisesForceForAContextOfAnotherRepository) {
  const struct {
    const char* name;
    std::vector<std::string> agents;  // listed in repoB's registry and forgotten there
    std::string closing;              // the last line of stderr
  } cases[] = {
      {"one saved elsewhere", {"worker"},
       "velk: the registry no longer lists the 1 agent named, but 1 saved context was saved from another "
       "repository and left as it was; `velk live clear-psyche --force worker` clears it"},
      {"two saved elsewhere", {"worker", "scout"},
       "velk: the registry no longer lists the 2 agents named, but 2 saved contexts were saved from another "
       "repository and left as they were; `velk live clear-psyche --force <id>` clears each of them"},
      {"one elsewhere, one that cannot be cleared", {"worker", "blocked"},
       "velk: the registry no longer lists the 2 agents named, but 2 saved contexts were not cleared: `velk live "
       "clear-psyche --force <id>` clears the one saved from another repository, and once the cause is fixed, "
       "`velk live clear-psyche <id>` the other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string listed;
    for (const std::string& id : c.agents) {
      if (id == "blocked") {
        fs::create_directories(world_.context_file(id));  // a directory where the context file goes
      } else {
        ASSERT_EQ(velk_in(repo_a(), {"live", "context-save", id, "repoA notes"}).exit_code, 0);
      }
      listed += fmt::format("{}{{\"id\":\"{}\"}}", listed.empty() ? "" : ",", id);
    }
    write_bytes(repo_b() / kRegistry, fmt::format(R"({{"version":2,"ids":[{}],"last_used":null}})", listed));
    std::vector<std::string> args{"live", "forget", "--context"};
    args.insert(args.end(), c.agents.begin(), c.agents.end());
    const Outcome forgot = velk_in(repo_b(), args);
    EXPECT_EQ(forgot.exit_code, 1) << describe(forgot);
    EXPECT_EQ(first_line(forgot.err), "CLEAR_FAILED:" + c.agents.front());
    const std::string last = forgot.err.substr(forgot.err.rfind('\n', forgot.err.size() - 2) + 1);
    EXPECT_EQ(last, c.closing + "\n") << forgot.err;
    EXPECT_EQ(read_all(world_.context_file("worker")), "repoA notes");

    // What the sentence names works; what it no longer names would not.
    EXPECT_EQ(first_line(velk_in(repo_b(), {"live", "clear-psyche", "worker"}).err), "OTHER_REPOSITORY:worker");
    for (const std::string& id : c.agents) {
      if (id == "blocked") {
        fs::remove(world_.context_file(id));
        continue;
      }
      const Outcome forced = velk_in(repo_b(), {"live", "clear-psyche", "--force", id});
      EXPECT_EQ(forced.exit_code, 0) << describe(forced);
      EXPECT_FALSE(fs::exists(world_.context_file(id)));
    }
  }
}

class StalePresence : public testing::Test {
 protected:
  fs::path velkery() const { return world_.home() / "velkery"; }
  void record(const std::string& id, const std::string& info) const {
    write_bytes(velkery() / id / "info.json", info);
    write_bytes(velkery() / id / "ready", "");
  }
  World world_;
};

// Live, dead, malformed; and, run as another user, a process of root's,
// which kill() may not signal: it counts as running.
TEST_F(StalePresence, OnlyRecordsWhoseProcessIsGoneAreRemoved) {
  record("live", fmt::format(R"({{"pid":{}}})", ::getpid()));
  record("dead", R"({"pid":2147483647})");
  record("root", R"({"pid":1})");
  record("malformed", "not json");
  Child child = world_.velk({"live", "prune-presence"});
  child.as_nobody = ::geteuid() == 0 && fs::exists("/usr/bin/setpriv");
  if (child.as_nobody) {
    // The records and the home become the other user's, as an agent of
    // theirs would have written them; root's process stays root's.
    for (const auto& entry : fs::recursive_directory_iterator(world_.path())) {
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    }
    ASSERT_EQ(::chown(world_.path().c_str(), 65534, 65534), 0);
  }
  const Outcome o = world_.run(child);
  ASSERT_EQ(o.exit_code, 0) << describe(o);
  EXPECT_EQ(o.out, "dead\n");
  EXPECT_NE(o.err.find("skipping presence record malformed"), std::string::npos) << o.err;
  EXPECT_EQ(sorted_names_in(velkery()), (std::vector<std::string>{"live", "malformed", "root"}));
  const Outcome listed = world_.run({"live", "list", "--all"});
  EXPECT_EQ(listed.out.find("dead"), std::string::npos) << listed.out;
}

}  // namespace
}  // namespace velk_test
