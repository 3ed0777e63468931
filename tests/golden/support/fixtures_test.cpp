/*
 * Pins the fixture texts byte for byte and runs the fixture steps against real temporary
 * directories. The text tests use a fixed clock reading, so their expected dates can be written
 * out. The step tests read back what was written, and a parameterized test puts a plain file where
 * each step needs a directory, to see that the failure arrives as a CheckFailure with the path and
 * the system's error.
 */
#include "support/fixtures.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include "support/check_failure.h"
#include "support/file_steps.h"
#include "support/sandbox.h"
#include "foundation/temp_dir.h"
#include "support/text.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;
using namespace std::string_view_literals;


// The 750ms would round up to second 16, so an expected 15 shows that the fraction is cut off.
const system_clock::time_point kNow = sys_days{2026y / 3 / 1} + 1h + 30min + 15s + 750ms;

TEST(FormatTimestamp, DropsTheFractionOfASecond) {
  EXPECT_EQ(golden::format_timestamp(kNow), "2026-03-01T01:30:15Z");
  // Rounding here would carry through every field, into 2027.
  EXPECT_EQ(golden::format_timestamp(sys_days{2026y / 12 / 31} + 23h + 59min + 59s + 999ms), "2026-12-31T23:59:59Z");
}

// Before 1970 the time since the epoch is negative: dropping the fraction
// must still go back in time, not towards the epoch.
TEST(FormatTimestamp, DropsTheFractionBeforeTheEpoch) {
  EXPECT_EQ(golden::format_timestamp(sys_days{1970y / 1 / 1} - 500ms), "1969-12-31T23:59:59Z");
}

// Five days, three hours and one day before the clock reading, across the end of February.
TEST(ThreeAgentRegistry, IsTheExactRegistryText) {
  // From 2026-03-01T01:30:15, three hours back is 22:30:15 on the day before, and five days back
  // is February 24, as 2026 is not a leap year.
  const std::string expected =
      R"({"version":2,"ids":[{"id":"deployah","last_active":"2026-02-24T01:30:15Z"},)"
      R"({"id":"doyle","last_active":"2026-02-28T22:30:15Z"},)"
      R"({"id":"todlando","last_active":"2026-02-28T01:30:15Z"}],"last_used":"doyle"})";
  // Checks the expected literal itself, so that a slip in its hand-split pieces shows up before
  // the comparison.
  ASSERT_EQ(expected.size(), 203u);
  EXPECT_EQ(golden::three_agent_registry(kNow), expected);
}

TEST(OneAgentRegistry, IsTheComplete93ByteDocument) {
  EXPECT_EQ(golden::kOneAgentRegistry.size(), 93u);
  // Together with the size, the closing brace shows that the text was not cut short.
  EXPECT_EQ(golden::kOneAgentRegistry.back(), '}');
}

// bench/suite, a script, writes the registry of its own: the same bytes.
TEST(OneAgentRegistry, IsTheOneTheBenchReplaysTheChecksWith) {
  const std::string script = golden::read_file(fs::path(VELK_PROJECT_ROOT) / "bench/suite");
  // The leading newline ties the match to the start of a line, so an indented or commented mention
  // is not taken for the assignment.
  const std::string assignment = "\nONE_AGENT_REGISTRY = '";
  const std::size_t at = script.find(assignment);
  ASSERT_NE(at, std::string::npos) << "bench/suite has no ONE_AGENT_REGISTRY";
  const std::size_t start = at + assignment.size();
  // The value runs to the next single quote, which works because the JSON holds only double
  // quotes. Without a closing quote the rest of the script would be taken and the comparison would
  // fail.
  EXPECT_EQ(script.substr(start, script.find('\'', start) - start), golden::kOneAgentRegistry);
}

TEST(DoylePresenceInfo, NamesThePidAsABareNumber) {
  EXPECT_EQ(golden::doyle_presence_info(512),
            R"({"velk_id":"doyle","started":"2026-05-10T14:00:00Z","mode":"test","pid":512,"session_id":"sess-1",)"
            R"("state":"live","parent_pid":null,"parent_id":null,"agent_id":null,"cwd":null})");
}

