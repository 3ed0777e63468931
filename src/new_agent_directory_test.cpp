#include "new_agent_directory.h"

#include <gtest/gtest.h>

#include "file_test_steps.h"
#include "foundation/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using file_test::read_text;
using file_test::write_text;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(NewAgentDirectory, AppearsWholeAtCommitAndNotBefore) {
  const foundation::TempDir home;
  const fs::path agent = home.path() / "agents/ada";
  NewAgentDirectory dir(agent);
  ASSERT_TRUE(dir.ok()) << dir.error();
  write_text(dir.file("live_context.md"), "context");
  EXPECT_FALSE(fs::exists(agent));
  bool exists = true;
  EXPECT_EQ(dir.commit("live_context.md", &exists), "");
  EXPECT_FALSE(exists);
  EXPECT_EQ(read_text(agent / "live_context.md"), "context");
  EXPECT_EQ(names_in(home.path() / "agents"), std::vector<std::string>{"ada"});
}

// A directory already there (a leftover, or one holding other files) gets
// the file moved in; one holding the file already is never written over.
TEST(NewAgentDirectory, MovesIntoAnExistingDirectoryButNeverOverItsFile) {
  const foundation::TempDir home;
  const fs::path agent = home.path() / "agents/ada";
  fs::create_directories(agent);
  {
    NewAgentDirectory dir(agent);
    write_text(dir.file("live_context.md"), "new");
    bool exists = true;
    EXPECT_EQ(dir.commit("live_context.md", &exists), "");
    EXPECT_FALSE(exists);
  }
  EXPECT_EQ(read_text(agent / "live_context.md"), "new");
  {
    NewAgentDirectory dir(agent);
    write_text(dir.file("live_context.md"), "newer");
    bool exists = false;
    EXPECT_EQ(dir.commit("live_context.md", &exists), "");
    EXPECT_TRUE(exists);
  }
  EXPECT_EQ(read_text(agent / "live_context.md"), "new");
  EXPECT_EQ(names_in(home.path() / "agents"), std::vector<std::string>{"ada"}) << "the temporary directory stayed";
}

// A record left beside a context that is gone (a clear that removed the
// context but not its record) describes nothing: the new context's own
// record replaces it, so the context never names another's repository.
TEST(NewAgentDirectory, ItsRecordsReplaceThoseOfAContextNoLongerThere) {
  const foundation::TempDir home;
  const fs::path agent = home.path() / "agents/ada";
  fs::create_directories(agent);
  write_text(agent / "saved_from", "/elsewhere");
  NewAgentDirectory dir(agent);
  write_text(dir.file("live_context.md"), "new");
  write_text(dir.file("saved_from"), "/here");
  bool exists = true;
  EXPECT_EQ(dir.commit("live_context.md", &exists), "");
  EXPECT_FALSE(exists);
  EXPECT_EQ(read_text(agent / "live_context.md"), "new");
  EXPECT_EQ(read_text(agent / "saved_from"), "/here");
}

// A builder's directory is its own while it lives; once it is gone, the
// next builder sweeps it, and a directory that only looks like one stays.
TEST(NewAgentDirectory, SweepsOnlyWhatDeadBuildersLeft) {
  const foundation::TempDir home;
  const fs::path agents = home.path() / "agents";
  NewAgentDirectory living(agents / "ada");
  ASSERT_TRUE(living.ok());
  write_text(living.file("live_context.md"), "half");
  fs::create_directories(agents / ".bob.tmp.0123456789abcdef");  // no lock held: its builder died
  write_text(agents / ".bob.tmp.0123456789abcdef/live_context.md", "half");
  fs::create_directories(agents / ".notes.tmp.keep");  // someone's, not a builder's name
  EXPECT_EQ(remove_abandoned_agent_directories(agents), 1);
  const std::vector<std::string> left = names_in(agents);
  EXPECT_EQ(left.size(), 2u);
  EXPECT_TRUE(std::find(left.begin(), left.end(), ".notes.tmp.keep") != left.end());
  EXPECT_EQ(read_text(living.file("live_context.md")), "half");
}

}  // namespace
}  // namespace velk
