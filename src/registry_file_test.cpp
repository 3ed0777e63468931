// The registry file as a cloned repository may hold it: FIFOs, links to
// devices and to other files, huge files. Each test is bounded by CTest's
// time limit, so a read that blocks fails instead of hanging.

#include "registry_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "registry.h"
#include "registry_test_steps.h"
#include "support/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::HasSubstr;

using golden::sorted_names_in;
using registry_test::kOneAgent;
using registry_test::kRecordTime;
using registry_test::put;

std::string content(const fs::path& file) { return read_regular_file(file, kMaxRegistryBytes).bytes; }

std::string record_agent(const fs::path& file, std::string_view id, TimePoint now) {
  return RegistryUpdate(file).record(id, now);
}

class RegistryFile : public testing::Test {
 protected:
  fs::path file() const { return dir_.path() / kRegistryRelativePath; }
  fs::path claude() const { return file().parent_path(); }
  fs::path outside() const { return dir_.path() / "outside"; }
  void SetUp() override {
    fs::create_directories(claude());
    fs::create_directories(outside());
  }
  golden::TempDir dir_;
};

// What is not a regular file within the cap is never read: list and
// pick-spec get an unusable registry with the reason, record_agent refuses
// and creates nothing.
TEST_F(RegistryFile, FilesThatAreNotRegularOrTooBigAreRefusedWithoutReading) {
  const struct {
    const char* name;
    std::function<void(const fs::path& registry, const fs::path& outside)> make;
    const char* reason;
  } cases[] = {
      {"a FIFO", [](const fs::path& r, const fs::path&) { ASSERT_EQ(::mkfifo(r.c_str(), 0644), 0); }, "not a regular file (a FIFO)"},
      {"a link to a FIFO",
       [](const fs::path& r, const fs::path& o) {
         ASSERT_EQ(::mkfifo((o / "fifo").c_str(), 0644), 0);
         fs::create_symlink(o / "fifo", r);
       },
       "not a regular file (a FIFO)"},
      {"a link to /dev/zero", [](const fs::path& r, const fs::path&) { fs::create_symlink("/dev/zero", r); },
       "not a regular file (a character device)"},
      {"a link to /dev/tty", [](const fs::path& r, const fs::path&) { fs::create_symlink("/dev/tty", r); }, "cannot read"},
      {"a directory", [](const fs::path& r, const fs::path&) { fs::create_directory(r); }, "directory"},
      {"a file over the cap",
       [](const fs::path& r, const fs::path&) {
         const int fd = ::open(r.c_str(), O_WRONLY | O_CREAT, 0644);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxRegistryBytes + 1)), 0);  // sparse: no disk used
         ::close(fd);
       },
       "larger than 1073741824 bytes"},
  };
  for (const auto& c : cases) {
    golden::TempDir dir;
    const fs::path registry = dir.path() / kRegistryRelativePath;
    fs::create_directories(registry.parent_path());
    fs::create_directories(dir.path() / "outside");
    ASSERT_NO_FATAL_FAILURE(c.make(registry, dir.path() / "outside")) << c.name;
    const auto before = sorted_names_in(registry.parent_path());

    const RegistryRead read = load_registry(registry);
    EXPECT_FALSE(read.usable) << c.name;
    ASSERT_EQ(read.problems.size(), 1u) << c.name;
    EXPECT_THAT(read.problems[0], HasSubstr(c.reason)) << c.name;

    EXPECT_THAT(record_agent(registry, "newbie", kRecordTime), HasSubstr(c.reason)) << c.name;
    EXPECT_EQ(sorted_names_in(registry.parent_path()), before) << c.name;
  }
}

