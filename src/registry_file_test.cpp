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
#include <system_error>

#include "registry.h"
#include "registry_test_steps.h"
#include "foundation/temp_dir.h"
#include "foundation/unusable_registries.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::HasSubstr;

using foundation::sorted_names_in;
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
  foundation::TempDir dir_;
};

// A registry velk cannot use, one of the foundation's rows or a link to a
// FIFO or to a terminal, is never read as the registry: list and pick-spec
// get an unusable registry with the reason (or, for a link to nothing, no
// registry), record_agent refuses and creates nothing.
TEST_F(RegistryFile, FilesThatAreNotRegularOrTooBigAreRefusedWithoutReading) {
  std::vector<foundation::UnusableRegistry> cases = foundation::unusable_registries();
  cases.push_back({"a link to a FIFO", "",
                   [](const fs::path& r) {
                     const fs::path fifo = r.parent_path().parent_path() / "outside/fifo";
                     if (::mkfifo(fifo.c_str(), 0644) != 0) {
                       throw std::system_error(errno, std::generic_category(), "mkfifo " + fifo.string());
                     }
                     fs::create_symlink(fifo, r);
                   },
                   "not a regular file (a FIFO)"});
  cases.push_back({"a link to /dev/tty", "", [](const fs::path& r) { fs::create_symlink("/dev/tty", r); }, "cannot read"});
  for (const auto& c : cases) {
    foundation::TempDir dir;
    const fs::path registry = dir.path() / kRegistryRelativePath;
    fs::create_directories(registry.parent_path());
    fs::create_directories(dir.path() / "outside");
    ASSERT_NO_THROW(c.make(registry)) << c.name;
    const auto before = sorted_names_in(registry.parent_path());

    const RegistryRead read = load_registry(registry);
    if (c.only_writers_refuse) {
      EXPECT_TRUE(read.usable && read.problems.empty() && read.registry.entries.empty()) << c.name;
    } else {
      EXPECT_FALSE(read.usable) << c.name;
      ASSERT_EQ(read.problems.size(), 1u) << c.name;
      EXPECT_THAT(read.problems[0], HasSubstr(c.reason)) << c.name;
    }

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
// mode a team's new files get, but is never writable by everyone, not even
// under umask 000.
TEST_F(RegistryFile, KeepsTheModeAndGivesANewFileTheUsualOne) {
  for (const mode_t mode : {mode_t{0664}, mode_t{0600}, mode_t{0644}}) {
    put(file(), kOneAgent);
    ASSERT_EQ(::chmod(file().c_str(), mode), 0);
    ASSERT_EQ(record_agent(file(), "newbie", kRecordTime), "");
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
  }
  const struct {
    mode_t umask;
    mode_t expected;
  } cases[] = {{027, 0640}, {002, 0664}, {000, 0664}};
  for (const auto& c : cases) {
    fs::remove(file());
    const mode_t old_umask = ::umask(c.umask);
    const std::string error = record_agent(file(), "newbie", kRecordTime);
    ::umask(old_umask);
    ASSERT_EQ(error, "");
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.expected) << "umask " << std::oct << c.umask;
  }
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

// Of the registries velk cannot use, those that are files of bytes stay byte for byte.
TEST_F(RegistryFile, RecordAgentLeavesAnUnusableRegistryUntouched) {
  for (const auto& c : foundation::unusable_registries()) {
    if (c.bytes.empty()) continue;
    put(file(), c.bytes);
    EXPECT_THAT(record_agent(file(), "newbie", kRecordTime), HasSubstr(c.reason)) << c.name;
    EXPECT_EQ(content(file()), c.bytes) << c.name;
    EXPECT_EQ(sorted_names_in(claude()), std::vector<std::string>{"LIVE_AGENT_IDS.json"}) << c.name;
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
  const foundation::TempDir dir;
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
