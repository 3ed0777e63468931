// forget and prune as processes against real files: what they cut out of a
// registry and what they leave (every other byte, the mode, the contexts),
// what they refuse with the file left as it was (same bytes, same inode),
// and, killed at random instants, a registry that is the old one or the new.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <random>

#include "foundation/unusable_registries.h"
#include "velk_process.h"

namespace velk_test {
namespace {

// Bounds each kill loop in time as well as in rounds, so a slow machine
// shortens it rather than running into CTest's limit.
constexpr auto kLoopBudget = std::chrono::seconds(30);

// What a registry file is: its bytes and the file that holds them.
struct FileState {
  std::string bytes;  // of a regular file up to a MiB
  off_t size = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  bool operator==(const FileState&) const = default;
};

class ForgetProcess : public testing::Test {
 public:
  fs::path home() const { return world_.home(); }
  fs::path repo() const { return world_.repo(); }
  fs::path registry() const { return world_.registry(); }
  fs::path context_of(const std::string& id) const { return world_.context_file(id); }
  fs::path presence_of(const std::string& id) const { return home() / "velkery" / id; }
  void save(const std::string& id) const { write_bytes(context_of(id), "context of " + id); }
  void present(const std::string& id) const { write_bytes(presence_of(id) / "info.json", R"({"pid":1})"); }

  Child velk(std::vector<std::string> args) const {
    args.insert(args.begin(), "live");
    return world_.velk(std::move(args));
  }
  Outcome run(const Child& child) const { return world_.run(child); }
  Outcome run(std::vector<std::string> args) const { return run(velk(std::move(args))); }

  FileState state_of(const fs::path& file) const {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return {};
    // A FIFO is not read (nothing writes to it), nor a sparse gigabyte.
    const bool small = S_ISREG(info.st_mode) && info.st_size <= (1 << 20);
    return {small ? read_all(file) : std::string(), info.st_size, info.st_ino, info.st_mode};
  }