// The lock is the directory's own, so a lock-file link in the repository
// leads nowhere: nothing is created where it points, nothing beside the
// registry.
TEST_F(RegistryFile, ALockFileLinkIsNeverFollowed) {
  const fs::path target = outside() / "nologin";
  fs::create_symlink(target, fs::path(file()).concat(".lock"));
  ASSERT_EQ(record_agent(file(), "newbie", kRecordTime), "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  EXPECT_EQ(sorted_names_in(claude()), (std::vector<std::string>{"LIVE_AGENT_IDS.json", "LIVE_AGENT_IDS.json.lock"}));
  EXPECT_TRUE(fs::is_symlink(fs::path(file()).concat(".lock")));
}

// A registry shared through a link is updated where it lives: the link
// stays a link, the shared file keeps its mode, and no temp file is left
// on either side.
TEST_F(RegistryFile, ALinkedRegistryIsUpdatedInItsTarget) {
  const fs::path shared = outside() / "shared.json";
  put(shared, kOneAgent);
  ASSERT_EQ(::chmod(shared.c_str(), 0664), 0);
  fs::create_symlink(shared, file());

  ASSERT_EQ(record_agent(file(), "newbie", kRecordTime), "");
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(fs::read_symlink(file()), shared);
  ASSERT_TRUE(load_registry(shared).registry.find("newbie").has_value());
  struct stat info {};
  ASSERT_EQ(::stat(shared.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0664u);
  EXPECT_EQ(sorted_names_in(outside()), std::vector<std::string>{"shared.json"});
  EXPECT_EQ(sorted_names_in(claude()), std::vector<std::string>{"LIVE_AGENT_IDS.json"});
}

// A link to nothing is refused: the file it names is not created.
TEST_F(RegistryFile, ADanglingLinkIsRefusedNotCreatedThrough) {
  const fs::path missing = outside() / "missing.json";
  fs::create_symlink(missing, file());
  const std::string error = record_agent(file(), "newbie", kRecordTime);
  EXPECT_EQ(error, file().string() + " is a symbolic link to " + missing.string() +
                       ", which does not exist; create the file it names, or remove the link");
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(fs::is_symlink(file()));
}

// Others of a shared checkout keep their access; a new registry gets the
// mode any new file gets.
TEST_F(RegistryFile, KeepsTheModeAndGivesANewFileTheUsualOne) {
  for (const mode_t mode : {mode_t{0664}, mode_t{0600}, mode_t{0644}}) {
    put(file(), kOneAgent);
    ASSERT_EQ(::chmod(file().c_str(), mode), 0);
    ASSERT_EQ(record_agent(file(), "newbie", kRecordTime), "");
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
  }
  fs::remove(file());
  const mode_t old_umask = ::umask(027);
  const std::string error = record_agent(file(), "newbie", kRecordTime);
  ::umask(old_umask);
  ASSERT_EQ(error, "");
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(RegistryFile, MissingFileIsAnEmptyRegistry) {
  const RegistryRead read = load_registry(file());
  EXPECT_TRUE(read.usable);
  EXPECT_TRUE(read.registry.entries.empty());
  EXPECT_TRUE(read.problems.empty());
}

// Written through a temp file that never has a name (or is gone at the
// end): only the registry is left, and no lock file either.
TEST_F(RegistryFile, RecordAgentCreatesTheFileAndLeavesNothingBeside) {
  ASSERT_EQ(record_agent(file(), "newbie", kRecordTime), "");
  ASSERT_EQ(record_agent(file(), "second", kRecordTime + 24h), "");
  const Registry registry = load_registry(file()).registry;
  ASSERT_EQ(registry.entries.size(), 2u);
  EXPECT_EQ(registry.entries[1].id, "second");
  EXPECT_EQ(sorted_names_in(claude()), std::vector<std::string>{"LIVE_AGENT_IDS.json"});
}

TEST_F(RegistryFile, RecordAgentLeavesAnUnusableRegistryUntouched) {
  const struct {
    std::string text;
    const char* problem;
  } cases[] = {
      {R"({"version":2,"ids":[)", "not valid JSON at line 1, column 21: invalid value"},
      {R"({"version":3,"ids":[]})", "unsupported registry version 3 (expected 2)"},
      {R"({"version":2,"deep":)" + std::string(30'000, '[') + std::string(30'000, ']') + "}",
       "the registry nests deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    put(file(), c.text);
    EXPECT_THAT(record_agent(file(), "newbie", kRecordTime), HasSubstr(c.problem));
    EXPECT_EQ(content(file()), c.text);
    EXPECT_EQ(sorted_names_in(claude()), std::vector<std::string>{"LIVE_AGENT_IDS.json"});
  }
}

// undo() puts back exactly what was there, or removes what record() created.
TEST_F(RegistryFile, UndoPutsBackTheOldFile) {
  put(file(), kOneAgent);
  ASSERT_EQ(::chmod(file().c_str(), 0664), 0);
  {
    RegistryUpdate update(file());
    ASSERT_EQ(update.record("newbie", kRecordTime), "");
    EXPECT_NE(content(file()), kOneAgent);
    ASSERT_EQ(update.undo(), "");
  }
  EXPECT_EQ(content(file()), kOneAgent);
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0664u);

  fs::remove(file());
  RegistryUpdate update(file());
  ASSERT_EQ(update.record("newbie", kRecordTime), "");
  ASSERT_EQ(update.undo(), "");
  EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// Forgetting by lookup, as prune does: with no file, the first agent to
// forget is not listed and nothing is created; with one, only the flagged
// agent goes.
TEST(RegistryFileForget, ByLookupWithoutAFileNamesTheFirstAgentAndCreatesNothing) {
  const golden::TempDir dir;
  const std::filesystem::path file = dir.path() / kRegistryRelativePath;
  const std::vector<std::string_view> ids{"kept", "ghost"};
  const AgentsToForget ghost_only{ids.size(),
                                  [&](std::string_view id) { return id == "ghost" ? std::optional<std::size_t>(1) : std::nullopt; },
                                  [&](std::size_t n) { return n == 1 ? ids[n] : std::string_view(); }};
  std::string not_listed;
  EXPECT_EQ(RegistryUpdate(file).forget(ghost_only, &not_listed), "");
  EXPECT_EQ(not_listed, "ghost");
  EXPECT_FALSE(std::filesystem::exists(file));

  registry_test::put(file, R"({"version":2,"ids":[{"id":"kept"},{"id":"ghost"}]})");
  not_listed.clear();
  EXPECT_EQ(RegistryUpdate(file).forget(ghost_only, &not_listed), "");
  EXPECT_EQ(not_listed, "");
  EXPECT_EQ(read_regular_file(file, kMaxRegistryBytes).bytes, R"({"version":2,"ids":[{"id":"kept"}]})");
}

}  // namespace
}  // namespace velk
