/*
 * Pins the advice as exact strings, calling both functions with made-up paths that need not exist,
 * since the paths are worked out from their text alone.
 */
#include "support/rerecord_advice.h"

#include <gtest/gtest.h>

namespace golden {
namespace {

TEST(PathAsSeenFrom, IsRelativeBelowTheDirectoryAndAbsoluteElsewhere) {
  EXPECT_EQ(path_as_seen_from("/p/tests/golden/live/a.stdout", "/p"), "tests/golden/live/a.stdout");
  // The trailing slash adds an empty last element to the directory, which does not count as a step
  // up, so no ".." appears.
  EXPECT_EQ(path_as_seen_from("/p/tests/golden/live/a.stdout", "/p/"), "tests/golden/live/a.stdout");
  EXPECT_EQ(path_as_seen_from("/p/tests/golden/live/a.stdout", "/p/build"), "/p/tests/golden/live/a.stdout");
  EXPECT_EQ(path_as_seen_from("/p/tests/golden/live/a.stdout", "/q"), "/p/tests/golden/live/a.stdout");
  // No working directory known: the whole path.
  EXPECT_EQ(path_as_seen_from("/p/a.stdout", ""), "/p/a.stdout");
}

TEST(RerecordAdvice, NamesTheFileAndTheCommandThatRerecordsItFromTheSameTool) {
  RerecordGiven given;
  given.golden_file = "/p/tests/golden/live/clear_psyche_none.exitcode";
  given.suite_dir = "/p";
  given.suite_binary = "/p/build/tests/golden_live";
  given.check = "golden_clear_psyche_none";
  // velk_binary is still nullopt here, so the command carries no VELK_BINARY word.
  EXPECT_EQ(rerecord_advice(given),
            "golden file: tests/golden/live/clear_psyche_none.exitcode\n"
            "if the tool is right, re-record it: GOLDEN_LIVE_UPDATE=1 /p/build/tests/golden_live --exact "
            "golden_clear_psyche_none");
  // A relative tool is taken from the suite's directory, as the suite took it.
  given.velk_binary = "tools/../tools/my velk";
  // The golden file now lies outside the suite's directory and is shown whole; the tool becomes
  // /w/tools/../tools/my velk, then /w/tools/my velk, quoted for its space.
  given.suite_dir = "/w";
  EXPECT_EQ(rerecord_advice(given),
            "golden file: /p/tests/golden/live/clear_psyche_none.exitcode\n"
            "if the tool is right, re-record it: GOLDEN_LIVE_UPDATE=1 VELK_BINARY='/w/tools/my velk' "
            "/p/build/tests/golden_live --exact golden_clear_psyche_none");
  // Joining an absolute path onto suite_dir replaces it, so /w does not appear.
  given.velk_binary = "/opt/velk";
  EXPECT_TRUE(rerecord_advice(given).ends_with("GOLDEN_LIVE_UPDATE=1 VELK_BINARY=/opt/velk /p/build/tests/golden_live --exact golden_clear_psyche_none"))
      << rerecord_advice(given);
}

}  // namespace
}  // namespace golden
