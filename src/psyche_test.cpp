/*
 * Runs the scan and the opening of saved contexts against real files, links and FIFOs in a
 * temporary tool home. Both must tell a missing context from one that is there but unusable, and
 * the expected messages are compared whole, path included.
 */
#include "psyche.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/temp_dir.h"
#include "temp_file.h"
#include "tool_home.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

TEST(ScanPsyches, ListsRegularContextsAndWarnsOfOthers) {
  const foundation::TempDir home;
  ASSERT_EQ(write_file_atomic(ToolHome(home.path()).context_file("b"), "bb"), "");
  ASSERT_EQ(write_file_atomic(ToolHome(home.path()).context_file("a"), "a"), "");
  // A directory without a context file is passed over silently; the exact comparison of `problems`
  // below would show a warning about it.
  fs::create_directories(ToolHome(home.path()).context_file("no-context").parent_path());
  const fs::path fifo = ToolHome(home.path()).context_file("fifo");
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const PsycheScan scan = scan_psyches(ToolHome(home.path()));
  EXPECT_EQ(scan.error, "");
  ASSERT_EQ(scan.entries.size(), 2u);
  // Written after b yet listed first: entries are sorted by id, not left in directory order.
  EXPECT_EQ(scan.entries[0].id, "a");
  EXPECT_EQ(scan.entries[1].size, 2u);
  EXPECT_EQ(scan.problems, std::vector<std::string>{"skipping " + fifo.string() + ": not a regular file"});
}

TEST(ScanPsyches, NoAgentsDirectoryIsAnEmptyListAndAFileInItsWayIsAnError) {
  const foundation::TempDir home;
  EXPECT_EQ(scan_psyches(ToolHome(home.path())).error, "");
  // With a file as its parent, the agents directory fails to open with ENOTDIR, not the ENOENT
  // that the scan takes for an empty list.
  ASSERT_EQ(write_file_atomic(home.path() / "psyches/tracked", "in the way"), "");
  const PsycheScan scan = scan_psyches(ToolHome(home.path()));
  EXPECT_EQ(scan.error, "cannot read " + (home.path() / "psyches/tracked/agents").string() + ": Not a directory");
}

TEST(OpenPsycheContext, FollowsALinkToARegularFileButRefusesAFifo) {
  const foundation::TempDir home;
  ASSERT_EQ(write_file_atomic(home.path() / "kept-elsewhere", "text"), "");
  const fs::path linked = ToolHome(home.path()).context_file("linked");
  fs::create_directories(linked.parent_path());
  fs::create_symlink(home.path() / "kept-elsewhere", linked);
  const OpenResult opened = open_psyche_context(ToolHome(home.path()), "linked");
  EXPECT_TRUE(opened.ok()) << opened.error;
  // Four bytes is the length of "text", so the size is the target's and not the link's own.
  EXPECT_EQ(opened.size, 4u);
  const fs::path fifo = ToolHome(home.path()).context_file("fifo");
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nothing opens this FIFO for writing, so a blocking open would hang the test here.
  EXPECT_EQ(open_psyche_context(ToolHome(home.path()), "fifo").error, "cannot read " + fifo.string() + ": not a regular file (a FIFO)");
}

}  // namespace
}  // namespace velk
