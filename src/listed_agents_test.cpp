/*
 * Checks the directory look-up against real files in temporary directories. One test pins the
 * count at which a whole read takes over; the parameterized ones run the same expectations through
 * both ways, so that the choice between them can change the cost but not the answers.
 */
#include "listed_agents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "file_test_steps.h"
#include "foundation/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Few agents are looked up one by one; past the threshold the directory is
// read once. The threshold is the registry's count asked about, never the
// directory's size.
TEST(ListedAgentsDirectory, ReadsTheDirectoryWholeOnlyPastTheThreshold) {
  const foundation::TempDir dir;
  RegistryEntries listed;
  listed.add({"ada", std::nullopt});
  // One agent is listed throughout and only the count asked about varies: 4096 is still looked up
  // one by one, 4097 causes the read.
  EXPECT_FALSE(ListedAgentsDirectory(dir.path(), listed, 0).read_whole());
  EXPECT_FALSE(ListedAgentsDirectory(dir.path(), listed, kMostAgentsLookedUpOneByOne).read_whole());
  EXPECT_TRUE(ListedAgentsDirectory(dir.path(), listed, kMostAgentsLookedUpOneByOne + 1).read_whole());
  EXPECT_FALSE(ListedAgentsDirectory(dir.path() / "missing", listed, kMostAgentsLookedUpOneByOne + 1).read_whole())
      << "a directory that is not there has nothing to read";
}

// The parameter is the `asked` count given to the constructor, which alone selects the way.
class ListedAgentsWays : public testing::TestWithParam<std::size_t> {};

INSTANTIATE_TEST_SUITE_P(Ways, ListedAgentsWays, testing::Values(std::size_t{1}, kMostAgentsLookedUpOneByOne + 1),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           return info.param == 1 ? std::string("LookedUp") : std::string("ReadWhole");
                         });

// Whichever way, each listed agent's name stands as what it is, a link not
// followed; what is not listed changes nothing.
TEST_P(ListedAgentsWays, TellsWhatStandsAtEachListedName) {
  const foundation::TempDir dir;
  fs::create_directories(dir.path() / "ada/previous");
  // A dangling link: if it were followed, the look-up would fail with ENOENT and report nothing.
  fs::create_symlink("/nonexistent", dir.path() / "bob");
  // This one leads to a real directory, so following it would report a directory instead of a
  // link.
  fs::create_directory_symlink(dir.path() / "ada", dir.path() / "cy");
  file_test::write_text(dir.path() / "dee", "a file");
  // A fifo is neither directory nor link. It is only looked at, not opened, so no writer is
  // needed.
  ASSERT_EQ(::mkfifo((dir.path() / "eve").c_str(), 0600), 0);
  fs::create_directories(dir.path() / "unlisted");
  const struct {
    const char* id;
    Standing standing;
  } cases[] = {{"ada", Standing::directory}, {"bob", Standing::link},  {"cy", Standing::link},
               {"dee", Standing::other},     {"eve", Standing::other}, {"fay", Standing::nothing}};
  RegistryEntries listed;
  // Added in the order of the table, so that index i in the registry is cases[i] in the loop
  // below.
  for (const auto& c : cases) listed.add({c.id, std::nullopt});
  const ListedAgentsDirectory agents(dir.path(), listed, GetParam());
  EXPECT_EQ(agents.error(), "");
  // Makes sure the parameter really took the intended way; otherwise both runs could pass through
  // the same code.
  EXPECT_EQ(agents.read_whole(), GetParam() > kMostAgentsLookedUpOneByOne);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const StandingLook look = agents.at(i);
    EXPECT_EQ(look.error, 0) << cases[i].id;
    EXPECT_EQ(look.standing, cases[i].standing) << cases[i].id;
  }
  // look_up() asks the system even after a whole read, whose stored bytes cover only the listed
  // names and nothing below them.
  EXPECT_EQ(agents.look_up("ada/previous").standing, Standing::directory);
  EXPECT_EQ(agents.look_up("ada/live_context.md").standing, Standing::nothing);
  EXPECT_EQ(agents.look_up("dee/live_context.md").error, ENOTDIR) << "a look through a file is an error, not nothing";
}

TEST_P(ListedAgentsWays, AMissingDirectoryHoldsNothingAndAFileInItsPlaceIsAnError) {
  const foundation::TempDir dir;
  RegistryEntries listed;
  listed.add({"ada", std::nullopt});
  const ListedAgentsDirectory missing(dir.path() / "missing", listed, GetParam());
  // Even with 4097 asked about, a missing directory ends the constructor before any read, so both
  // ways give the same empty answer without an error.
  EXPECT_EQ(missing.error(), "");
  EXPECT_EQ(missing.at(0).standing, Standing::nothing);
  EXPECT_EQ(missing.at(0).error, 0);
  file_test::write_text(dir.path() / "file", "not a directory");
  const ListedAgentsDirectory file(dir.path() / "file", listed, GetParam());
  // The open itself refuses a plain file, because O_DIRECTORY makes it fail with ENOTDIR; the
  // message carries that reason.
  EXPECT_EQ(file.error(), "cannot read " + (dir.path() / "file").string() + ": Not a directory");
}

}  // namespace
}  // namespace velk
