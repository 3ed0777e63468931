// The man page shows no markdown: backticks of the help texts are bold,
// and its EXAMPLES are the tour's steps, as README.md shows them.

#include "man_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_table.h"
#include "tour.h"

namespace velk {
namespace {

using testing::HasSubstr;

TEST(ManPage, SetsQuotedCommandsInBoldAndLeavesNoBacktick) {
  const std::string page = man_page(velk_command(), "0.3.0", "2026-12-18");
  EXPECT_EQ(page.find('`'), std::string::npos);
  // psyche-download's description quotes the command that restores a version.
  EXPECT_THAT(page, HasSubstr("\\fBvelk live context\\-restore <id> <n>\\fR makes a version current again"));
}

TEST(ManPage, ExamplesAreTheToursSteps) {
  const std::string page = man_page(velk_command(), "0.3.0", "2026-12-18");
  const std::size_t examples = page.find(".SH EXAMPLES\n");
  ASSERT_NE(examples, std::string::npos);
  for (const TourStep& step : tour_steps()) {
    std::string command;
    for (const char c : step.command) command += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find(command, examples), std::string::npos) << step.command;
  }
  EXPECT_THAT(tour_markdown(), HasSubstr("velk live fork ada bea  "));
  EXPECT_THAT(tour_markdown(), testing::StartsWith("```sh\nexport KIV_HOME"));
}

}  // namespace
}  // namespace velk
