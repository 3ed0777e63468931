// The history of a context, with two repositories and one tool home: every
// context a save replaces is kept and named after its own origin, whatever
// instant a save dies at and whatever write fails; the history stays
// bounded per repository; nothing below the tool home is written through
// a planted link.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>
#include <map>
#include <sstream>

#include "context_history.h"
#include "context_record.h"
#include "velk_process.h"

namespace velk_test {
namespace {

using testing::HasSubstr;
using velk::ContextOrigin;

constexpr auto kLoopBudget = std::chrono::seconds(40);

// One version of the history as found on disk.
struct Found {
  std::string text;
  ContextOrigin origin;
};

class History : public testing::Test {
 protected:
  fs::path repo_a() const { return world_.path() / "repoA"; }
  fs::path repo_b() const { return world_.path() / "repoB"; }
  fs::path home() const { return home_override_.empty() ? world_.home() : home_override_; }
  fs::path agent() const { return home() / "psyches/tracked/agents/ada"; }

  Child velk_in(const fs::path& repo, std::vector<std::string> args, const std::string& input = "") const {
    fs::create_directories(repo / ".git");
    Child child = world_.velk(std::move(args));
    child.cwd = repo;
    child.env = {"KIV_HOME=" + home().string(), "HOME=" + world_.path().string()};
    if (!keep_versions_.empty()) child.env.push_back("KIV_KEEP_VERSIONS=" + keep_versions_);
    if (!input.empty()) {
      const fs::path file = world_.path() / ("stdin." + repo.filename().string());
      write_bytes(file, input);
      child.in = Stream::file(file.string());
    }
    return child;
  }
  Outcome save(const fs::path& repo, const std::string& text) const {
    return world_.run(velk_in(repo, {"live", "context-save", "ada", "-"}, text));
  }
  void save_ok(const fs::path& repo, const std::string& text) const {
    const Outcome saved = save(repo, text);
    ASSERT_EQ(saved.exit_code, 0) << describe(saved);
  }

  // The history by number.
  std::map<std::uint64_t, Found> versions() const {
    std::map<std::uint64_t, Found> found;
    std::error_code ec;
    for (fs::directory_iterator it(agent() / "kept", ec), end; !ec && it != end; it.increment(ec)) {
      const auto number = velk::parse_version_number(it->path().filename().string());
      if (number) found[*number] = {read_all(it->path() / "live_context.md"), velk::read_context_origin(it->path())};
    }
    return found;
  }
  // Whether `text` is kept as a version saved from `repo`.
  bool kept_from(const std::string& text, const fs::path& repo) const {
    for (const auto& [number, version] : versions()) {
      if (version.text == text && version.origin.kind == ContextOrigin::Kind::known &&
          version.origin.repository == repo.string()) {
        return true;
      }
    }
    return false;
  }
  // What the agent's directory holds beyond its context, record and versions.
  std::vector<std::string> strays() const {
    std::vector<std::string> found;
    for (const std::string& name : sorted_names_in(agent())) {
      if (name != "kept" && name != "live_context.md" && name != "saved_from") found.push_back(name);
    }
    for (const std::string& name : sorted_names_in(agent() / "kept")) {
      if (!velk::parse_version_number(name)) {
        found.push_back("kept/" + name);
        continue;
      }
      if (sorted_names_in(agent() / "kept" / name) != std::vector<std::string>{"live_context.md", "saved_from"}) {
        found.push_back("kept/" + name + "/…");
      }
    }
    return found;
  }
  // The current context and its origin must belong together.
  void expect_current(const std::string& text, const fs::path& repo, const std::string& where) const {
    EXPECT_EQ(read_all(agent() / "live_context.md"), text) << where;
    const ContextOrigin origin = velk::read_context_origin(agent());
    EXPECT_EQ(origin.kind, ContextOrigin::Kind::known) << where << ": " << origin.error;
    EXPECT_EQ(origin.repository, repo.string()) << where;
  }