TEST(WriteDoylePresence, WritesAnEmptyReadyFileAndInfoNamingThisProcess) {
  const foundation::TempDir sandbox;
  golden::write_doyle_presence(sandbox.path());
  const fs::path record = sandbox.path() / ".kiv/velkery/doyle";
  ASSERT_TRUE(fs::is_regular_file(record / "ready"));
  EXPECT_EQ(fs::file_size(record / "ready"), 0u);
  // The step ran in this process, so getpid() gives the same pid here.
  EXPECT_EQ(golden::read_file(record / "info.json"),
            golden::doyle_presence_info(static_cast<std::uint32_t>(::getpid())));
}

TEST(CreateRepoDir, CreatesAnEmptyRepoAndAcceptsAnExistingOne) {
  const foundation::TempDir sandbox;
  const fs::path repo = golden::create_repo_dir(sandbox.path());
  EXPECT_EQ(repo, sandbox.path() / "repo");
  ASSERT_TRUE(fs::is_directory(repo));
  EXPECT_TRUE(fs::is_empty(repo));
  // A second call must accept the directory that is already there and return the same path.
  EXPECT_EQ(golden::create_repo_dir(sandbox.path()), repo);
}

TEST(WriteAgentRegistry, CreatesTheRepoAndItsClaudeFolder) {
  const foundation::TempDir sandbox;
  const fs::path repo = golden::write_agent_registry(sandbox.path(), golden::kOneAgentRegistry);
  EXPECT_EQ(repo, sandbox.path() / "repo");
  EXPECT_EQ(golden::read_file(repo / ".claude/LIVE_AGENT_IDS.json"), golden::kOneAgentRegistry);
}

TEST(WritePsycheContext, CreatesMissingParentsAndWritesExactlyTheBytes) {
  const foundation::TempDir sandbox;
  // The sv suffix keeps the length of the literal; a conversion from a plain char pointer would
  // stop at the NUL. The CRLF and the byte 0xFF would show any newline or encoding conversion.
  const std::string_view text = "# context\r\nline\0with nul\n\xFF"sv;
  golden::write_psyche_context(sandbox.path(), "doyle", text);
  const fs::path file = golden::psyche_context_path(sandbox.path(), "doyle");
  // The slash after .kiv makes this a match of the whole directory name, not just of a prefix.
  EXPECT_TRUE(file.string().starts_with(sandbox.path().string() + "/.kiv/")) << file;
  EXPECT_EQ(golden::read_file(file), text);
  // Replacing leaves no trace of the longer earlier content.
  golden::write_psyche_context(sandbox.path(), "doyle", "short");
  EXPECT_EQ(golden::read_file(file), "short");
}

struct BlockedStepCase {
  const char* name;
  const char* blocking_file;  // a file standing where the step needs a directory
  std::function<void(const fs::path&)> step;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const BlockedStepCase& c, std::ostream* os) { *os << c.name; }

// The blocking file is the first directory that the step needs below the sandbox. The names become
// parts of test names, so they must be unique and hold only letters, digits and underscores.
const BlockedStepCase kBlockedStepCases[] = {
    {"create_repo_dir", "repo", [](const fs::path& s) { golden::create_repo_dir(s); }},
    {"write_agent_registry", "repo", [](const fs::path& s) { golden::write_agent_registry(s, golden::kOneAgentRegistry); }},
    {"write_doyle_presence", ".kiv", [](const fs::path& s) { golden::write_doyle_presence(s); }},
    {"write_psyche_context", ".kiv", [](const fs::path& s) { golden::write_psyche_context(s, "doyle", "text"); }},
};

class BlockedStep : public testing::TestWithParam<BlockedStepCase> {};

TEST_P(BlockedStep, StopsTheCheckWithTheOsError) {
  const foundation::TempDir sandbox;
  const fs::path blocker = sandbox.path() / GetParam().blocking_file;
  golden::write_file(blocker, "");
  try {
    GetParam().step(sandbox.path());
    // This records the failure without throwing, so the handler below does not see it.
    ADD_FAILURE() << "no CheckFailure was thrown";
  } catch (const golden::CheckFailure& failure) {
    const std::string message = failure.what();
    // The message may name a deeper path, such as repo/.claude for the blocker repo; it still
    // contains the blocker's path.
    EXPECT_TRUE(golden::contains(message, blocker.string())) << message;
    // 20 is the number of ENOTDIR on Linux.
    EXPECT_TRUE(golden::contains(message, "Not a directory (os error 20)")) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockedStep, testing::ValuesIn(kBlockedStepCases),
                         [](const testing::TestParamInfo<BlockedStepCase>& info) { return std::string(info.param.name); });

}  // namespace