 protected:
  void SetUp() override { fs::create_directories(repo() / ".claude"); }
  World world_;
};

constexpr const char* kThree =
    "{\n  \"version\": 2,\n  \"keep\": [1e400, {\"id\": \"bravo\"}],\n  \"ids\": [\n"
    "    {\"id\": \"alpha\", \"last_active\": \"2026-05-10T14:00:00Z\"},\n"
    "    {\"id\": \"bravo\", \"last_active\": \"2026-05-10T15:00:00Z\", \"x\": 1},\n"
    "    {\"id\": \"charlie\"}\n  ],\n  \"last_used\": \"bravo\"\n}\n";

// Only bravo's entry and the separator before it go; the rest stays as
// written, last_used naming bravo too, the file's mode and every context.
TEST_F(ForgetProcess, ForgetCutsOutTheEntryAndKeepsEveryOtherByte) {
  write_bytes(registry(), kThree);
  ASSERT_EQ(::chmod(registry().c_str(), 0640), 0);
  save("bravo");
  present("bravo");

  const Outcome o = run({"forget", "bravo"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "velk: forgot bravo\n");
  EXPECT_EQ(read_all(registry()),
            "{\n  \"version\": 2,\n  \"keep\": [1e400, {\"id\": \"bravo\"}],\n  \"ids\": [\n"
            "    {\"id\": \"alpha\", \"last_active\": \"2026-05-10T14:00:00Z\"},\n"
            "    {\"id\": \"charlie\"}\n  ],\n  \"last_used\": \"bravo\"\n}\n");
  EXPECT_EQ(state_of(registry()).mode & 07777, 0640u);
  EXPECT_EQ(read_all(context_of("bravo")), "context of bravo");
  EXPECT_TRUE(fs::exists(presence_of("bravo") / "info.json"));
  EXPECT_EQ(sorted_names_in(repo() / ".claude"), std::vector<std::string>{"LIVE_AGENT_IDS.json"});

  // The readers no longer offer it: pick-spec picks between the two left.
  const Outcome pick = run({"pick-spec"});
  EXPECT_EQ(pick.exit_code, 0) << pick.err;
  EXPECT_EQ(pick.out.find("bravo"), std::string::npos) << pick.out;
  EXPECT_NE(pick.out.find("\"charlie\""), std::string::npos) << pick.out;
}

// Several at once, an id named twice: all of them go in one update.
TEST_F(ForgetProcess, ForgetTakesSeveralIdsAtOnce) {
  write_bytes(registry(), kThree);
  const Outcome o = run({"forget", "charlie", "alpha", "charlie"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.err, "velk: forgot charlie\nvelk: forgot alpha\n");
  const Outcome list = run({"list", "--all"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.out.find("alpha"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("charlie"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("bravo"), std::string::npos) << list.out;
}

// --context clears the contexts of the agents forgotten, and only theirs,
// once the registry no longer lists them; presence records stay.
TEST_F(ForgetProcess, ForgetWithContextClearsTheirContextsToo) {
  write_bytes(registry(), kThree);
  save("alpha");
  save("bravo");
  present("alpha");

  const Outcome o = run({"forget", "--context", "alpha", "charlie"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.err, "velk: forgot alpha and cleared its saved context\nvelk: forgot charlie; it had no saved context\n");
  EXPECT_FALSE(fs::exists(context_of("alpha").parent_path()));
  EXPECT_EQ(read_all(context_of("bravo")), "context of bravo");
  EXPECT_TRUE(fs::exists(presence_of("alpha") / "info.json"));
  EXPECT_EQ(read_all(registry()).find("alpha"), std::string::npos);
}

// A context that cannot be cleared does not stop the others: every one is
// tried, the refusal names the first that failed, each agent gets its line
// (cleared, had none, could not be cleared and why), and the closing
// sentence says the registry changed and how to clear the rest.
TEST_F(ForgetProcess, ForgetWithAContextThatCannotBeClearedClearsTheOthersAndSaysSo) {
  write_bytes(registry(), kThree);
  save("alpha");
  fs::create_directories(context_of("bravo"));  // a directory where the context file goes
  save("charlie");
  const Outcome o = run({"forget", "--context", "alpha", "bravo", "charlie"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err, "CLEAR_FAILED:bravo\n"
                   "velk: forgot alpha and cleared its saved context\n"
                   "velk: forgot bravo, but its saved context could not be cleared: " + context_of("bravo").string() +
                   " is a directory, not a context file; left as it is\n"
                   "velk: forgot charlie and cleared its saved context\n"
                   "velk: the registry no longer lists the 3 agents named, but 1 saved context could not be cleared; "
                   "once the cause is fixed, `velk live clear-psyche bravo` clears it\n");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(read_all(registry()).find("\"id\": \"alpha\""), std::string::npos);
  EXPECT_EQ(read_all(registry()).find("charlie"), std::string::npos);
  EXPECT_FALSE(fs::exists(context_of("alpha").parent_path()));
  EXPECT_FALSE(fs::exists(context_of("charlie").parent_path())) << "the context after the uncleanable one was not tried";
  EXPECT_TRUE(fs::is_directory(context_of("bravo")));

  // What the message says works: once the cause is gone, clear-psyche clears it.
  fs::remove(context_of("bravo"));
  save("bravo");
  const Outcome clear = run({"clear-psyche", "bravo"});
  EXPECT_EQ(clear.exit_code, 0) << clear.err;
  EXPECT_FALSE(fs::exists(context_of("bravo")));
}

struct Refused {
  std::string name;
  std::vector<std::string> args;
  std::function<void(const ForgetProcess&, const fs::path&)> make;  // writes the registry
  std::string first_line;  // {registry} stands for its path
  std::string reason;      // in the sentence
};

std::string with_registry(std::string text, const fs::path& registry) {
  const std::string mark = "{registry}";
  if (const auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), registry.string());
  return text;
}

// A registry forget or prune cannot rewrite is refused, and stays as it
// was: the same bytes in the same file (never replaced by a copy), and no
// context cleared, even with --context.
TEST_F(ForgetProcess, WhatCannotBeRewrittenIsRefusedAndLeftAsItWas) {
  const auto text = [](std::string bytes) {
    return [bytes](const ForgetProcess&, const fs::path& file) { write_bytes(file, bytes); };
  };
  // Each registry velk cannot use, given to forget --context and to prune,
  // then the refusals of their own.
  std::vector<Refused> cases;
  for (const foundation::UnusableRegistry& unusable : foundation::unusable_registries()) {
    const auto make = [unusable](const ForgetProcess&, const fs::path& file) { unusable.make(file); };
    cases.push_back({"forget: " + unusable.name, {"forget", "--context", "alpha"}, make, "FORGET_FAILED:{registry}", unusable.reason});
    cases.push_back({"prune: " + unusable.name, {"prune"}, make, "PRUNE_FAILED:{registry}", unusable.reason});
  }
  const Refused own[] = {
      {"one id not listed", {"forget", "--context", "alpha", "zulu"}, text(kThree), "NOT_LISTED:zulu", "zulu is not listed in"},
      {"an invalid id", {"forget", "alpha", "../x"}, text(kThree), "INVALID_ID:../x", ""},
      {"prune: velkery is a file", {"prune"},
       [](const ForgetProcess& t, const fs::path& file) {
         write_bytes(file, kThree);
         write_bytes(t.home() / "velkery", "not a directory");
       },
       "PRUNE_FAILED:{registry}", "Not a directory; the registry is left as it is"},
  };
  cases.insert(cases.end(), std::begin(own), std::end(own));
  for (const Refused& c : cases) {
    fs::remove_all(repo() / ".claude");
    fs::remove_all(home());
    fs::create_directories(repo() / ".claude");
    save("alpha");
    ASSERT_NO_FATAL_FAILURE(c.make(*this, registry()));
    const FileState before = state_of(registry());
    const Outcome o = run(c.args);
    ASSERT_FALSE(o.timed_out) << c.name;
    EXPECT_EQ(o.exit_code, 1) << c.name << ": " << o.err;
    EXPECT_EQ(first_line(o.err), with_registry(c.first_line, registry())) << c.name << ": " << o.err;
    EXPECT_NE(o.err.find(c.reason), std::string::npos) << c.name << ": " << o.err;
    EXPECT_EQ(o.out, "") << c.name;
    EXPECT_TRUE(state_of(registry()) == before) << c.name << ": the registry changed";
    EXPECT_EQ(read_all(context_of("alpha")), "context of alpha") << c.name;
    EXPECT_EQ(sorted_names_in(repo() / ".claude"), std::vector<std::string>{"LIVE_AGENT_IDS.json"}) << c.name;
  }
}

// Without a registry nothing is listed, and nothing is created.
TEST_F(ForgetProcess, WithoutARegistryForgetSaysNotListedAndPruneNothing) {
  fs::remove(repo() / ".claude");
  const Outcome forget = run({"forget", "alpha"});
  EXPECT_EQ(forget.exit_code, 1);
  EXPECT_EQ(forget.err, "NOT_LISTED:alpha\nvelk: alpha is not listed in " + registry().string() +
                            "; nothing was changed (`velk live list --all` shows the agents it lists)\n");
  const Outcome prune = run({"prune"});
  EXPECT_EQ(prune.exit_code, 0) << prune.err;
  EXPECT_EQ(prune.out, "");
  EXPECT_EQ(prune.err, "");
  EXPECT_FALSE(fs::exists(repo() / ".claude"));
}

// A registry whose directory another user may not write is refused with
// the system's reason, and left as it was.
TEST_F(ForgetProcess, ARegistryTheUserMayNotRewriteIsRefused) {
  write_bytes(registry(), kThree);
  fs::create_directories(home());  // prune judges nothing without one
  const bool as_nobody = ::geteuid() == 0;
  if (as_nobody && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "root writes anything; another user needs setpriv";
  fs::permissions(world_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  if (!as_nobody) fs::permissions(repo() / ".claude", fs::perms::owner_read | fs::perms::owner_exec);
  const FileState before = state_of(registry());
  for (const auto& args : {std::vector<std::string>{"forget", "alpha"}, std::vector<std::string>{"prune"}}) {
    Child child = velk(args);
    child.as_nobody = as_nobody;
    const Outcome o = run(child);
    const std::string code = args[0] == "forget" ? "FORGET_FAILED:" : "PRUNE_FAILED:";
    EXPECT_EQ(o.exit_code, 1) << o.err;
    EXPECT_EQ(first_line(o.err), code + registry().string()) << o.err;
    EXPECT_NE(o.err.find("Permission denied"), std::string::npos) << o.err;
    EXPECT_TRUE(state_of(registry()) == before);
  }
  fs::permissions(repo() / ".claude", fs::perms::owner_all);
}

// prune forgets exactly the agents with neither a context nor a presence
// record (whatever the record holds), in registry order; -n prints the
// same and changes nothing; a second prune finds nothing and says nothing.
TEST_F(ForgetProcess, PruneForgetsTheAgentsThatLeftNothingBehind) {
  write_bytes(registry(), R"({"version":2,"ids":[{"id":"delta"},{"id":"alpha"},{"id":"bravo"},{"id":"charlie"},{"id":"echo"}],"last_used":"delta"})");
  save("alpha");
  present("bravo");
  write_bytes(presence_of("echo") / "info.json", "not JSON: a broken record is still a record");
  // An empty directory, as a killed writer leaves, is nothing.
  fs::create_directories(context_of("charlie").parent_path());

  const FileState before = state_of(registry());
  const Outcome dry = run({"prune", "-n"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out, "delta\ncharlie\n");
  EXPECT_EQ(dry.err, "velk: would forget 2 agents (dry run); nothing was changed\n");
  EXPECT_TRUE(state_of(registry()) == before) << "a dry run changed the registry";
  EXPECT_EQ(run({"prune", "--dry-run"}).out, "delta\ncharlie\n");

  const Outcome prune = run({"prune"});
  EXPECT_EQ(prune.exit_code, 0) << prune.err;
  EXPECT_EQ(prune.out, "delta\ncharlie\n");
  EXPECT_EQ(prune.err, "");
  EXPECT_EQ(read_all(registry()), R"({"version":2,"ids":[{"id":"alpha"},{"id":"bravo"},{"id":"echo"}],"last_used":"delta"})");

  const FileState pruned = state_of(registry());
  const Outcome again = run({"prune"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "");
  EXPECT_TRUE(state_of(registry()) == pruned) << "nothing to prune, yet the registry was rewritten";
}

// What keeps an agent from prune, place by place: anything at its context
// directory or presence path, a link to nothing included, except an empty
// context directory; what cannot be looked at refuses, nothing changed.
struct PruneSituation {
  const char* name;
  std::function<void(const ForgetProcess&)> make;  // of agent "alpha"; the tool home exists
  bool kept;           // alpha stays listed
  std::string reason;  // for a refusal: in its sentence; empty when prune goes through
  bool unreadable = false;  // needs a user who cannot read what root can
};

TEST_F(ForgetProcess, PruneKeepsAnAgentWithAnythingAtEitherPlace) {
  const auto agent_dir = [](const ForgetProcess& t) { return t.context_of("alpha").parent_path(); };
  const PruneSituation cases[] = {
      {"nothing", [](const ForgetProcess&) {}, false, ""},
      {"an empty context directory", [&](const ForgetProcess& t) { fs::create_directories(agent_dir(t)); }, false, ""},
      {"a context", [](const ForgetProcess& t) { t.save("alpha"); }, true, ""},
      {"a context directory holding another file",
       [&](const ForgetProcess& t) { write_bytes(agent_dir(t) / "saved_from", "/elsewhere"); }, true, ""},
      {"a context directory holding a killed writer's temp file",
       [&](const ForgetProcess& t) { write_bytes(agent_dir(t) / ".live_context.md.tmp.0123456789abcdef", "half"); }, true,
       ""},
      {"a dangling link as the context directory",
       [&](const ForgetProcess& t) {
         fs::create_directories(agent_dir(t).parent_path());
         fs::create_symlink("/nonexistent/place", agent_dir(t));
       },
       true, ""},
      {"a dangling link as the context file",
       [](const ForgetProcess& t) {
         fs::create_directories(t.context_of("alpha").parent_path());
         fs::create_symlink("/nonexistent/place", t.context_of("alpha"));
       },
       true, ""},
      {"a dangling link as the presence record",
       [](const ForgetProcess& t) {
         fs::create_directories(t.presence_of("alpha").parent_path());
         fs::create_symlink("/nonexistent/place", t.presence_of("alpha"));
       },
       true, ""},
      {"an empty presence directory", [](const ForgetProcess& t) { fs::create_directories(t.presence_of("alpha")); }, true,
       ""},
      {"a FIFO as the context directory",
       [&](const ForgetProcess& t) {
         fs::create_directories(agent_dir(t).parent_path());
         ASSERT_EQ(::mkfifo(agent_dir(t).c_str(), 0600), 0);
       },
       true, ""},
      {"a FIFO as the presence record",
       [](const ForgetProcess& t) {
         fs::create_directories(t.presence_of("alpha").parent_path());
         ASSERT_EQ(::mkfifo(t.presence_of("alpha").c_str(), 0600), 0);
       },
       true, ""},
      {"an unreadable context directory",
       [&](const ForgetProcess& t) {
         fs::create_directories(agent_dir(t));
         fs::permissions(agent_dir(t), fs::perms::none);
       },
       true, "cannot look into", true},
  };
  const bool as_nobody = ::geteuid() == 0;
  for (const PruneSituation& c : cases) {
    if (c.unreadable && as_nobody && !fs::exists("/usr/bin/setpriv")) continue;  // root reads anything
    fs::remove_all(home());
    fs::create_directories(home());
    fs::permissions(world_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    write_bytes(registry(), R"({"version":2,"ids":[{"id":"alpha"},{"id":"bravo"}]})");
    ASSERT_NO_FATAL_FAILURE(c.make(*this)) << c.name;
    const FileState before = state_of(registry());
    Child child = velk({"prune"});
    child.as_nobody = c.unreadable && as_nobody;
    const Outcome o = run(child);
    if (!c.reason.empty()) {
      EXPECT_EQ(o.exit_code, 1) << c.name << ": " << o.err;
      EXPECT_EQ(first_line(o.err), "PRUNE_FAILED:" + registry().string()) << c.name << ": " << o.err;
      EXPECT_NE(o.err.find(c.reason), std::string::npos) << c.name << ": " << o.err;
      EXPECT_TRUE(state_of(registry()) == before) << c.name << ": the registry changed";
    } else {
      EXPECT_EQ(o.exit_code, 0) << c.name << ": " << o.err;
      EXPECT_EQ(o.out, c.kept ? "bravo\n" : "alpha\nbravo\n") << c.name;
      EXPECT_EQ(read_all(registry()).find("alpha") != std::string::npos, c.kept) << c.name;
    }
    if (c.unreadable) fs::permissions(agent_dir(*this), fs::perms::owner_all);
  }
}

// A tool home that is not there (a mistyped KIV_HOME) or is no directory
// refuses prune and forget --context, naming the home and the variable
// that chose it; nothing is changed. Without a registry prune still has
// nothing to do, and forget without --context needs no home.
TEST_F(ForgetProcess, AToolHomeThatIsNotThereRefusesPruneAndForgetContext) {
  write_bytes(registry(), kThree);
  const FileState before = state_of(registry());
  const fs::path mistyped = world_.path() / ".kvi";
  const fs::path file_home = world_.path() / "home-file";
  write_bytes(file_home, "not a directory");
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;  // besides PATH
    std::string first_line;
    std::string sentence;
  } cases[] = {
      {{"prune"}, {"KIV_HOME=" + mistyped.string()}, "PRUNE_FAILED:" + registry().string(),
       "velk: cannot prune the agent registry: the tool home " + mistyped.string() +
           " (from KIV_HOME) does not exist, so what agents left there cannot be looked at; nothing was changed\n"},
      {{"prune", "-n"}, {"KIV_HOME=" + file_home.string()}, "PRUNE_FAILED:" + registry().string(),
       "velk: cannot prune the agent registry: the tool home " + file_home.string() +
           " (from KIV_HOME) is not a directory, so what agents left there cannot be looked at; nothing was changed\n"},
      {{"prune"}, {"HOME=" + world_.path().string()}, "PRUNE_FAILED:" + registry().string(),
       "velk: cannot prune the agent registry: the tool home " + (world_.path() / ".kiv").string() +
           " (from HOME, as $HOME/.kiv) does not exist, so what agents left there cannot be looked at; nothing was "
           "changed\n"},
      {{"forget", "--context", "alpha"}, {"KIV_HOME=" + mistyped.string()}, "FORGET_FAILED:" + registry().string(),
       "velk: the tool home " + mistyped.string() +
           " (from KIV_HOME) does not exist, so no saved context can be cleared; nothing was changed\n"},
  };
  for (const auto& c : cases) {
    Child child = velk(c.args);
    child.env = c.env;
    const Outcome o = run(child);
    EXPECT_EQ(o.exit_code, 1) << o.err;
    EXPECT_EQ(o.err, c.first_line + "\n" + c.sentence);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(state_of(registry()) == before) << c.args[0] << ": the registry changed";
    EXPECT_FALSE(fs::exists(mistyped)) << "the missing home was created";
  }
  Child forget = velk({"forget", "alpha"});
  forget.env = {"KIV_HOME=" + mistyped.string()};
  EXPECT_EQ(run(forget).exit_code, 0);
}

// The grace period: an agent active within --expire (default 1h) is kept
// though it left nothing; `now` turns it off; a last_active in the future
// counts for nothing; a duration that does not read is a usage error.
TEST_F(ForgetProcess, PruneKeepsAgentsActiveWithinTheGracePeriod) {
  const auto at = [](std::chrono::seconds ago) {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - ago);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return std::string(text);
  };
  using std::chrono::minutes;
  const std::string registry_text = R"({"version":2,"ids":[{"id":"fresh","last_active":")" + at(minutes(10)) +
                                    R"("},{"id":"hour","last_active":")" + at(minutes(70)) +
                                    R"("},{"id":"future","last_active":")" + at(-minutes(600)) +
                                    R"("},{"id":"unknown","last_active":"yesterday"},{"id":"none"}]})";
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"prune", "-n"}, "hour\nfuture\nunknown\nnone\n"},
      {{"prune", "-n", "--expire", "1h"}, "hour\nfuture\nunknown\nnone\n"},
      {{"prune", "-n", "--expire", "2h"}, "future\nunknown\nnone\n"},
      {{"prune", "-n", "--expire", "5m"}, "fresh\nhour\nfuture\nunknown\nnone\n"},
      {{"prune", "-n", "--expire", "now"}, "fresh\nhour\nfuture\nunknown\nnone\n"},
      {{"prune", "--expire=1d"}, "future\nunknown\nnone\n"},
  };
  fs::create_directories(home());
  for (const auto& c : cases) {
    write_bytes(registry(), registry_text);
    const Outcome o = run(c.args);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.out, c.out) << c.args.back();
  }
  EXPECT_EQ(read_all(registry()).find("none"), std::string::npos);
  EXPECT_NE(read_all(registry()).find("hour"), std::string::npos);
  for (const std::string bad : {"1", "h", "-1h", "1y", "soon", ""}) {
    const Outcome o = run({"prune", "--expire", bad});
    EXPECT_EQ(o.exit_code, 2) << bad << ": " << o.err;
    EXPECT_EQ(first_line(o.err), "error: invalid value '" + bad + "' for --expire: give now, or a whole number with s, "
                                 "m, h, d or w (30m, 1h, 2d)") << bad;
  }
}

// When stdout fails after the registry changed, exit 1 and WRITE_FAILED
// as documented, and stderr says the registry changed and names what was
// forgotten (past a score of them, how many and where to see them); a dry
// run says nothing was changed.
TEST_F(ForgetProcess, PruneThatCannotWriteStdoutSaysWhatItForgot) {
  fs::create_directories(home());
  write_bytes(registry(), R"({"version":2,"ids":[{"id":"alpha"},{"id":"bravo"}]})");
  Child dry = velk({"prune", "-n"});
  dry.out = Stream::file("/dev/full");
  const Outcome d = run(dry);
  EXPECT_EQ(d.exit_code, 1);
  EXPECT_EQ(d.err, "WRITE_FAILED:stdout\nvelk: cannot write to standard output: No space left on device; nothing was "
                   "changed\n");

  Child prune = velk({"prune"});
  prune.out = Stream::file("/dev/full");
  const Outcome o = run(prune);
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err, "WRITE_FAILED:stdout\nvelk: cannot write to standard output: No space left on device; the registry " +
                       registry().string() + " was changed all the same: it no longer lists 2 agents: alpha bravo\n");
  EXPECT_EQ(read_all(registry()), R"({"version":2,"ids":[]})");

