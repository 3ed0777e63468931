/*
 * These tests keep, number and remove replaced contexts with real files in a temporary directory,
 * and check both the returned values and what lies on disk afterwards. Most write a context and
 * its record with save(), call keep_replaced_context as a save from another or the same repository
 * would, then read the versions back. The last test covers link_replace, on which previous/
 * depends.
 */
#include "context_versions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "outside_input.h"
#include "foundation/temp_dir.h"
#include "temp_file.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// agent() is only a path: the fixture does not create the directory, so a test can start without
// one.
class ContextVersions : public testing::Test {
 protected:
  fs::path agent() const { return dir_.path() / "agent"; }
  // With no `from`, a record already there stays as it is. A failed ASSERT leaves only this
  // helper, not the test that called it.
  void save(const std::string& text, const std::optional<std::string>& from) {
    ASSERT_EQ(write_file_atomic(agent() / "live_context.md", text), "");
    if (from) {
      ASSERT_EQ(record_saved_from(agent(), *from), "");
    }
  }
  std::string text_of(const fs::path& file) const { return read_regular_file(file, 1 << 20).bytes; }
  foundation::TempDir dir_;
};

TEST_F(ContextVersions, WhereTheReplacedContextGoes) {
  const struct {
    std::optional<std::string> saved_from;
    ReplacedContext::Kept kept;
    std::string where;
  } cases[] = {
      {std::nullopt, ReplacedContext::Kept::previous, "previous"},  // saved before records were kept
      {"/repo/here", ReplacedContext::Kept::previous, "previous"},
      {"/repo/there", ReplacedContext::Kept::aside, "kept/1"},
  };
  for (const auto& c : cases) {
    // Without a fresh start, the previous/ made by the first case could satisfy the checks of the
    // second.
    fs::remove_all(agent());
    save("old", c.saved_from);
    ReplacedContext replaced;
    ASSERT_EQ(keep_replaced_context(agent(), "/repo/here", &replaced), "");
    EXPECT_EQ(replaced.kept, c.kept) << c.where;
    EXPECT_EQ(replaced.from, c.saved_from);
    EXPECT_EQ(text_of(agent() / c.where / "live_context.md"), "old") << c.where;
    EXPECT_EQ(read_saved_from(agent() / c.where).repository, c.saved_from) << c.where;
    EXPECT_EQ(text_of(agent() / "live_context.md"), "old");  // still in place until the save renames over it
  }
}

TEST_F(ContextVersions, AsideVersionsAreNumberedAndNeverReplaced) {
  // Each round overwrites the live context and its record. None of the three is "/here", so they
  // go to kept/1, kept/2 and kept/3 in turn.
  for (const std::string from : {"/a", "/b", "/c"}) {
    save("by " + from, from);
    ReplacedContext replaced;
    ASSERT_EQ(keep_replaced_context(agent(), "/here", &replaced), "");
  }
  EXPECT_EQ(kept_numbers(agent()), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(text_of(agent() / "kept/2/live_context.md"), "by /b");
  // A name that is not a number, or one with a leading zero, is not a version.
  fs::create_directories(agent() / "kept/07");
  fs::create_directories(agent() / "kept/.incoming.abc");
  EXPECT_EQ(kept_numbers(agent()), (std::vector<int>{1, 2, 3}));
}

TEST_F(ContextVersions, NothingToKeepWithoutAContext) {
  ReplacedContext replaced;
  EXPECT_EQ(keep_replaced_context(agent(), "/here", &replaced), "");
  EXPECT_EQ(replaced.kept, ReplacedContext::Kept::nothing);
  // The look at the context comes before any directory is made, so a call with nothing to keep
  // leaves no trace.
  EXPECT_FALSE(fs::exists(agent()));
}

// A record that is not a plain file of ours is an error, never a repository.
TEST_F(ContextVersions, ARecordThatIsNotARegularFileIsAnError) {
  fs::create_directories(agent());
  // The link itself is refused, so the result does not rest on what its target holds.
  fs::create_symlink("/etc/hostname", agent() / "saved_from");
  const SavedFrom linked = read_saved_from(agent());
  EXPECT_FALSE(linked.repository.has_value());
  EXPECT_NE(linked.error, "");
  // Adds a context but leaves the linked record in place, so the keep below meets a record it
  // cannot read.
  save("old", std::nullopt);
  ReplacedContext replaced;
  EXPECT_NE(keep_replaced_context(agent(), "/here", &replaced), "");
  // The error comes before a place is chosen, so previous/ was not even created.
  EXPECT_FALSE(fs::exists(agent() / "previous"));
}

TEST_F(ContextVersions, RemovingKeptVersionsSaysWhetherThereWereAny) {
  // Starts as true so that the check below proves the call resets it.
  bool removed = true;
  EXPECT_EQ(remove_kept_versions(agent(), &removed), "");
  EXPECT_FALSE(removed);
  save("old", "/a");
  ReplacedContext replaced;
  ASSERT_EQ(keep_replaced_context(agent(), "/here", &replaced), "");
  EXPECT_EQ(remove_kept_versions(agent(), &removed), "");
  EXPECT_TRUE(removed);
  EXPECT_FALSE(fs::exists(agent() / "kept"));
  // kept/1 held a second link to this file; removing that name leaves the live one.
  EXPECT_TRUE(fs::exists(agent() / "live_context.md"));
}

TEST(LinkReplace, ReplacesTheTargetAndSaysWhenTheSourceIsGone) {
  const foundation::TempDir dir;
  ASSERT_EQ(write_file_atomic(dir.path() / "a", "new"), "");
  ASSERT_EQ(write_file_atomic(dir.path() / "b", "old"), "");
  EXPECT_EQ(link_replace(dir.path() / "a", dir.path() / "b"), "");
  EXPECT_EQ(read_regular_file(dir.path() / "b", 16).bytes, "new");
  int error = 0;
  EXPECT_EQ(link_replace(dir.path() / "missing", dir.path() / "b", &error),
            "cannot link " + (dir.path() / "missing").string() + ": No such file or directory");
  // The errno comes back beside the text because keep_as_previous needs it to tell a vanished
  // context from other failures.
  EXPECT_EQ(error, ENOENT);
  // The exact listing shows that neither the replacement nor the failed call left a temporary name
  // behind, and that "b" survived the failure.
  EXPECT_EQ(foundation::sorted_names_in(dir.path()), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace velk
