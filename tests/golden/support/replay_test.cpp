#include "support/replay.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

struct QuoteCase {
  std::string_view word;
  std::string_view quoted;
};

// Each form must give the word back when a shell reads it.
TEST(ShellQuoted, GivesEachWordItsShortestSafeForm) {
  const QuoteCase cases[] = {
      {"list", "list"},
      {"/tmp/golden_live.ab12/.kiv", "/tmp/golden_live.ab12/.kiv"},
      {"../etc/passwd", "../etc/passwd"},
      {"", "''"},
      {"two words", "'two words'"},
      {"it's", "'it'\\''s'"},
      {"$HOME;rm", "'$HOME;rm'"},
      {"caf\xC3\xA9", "'caf\xC3\xA9'"},
      {"line\nbreak", "$'line\\x0abreak'"},
      {"bad\xFF'\\", "$'bad\\xff\\'\\\\'"},
  };
  for (const QuoteCase& c : cases) EXPECT_EQ(golden::shell_quoted(c.word), c.quoted) << c.word;
}

TEST(ReplayLine, RunsTheToolInItsDirectoryWithItsVariables) {
  golden::LaunchCommand command("/opt/velk");
  command.arg("live").arg("fork").arg("../etc/passwd").arg("safe new");
  command.env("HOME", "/tmp/s").env("USERPROFILE", "/tmp/s").env("KIV_HOME", "/tmp/s/.kiv");
  command.current_dir("/tmp/s/repo");
  EXPECT_EQ(golden::replay_line(command, "/work"),
            "(cd /tmp/s/repo && HOME=/tmp/s KIV_HOME=/tmp/s/.kiv USERPROFILE=/tmp/s /opt/velk live fork "
            "../etc/passwd 'safe new')");
}

// Without a directory of its own the tool ran in the suite's; a relative
// program was resolved against that directory, wherever the tool started.
TEST(ReplayLine, UsesTheSuiteDirectoryAndAnAbsoluteProgram) {
  golden::LaunchCommand command("build/../build/velk");
  command.arg("live").arg("list");
  EXPECT_EQ(golden::replay_line(command, "/work/my project"),
            "(cd '/work/my project' && '/work/my project/build/velk' live list)");
}

}  // namespace
