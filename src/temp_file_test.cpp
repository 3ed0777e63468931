#include "temp_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <span>

#include "file_test_steps.h"
#include "foundation/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using foundation::sorted_names_in;
using file_test::read_text;
using file_test::write_text;

// Each case under both ways of making the file: O_TMPFILE and the named fallback.
class TempFileNaming : public testing::TestWithParam<TempFile::Naming> {};

INSTANTIATE_TEST_SUITE_P(Both, TempFileNaming,
                         testing::Values(TempFile::Naming::unnamed_where_possible, TempFile::Naming::named),
                         [](const testing::TestParamInfo<TempFile::Naming>& info) {
                           return info.param == TempFile::Naming::named ? "named" : "unnamed";
                         });

// The source of temp names' random part for one scope, put back as it ends.
class ScopedTempNameSource {
 public:
  explicit ScopedTempNameSource(RandomSource source) : old_(set_temp_name_source(source)) {}
  ~ScopedTempNameSource() { set_temp_name_source(old_); }
  ScopedTempNameSource(const ScopedTempNameSource&) = delete;
  ScopedTempNameSource& operator=(const ScopedTempNameSource&) = delete;

 private:
  RandomSource old_;
};

bool counting_bytes(std::span<unsigned char> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i + 1);
  return true;
}

bool no_entropy(std::span<unsigned char>) { return false; }

// Names take their random part from the source. With no entropy to be had
// (early in boot) they are still each their own and still names the
// sweepers know as temp names, and two writers of one target both get a file.
TEST(TempNames, ComeFromTheSourceAndStayDistinctWithoutEntropy) {
  const fs::path target = "/somewhere/live_context.md";
  {
    const ScopedTempNameSource source(counting_bytes);
    EXPECT_EQ(fresh_temp_path(target), "/somewhere/.live_context.md.tmp.0102030405060708");
  }
  const ScopedTempNameSource source(no_entropy);
  constexpr std::size_t kNames = 10000;
  std::set<fs::path> names;
  for (std::size_t i = 0; i < kNames; ++i) {
    const fs::path name = fresh_temp_path(target);
    ASSERT_EQ(temp_name_target(name.filename().string()), "live_context.md") << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), kNames);
  const foundation::TempDir dir;
  const TempFile first(dir.path() / "ctx", 0600, TempFile::Naming::named);
  const TempFile second(dir.path() / "ctx", 0600, TempFile::Naming::named);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(sorted_names_in(dir.path()).size(), 2u);
}

TEST_P(TempFileNaming, AnUncommittedWriterLeavesNothing) {
  const foundation::TempDir dir;
  const fs::path target = dir.path() / "agents/a/live_context.md";
  {
    TempFile temp(target, 0600, GetParam());
    ASSERT_TRUE(temp.ok()) << temp.error();
    ASSERT_EQ(write_all(temp.fd(), "half"), 0);
  }
  EXPECT_TRUE(sorted_names_in(target.parent_path()).empty());
}

TEST_P(TempFileNaming, CommitReplaceSwapsTheContentAndLeavesOnlyTheTarget) {
  const foundation::TempDir dir;
  const fs::path target = dir.path() / "ctx";
  write_text(target, "old");
  TempFile temp(target, 0600, GetParam());
  ASSERT_TRUE(temp.ok()) << temp.error();
  ASSERT_EQ(write_all(temp.fd(), "new"), 0);
  EXPECT_EQ(temp.commit_replace(), "");
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(sorted_names_in(dir.path()), std::vector<std::string>{"ctx"});
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_P(TempFileNaming, CommitExclusiveNeverReplaces) {
  const foundation::TempDir dir;
  const fs::path target = dir.path() / "ctx";
  write_text(target, "old");
  TempFile temp(target, 0600, GetParam());
  ASSERT_EQ(write_all(temp.fd(), "new"), 0);
  bool exists = false;
  EXPECT_EQ(temp.commit_exclusive(&exists), "");
  EXPECT_TRUE(exists);
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(sorted_names_in(dir.path()), std::vector<std::string>{"ctx"});
}

// A clear removing the directory between the writer's start and its commit.
TEST(TempFile, CommitRecreatesADirectoryRemovedMeanwhile) {
  const foundation::TempDir dir;
  const fs::path target = dir.path() / "agents/r/live_context.md";
  TempFile temp(target, 0600);
  ASSERT_TRUE(temp.ok()) << temp.error();
  ASSERT_EQ(write_all(temp.fd(), "saved"), 0);
  std::error_code ec;
  if (!fs::remove(target.parent_path(), ec)) GTEST_SKIP() << "no O_TMPFILE here: the named temp file keeps the directory";
  EXPECT_EQ(temp.commit_replace(), "");
  EXPECT_EQ(read_text(target), "saved");
}

// Only names of the exact form a writer makes (the prefix and sixteen hex
// digits) are ever removed, and only when no writer holds their lock: a
// user's file that merely resembles one stays.
TEST_P(TempFileNaming, NextWriterRemovesAbandonedTempFilesButNotALiveWritersOne) {
  const foundation::TempDir dir;
  const fs::path target = dir.path() / "ctx";
  const std::vector<std::string> kept = {
      ".ctx.tmp.0123456789abcdef",   // a running writer's
      ".ctx.tmp.precious",           // only resembles one
      ".ctx.tmp.0123456789abcdef0",  // one digit too many
      ".ctx.tmp.0123456789ABCDEF",   // not the digits a writer uses
      ".other.tmp.fedcba9876543210", // another file's
  };
  for (const std::string& name : kept) write_text(dir.path() / name, "keep");
  write_text(dir.path() / ".ctx.tmp.fedcba9876543210", "killed writer");
  const Fd live_lock(::open((dir.path() / kept[0]).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(live_lock.get(), LOCK_EX), 0);
  TempFile temp(target, 0600, GetParam());
  ASSERT_TRUE(temp.ok()) << temp.error();
  EXPECT_EQ(temp.commit_replace(), "");
  std::vector<std::string> expected = kept;
  expected.push_back("ctx");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_names_in(dir.path()), expected);
}

TEST(TempFile, ADirectoryInTheWayIsReportedWithItsPath) {
  const foundation::TempDir dir;
  write_text(dir.path() / "agents", "a file, not a directory");
  const fs::path target = dir.path() / "agents/a/live_context.md";
  TempFile temp(target, 0600);
  EXPECT_EQ(temp.error(), "cannot create directory " + target.parent_path().string() + ": Not a directory");
  EXPECT_EQ(temp.commit_replace(), temp.error());
}

// fork links its context in this way: a second writer must leave the first one's bytes.
TEST(TempFile, CommitExclusiveCreatesOnceThenSaysItExists) {
  const foundation::TempDir dir;
  const fs::path target = dir.path() / "new/ctx";
  const auto commit = [&](std::string_view bytes, bool* exists) {
    TempFile temp(target, 0600);
    EXPECT_EQ(write_all(temp.fd(), bytes), 0);
    return temp.commit_exclusive(exists);
  };
  bool exists = true;
  EXPECT_EQ(commit(std::string_view("a\0b", 3), &exists), "");
  EXPECT_FALSE(exists);
  EXPECT_EQ(commit("other", &exists), "");
  EXPECT_TRUE(exists);
  EXPECT_EQ(read_text(target), std::string("a\0b", 3));
}

}  // namespace
}  // namespace velk