  write_bytes(registry(), many_agents(25));
  const Outcome many = run(prune);
  EXPECT_EQ(many.exit_code, 1);
  EXPECT_NE(many.err.find("it no longer lists 25 agents: agent-0 agent-1 "), std::string::npos) << many.err;
  EXPECT_NE(many.err.find("agent-19 and 5 more (your version control's diff of the registry shows them all)\n"),
            std::string::npos) << many.err;
  EXPECT_EQ(many.err.find("agent-20"), std::string::npos) << many.err;
}

// Killed at any instant, forget leaves the old registry or the new one,
// byte for byte, and nothing beside it; a retry then finishes the job or
// says the agent is no longer listed.
TEST_F(ForgetProcess, AKilledForgetLeavesTheOldRegistryOrTheNew) {
  // Big enough that a kill lands mid-write; sanitizers run several times slower.
  const int count = kSanitized ? 40'000 : 200'000;
  const std::string old_text = many_agents(count);
  KillLoop loop(new_file_in(registry().parent_path()), 20261216, std::chrono::milliseconds(20));
  const auto until = std::chrono::steady_clock::now() + kLoopBudget;
  int old_kept = 0;
  while (loop.rounds() < 60 && std::chrono::steady_clock::now() < until) {
    const int rounds = loop.rounds();
    write_bytes(registry(), old_text);
    const std::string id = "agent-" + std::to_string(rounds * 997 % count);
    const Child forget = velk({"forget", id});
    const KillRound round = loop.kill_once(forget);
    const std::string after = read_all(registry());
    ASSERT_EQ(sorted_names_in(repo() / ".claude"), std::vector<std::string>{"LIVE_AGENT_IDS.json"}) << "round " << rounds;
    const bool old = after == old_text;
    ASSERT_TRUE(old || !round.mid_write) << "round " << rounds << ": killed while writing, yet the new registry is in place";
    old_kept += old;
    const Outcome retry = run(forget);
    const std::string done = read_all(registry());
    if (old) {
      ASSERT_EQ(retry.exit_code, 0) << "round " << rounds << ": " << retry.err;
    } else {
      ASSERT_EQ(first_line(retry.err), "NOT_LISTED:" + id) << "round " << rounds << ": neither old nor new";
      ASSERT_EQ(after, done) << "round " << rounds;
    }
    ASSERT_EQ(done.size(), old_text.size() - id.size() - 13) << "round " << rounds;  // ,\n  {"id":"…"}
    ASSERT_EQ(done.find("{\"id\":\"" + id + "\"}"), std::string::npos) << "round " << rounds;
  }
  EXPECT_GT(loop.rounds(), 10);
  EXPECT_GE(loop.killed_mid_write(), kFewestKilledMidWrite) << "of " << loop.rounds() << " rounds";
  RecordProperty("rounds_killed_mid_write", loop.killed_mid_write());
  RecordProperty("rounds_killed_with_the_old_registry", old_kept);
}

// The same for prune: the old registry or the one without the agents that
// left nothing behind; a retry prints what was still to forget.
TEST_F(ForgetProcess, AKilledPruneLeavesTheOldRegistryOrTheNew) {
  const std::string old_text = many_agents(4'000);
  for (int i = 0; i < 4'000; i += 2) present("agent-" + std::to_string(i));  // the odd ones left nothing behind
  std::string pruned_text;
  {
    write_bytes(registry(), old_text);
    ASSERT_EQ(run({"prune"}).exit_code, 0);
    pruned_text = read_all(registry());
  }
  KillLoop loop(new_file_in(registry().parent_path()), 20261217, std::chrono::milliseconds(20));
  const auto until = std::chrono::steady_clock::now() + kLoopBudget;
  while (loop.rounds() < 40 && std::chrono::steady_clock::now() < until) {
    const int rounds = loop.rounds();
    write_bytes(registry(), old_text);
    const Child prune = velk({"prune"});
    const KillRound round = loop.kill_once(prune);
    const std::string after = read_all(registry());
    ASSERT_TRUE(after == old_text || after == pruned_text) << "round " << rounds << ": neither old nor new";
    ASSERT_TRUE(after == old_text || !round.mid_write) << "round " << rounds << ": killed while writing, yet the new registry is in place";
    // A kill between the new file's link and its rename leaves it under a
    // temp name of the registry, which the next writer removes.
    for (const std::string& name : sorted_names_in(repo() / ".claude")) {
      ASSERT_TRUE(name == "LIVE_AGENT_IDS.json" || name.starts_with(".LIVE_AGENT_IDS.json.tmp.")) << "round " << rounds << ": " << name;
    }
    const Outcome retry = run(prune);
    ASSERT_EQ(retry.exit_code, 0) << retry.err;
    ASSERT_EQ(retry.out.empty(), after == pruned_text) << "round " << rounds;
    ASSERT_EQ(read_all(registry()), pruned_text) << "round " << rounds;
    if (after == old_text) {
      ASSERT_EQ(sorted_names_in(repo() / ".claude"), std::vector<std::string>{"LIVE_AGENT_IDS.json"}) << "round " << rounds;
    }
  }
  EXPECT_GT(loop.rounds(), 5);
  EXPECT_GE(loop.killed_mid_write(), kFewestKilledMidWrite) << "of " << loop.rounds() << " rounds";
  RecordProperty("rounds_killed_mid_write", loop.killed_mid_write());
}

// A context saved while prune reads a large registry keeps its agent:
// prune looks again, under the tool-home lock that context-save takes to
// put its file in place, just before it replaces the registry. Each round
// stops prune (SIGSTOP) at a random instant of its run, saves the context
// of the agent listed first, and lets prune go on. A save that cannot end
// while prune is stopped (prune holds the lock: it has looked already), a
// prune that had replaced the registry or ended tells nothing, and the
// round is not counted.
TEST_F(ForgetProcess, AContextSavedWhilePruneRunsKeepsItsAgent) {
  fs::create_directories(home());
  const std::string text = many_agents(kSanitized ? 60'000 : 300'000);
  const Child prune = velk({"prune", "--expire", "now"});
  write_bytes(registry(), text);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run(prune).exit_code, 0);
  const auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

  std::mt19937 random(20261218);
  std::uniform_int_distribution<long> delay_us(0, whole_run.count());
  const auto until = std::chrono::steady_clock::now() + kLoopBudget;
  int rounds = 0, told = 0;
  for (; rounds < 30 && std::chrono::steady_clock::now() < until; ++rounds) {
    write_bytes(registry(), text);
    fs::remove_all(context_of("agent-0").parent_path());
    Running pruning = start_velk(prune);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(::kill(pruning.pid(), SIGSTOP), 0);
    // Stopped after it replaced the registry (printing the ids, say), prune
    // has decided already: a save now comes after it and tells nothing.
    bool conclusive = !pruning.ended() && read_all(registry()) == text;
    Running saving = start_velk(velk({"context-save", "agent-0", "saved while prune ran"}));
    const Outcome saved = saving.wait(std::chrono::seconds(2));
    conclusive = conclusive && !saved.timed_out;
    if (conclusive) {
      ASSERT_EQ(saved.exit_code, 0) << saved.err;
    }
    ::kill(pruning.pid(), SIGCONT);
    const Outcome pruned = pruning.wait(std::chrono::seconds(60));
    ASSERT_EQ(pruned.exit_code, 0) << pruned.err;
    if (!conclusive) continue;
    ++told;
    ASSERT_EQ(read_all(context_of("agent-0")), "saved while prune ran") << "round " << rounds;
    ASSERT_NE(read_all(registry()).find("{\"id\":\"agent-0\"}"), std::string::npos)
        << "round " << rounds << ": prune forgot agent-0, whose context was saved while it ran";
    ASSERT_EQ(pruned.out.find("agent-0\n"), std::string::npos) << "round " << rounds;
  }
  EXPECT_GT(told, 0) << "no round stopped prune before its last look: " << rounds << " rounds";
  RecordProperty("rounds_that_told", told);
}

}  // namespace
}  // namespace velk_test