  World world_;
  fs::path home_override_;
  std::string keep_versions_;
};

// A's last versions survive B's saves, and each save says where the
// replaced context went.
TEST_F(History, AsVersionsSurviveBsSaves) {
  save_ok(repo_a(), "A-1");
  save_ok(repo_a(), "A-2");
  const Outcome b1 = save(repo_b(), "B-1");
  EXPECT_EQ(b1.err, fmt::format("velk: saved the context of ada (3 bytes)\n"
                                "velk: warning: the context of ada that this save replaced was saved from {}, not from "
                                "this repository ({}); it is kept as version 2: `velk live psyche-download --at 2 ada` "
                                "prints it\n",
                                repo_a().string(), repo_b().string()));
  for (int i = 2; i <= 30; ++i) save_ok(repo_b(), "B-" + std::to_string(i));
  EXPECT_TRUE(kept_from("A-1", repo_a()));
  EXPECT_TRUE(kept_from("A-2", repo_a()));
  EXPECT_EQ(world_.run(velk_in(repo_a(), {"live", "psyche-download", "--kept", "1", "ada"})).out, "A-1");
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

// Alternating saves from two repositories keep each one's newest versions
// and at most twice the bound in all.
TEST_F(History, AlternatingSavesKeepAtMostTwiceTheBound) {
  const struct {
    std::string variable;
    int bound;
    int saves;
  } cases[] = {{"3", 3, 400}, {"", velk::kDefaultKeepVersions, 60}};
  for (const auto& c : cases) {
    fs::remove_all(home());
    keep_versions_ = c.variable;
    for (int i = 0; i < c.saves; ++i) save_ok(i % 2 == 0 ? repo_a() : repo_b(), "save " + std::to_string(i));
    const std::map<std::uint64_t, Found> kept = versions();
    EXPECT_EQ(kept.size(), static_cast<std::size_t>(2 * c.bound)) << c.saves;
    // Save i replaced save i-1: the newest replaced of each repository remain.
    for (int i = c.saves - 2; i >= c.saves - 1 - 2 * c.bound; --i) {
      EXPECT_TRUE(kept_from("save " + std::to_string(i), i % 2 == 0 ? repo_a() : repo_b())) << i;
    }
    EXPECT_EQ(strays(), std::vector<std::string>{});
  }
}

// A bound out of range is said, and the default kept.
TEST_F(History, ABoundOutOfRangeWarnsAndKeepsTheDefault) {
  keep_versions_ = "0";
  save_ok(repo_a(), "A-1");
  const Outcome saved = save(repo_a(), "A-2");
  EXPECT_EQ(saved.err, "velk: warning: KIV_KEEP_VERSIONS=0 is not a whole number from 1 to 1000; keeping the newest "
                       "10 versions per repository\n"
                       "velk: saved the context of ada (3 bytes)\n"
                       "velk: the context it replaced joined the history as version 1: `velk live psyche-download "
                       "--previous ada` prints it\n");
  EXPECT_EQ(versions().size(), 1u);
}

TEST_F(History, AnEmptyContextIsRefusedAndChangesNothing) {
  save_ok(repo_a(), "3 days of notes");
  const std::vector<std::string> before = sorted_names_in(agent());
  for (const bool from_stdin : {false, true}) {
    Child child = velk_in(repo_a(), {"live", "context-save", "ada", from_stdin ? "-" : ""});
    if (from_stdin) child.in = Stream::file("/dev/null");
    const Outcome refused = world_.run(child);
    EXPECT_EQ(refused.exit_code, 1) << from_stdin;
    EXPECT_EQ(refused.err, "EMPTY_CONTEXT:ada\nvelk: the context to save is empty; nothing was saved. `velk live "
                           "clear-psyche ada` removes a context\n")
        << from_stdin;
  }
  save_ok(repo_a(), "more");
  EXPECT_EQ(world_.run(velk_in(repo_a(), {"live", "psyche-download", "--previous", "ada"})).out, "3 days of notes");
}

// A save killed before each rename it makes (strace delivers the kill):
// the context in place always carries its own origin, the one it replaced
// is never lost, and the next saves leave nothing stray.
TEST_F(History, ASaveKilledBeforeEachRenameLosesNothing) {
  if (!fs::exists("/usr/bin/strace")) GTEST_FAIL() << "strace is missing: scripts/install-deps installs it";
  int killed = 0;
  for (int rename = 1; rename <= 6; ++rename) {
    const std::string where = fmt::format("killed before rename {}", rename);
    fs::remove_all(home());
    save_ok(repo_a(), "A-1");
    save_ok(repo_a(), "A-2");
    Child child = velk_in(repo_b(), {"live", "context-save", "ada", "-"}, "B-1");
    const std::vector<std::string> strace = {"-f", "-o", "/dev/null", "-e",
                                             fmt::format("inject=rename:signal=SIGKILL:when={}", rename), VELK_BINARY};
    child.args.insert(child.args.begin(), strace.begin(), strace.end());
    child.program = "/usr/bin/strace";
    const Outcome outcome = world_.run(child);
    // Killed, not merely failed: under ptrace a sanitizer's leak check
    // fails the exit of a save that was never killed.
    const bool died = outcome.signal == SIGKILL || outcome.exit_code == 128 + SIGKILL;
    killed += died ? 1 : 0;
    if (read_all(agent() / "live_context.md") == "B-1") {
      expect_current("B-1", repo_b(), where);
      EXPECT_TRUE(kept_from("A-2", repo_a())) << where;
    } else {
      expect_current("A-2", repo_a(), where);
    }
    EXPECT_TRUE(kept_from("A-1", repo_a())) << where;
    // Two saves from A never take B's context for A's.
    const bool b_landed = read_all(agent() / "live_context.md") == "B-1";
    save_ok(repo_a(), "A-3");
    save_ok(repo_a(), "A-4");
    if (b_landed) {
      EXPECT_TRUE(kept_from("B-1", repo_b())) << where;
    }
    EXPECT_EQ(strays(), std::vector<std::string>{}) << where;
  }
  // A save makes five renames: the sixth kill never comes.
  EXPECT_EQ(killed, 5);
}

// velk's system call lines of `syscall` in a run of `child` under strace:
// where a call to fail lies, counted as strace counts for `when=`.
std::vector<std::string> calls_of(Child child, const std::string& syscall, const fs::path& log) {
  const std::vector<std::string> strace = {"-f", "-o", log.string(), "-e", "trace=" + syscall, VELK_BINARY};
  child.args.insert(child.args.begin(), strace.begin(), strace.end());
  child.program = "/usr/bin/strace";
  (void)run_velk(child);
  std::vector<std::string> calls;
  std::istringstream lines(read_all(log));
  for (std::string line; std::getline(lines, line);) {
    if (line.find(syscall + "(") != std::string::npos && line.find("resumed>") == std::string::npos) calls.push_back(line);
  }
  return calls;
}

// Each call a save makes that can fail before its context lands (the read
// that hashes the new content, the link that keeps the current one, the
// directory that version is made in) refuses the save and changes nothing;
// a trim that fails after it landed only warns, and keeps the version. The
// call is failed by strace, found by what its line holds.
TEST_F(History, AFailedCallInsideASaveSaysWhatFailedAndLosesNothing) {
  if (!fs::exists("/usr/bin/strace")) GTEST_FAIL() << "strace is missing: scripts/install-deps installs it";
  const std::string kept = (agent() / "kept").string();
  const std::string context = (agent() / "live_context.md").string();
  const std::string refused = "SAVE_FAILED:ada\nvelk: ";
  const std::string nothing = "; nothing was changed\n";
  const struct {
    std::string syscall, line_holds, error, err;
  } cases[] = {
      {"pread64", "\"A-3\"", "EIO", refused + "cannot read " + context + ": Input/output error" + nothing},
      {"link", "live_context.md", "EIO", refused + "cannot link " + context + ": Input/output error" + nothing},
      {"mkdir", ".incoming.", "ENOSPC", refused + "cannot create a directory in " + kept + ": No space left on device" + nothing},
      {"mkdir", ".dropping.", "ENOSPC",
       "velk: saved the context of ada (3 bytes)\n"
       "velk: the context it replaced joined the history as version 2: `velk live psyche-download --previous ada` "
       "prints it\n"
       "velk: warning: cannot create a directory in " + kept + ": No space left on device; version 1 stays in the "
       "history, beyond its bound of 1, until a later save removes it\n"},
  };
  keep_versions_ = "1";
  for (const auto& c : cases) {
    const std::string where = c.syscall + " of " + c.line_holds;
    const auto prepare = [&] {
      fs::remove_all(home());
      save_ok(repo_a(), "A-1");
      save_ok(repo_a(), "A-2");
    };
    Child child = velk_in(repo_a(), {"live", "context-save", "ada", "A-3"});
    // A sanitizer's leak check cannot run under ptrace, and would fail every exit.
    child.env.push_back("ASAN_OPTIONS=detect_leaks=0");
    prepare();
    const std::vector<std::string> calls = calls_of(child, c.syscall, world_.path() / "calls.log");
    const auto at = std::find_if(calls.begin(), calls.end(),
                                 [&](const std::string& line) { return line.find(c.line_holds) != std::string::npos; });
    ASSERT_NE(at, calls.end()) << where << ": no such call in\n" << testing::PrintToString(calls);
    prepare();
    const std::vector<std::string> strace = {
        "-f", "-o", "/dev/null", "-e",
        fmt::format("inject={}:error={}:when={}", c.syscall, c.error, at - calls.begin() + 1), VELK_BINARY};
    child.args.insert(child.args.begin(), strace.begin(), strace.end());
    child.program = "/usr/bin/strace";
    const Outcome outcome = world_.run(child);
    EXPECT_EQ(outcome.err, c.err) << where;
    const bool landed = outcome.exit_code == 0;
    EXPECT_EQ(landed, c.err.starts_with("velk: saved")) << where << ": " << describe(outcome);
    // Nothing lost: the current context with its own origin, and every version.
    expect_current(landed ? "A-3" : "A-2", repo_a(), where);
    const std::map<std::uint64_t, Found> found = versions();
    EXPECT_EQ(found.size(), landed ? 2u : 1u) << where;
    EXPECT_TRUE(kept_from("A-1", repo_a())) << where;
    if (landed) {
      EXPECT_TRUE(kept_from("A-2", repo_a())) << where;
    }
    save_ok(repo_a(), "A-4");
    EXPECT_EQ(strays(), std::vector<std::string>{}) << where;
  }
}

// A save killed at random instants, half of the rounds inside the write of
// its new context: every context stays reachable, and once one more save
// has run nothing stray is left.
TEST_F(History, RandomKillsLeaveNothingAfterTheNextSave) {
  save_ok(repo_a(), "first");
  const std::string body(1024 * 1024, 'x');
  KillLoop loop(new_file_in(agent(), 64 * 1024), 20261218, std::chrono::milliseconds(40));
  const auto until = std::chrono::steady_clock::now() + kLoopBudget;
  std::string current = "first";
  while (loop.rounds() < 120 && std::chrono::steady_clock::now() < until) {
    const std::string text = fmt::format("round {}\n{}", loop.rounds(), body);
    const fs::path repo = loop.rounds() % 2 == 0 ? repo_b() : repo_a();
    const KillRound round = loop.kill_once(velk_in(repo, {"live", "context-save", "ada", "-"}, text));
    ASSERT_FALSE(round.timed_out);
    const std::string now = read_all(agent() / "live_context.md");
    ASSERT_TRUE(now == current || now == text) << "round " << loop.rounds();
    if (now == text) {
      const std::map<std::uint64_t, Found> kept = versions();
      ASSERT_TRUE(std::any_of(kept.begin(), kept.end(), [&](const auto& v) { return v.second.text == current; }))
          << "round " << loop.rounds() << ": the replaced context is lost";
      current = now;
    }
    const ContextOrigin origin = velk::read_context_origin(agent());
    ASSERT_NE(origin.kind, ContextOrigin::Kind::unknown) << "round " << loop.rounds() << ": " << origin.error;
  }
  EXPECT_GE(loop.killed_mid_write(), kFewestKilledMidWrite) << "of " << loop.rounds() << " rounds";
  RecordProperty("rounds_killed_mid_write", loop.killed_mid_write());
  save_ok(repo_a(), "last");
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

// A link planted below the tool home is never written through: the save
// refuses, naming it, and what it points to stays as it was.
TEST_F(History, APlantedLinkIsRefusedNamingIt) {
  const fs::path elsewhere = world_.path() / "elsewhere";
  for (const std::string planted : {"", "kept", "previous", "saved_from"}) {
    fs::remove_all(home());
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    const fs::path link = planted.empty() ? agent() : agent() / planted;
    if (planted.empty()) {
      fs::create_directories(agent().parent_path());
    } else {
      save_ok(repo_a(), "A-1");
      fs::remove_all(link);
    }
    fs::create_directory_symlink(elsewhere, link);
    const Outcome refused = save(repo_b(), "B-1");
    EXPECT_EQ(refused.exit_code, 1) << planted;
    EXPECT_EQ(refused.err, fmt::format("SAVE_FAILED:ada\nvelk: {} is a symbolic link; velk does not write through "
                                       "links below the tool home (remove it, or move what it points to in its "
                                       "place); nothing was changed\n",
                                       link.string()))
        << planted;
    EXPECT_EQ(sorted_names_in(elsewhere), std::vector<std::string>{}) << planted;
  }
  // clear-psyche --force removes a planted link, never what it points to.
  fs::remove_all(home());
  save_ok(repo_a(), "A-1");
  fs::create_directory_symlink(elsewhere, agent() / "previous");
  write_bytes(elsewhere / "live_context.md", "someone else's");
  const Outcome cleared = world_.run(velk_in(repo_a(), {"live", "clear-psyche", "--force", "ada"}));
  EXPECT_EQ(cleared.exit_code, 0) << describe(cleared);
  EXPECT_FALSE(fs::exists(agent()));
  EXPECT_EQ(read_all(elsewhere / "live_context.md"), "someone else's");
}

TEST_F(History, APlantedNumberAtAnIntsEndIsHarmless) {
  save_ok(repo_a(), "A-1");
  write_bytes(agent() / "kept/2147483647/live_context.md", "planted");
  save_ok(repo_a(), "A-2");
  EXPECT_TRUE(fs::exists(agent() / "kept/2147483648/live_context.md"));
  const Outcome previous = world_.run(velk_in(repo_a(), {"live", "psyche-download", "--kept", "2147483648", "ada"}));
  EXPECT_EQ(previous.out, "A-1") << describe(previous);
  EXPECT_EQ(world_.run(velk_in(repo_a(), {"live", "psyche-download", "--previous", "ada"})).out, "A-1");
}

// A small tool home that fills up at every point of a save from B: either
// B's context lands with its own record, or nothing changes; and two saves
// from A never take B's context for A's.
TEST_F(History, AFullToolHomeNeverCostsAContextItsOrigin) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const fs::path small = world_.path() / "small";
  fs::create_directories(small);
  Child mount{{"-t", "tmpfs", "-o", "size=2m", "tmpfs", small.string()}};
  mount.program = "/bin/mount";
  const Outcome mounted = run_velk(mount);
  if (mounted.exit_code != 0) GTEST_SKIP() << "cannot mount a tmpfs here: " << mounted.err;
  struct Unmount {
    fs::path at;
    ~Unmount() {
      Child umount{{at.string()}};
      umount.program = "/bin/umount";
      (void)run_velk(umount);
    }
  } unmount{small};
  home_override_ = small / "home";
  const std::string b_text(300 * 1024, 'b');
  int landed = 0, refused = 0;
  for (std::uintmax_t free_kib = 284; free_kib <= 332; free_kib += 4) {
    const std::string where = fmt::format("{} KiB free", free_kib);
    fs::remove_all(home());
    save_ok(repo_a(), "A-1");
    struct statvfs fs_info {};
    ASSERT_EQ(::statvfs(small.c_str(), &fs_info), 0);
    const std::uintmax_t available = fs_info.f_bavail * fs_info.f_frsize;
    ASSERT_GT(available, free_kib * 1024);
    write_bytes(small / "filler", std::string(available - free_kib * 1024, 'f'));
    const Outcome b = save(repo_b(), b_text);
    fs::remove(small / "filler");
    if (b.exit_code == 0) {
      ++landed;
      expect_current(b_text, repo_b(), where);
      EXPECT_TRUE(kept_from("A-1", repo_a())) << where;
    } else {
      ++refused;
      EXPECT_THAT(b.err, testing::StartsWith("SAVE_FAILED:ada\n")) << where;
      EXPECT_THAT(b.err, testing::EndsWith("; nothing was changed\n")) << where;
      expect_current("A-1", repo_a(), where);
      EXPECT_EQ(versions().size(), 0u) << where;
    }
    save_ok(repo_a(), "A-2");
    save_ok(repo_a(), "A-3");
    if (b.exit_code == 0) {
      EXPECT_TRUE(kept_from(b_text, repo_b())) << where;
    }
    EXPECT_EQ(strays(), std::vector<std::string>{}) << where;
  }
  // The sweep crossed the edge: some saves fit, some did not.
  EXPECT_GT(landed, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace velk_test
